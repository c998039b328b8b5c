#pragma once
// Decodes JPEG data with libjpeg into an RGB image. libjpeg's own error handling
// ends the process on damaged data; here every error and every corrupt-data warning
// ends the decode with EJpegError instead.

#include <cstddef>

#include <QByteArray>
#include <QImage>

#include "platform/ErrorBox.h"

namespace vorlix {

class EJpegError : public EVorlixError {
public:
    using EVorlixError::EVorlixError;
};

// The decoded picture (QImage::Format_RGB888); raises EJpegError "Damaged JPEG
// picture: ..." with libjpeg's description when the data cannot be decoded whole.
QImage DecodeJpeg(const unsigned char* data, std::size_t size);

// The author picture built into the program: its JPEG data, and decoded.
QByteArray AuthorPictureJpeg();
QImage AuthorPicture();

} // namespace vorlix
