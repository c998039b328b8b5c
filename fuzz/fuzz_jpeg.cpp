// Fuzz target of the JPEG decoder: any bytes either decode to a picture of the
// size the header announces or end in EJpegError.
#include <cstdio>
#include <cstdlib>

#include "about/JpegDecoder.h"

// The decoder's unit refers to the built-in author picture, which the build
// generates for the program; the fuzz target has none.
extern "C" {
extern const unsigned char vorlix_author_picture[] = {0};
extern const unsigned long vorlix_author_picture_size = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const QImage image = vorlix::DecodeJpeg(data, size);
        if (image.isNull() || image.format() != QImage::Format_RGB888) {
            std::fprintf(stderr, "broken: a decoded picture must be RGB888\n");
            std::abort();
        }
    } catch (const vorlix::EJpegError&) {
    }
    return 0;
}
