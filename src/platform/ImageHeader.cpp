/*
 * Reads a PNG file's width and height from its first 24 bytes without decoding it. The file is
 * opened through OpenRegularForReading and read until the buffer fills or the file ends. The
 * signature and the first chunk's type are then checked before the two big-endian fields are
 * decoded.
 */
#include "platform/ImageHeader.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

uint32_t BigEndian32(const unsigned char *bytes)
{
    // Most significant byte first: bytes 00 00 09 90 give 2448.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

} // namespace

ImageHeaderSize ReadImageHeaderSize(const std::string &path, uint32_t &width, uint32_t &height,
                                    std::string *error)
{
    // Zeroed first, so every early return leaves both at 0.
    width = height = 0;
    struct stat info{};
    bool notAFile = false;
    const int fd = OpenRegularForReading(path, info, notAFile);
    if (fd < 0) {
        SetError(error, notAFile ? "'" + path + "' is not a file"
                                 : "cannot open '" + path + "': " + ErrnoText(errno));
        return ImageHeaderSize::Unreadable;
    }
    // Signature (8 bytes), the first chunk's length (4) and type (4), then width and height (4 each).
    unsigned char head[24];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        // An interrupted read is retried; end of file or an error stops with got short.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // No error text here: a file that does not start as a PNG is left to its decoder.
    if (got < sizeof kSignature || std::memcmp(head, kSignature, sizeof kSignature) != 0)
        return ImageHeaderSize::UnknownFormat;
    // A PNG signature followed by fewer than 24 bytes, or by a first chunk other than IHDR, cannot
    // give a size.
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) {
        SetError(error, "'" + path + "' has no PNG image header");
        return ImageHeaderSize::Unreadable;
    }
    width = BigEndian32(head + 16);
    height = BigEndian32(head + 20);
    return ImageHeaderSize::Known;
}

} // namespace platform
