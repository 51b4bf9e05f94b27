#include "platform/ImageFile.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<uint64_t> g_decodes{0};
std::atomic<ImageDecodeObserver> g_observer{nullptr};

std::string ErrnoText(int err)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(err, buffer, sizeof buffer);
}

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

// The whole file behind the descriptor; false with errno set.
bool ReadAll(int fd, std::string &bytes, size_t size)
{
    bytes.clear();
    bytes.reserve(size);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(got));
    }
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
    // Non-blocking, so that opening a FIFO without a writer returns at once; only a regular file
    // is read (a FIFO or a device could block the reader for ever or never end). The error texts
    // are those of ReadWholeFile, which read the file before.
    const Descriptor fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        SetError(error, "ReadWholeFile() : cannot open '" + p + "': " + ErrnoText(errno));
        return cv::Mat();
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetError(error, "ReadWholeFile() : '" + p + "' is not a file");
        return cv::Mat();
    }
    if (info.st_size <= 0)
        return cv::Mat();
    if (info.st_size > static_cast<off_t>(INT32_MAX)) {
        SetError(error, "ReadImageFile() : '" + path + "' is too large");
        return cv::Mat();
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (const ImageDecodeObserver observer = g_observer.load(std::memory_order_acquire))
        observer(p);

    const std::string viaDescriptor = DescriptorPath(fd.get());
    if (!viaDescriptor.empty())
        return cv::imread(viaDescriptor, flags);
    // Without /proc the bytes are read through the descriptor and decoded in memory.
    std::string bytes;
    if (!ReadAll(fd.get(), bytes, static_cast<size_t>(info.st_size))) {
        SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
        return cv::Mat();
    }
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
        return cv::Mat();
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    return cv::imdecode(buffer, flags);
}

} // namespace platform
