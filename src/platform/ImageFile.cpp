#include "platform/ImageFile.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<uint64_t> g_decodes{0};
std::atomic<ImageDecodeObserver> g_observer{nullptr};

class Descriptor
{
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// A name under which the decoder opens the very file the descriptor holds, whatever the file's own
// name holds meanwhile; empty when the system offers none (no /proc).
std::string DescriptorPath(int fd)
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}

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
    // The decoder reads the file itself, a little at a time, through the descriptor checked here:
    // reading the whole file first left a freed buffer the size of the file on the heap per image,
    // which raised the peak memory of runs over many frames.
    const std::string p = NormalizePath(path);
    // Only a regular file is read, opened as every reader opens it; the error texts are those of
    // ReadWholeFile, which read the file before.
    struct stat info;
    bool notAFile = false;
    const Descriptor fd(OpenRegularForReading(p, info, notAFile));
    if (fd.get() < 0) {
        SetError(error, notAFile ? "ReadWholeFile() : '" + p + "' is not a file"
                                 : "ReadWholeFile() : cannot open '" + p + "': " + ErrnoText(errno));
        return cv::Mat();
    }
    if (info.st_size <= 0)
        return cv::Mat();
    if (info.st_size > static_cast<off_t>(INT32_MAX)) {
        SetError(error, "ReadImageFile() : '" + path + "' is too large");
        return cv::Mat();
    }

    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (const ImageDecodeObserver observer = g_observer.load(std::memory_order_acquire))
        observer(p);

    const std::string viaDescriptor = DescriptorPath(fd.get());
    if (!viaDescriptor.empty())
        return cv::imread(viaDescriptor, flags);
    // Without /proc the bytes are read through the descriptor and decoded in memory.
    std::string bytes;
    if (!ReadAllFrom(fd.get(), bytes, static_cast<size_t>(info.st_size))) {
        SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
        return cv::Mat();
    }
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
        return cv::Mat();
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    return cv::imdecode(buffer, flags);
}

} // namespace platform
