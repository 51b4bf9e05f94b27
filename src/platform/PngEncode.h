#pragma once
// Encoding an 8-bit colour image as PNG on all of OpenCV's threads, byte for byte as
// cv::imencode(".png") writes it. cv::imencode compresses the whole image on one thread; here the
// rows are filtered, the deflate blocks found and each block compressed by zlib side by side, and
// the blocks joined into the one stream cv::imencode would have written.
#include <opencv2/core.hpp>

#include <vector>

namespace platform {

// Gives in bytes exactly what cv::imencode(".png", image, bytes) gives, and returns what it returns.
// 8-bit three-channel images of more than a few kilobytes are encoded on OpenCV's threads; any
// other image, and any image whose encoding it cannot be sure of, goes to cv::imencode itself, so
// the call throws what cv::imencode throws for it and nothing else. ownEncoder, when given, tells
// whether the bytes came from the threaded encoder (false: from cv::imencode).
bool EncodePng(const cv::Mat &image, std::vector<uchar> &bytes, bool *ownEncoder = nullptr);

} // namespace platform
