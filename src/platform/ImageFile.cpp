#include "platform/ImageFile.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PngDecode.h"

#include <opencv2/imgcodecs.hpp>

#include <png.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <csetjmp>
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

// Decodes a PNG file with the reader's own decoder when it is one the decoder handles; every other
// PNG file is walked for the faults that make any reader refuse it (cut short, a damaged critical
// chunk), which are refused here with their reason instead of the library's lines on standard
// error. Library: the image library decodes the file, as for every file that is not a PNG one.
png::Verdict DecodeOwnPng(int fd, const struct stat &info, const std::string &p, const std::string &path,
                          int flags, cv::Mat &image, std::string *error)
{
    unsigned char head[8];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !png::HasPngSignature(head, sizeof head))
        return png::Verdict::Library;
    const size_t size = static_cast<size_t>(info.st_size);
    FileBytes bytes(size);
    if (!bytes.get())
        return png::Verdict::Library;
    // The whole file, or what it holds now when it has become shorter.
    auto readAll = [&](size_t &got) {
        got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, bytes.get() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        return true;
    };
    size_t got = 0;
    if (!readAll(got))
        return png::Verdict::Refused;
    std::string why;
    std::optional<FileBytes> scratch;
    const auto lend = [&scratch](size_t n) {
        scratch.emplace(n);
        return scratch->get();
    };
    png::Verdict verdict = png::DecodePng(bytes.get(), got, flags, image, why, lend);
    scratch.reset();
    if (verdict == png::Verdict::Doubted) {
        // A file of the kind the decoder handles but not as it expects: libpng decodes it as the
        // library does, from the file read again (the decoder gathered its data in place).
        if (!readAll(got))
            return png::Verdict::Refused;
        verdict = png::DecodeWithLibpng(bytes.get(), got, flags, image, why);
    }
    if (verdict == png::Verdict::Refused)
        SetError(error, "ReadImageFile() : '" + path + "' " + why);
    return verdict;
}

// The image the checked descriptor holds, decoded whole (or taken from a kept image of the file);
// with may_keep, kept while a KeptImages lives.
cv::Mat DecodeWhole(int fd, const struct stat &info, const std::string &p, const std::string &path, int flags,
                    std::string *error, bool may_keep = true)
{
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

// Whether the file ends as a whole PNG file does: with its IEND chunk.
bool EndsWithPngEnd(int fd, const struct stat &info)
{
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    unsigned char tail[12];
    return info.st_size > 8 + 12 && ::pread(fd, tail, sizeof tail, info.st_size - 12) == 12 &&
           std::memcmp(tail, kEnd, sizeof tail) == 0;
}

// libpng reports its errors by a jump back to the reader, the message kept for the caller's error
// text; nothing is printed.
void PngError(png_structp png, png_const_charp message)
{
    if (std::string *kept = static_cast<std::string *>(png_get_error_ptr(png)))
        *kept = message ? message : "";
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length)
{
    FILE *file = static_cast<FILE *>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) != length)
        png_error(png, "the file ends early");
}

// What the PNG reader makes of the first rows of the file: Whole when the file is to be decoded
// whole instead, Failed when its data cannot be decoded.
enum class PartialRead
{
    Done,
    Whole,
    Failed
};

// Decodes rows [0, rows) of a grey, non-interlaced PNG file of 8 or 16 bits into image, with the
// image's own height in full_rows; other files, and rows that cover the image, are left to the
// whole decode. Samples are what cv::imread gives for such a file at its own depth: the file's,
// in the machine's byte order.
PartialRead ReadPngRows(FILE *file, int rows, cv::Mat &image, int &full_rows, std::string &message)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngError, PngWarning);
    if (!png)
        return PartialRead::Whole;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PartialRead::Whole;
    }
    // Nothing with a destructor is made between here and the last libpng call.
    volatile PartialRead outcome = PartialRead::Failed; // read after a jump back
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, file, PngRead);
#ifdef PNG_IGNORE_ADLER32
        // The data's own check sum is compared only at its end, which a read of the first rows never
        // reaches: it is not computed. Each chunk read to its end is still checked.
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int depth = png_get_bit_depth(png, info);
        if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || (depth != 8 && depth != 16) ||
            png_get_valid(png, info, PNG_INFO_tRNS) || width == 0 || height == 0 || width > (1u << 20) ||
            height > (1u << 20) || static_cast<png_uint_32>(rows) >= height) {
            outcome = PartialRead::Whole;
        } else if (uint64_t(rows) * 4 > uint64_t(height) * 3) {
            // The whole decode (libdeflate and the reader's own filters) is quicker than libpng's
            // row by row over more than three quarters of the image.
            full_rows = static_cast<int>(height);
            outcome = PartialRead::Whole;
        } else {
            if (depth == 16) {
                const uint16_t probe = 1;
                unsigned char first = 0;
                std::memcpy(&first, &probe, 1);
                if (first == 1) // little-endian
                    png_set_swap(png);
            }
            png_read_update_info(png, info);
            image.create(rows, static_cast<int>(width), depth == 16 ? CV_16UC1 : CV_8UC1);
            for (int r = 0; r < rows; ++r)
                png_read_row(png, image.ptr<png_byte>(r), nullptr);
            full_rows = static_cast<int>(height);
            outcome = PartialRead::Done;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return outcome;
}

} // namespace

cv::Mat ReadImageFile(const std::string &path, int flags, std::string *error)
{
    // The decoder reads the file itself, a little at a time, through the descriptor checked here:
    // reading the whole file first left a freed buffer the size of the file on the heap per image,
    // which raised the peak memory of runs over many frames.
    const std::string p = NormalizePath(path);
    struct stat info;
    const Descriptor fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    return DecodeWhole(fd.get(), info, p, path, flags, error);
}

namespace {

// ReadImageFileRows on the file the checked descriptor holds.
cv::Mat ReadRowsOf(const Descriptor &fd, const struct stat &info, const std::string &p, const std::string &path,
                   int flags, int rows, int &full_rows, std::string *error, cv::Mat *reuse, bool may_keep = true)
{
    if (rows > 0) {
        const cv::Mat kept = FromKept(info, flags);
        if (!kept.empty()) {
            full_rows = kept.rows;
            return rows < kept.rows ? kept.rowRange(0, rows) : kept;
        }
    }
    int cutTo = 0;
    // A file cut short is left to the whole decode, which refuses it as before; the rows past those
    // decoded here are otherwise never looked at.
    if (flags == cv::IMREAD_ANYDEPTH && rows > 0 && info.st_size <= static_cast<off_t>(INT32_MAX) &&
        EndsWithPngEnd(fd.get(), info)) {
        const int own = ::dup(fd.get());
        FILE *file = own >= 0 ? ::fdopen(own, "rb") : nullptr;
        if (!file && own >= 0)
            ::close(own);
        if (file) {
            cv::Mat image = reuse ? *reuse : cv::Mat();
            int height = 0;
            std::string message;
            PartialRead outcome = ReadPngRows(file, rows, image, height, message);
            if (reuse)
                *reuse = image;
            // libpng checks each chunk it read to its end; the one it stopped in is checked here, so
            // that damage in the rows read is never returned as pixels.
            const long stopped = std::ftell(file);
            std::string why;
            if (outcome == PartialRead::Done && stopped > 0 &&
                !png::ChunkAroundPassesCheck(fd.get(), static_cast<uint64_t>(info.st_size),
                                             static_cast<uint64_t>(stopped), why)) {
                outcome = PartialRead::Failed;
                message = why;
            }
            std::fclose(file);
            if (outcome == PartialRead::Whole && height > 0)
                cutTo = rows; // the whole decode, cut to the rows asked for
            if (outcome != PartialRead::Whole) {
                CountDecode(p);
                if (outcome == PartialRead::Failed) {
                    SetError(error, "ReadImageFile() : '" + path + "' " +
                                        (why.empty() ? "cannot be decoded: " + message : why));
                    return cv::Mat();
                }
                full_rows = height;
                return image;
            }
        }
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(errno));
        return cv::Mat();
    }
    cv::Mat image = DecodeWhole(fd.get(), info, p, path, flags, error, may_keep);
    full_rows = image.rows;
    if (cutTo > 0 && cutTo < image.rows)
        image = image.rowRange(0, cutTo);
    return image;
}

} // namespace

cv::Mat ReadImageFileRows(const std::string &path, int flags, int rows, int &full_rows, std::string *error,
                          cv::Mat *reuse)
{
    full_rows = 0;
    const std::string p = NormalizePath(path);
    struct stat info;
    const Descriptor fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    return ReadRowsOf(fd, info, p, path, flags, rows, full_rows, error, reuse);
}

cv::Mat ReadGrey16Rows(const std::string &path, int rows, int &full_rows, bool &other_kind, std::string *error)
{
    full_rows = 0;
    other_kind = false;
    const std::string p = NormalizePath(path);
    struct stat info;
    const Descriptor fd(OpenImageFile(p, info, error));
    if (fd.get() < 0)
        return cv::Mat();
    if (!IsGrey16Png(fd.get())) {
        other_kind = true;
        return cv::Mat();
    }
    return ReadRowsOf(fd, info, p, path, cv::IMREAD_ANYDEPTH, rows, full_rows, error, nullptr, false);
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
