#include "platform/ImageFile.h"

#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cstdint>

namespace platform {

namespace {

std::atomic<uint64_t> g_decodes{0};
std::atomic<ImageDecodeObserver> g_observer{nullptr};

} // namespace

uint64_t ImageDecodeCount()
{
    return g_decodes.load(std::memory_order_relaxed);
}

void SetImageDecodeObserver(ImageDecodeObserver observer)
{
    g_observer.store(observer, std::memory_order_release);
}

cv::Mat ReadImageFile(const std::string &path, int flags, std::string *error)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes, error) || bytes.empty())
        return cv::Mat();
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        if (error)
            *error = "ReadImageFile() : '" + path + "' is too large";
        return cv::Mat();
    }
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (const ImageDecodeObserver observer = g_observer.load(std::memory_order_acquire))
        observer(NormalizePath(path));
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    return cv::imdecode(buffer, flags);
}

} // namespace platform
