#include "platform/ImageFile.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PngDecode.h"

#include <opencv2/imgcodecs.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::atomic<uint64_t> g_decodes{0};
std::atomic<ImageDecodeObserver> g_observer{nullptr};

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

cv::Mat HighBytes(const cv::Mat &deep)
{
    cv::Mat eight(deep.size(), CV_8UC1);
    for (int r = 0; r < deep.rows; ++r) {
        const uint16_t *in = deep.ptr<uint16_t>(r);
        uint8_t *out = eight.ptr<uint8_t>(r);
        int c = 0;
#if defined(__SSE2__)
        // Sixteen samples at a time.
        for (; c + 16 <= deep.cols; c += 16) {
            const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + c)), 8);
            const __m128i high =
                _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + c + 8)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(low, high));
        }
#endif
        for (; c < deep.cols; ++c)
            out[c] = static_cast<uint8_t>(in[c] >> 8);
    }
    return eight;
}

namespace {

// The file at p opened as every reader opens it (regular files only, without blocking), or -1 with
// error set; the error texts are those of ReadWholeFile, which read the file before.
int OpenImageFile(const std::string &p, struct stat &info, std::string *error)
{
    bool notAFile = false;
    const int fd = OpenRegularForReading(p, info, notAFile);
    if (fd < 0) {
        SetError(error, notAFile ? "ReadWholeFile() : '" + p + "' is not a file"
                                 : "ReadWholeFile() : cannot open '" + p + "': " + ErrnoText(errno));
        return -1;
    }
    return fd;
}

void CountDecode(const std::string &p)
{
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (const ImageDecodeObserver observer = g_observer.load(std::memory_order_acquire))
        observer(p);
}

// The images kept while a KeptImages lives: 16-bit grey PNG images decoded whole, each with the
// identity of the file it came from.
struct KeptImage
{
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed; // which no one can set back, as the modification time can be
    cv::Mat image;
};
constexpr size_t kMostKept = 4;
std::mutex g_keptMutex;
int g_keepers = 0; // KeptImages alive
std::vector<KeptImage> g_kept;

bool SameFile(const KeptImage &kept, const struct stat &info)
{
    return kept.device == info.st_dev && kept.inode == info.st_ino && kept.size == info.st_size &&
           kept.modified.tv_sec == info.st_mtim.tv_sec && kept.modified.tv_nsec == info.st_mtim.tv_nsec &&
           kept.changed.tv_sec == info.st_ctim.tv_sec && kept.changed.tv_nsec == info.st_ctim.tv_nsec;
}

// Whether the file holds a 16-bit grey PNG image: its header says so.
bool IsGrey16Png(int fd)
{
    unsigned char head[26];
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0 &&
           head[24] == 16 && head[25] == 0;
}

// The image of the file as a read with flags gives it, from a kept image of the file; empty when
// none is kept or flags ask for what a kept image cannot give. A 16-bit grey PNG read as 8-bit grey
// keeps the high byte of each sample.
cv::Mat FromKept(const struct stat &info, int flags)
{
    if (flags != cv::IMREAD_ANYDEPTH && flags != cv::IMREAD_GRAYSCALE)
        return cv::Mat();
    // A kept image is never written once kept: it is copied outside the lock, so that readers on
    // other threads wait only for the look-up.
    cv::Mat found;
    {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        for (const KeptImage &kept : g_kept)
            if (SameFile(kept, info)) {
                found = kept.image;
                break;
            }
    }
    if (found.empty() || flags == cv::IMREAD_ANYDEPTH)
        return found.clone();
    return HighBytes(found);
}

bool Keeping()
{
    std::lock_guard<std::mutex> lock(g_keptMutex);
    return g_keepers > 0 && g_kept.size() < kMostKept;
}

// Keeps a copy of image, read whole with flags from the file fd holds, while a KeptImages lives and
// there is room. Without one, nothing more is read or copied.
void Keep(int fd, const struct stat &info, int flags, const cv::Mat &image)
{
    if (flags != cv::IMREAD_ANYDEPTH || image.type() != CV_16UC1 || !Keeping() || !IsGrey16Png(fd))
        return;
    KeptImage kept{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, image.clone()};
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (g_keepers == 0 || g_kept.size() >= kMostKept)
        return;
    for (const KeptImage &other : g_kept)
        if (SameFile(other, info))
            return;
    g_kept.push_back(std::move(kept));
}

// Memory for a whole file's bytes. Fresh memory costs a fault per page on first use, which made
// reading a frame into new memory slower than decoding it, so the memory of the last files read
// (at most kMostSpares blocks, kMostSpareBytes together) is kept, outside the heap, for the next
// reads on any thread.
constexpr size_t kMostSpares = 4;
constexpr size_t kMostSpareBytes = size_t(32) << 20;
std::mutex g_spareMutex;
std::vector<std::pair<void *, size_t>> g_spares;

class FileBytes
{
  public:
    explicit FileBytes(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(g_spareMutex);
            size_t best = g_spares.size();
            for (size_t i = 0; i < g_spares.size(); ++i)
                if (g_spares[i].second >= size &&
                    (best == g_spares.size() || g_spares[i].second < g_spares[best].second))
                    best = i;
            if (best < g_spares.size()) {
                m_bytes = g_spares[best].first;
                m_size = g_spares[best].second;
                g_spares.erase(g_spares.begin() + static_cast<long>(best));
                return;
            }
        }
        // Room for a somewhat larger file next time.
        const size_t block = size_t(1) << 16;
        m_size = (size + size / 8 + block) / block * block;
        void *bytes = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_bytes = bytes == MAP_FAILED ? nullptr : bytes;
    }
    ~FileBytes()
    {
        if (!m_bytes)
            return;
        {
            std::lock_guard<std::mutex> lock(g_spareMutex);
            size_t kept = m_size;
            for (const auto &spare : g_spares)
                kept += spare.second;
            if (g_spares.size() < kMostSpares && kept <= kMostSpareBytes) {
                g_spares.emplace_back(m_bytes, m_size);
                return;
            }
        }
        ::munmap(m_bytes, m_size);
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;
    unsigned char *get() const { return static_cast<unsigned char *>(m_bytes); }

  private:
    void *m_bytes = nullptr;
    size_t m_size = 0;
};

// Testing only: the pause of the next read of a file's bytes (PauseNextImageReadAt).
std::atomic<ImageReadPause> g_pause{nullptr};
std::atomic<uint64_t> g_pauseAt{0};

bool SameVersion(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// How often a file that changes while it is read is read again before it is refused.
constexpr int kReadAttempts = 3;

// The whole file fd holds, read into bytes as one version of it: the bytes read are kept only when
// the file's size, modification time and change time are those it had before (info) once they are
// read; otherwise it is read again, and info then describes the version read. A file written over
// in place while it is read thus gives the bytes of one version (the check sums of its chunks catch
// a write within a chunk, the times one elsewhere), and the decoders decode only those. got gets
// the bytes read: fewer than the size when the file has become shorter. Failed, with error set,
// when it cannot be read or does not stop changing.
enum class VersionRead
{
    Read,
    Failed,  // error says why
    NoMemory // for the file's bytes
};

VersionRead ReadVersion(int fd, struct stat &info, const std::string &p, const std::string &path,
                        std::optional<FileBytes> &bytes, size_t &got, std::string *error)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const size_t size = static_cast<size_t>(info.st_size);
        bytes.emplace(size);
        if (!bytes->get())
            return VersionRead::NoMemory;
        got = 0;
        while (got < size) {
            size_t want = size - got;
            const uint64_t pauseAt = g_pauseAt.load(std::memory_order_acquire);
            const bool pausing =
                g_pause.load(std::memory_order_acquire) != nullptr && pauseAt > got && pauseAt < size;
            if (pausing)
                want = static_cast<size_t>(pauseAt) - got;
            const ssize_t n = ::pread(fd, bytes->get() + got, want, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
                return VersionRead::Failed;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
            if (pausing && got == pauseAt)
                if (const ImageReadPause pause = g_pause.exchange(nullptr, std::memory_order_acq_rel))
                    pause(p);
        }
        struct stat after;
        if (::fstat(fd, &after) != 0) {
            SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
            return VersionRead::Failed;
        }
        if (SameVersion(info, after))
            return VersionRead::Read;
        info = after;
        if (info.st_size <= 0 || info.st_size > static_cast<off_t>(INT32_MAX))
            break;
    }
    SetError(error, "ReadImageFile() : '" + path + "' changed while it was read");
    return VersionRead::Failed;
}

// Decodes a PNG file with the reader's own decoder when it is one the decoder handles; every other
// PNG file is walked for the faults that make any reader refuse it (cut short, a damaged critical
// chunk), which are refused here with their reason instead of the library's lines on standard
// error. Library: the image library decodes the file, as for every file that is not a PNG one.
png::Verdict DecodeOwnPng(int fd, struct stat &info, const std::string &p, const std::string &path, int flags,
                          cv::Mat &image, std::string *error)
{
    unsigned char head[8];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !png::HasPngSignature(head, sizeof head))
        return png::Verdict::Library;
    std::optional<FileBytes> bytes;
    size_t got = 0;
    switch (ReadVersion(fd, info, p, path, bytes, got, error)) {
    case VersionRead::Read:
        break;
    case VersionRead::Failed:
        return png::Verdict::Refused;
    case VersionRead::NoMemory:
        return png::Verdict::Library;
    }
    std::string why;
    std::optional<FileBytes> scratch;
    const auto lend = [&scratch](size_t n) {
        scratch.emplace(n);
        return scratch->get();
    };
    png::Verdict verdict = png::DecodePng(bytes->get(), got, flags, image, why, lend);
    scratch.reset();
    if (verdict == png::Verdict::Doubted) {
        // A file of the kind the decoder handles but not as it expects: libpng decodes it as the
        // library does, from the file read again (the decoder gathered its data in place).
        if (ReadVersion(fd, info, p, path, bytes, got, error) != VersionRead::Read)
            return png::Verdict::Refused;
        verdict = png::DecodeWithLibpng(bytes->get(), got, flags, image, why);
    }
    if (verdict == png::Verdict::Refused)
        SetError(error, "ReadImageFile() : '" + path + "' " + why);
    return verdict;
}

// The image the checked descriptor holds, decoded whole (or taken from a kept image of the file);
// with may_keep, kept while a KeptImages lives.
cv::Mat DecodeWhole(int fd, const struct stat &opened, const std::string &p, const std::string &path,
                    int flags, std::string *error, bool may_keep = true)
{
    struct stat info = opened; // of the version decoded, when the file changes meanwhile
    if (info.st_size <= 0)
        return cv::Mat();
    if (info.st_size > static_cast<off_t>(INT32_MAX)) {
        SetError(error, "ReadImageFile() : '" + path + "' is too large");
        return cv::Mat();
    }
    cv::Mat kept = FromKept(info, flags);
    if (!kept.empty())
        return kept;
    CountDecode(p);
    cv::Mat image;
    switch (DecodeOwnPng(fd, info, p, path, flags, image, error)) {
    case png::Verdict::Decoded:
        if (may_keep)
            Keep(fd, info, flags, image);
        return image;
    case png::Verdict::Refused:
        return cv::Mat();
    case png::Verdict::Library:
    case png::Verdict::Doubted:
        break;
    }
    const std::string viaDescriptor = DescriptorPath(fd);
    if (!viaDescriptor.empty()) {
        image = cv::imread(viaDescriptor, flags);
    } else {
        // Without /proc the bytes are read through the descriptor and decoded in memory.
        std::string bytes;
        if (!ReadAllFrom(fd, bytes, static_cast<size_t>(info.st_size))) {
            SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
            return cv::Mat();
        }
        if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
            return cv::Mat();
        const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
        image = cv::imdecode(buffer, flags);
    }
    if (!image.empty() && may_keep)
        Keep(fd, info, flags, image);
    return image;
}

} // namespace

cv::Mat ReadImageFile(const std::string &path, int flags, std::string *error)
{
    // The decoder reads the file itself, a little at a time, through the descriptor checked here:
    // reading the whole file first left a freed buffer the size of the file on the heap per image,
    // which raised the peak memory of runs over many frames.
    const std::string p = NormalizePath(path);
    struct stat info;
    const ClosingFd fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    return DecodeWhole(fd.get(), info, p, path, flags, error);
}

namespace {

// The height of the image a grey, non-interlaced PNG file of 8 or 16 bits holds, as its header
// says; 0 for any other file.
uint32_t GreyPngHeight(int fd)
{
    unsigned char head[29];
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        (head[24] != 8 && head[24] != 16) || head[25] != 0 || head[28] != 0)
        return 0;
    return (uint32_t(head[20]) << 24) | (uint32_t(head[21]) << 16) | (uint32_t(head[22]) << 8) |
           uint32_t(head[23]);
}

// ReadImageFileRows on the file the checked descriptor holds.
cv::Mat ReadRowsOf(const ClosingFd &fd, const struct stat &opened, const std::string &p,
                   const std::string &path, int flags, int rows, int &full_rows, std::string *error,
                   cv::Mat *reuse, bool may_keep = true)
{
    if (rows > 0) {
        const cv::Mat kept = FromKept(opened, flags);
        if (!kept.empty()) {
            full_rows = kept.rows;
            return rows < kept.rows ? kept.rowRange(0, rows) : kept;
        }
    }
    // Fewer rows than a grey PNG file holds: the file is read (one version of it) and walked whole,
    // and its first rows decoded the quicker way.
    if (flags == cv::IMREAD_ANYDEPTH && rows > 0 && opened.st_size > 0 &&
        opened.st_size <= static_cast<off_t>(INT32_MAX) &&
        static_cast<uint32_t>(rows) < GreyPngHeight(fd.get())) {
        struct stat info = opened;
        std::optional<FileBytes> bytes;
        size_t got = 0;
        const VersionRead read = ReadVersion(fd.get(), info, p, path, bytes, got, error);
        if (read == VersionRead::Failed) {
            CountDecode(p);
            return cv::Mat();
        }
        if (read == VersionRead::Read) {
            cv::Mat image = reuse ? *reuse : cv::Mat();
            int height = 0;
            std::string why;
            png::Verdict verdict = png::DecodePngRows(bytes->get(), got, rows, image, height, why);
            if (verdict == png::Verdict::Doubted) {
                // libpng decodes the rows from the file read again (the data was gathered in place).
                if (ReadVersion(fd.get(), info, p, path, bytes, got, error) != VersionRead::Read) {
                    CountDecode(p);
                    return cv::Mat();
                }
                verdict =
                    png::DecodePngRows(bytes->get(), got, rows, image, height, why, png::RowsWay::Streamed);
            }
            if (verdict == png::Verdict::Decoded || verdict == png::Verdict::Refused) {
                CountDecode(p);
                if (verdict == png::Verdict::Refused) {
                    SetError(error, "ReadImageFile() : '" + path + "' " + why);
                    return cv::Mat();
                }
                if (reuse)
                    *reuse = image;
                full_rows = height;
                return image;
            }
        }
        // Else read whole, as ReadImageFile reads it.
    }
    cv::Mat image = DecodeWhole(fd.get(), opened, p, path, flags, error, may_keep);
    full_rows = image.rows;
    return image;
}

} // namespace

cv::Mat ReadImageFileRows(const std::string &path, int flags, int rows, int &full_rows, std::string *error,
                          cv::Mat *reuse)
{
    full_rows = 0;
    const std::string p = NormalizePath(path);
    struct stat info;
    const ClosingFd fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    return ReadRowsOf(fd, info, p, path, flags, rows, full_rows, error, reuse);
}

cv::Mat ReadGrey16Rows(const std::string &path, int rows, int &full_rows, bool &other_kind,
                       std::string *error)
{
    full_rows = 0;
    other_kind = false;
    const std::string p = NormalizePath(path);
    struct stat info;
    const ClosingFd fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    if (!IsGrey16Png(fd.get())) {
        other_kind = true;
        return cv::Mat();
    }
    return ReadRowsOf(fd, info, p, path, cv::IMREAD_ANYDEPTH, rows, full_rows, error, nullptr, false);
}

void PauseNextImageReadAt(uint64_t at, ImageReadPause pause)
{
    g_pauseAt.store(at, std::memory_order_release);
    g_pause.store(pause, std::memory_order_release);
}

KeptImages::KeptImages()
{
    std::lock_guard<std::mutex> lock(g_keptMutex);
    ++g_keepers;
}

KeptImages::~KeptImages()
{
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (--g_keepers == 0)
        g_kept.clear();
}

} // namespace platform
