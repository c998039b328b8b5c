/*
 * Decodes JPEG bytes with libjpeg into a QImage, and serves the picture linked into the program.
 * DecodeJpeg checks its input and calls DecodeRaw, which runs libjpeg with an error manager that
 * long-jumps back on any error or warning and returns a malloc'ed RGB buffer. DecodeJpeg then
 * copies that buffer row by row into a QImage and frees it. The error text travels from the error
 * manager through a caller-owned buffer of JMSG_LENGTH_MAX characters into the exception message.
 */
#include "about/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

extern "C" {
// The bytes and length of the built-in JPEG, given C linkage so that data linked into the program
// can supply them.
extern const unsigned char vorlix_author_picture[];
extern const unsigned long vorlix_author_picture_size;
}

namespace vorlix {

namespace {

// Pictures larger than this are refused rather than allocated.
constexpr JDIMENSION MaxDimension = 8192;

// Base must stay the first member: libjpeg hands JpegErrorExit only a pointer to Base, which is
// cast back to the whole struct.
struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit. It formats the pending message into the manager's buffer and
// jumps to the setjmp in DecodeRaw, so control never returns into libjpeg.
extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

// Warnings (level -1) report corrupt data that libjpeg would paper over with
// grey; a damaged picture is refused instead. Trace messages are dropped.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        JpegErrorExit(cinfo);
}

struct TRawPicture {
    unsigned char* Pixels = nullptr; // malloc'ed, width * height * 3
    JDIMENSION Width = 0;
    JDIMENSION Height = 0;
};

// The libjpeg part. It holds no C++ objects with destructors, so the long jump
// out of libjpeg's error handler skips nothing that must be cleaned up; the pixel
// buffer is freed on the error path by hand.
bool DecodeRaw(const unsigned char* data, unsigned long size, TRawPicture& out, char* message)
{
    jpeg_decompress_struct cinfo;
    TErrorManager err;
    cinfo.err = jpeg_std_error(&err.Base);
    err.Base.error_exit = JpegErrorExit;
    err.Base.emit_message = JpegEmitMessage;
    err.Message[0] = '\0';
    // This is volatile because it is assigned after setjmp and read on the long-jump path; without
    // it, its value there would be indeterminate.
    unsigned char* volatile pixels = nullptr;

    // This branch is reached a second time, with a nonzero result, whenever JpegErrorExit jumps.
    // The copy is bounded and terminated by hand because strncpy writes no NUL when it truncates.
    if (setjmp(err.Jump) != 0) {
        std::strncpy(message, err.Message, JMSG_LENGTH_MAX - 1);
        message[JMSG_LENGTH_MAX - 1] = '\0';
        jpeg_destroy_decompress(&cinfo);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Reads straight from the caller's memory, so the data must stay valid until the decode ends.
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Checked after start_decompress, when the output dimensions are final. The 8192 limit caps
    // the buffer at 8192 * 8192 * 3 = 201,326,592 bytes, and the component check refuses any
    // output that is not three bytes per pixel.
    if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_width > MaxDimension
        || cinfo.output_height > MaxDimension || cinfo.output_components != 3) {
        std::snprintf(message, JMSG_LENGTH_MAX, "unsupported picture size or colour format");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
    if (!pixels) {
        std::snprintf(message, JMSG_LENGTH_MAX, "out of memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Reads one scanline per call; output_scanline advances by the rows read, so each row lands at
    // its own offset in the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Ownership of the malloc'ed buffer passes to the caller, which must free it.
    out.Pixels = pixels;
    out.Width = cinfo.output_width;
    out.Height = cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

QImage DecodeJpeg(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        throw EJpegError("Damaged JPEG picture: no data");
    // Zero-filled so that the message is a valid empty string even when no error text is written.
    char message[JMSG_LENGTH_MAX] = {};
    TRawPicture raw;
    if (!DecodeRaw(data, static_cast<unsigned long>(size), raw, message))
        throw EJpegError(std::string("Damaged JPEG picture: ") + message);
    const int width = static_cast<int>(raw.Width);
    const int height = static_cast<int>(raw.Height);
    // Filled row by row because QImage pads each scanline to a multiple of four bytes, so its rows
    // need not lie width * 3 bytes apart.
    QImage image(width, height, QImage::Format_RGB888);
    // A null image means Qt could not allocate it. The raw buffer is freed before throwing because
    // nothing else owns it.
    if (image.isNull()) {
        std::free(raw.Pixels);
        throw EJpegError("Damaged JPEG picture: out of memory");
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), raw.Pixels + stride * static_cast<std::size_t>(y), stride);
    std::free(raw.Pixels);
    return image;
}

QByteArray AuthorPictureJpeg()
{
    // Wraps the built-in bytes without copying them, so the result refers to the program's static
    // data.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(vorlix_author_picture),
                                   static_cast<qsizetype>(vorlix_author_picture_size));
}

QImage AuthorPicture()
{
    return DecodeJpeg(vorlix_author_picture, vorlix_author_picture_size);
}

} // namespace vorlix
