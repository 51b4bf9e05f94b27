#include "platform/PngEncode.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What cv::imencode(".png") writes for an 8-bit three-channel image: the signature; IHDR (bit
// depth 8, colour type 2, no interlace); the pixels as RGB, every row filtered with SUB (filter
// byte 1, each byte less the one three before it; libpng leaves the rows of an image one pixel
// wide unfiltered, filter byte 0, which gives the same bytes); one zlib stream at level 1 with the
// run-length strategy, memory level 8 and a 32 KB window; that stream cut into IDAT chunks of
// libpng's buffer size, the last one shorter; IEND.
//
// zlib's run-length parse is simple enough to follow from outside: the stream's first byte is a
// literal; at any later position p, the bytes from p on that equal byte p-1 (at most 258, and no
// more than are left) make a match of distance 1 when there are three or more, else byte p is a
// literal. The parse does not depend on how the input arrives. A block ends each time 16383
// symbols are tallied, and the last one at the stream's end (an empty final block follows when
// the count is a multiple of 16383). A compressed block's bits depend only on its own symbols,
// so each block is compressed by zlib on its own, from the byte before it on, and the blocks'
// bits are put end to end. A stored block is the exception: its padding depends on where it
// starts, and whether zlib may store it depends on its window; an image where any block comes
// out stored is left to cv::imencode.
//
// The filtered rows are never held whole: each step filters the stretch it works on into a small
// buffer of its thread, as fresh memory costs a fault a page. Only the compressed blocks and the
// file are held.

namespace platform {

namespace {

using Byte = unsigned char;

// zlib tallies at most this many symbols in a block at memory level 8.
constexpr uint64_t kBlockSymbols = 16383;
// The longest match of deflate.
constexpr size_t kLongestRun = 258;
// libpng's compression buffer: the size of every IDAT chunk but the last.
constexpr size_t kChunkData = 8192;
// Up to this much image data libpng narrows the zlib window, and the stream's header with it.
constexpr size_t kNarrowWindowData = 16384;
// libpng refuses to write an image wider or taller than this.
constexpr int kMostSide = 1000000;
// The filtered stream is walked in windows of at most this many bytes; a walk stops this far
// before a window's end (a run and the sixteen bytes read at once) unless the window ends its
// stretch.
constexpr size_t kWindow = size_t(1) << 17;
constexpr size_t kWindowMargin = kLongestRun + 32;
// The counting walk notes where it is every this many symbols, so that a block's end is found
// from the last note before it.
constexpr uint64_t kNoteSymbols = 256;
// Each piece counted holds at least this many bytes.
constexpr size_t kLeastPiece = size_t(1) << 16;

struct Span
{
    size_t begin, end;
};

// Runs body(i) for i in [0, count) on OpenCV's threads, each i a task of its own. A body that
// returns false or throws sets failed, and the tasks not yet begun are skipped.
template <typename Body> void ForEach(size_t count, std::atomic<bool> &failed, const Body &body)
{
    if (count == 0)
        return;
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(count)),
        [&](const cv::Range &range) {
            for (int i = range.start; i < range.end; ++i) {
                if (failed.load(std::memory_order_relaxed))
                    return;
                try {
                    if (!body(static_cast<size_t>(i)))
                        failed.store(true);
                } catch (...) {
                    failed.store(true);
                }
            }
        },
        static_cast<double>(count));
}

// [0, count) cut at the ends of parts nearly equal ranges: parts + 1 bounds.
std::vector<size_t> EvenBounds(size_t count, size_t parts)
{
    std::vector<size_t> bounds(parts + 1);
    for (size_t i = 0; i <= parts; ++i)
        bounds[i] = static_cast<size_t>(uint64_t(count) * i / parts);
    return bounds;
}

void PutBigEndian32(Byte *at, uint32_t value)
{
    at[0] = static_cast<Byte>(value >> 24);
    at[1] = static_cast<Byte>(value >> 16);
    at[2] = static_cast<Byte>(value >> 8);
    at[3] = static_cast<Byte>(value);
}

// Memory of the system's own for the compressed blocks, in large pages where it has them (fewer
// faults); released when the scope is left.
class Region
{
  public:
    explicit Region(size_t size) : m_size(std::max<size_t>(size, 1))
    {
        void *p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_bytes = static_cast<Byte *>(p);
        madvise(p, m_size, MADV_HUGEPAGE);
    }
    ~Region()
    {
        if (m_bytes != nullptr)
            munmap(m_bytes, m_size);
    }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    Byte *Bytes() const { return m_bytes; }

  private:
    size_t m_size;
    Byte *m_bytes = nullptr;
};

// Asks for large pages for the whole pages inside [at, at + size), which the caller owns.
void PreferLargePages(Byte *at, size_t size)
{
    constexpr uintptr_t kPage = uintptr_t(1) << 21;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + size) & ~(kPage - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

// A buffer of the calling thread, kept for its next use.
Byte *ThreadBuffer(size_t size)
{
    thread_local std::vector<Byte> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

// The rows of an 8-bit BGR image as libpng filters them: each row its filter type byte, then the
// RGB bytes, each less the one three bytes before it in the row. Any stretch can be filled in.
class FilteredRows
{
  public:
    explicit FilteredRows(const cv::Mat &image)
        : m_image(image), m_width(static_cast<size_t>(image.cols)), m_rowBytes(3 * m_width + 1),
          m_size(m_rowBytes * static_cast<size_t>(image.rows))
    {
    }
    size_t Size() const { return m_size; }
    size_t RowBytes() const { return m_rowBytes; }

    // Puts bytes [from, to) of the stream at out.
    void Fill(size_t from, size_t to, Byte *out) const
    {
        while (from < to) {
            const size_t row = from / m_rowBytes, at = from % m_rowBytes;
            const size_t n = std::min(to - from, m_rowBytes - at);
            FillRow(m_image.ptr<Byte>(static_cast<int>(row)), at, at + n, out);
            out += n;
            from += n;
        }
    }

  private:
    // Byte i of a row's RGB bytes, filtered.
    static Byte Filtered(const Byte *bgr, size_t i)
    {
        const size_t pixel = i / 3, channel = 2 - i % 3;
        const Byte left = pixel > 0 ? bgr[3 * pixel - 3 + channel] : 0;
        return static_cast<Byte>(bgr[3 * pixel + channel] - left);
    }

    // Bytes [from, to) of one row (byte 0 its filter type).
    void FillRow(const Byte *bgr, size_t from, size_t to, Byte *out) const
    {
        if (from == 0) {
            *out++ = m_width == 1 ? 0 : 1; // libpng leaves a row of one pixel unfiltered
            from = 1;
        }
        size_t i = from - 1;
        const size_t end = to - 1;
        for (; i < end && i % 3 != 0; ++i)
            *out++ = Filtered(bgr, i);
        if (i == 0 && i + 3 <= end) {
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            out += 3;
            i = 3;
        }
        // Whole pixels after the first.
        const size_t pixels = (end - std::min(i, end)) / 3;
        const Byte *p = bgr + i;
        for (size_t k = 0; k < pixels; ++k, p += 3, out += 3) {
            out[0] = static_cast<Byte>(p[2] - p[-1]);
            out[1] = static_cast<Byte>(p[1] - p[-2]);
            out[2] = static_cast<Byte>(p[0] - p[-3]);
        }
        for (i += 3 * pixels; i < end; ++i)
            *out++ = Filtered(bgr, i);
    }

    const cv::Mat &m_image;
    size_t m_width, m_rowBytes, m_size;
};

// How many bytes from p on, at most limit, equal value.
size_t RunOf(const Byte *p, size_t limit, Byte value)
{
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    for (; n + 16 <= limit; n += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (equal != 0xFFFF)
            return n + static_cast<size_t>(__builtin_ctz(~equal));
    }
#endif
    while (n < limit && p[n] == value)
        ++n;
    return n;
}

// The first position in [at, limit) where a symbol surely starts: the stream's start, or a byte
// unlike the one before it (no run goes on over it); limit when there is none.
size_t SymbolStartIn(const FilteredRows &rows, size_t at, size_t limit)
{
    if (at == 0 || at >= limit)
        return std::min(at, limit);
    Byte *window = ThreadBuffer(kWindow);
    for (size_t from = at - 1; from + 1 < limit;) {
        const size_t to = std::min(limit, from + kWindow);
        rows.Fill(from, to, window);
        const size_t same = RunOf(window + 1, to - from - 1, window[0]);
        if (from + 1 + same < to)
            return from + 1 + same;
        from = to - 1;
    }
    return limit;
}

// Where a walk over the run-length parse stands, and what it notes on its way.
struct Walk
{
    size_t at = 0;      // the position of the next symbol
    uint64_t count = 0; // symbols so far, in the stream
    // With ends, the position after each symbol whose number in the stream (from 1) is a multiple
    // of kBlockSymbols is noted there, and the walk stops once it holds wantedEnds.
    std::vector<size_t> *ends = nullptr;
    size_t wantedEnds = SIZE_MAX;
    // With notes, (count, at) is noted each time count passes the next multiple of kNoteSymbols.
    std::vector<std::pair<uint64_t, size_t>> *notes = nullptr;
    uint64_t nextNote = kNoteSymbols;
};

// Follows the parse from walk.at while it lies before stop. window holds the stream's bytes from
// origin (at most walk.at - 1, the byte a run is compared with) to end; runs end at end, which is
// where the stretch walked ends, or at least kWindowMargin past stop.
void WalkSymbols(const Byte *window, size_t origin, size_t stop, size_t end, Walk &walk)
{
    // Positions in the window from here on.
    size_t p = walk.at - origin;
    const size_t last = stop - origin, length = end - origin;
    uint64_t count = walk.count;
    const uint64_t noteEvery = walk.notes ? kNoteSymbols : UINT64_MAX;
    uint64_t toBlockEnd = walk.ends ? kBlockSymbols - count % kBlockSymbols : UINT64_MAX;
    uint64_t toNote = walk.notes ? walk.nextNote - count : UINT64_MAX;
    bool done = false;
    auto tally = [&](uint64_t symbols) {
        count += symbols;
        toBlockEnd -= symbols;
        if (toBlockEnd == 0) {
            walk.ends->push_back(origin + p);
            toBlockEnd = kBlockSymbols;
            done = walk.ends->size() >= walk.wantedEnds;
        }
        if (symbols >= toNote) {
            walk.notes->push_back({count, origin + p});
            toNote = noteEvery - (symbols - toNote) % noteEvery;
        } else {
            toNote -= symbols;
        }
    };
    if (origin + p == 0 && p < last) {
        p = 1; // the stream's first byte is a literal
        tally(1);
    }
    while (p < last && !done) {
#if defined(__SSE2__)
        // The literals among the next sixteen bytes up to the first that starts a run of three
        // equal to the byte before it, at once (no further than the block's end, which is noted
        // where it falls). (The bytes read lie before end.)
        if (length - p >= 18) {
            const auto load = [&](size_t q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + q)); };
            const __m128i before = load(p - 1), here = load(p), next = load(p + 1), after = load(p + 2);
            const __m128i runs = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, here), _mm_cmpeq_epi8(here, next)),
                                               _mm_cmpeq_epi8(next, after));
            const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(runs));
            const uint64_t literals =
                std::min<uint64_t>(starts == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(starts)), toBlockEnd);
            if (literals > 0) {
                p += literals;
                tally(literals);
                continue;
            }
        }
#endif
        const size_t run = RunOf(window + p, std::min(kLongestRun, length - p), window[p - 1]);
        p += run >= 3 ? run : 1;
        tally(1);
    }
    walk.at = origin + p;
    walk.count = count;
    if (walk.notes)
        walk.nextNote = count + toNote;
}

// Walks the stretch [walk.at, end) of rows (walk.at a symbol start, end one or the stream's end)
// window by window while walk.at < stop. The first window holds firstWindow bytes, and each next
// one twice as many, up to kWindow: a walk to a block's end is short.
void WalkStretch(const FilteredRows &rows, size_t stop, size_t end, Walk &walk, size_t firstWindow = kWindow)
{
    Byte *window = ThreadBuffer(kWindow);
    bool done = false;
    for (size_t windowBytes = firstWindow; walk.at < stop && !done; windowBytes = std::min(kWindow, 2 * windowBytes)) {
        const size_t origin = walk.at - (walk.at > 0 ? 1 : 0);
        const size_t to = std::min(end, origin + windowBytes);
        rows.Fill(origin, to, window);
        const size_t ends = walk.ends ? walk.ends->size() : 0;
        WalkSymbols(window, origin, to == end ? std::min(stop, end) : std::min(stop, to - kWindowMargin), to, walk);
        done = walk.ends && walk.ends->size() > ends && walk.ends->size() >= walk.wantedEnds;
    }
}

// The deflate block header at bit position bit of out: whether it is final, and its type.
void BlockHeaderAt(const Byte *out, uint64_t bit, bool &isFinal, int &type)
{
    const unsigned two = out[bit / 8] | (unsigned(out[bit / 8 + 1]) << 8);
    const unsigned header = (two >> (bit % 8)) & 7;
    isFinal = (header & 1) != 0;
    type = static_cast<int>(header >> 1);
}

// Ends z's stream whenever the scope is left.
struct DeflateStream
{
    z_stream z{};
    bool ready = false;
    DeflateStream() { ready = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK; }
    ~DeflateStream()
    {
        if (ready)
            deflateEnd(&z);
    }
    DeflateStream(const DeflateStream &) = delete;
    DeflateStream &operator=(const DeflateStream &) = delete;
};

// Compresses block with z (level 1, run-length, raw) as it comes out of the whole stream: zlib
// sees the byte before it, and its bytes arrive window by window (the parse waits for enough of
// them). A block that is not the last is taken with the bits zlib holds back, before its stream is
// finished: bits gets its length in bits. The last block ends the stream and is padded to a
// byte's edge, which depends on where it starts: prime is that start's bit in its byte, put before
// it as zero bits, so out holds the block from bit prime on and bits counts from there to the end
// of the padding. written gets the bytes put at out; adler takes in the block's bytes. False
// when anything is not as expected, a stored block among them.
//
// zlib stores a block only when that is no longer than the block compressed, and no symbol of
// this parse takes more than 18 bits in the fixed code: a block it would store holds at most
// 36859 bytes. zlib may store one only while the block's start is still in its window, which it
// moves once it is 65274 bytes in; here a block starts 1 byte in, so every block zlib would rather
// store comes out stored, and the image goes to cv::imencode, whatever the whole stream did.
bool CompressBlock(z_stream &z, const FilteredRows &rows, Span block, bool last, bool lastFull, int prime, Byte *out,
                   size_t capacity, uint64_t &bits, size_t &written, uLong &adler)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    Byte *window = ThreadBuffer(kWindow);
    // The parse compares a block's first byte with the one before it; only distance 1 is used.
    if (block.begin > 0) {
        rows.Fill(block.begin - 1, block.begin, window);
        if (deflateSetDictionary(&z, window, 1) != Z_OK)
            return false;
    }
    if (prime > 0 && deflatePrime(&z, prime, 0) != Z_OK)
        return false;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    // A block ends once it holds kBlockSymbols symbols; zlib flushes it then, and the bits held
    // back are counted before the stream is finished. The last block ends the stream; when it is
    // full, an empty final block follows it, as in the whole stream.
    const bool full = !last || lastFull;
    for (size_t from = block.begin; from < block.end;) {
        const size_t to = std::min(block.end, from + kWindow);
        rows.Fill(from, to, window);
        adler = adler32_z(adler, window, to - from);
        z.next_in = window;
        z.avail_in = static_cast<uInt>(to - from);
        const int flush = to < block.end ? Z_NO_FLUSH : full ? Z_BLOCK : Z_FINISH;
        const int result = deflate(&z, flush);
        if (z.avail_in != 0 || z.avail_out == 0 || result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK))
            return false;
        from = to;
    }
    uint64_t fullBits = 0;
    if (full) {
        unsigned pending = 0;
        int pendingBits = 0;
        if (deflatePending(&z, &pending, &pendingBits) != Z_OK || pending != 0)
            return false;
        fullBits = 8 * uint64_t(z.total_out) + uint64_t(pendingBits);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END || z.avail_out == 0)
            return false;
    }
    bool isFinal = false;
    int type = 0;
    BlockHeaderAt(out, uint64_t(prime), isFinal, type);
    if (isFinal != !full || type == 0 || type == 3)
        return false;
    if (!last) {
        // What follows the block's bits is the empty final block that finished this stream.
        if (fullBits % 8 != 0)
            out[fullBits / 8] &= static_cast<Byte>((1u << (fullBits % 8)) - 1);
        bits = fullBits;
        written = static_cast<size_t>((fullBits + 7) / 8);
        return true;
    }
    if (lastFull) {
        BlockHeaderAt(out, fullBits, isFinal, type);
        if (!isFinal || type == 0 || type == 3)
            return false;
    }
    bits = 8 * uint64_t(z.total_out) - uint64_t(prime);
    written = z.total_out;
    return true;
}

// A bound on what a block of length bytes compresses to here: never stored, at most 9 bits a byte,
// and the empty final block after it.
size_t CompressedBound(size_t length)
{
    return length + length / 8 + 64;
}

// The PNG file being made: the zlib stream lies in its IDAT chunks, kChunkData bytes a chunk.
class PngFile
{
  public:
    static constexpr size_t kHead = 8 + 25; // signature and IHDR

    PngFile(std::vector<uchar> &file, size_t streamSize)
        : m_streamSize(streamSize), m_chunks((streamSize + kChunkData - 1) / kChunkData)
    {
        const size_t size = kHead + 12 * m_chunks + streamSize + 12;
        file.clear();
        file.reserve(size);
        PreferLargePages(file.data(), size);
        file.resize(size);
        m_bytes = file.data();
        m_size = size;
    }
    size_t Chunks() const { return m_chunks; }
    size_t StreamSize() const { return m_streamSize; }
    // Where byte s of the zlib stream lies.
    Byte *StreamAt(size_t s) const { return m_bytes + kHead + (s / kChunkData) * (kChunkData + 12) + 8 + s % kChunkData; }
    // How many stream bytes from s on lie in one run of the file.
    size_t InOneChunk(size_t s) const { return kChunkData - s % kChunkData; }

    void PutHead(size_t width, size_t height) const
    {
        static const Byte kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::memcpy(m_bytes, kSignature, 8);
        Byte *ihdr = m_bytes + 8;
        PutBigEndian32(ihdr, 13);
        std::memcpy(ihdr + 4, "IHDR", 4);
        PutBigEndian32(ihdr + 8, static_cast<uint32_t>(width));
        PutBigEndian32(ihdr + 12, static_cast<uint32_t>(height));
        ihdr[16] = 8; // bit depth
        ihdr[17] = 2; // colour: RGB
        ihdr[18] = 0; // deflate
        ihdr[19] = 0; // adaptive filters
        ihdr[20] = 0; // not interlaced
        PutBigEndian32(ihdr + 21, static_cast<uint32_t>(crc32(0, ihdr + 4, 17)));
        Byte *iend = m_bytes + m_size - 12;
        PutBigEndian32(iend, 0);
        std::memcpy(iend + 4, "IEND", 4);
        PutBigEndian32(iend + 8, static_cast<uint32_t>(crc32(0, iend + 4, 4)));
    }

    // Chunk c's length, name and check sum, once its data is in place.
    void CloseChunk(size_t c) const
    {
        const size_t length = std::min(kChunkData, m_streamSize - c * kChunkData);
        Byte *chunk = m_bytes + kHead + c * (kChunkData + 12);
        PutBigEndian32(chunk, static_cast<uint32_t>(length));
        std::memcpy(chunk + 4, "IDAT", 4);
        PutBigEndian32(chunk + 8 + length, static_cast<uint32_t>(crc32_z(0, chunk + 4, length + 4)));
    }

  private:
    size_t m_streamSize, m_chunks;
    Byte *m_bytes = nullptr;
    size_t m_size = 0;
};

// Puts bits bits of from (LSB first) at bit position bit of the deflate data, which begins at
// stream byte 2 of file. The byte holding position bit is left alone when bit is not on a byte's
// edge (it is shared with what goes before: the caller fills it in), and so is from's first byte
// when skipFirst. The last byte written has zeros above the bits put.
void PutBits(const PngFile &file, uint64_t bit, const Byte *from, uint64_t bits, bool skipFirst)
{
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    const unsigned shift = static_cast<unsigned>(bit % 8);
    const size_t touched = static_cast<size_t>((bits + shift + 7) / 8);
    const size_t first = 2 + static_cast<size_t>(bit / 8);
    for (size_t j = shift != 0 || skipFirst ? 1 : 0; j < touched;) {
        const size_t n = std::min(touched - j, file.InOneChunk(first + j));
        Byte *to = file.StreamAt(first + j);
        if (shift == 0) {
            std::memcpy(to, from + j, n);
        } else {
            const size_t whole = std::min(j + n, bytes) - j; // bytes with both halves in from
            for (size_t k = 0; k < whole; ++k)
                to[k] = static_cast<Byte>((from[j + k - 1] >> (8 - shift)) | (from[j + k] << shift));
            if (whole < n)
                to[whole] = static_cast<Byte>(from[bytes - 1] >> (8 - shift));
        }
        j += n;
    }
}

// The encoding as above; false leaves the image to cv::imencode and bytes untouched.
bool EncodeOnThreads(const cv::Mat &image, std::vector<uchar> &bytes)
{
    const FilteredRows rows(image);
    const size_t size = rows.Size();
    const size_t threads = static_cast<size_t>(std::max(1, cv::getNumThreads()));
    std::atomic<bool> failed{false};

    // The symbols of each piece, with notes on the way. Pieces begin where a symbol surely starts.
    const size_t pieces = std::clamp<size_t>(size / kLeastPiece, 1, 8 * threads);
    const std::vector<size_t> nominal = EvenBounds(size, pieces);
    std::vector<Span> piece(pieces);
    std::vector<uint64_t> symbols(pieces);
    std::vector<std::vector<std::pair<uint64_t, size_t>>> notes(pieces);
    ForEach(pieces, failed, [&](size_t i) {
        piece[i].begin = SymbolStartIn(rows, nominal[i], nominal[i + 1]);
        return true;
    });
    if (failed)
        return false;
    // A piece without a start is empty; the run through it belongs to the piece before.
    for (size_t i = pieces, next = size; i-- > 0;) {
        if (piece[i].begin == nominal[i + 1]) {
            piece[i] = {next, next};
        } else {
            piece[i].end = next;
            next = piece[i].begin;
        }
    }
    ForEach(pieces, failed, [&](size_t i) {
        if (piece[i].begin >= piece[i].end)
            return true;
        Walk walk;
        walk.at = piece[i].begin;
        walk.notes = &notes[i];
        WalkStretch(rows, piece[i].end, piece[i].end, walk);
        symbols[i] = walk.count;
        return walk.at == piece[i].end;
    });
    if (failed)
        return false;
    std::vector<uint64_t> before(pieces + 1, 0);
    for (size_t i = 0; i < pieces; ++i)
        before[i + 1] = before[i] + symbols[i];
    const uint64_t total = before[pieces];

    // Where the blocks end, each walked to from the last note before it.
    std::vector<std::vector<size_t>> pieceEnds(pieces);
    ForEach(pieces, failed, [&](size_t i) {
        const auto &pieceNotes = notes[i];
        for (uint64_t target = (before[i] / kBlockSymbols + 1) * kBlockSymbols; target <= before[i + 1];
             target += kBlockSymbols) {
            const uint64_t local = target - before[i];
            auto note = std::upper_bound(pieceNotes.begin(), pieceNotes.end(), std::make_pair(local, SIZE_MAX));
            Walk walk;
            walk.at = piece[i].begin;
            if (note != pieceNotes.begin()) {
                walk.count = std::prev(note)->first;
                walk.at = std::prev(note)->second;
            }
            if (walk.count == local) {
                pieceEnds[i].push_back(walk.at);
                continue;
            }
            walk.count += before[i];
            walk.ends = &pieceEnds[i];
            walk.wantedEnds = pieceEnds[i].size() + 1;
            // No more than kNoteSymbols + 15 symbols of at most kLongestRun bytes lie between.
            const size_t reach = std::min(piece[i].end, walk.at + (kNoteSymbols + 16) * kLongestRun + kWindowMargin);
            WalkStretch(rows, reach, reach, walk, 2 * kWindowMargin);
            if (pieceEnds[i].size() != walk.wantedEnds)
                return false;
        }
        return true;
    });
    if (failed)
        return false;
    notes = {};
    std::vector<Span> blocks;
    size_t blockBegin = 0;
    for (const auto &ends : pieceEnds)
        for (size_t end : ends) {
            if (end <= blockBegin)
                return false;
            blocks.push_back({blockBegin, end});
            blockBegin = end;
        }
    if (blocks.size() != total / kBlockSymbols)
        return false;
    const bool lastFull = blockBegin == size;
    if (!lastFull)
        blocks.push_back({blockBegin, size});
    const size_t count = blocks.size();
    pieceEnds = {};

    // Each block compressed on its own, in runs of neighbouring blocks of about equal size, each
    // run's output in a region of its own. The last block is compressed once the others are, as
    // where it starts decides its padding.
    std::vector<size_t> runs{0};
    const size_t runBytes = std::max<size_t>(1, size / (8 * threads));
    for (size_t b = 0, bytesInRun = 0; b + 1 < count; ++b) {
        bytesInRun += blocks[b].end - blocks[b].begin;
        if (bytesInRun >= runBytes || b + 2 == count) {
            runs.push_back(b + 1);
            bytesInRun = 0;
        }
    }
    const size_t runCount = runs.size() - 1;
    std::vector<std::unique_ptr<Region>> regions(runCount + 1);
    std::vector<const Byte *> out(count);
    std::vector<uint64_t> blockBits(count);
    std::vector<uLong> blockAdler(count, 1);
    ForEach(runCount, failed, [&](size_t r) {
        size_t capacity = 0;
        for (size_t b = runs[r]; b < runs[r + 1]; ++b)
            capacity += CompressedBound(blocks[b].end - blocks[b].begin);
        regions[r] = std::make_unique<Region>(capacity);
        Byte *at = regions[r]->Bytes();
        DeflateStream stream;
        if (at == nullptr || !stream.ready)
            return false;
        for (size_t b = runs[r]; b < runs[r + 1]; ++b) {
            size_t written = 0;
            if (!CompressBlock(stream.z, rows, blocks[b], false, lastFull, 0, at,
                               CompressedBound(blocks[b].end - blocks[b].begin), blockBits[b], written,
                               blockAdler[b]))
                return false;
            out[b] = at;
            at += written;
        }
        return true;
    });
    if (failed)
        return false;
    std::vector<uint64_t> bitAt(count + 1, 0);
    for (size_t b = 0; b + 1 < count; ++b)
        bitAt[b + 1] = bitAt[b] + blockBits[b];
    const size_t lastBlock = count - 1;
    const int lastPrime = static_cast<int>(bitAt[lastBlock] % 8);
    {
        const size_t capacity = CompressedBound(blocks[lastBlock].end - blocks[lastBlock].begin);
        regions[runCount] = std::make_unique<Region>(capacity);
        Byte *at = regions[runCount]->Bytes();
        DeflateStream stream;
        size_t written = 0;
        if (at == nullptr || !stream.ready ||
            !CompressBlock(stream.z, rows, blocks[lastBlock], true, lastFull, lastPrime, at, capacity,
                           blockBits[lastBlock], written, blockAdler[lastBlock]))
            return false;
        out[lastBlock] = at;
    }
    bitAt[count] = bitAt[lastBlock] + blockBits[lastBlock];
    if (bitAt[count] % 8 != 0)
        return false;

    // The blocks end to end behind the zlib header, then the Adler-32 of the filtered rows, in the
    // file's IDAT chunks.
    const size_t deflated = static_cast<size_t>(bitAt[count] / 8);
    std::vector<uchar> made;
    const PngFile file(made, 2 + deflated + 4);
    *file.StreamAt(0) = 0x78; // deflate, 32 KB window
    *file.StreamAt(1) = 0x01; // the fastest level; no dictionary; check bits
    // The last block was made at its place in its byte: it goes in from the byte's edge.
    const auto placeOf = [&](size_t b) { return b == lastBlock ? bitAt[b] - uint64_t(lastPrime) : bitAt[b]; };
    const auto bitsOf = [&](size_t b) { return b == lastBlock ? blockBits[b] + uint64_t(lastPrime) : blockBits[b]; };
    std::vector<size_t> joins = runs;
    if (runCount == 0)
        joins.push_back(count);
    else
        joins.back() = count;
    ForEach(joins.size() - 1, failed, [&](size_t r) {
        for (size_t b = joins[r]; b < joins[r + 1]; ++b)
            PutBits(file, placeOf(b), out[b], bitsOf(b), b == lastBlock && lastPrime != 0);
        return true;
    });
    if (failed)
        return false;
    // The bytes shared by two blocks.
    for (size_t b = 1; b < count; ++b) {
        const uint64_t place = placeOf(b);
        Byte &shared = *file.StreamAt(2 + static_cast<size_t>(place / 8));
        if (b == lastBlock && lastPrime != 0)
            shared = static_cast<Byte>(shared | out[b][0]);
        else if (place % 8 != 0)
            shared = static_cast<Byte>(shared | (out[b][0] << (place % 8)));
    }
    regions.clear();
    uLong adler = 1;
    for (size_t b = 0; b < count; ++b)
        adler = adler32_combine(adler, blockAdler[b], static_cast<z_off_t>(blocks[b].end - blocks[b].begin));
    Byte check[4];
    PutBigEndian32(check, static_cast<uint32_t>(adler));
    for (size_t k = 0; k < 4; ++k)
        *file.StreamAt(2 + deflated + k) = check[k];

    file.PutHead(static_cast<size_t>(image.cols), static_cast<size_t>(image.rows));
    const size_t chunkTasks = std::min(file.Chunks(), 8 * threads);
    const std::vector<size_t> chunkBounds = EvenBounds(file.Chunks(), chunkTasks);
    ForEach(chunkTasks, failed, [&](size_t t) {
        for (size_t c = chunkBounds[t]; c < chunkBounds[t + 1]; ++c)
            file.CloseChunk(c);
        return true;
    });
    if (failed)
        return false;
    bytes.swap(made);
    return true;
}

} // namespace

bool EncodePng(const cv::Mat &image, std::vector<uchar> &bytes, bool *ownEncoder)
{
    if (ownEncoder != nullptr)
        *ownEncoder = false;
    const bool suits = image.dims == 2 && image.type() == CV_8UC3 && image.cols > 0 && image.rows > 0 &&
                       image.cols <= kMostSide && image.rows <= kMostSide &&
                       (3 * size_t(image.cols) + 1) * size_t(image.rows) > kNarrowWindowData;
    if (suits) {
        bool encoded = false;
        try {
            encoded = EncodeOnThreads(image, bytes);
        } catch (...) {
            encoded = false;
        }
        if (encoded) {
            if (ownEncoder != nullptr)
                *ownEncoder = true;
            return true;
        }
    }
    return cv::imencode(".png", image, bytes);
}

} // namespace platform
