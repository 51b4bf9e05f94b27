#pragma once
// The size an image file says it holds, read from its header without decoding any pixel: a frame
// of the wrong size is refused before the decoder makes room for it.
#include <cstdint>
#include <string>

namespace platform {

enum class ImageHeaderSize
{
    Known,         // width and height are the header's
    UnknownFormat, // the file does not start as a PNG file does; only decoding it tells its size
    Unreadable,    // it cannot be opened, is not a regular file, or ends inside the header (error says)
};

// Reads the width and height of a PNG file from its first chunk (IHDR), the file's first 24 bytes,
// opened as every image reader opens it (regular files only, never blocking on a FIFO). width and
// height are 0 unless the answer is Known.
ImageHeaderSize ReadImageHeaderSize(const std::string &path, uint32_t &width, uint32_t &height,
                                    std::string *error = nullptr);

} // namespace platform
