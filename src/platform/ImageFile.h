#pragma once
// Reading an image file without ever blocking on something that is not a regular file.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace platform {

// cv::imread with the same flags, for regular files (and links to them) only: a FIFO or a device
// named like an image is refused at once, as a missing file is (an empty image). The file is
// opened and checked first; the decoder then reads that very file (not whatever the name holds by
// then) as imread does, a little at a time, so no copy of the whole file is held beside the image.
// The decoder's exceptions reach the caller as imread's do. error, when given, gets the reason of
// an empty result that is not the decoder's.
cv::Mat ReadImageFile(const std::string &path, int flags, std::string *error = nullptr);

// Measuring only: how many files ReadImageFile has handed to the decoder in this process.
uint64_t ImageDecodeCount();

// Measuring only: called with the path ('/' separators) of every file ReadImageFile hands to the
// decoder, on the decoding thread, so it must be safe to call from several threads at once. It
// must stay callable for as long as the process may decode (a decode already under way may still
// call an observer being replaced). Null, the default, calls nothing.
using ImageDecodeObserver = void (*)(const std::string &path);
void SetImageDecodeObserver(ImageDecodeObserver observer);

} // namespace platform
