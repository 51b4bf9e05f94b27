#include "platform/PngEncode.h"

#include <opencv2/imgcodecs.hpp>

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
// byte 1, three bytes to the left; an image one pixel wide has filter byte 0, none); one zlib stream at level 1 with the run-length strategy,
// memory level 8 and a 32 KB window; that stream cut into IDAT chunks of libpng's buffer size, the
// last one shorter; IEND.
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
// The filter rows of one task hold about this many bytes, and the symbols are first counted in
// pieces of at least this many.
constexpr size_t kBandBytes = size_t(1) << 18;
constexpr size_t kPieceBytes = size_t(1) << 16;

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

// One row as libpng writes it from a BGR row: the SUB filter byte, then each RGB byte less the one
// three bytes before it. libpng calls a row of one pixel unfiltered (type 0): the bytes are the same.
void FilterRow(const Byte *bgr, size_t width, Byte *out)
{
    out[0] = width == 1 ? 0 : 1;
    Byte *rgb = out + 1;
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
    for (size_t x = 1; x < width; ++x) {
        const Byte *p = bgr + 3 * x;
        rgb[3 * x] = static_cast<Byte>(p[2] - p[-1]);
        rgb[3 * x + 1] = static_cast<Byte>(p[1] - p[-2]);
        rgb[3 * x + 2] = static_cast<Byte>(p[0] - p[-3]);
    }
}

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

// The first position from at on where a symbol surely starts: the stream's start, a byte unlike the
// one before it (no run goes on over it), or the stream's end.
size_t SymbolStartFrom(const Byte *data, size_t size, size_t at)
{
    if (at == 0 || at >= size)
        return std::min(at, size);
    return at + RunOf(data + at, size - at, data[at - 1]);
}

// Follows the run-length parse over data[begin, end), where begin and end are positions
// SymbolStartFrom gives, and returns how many symbols it holds. first is the number of symbols
// before begin; with ends, the position after each symbol that completes a block (its number in
// the stream, from 1, a multiple of kBlockSymbols) is appended.
uint64_t WalkSymbols(const Byte *data, size_t begin, size_t end, uint64_t first, std::vector<size_t> *ends)
{
    uint64_t count = 0;
    // Symbols until the next block's end; the quick step below never steps over one.
    uint64_t toBlockEnd = ends ? kBlockSymbols - first % kBlockSymbols : UINT64_MAX;
    size_t p = begin;
    auto tally = [&](size_t after) {
        ++count;
        if (--toBlockEnd == 0) {
            ends->push_back(after);
            toBlockEnd = kBlockSymbols;
        }
    };
    if (p == 0 && p < end) {
        p = 1;
        tally(p);
    }
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen literals at once where no byte of the next sixteen starts a run of three equal to
        // the byte before it. (The bytes read lie before end.)
        if (end - p >= 18 && toBlockEnd > 16) {
            const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)); };
            const __m128i before = load(p - 1), here = load(p), next = load(p + 1), after = load(p + 2);
            const __m128i runs = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, here), _mm_cmpeq_epi8(here, next)),
                                               _mm_cmpeq_epi8(next, after));
            if (_mm_movemask_epi8(runs) == 0) {
                p += 16;
                count += 16;
                toBlockEnd -= 16;
                continue;
            }
        }
#endif
        const size_t run = RunOf(data + p, std::min(kLongestRun, end - p), data[p - 1]);
        p += run >= 3 ? run : 1;
        tally(p);
    }
    return count;
}

// The deflate block header at bit position bit of out: whether it is final, and its type.
void BlockHeaderAt(const Byte *out, uint64_t bit, bool &isFinal, int &type)
{
    const unsigned two = out[bit / 8] | (unsigned(out[bit / 8 + 1]) << 8);
    const unsigned header = (two >> (bit % 8)) & 7;
    isFinal = (header & 1) != 0;
    type = static_cast<int>(header >> 1);
}

// Compresses block with z (level 1, run-length, raw) as it comes out of the whole stream: zlib
// sees the byte before it. A block that is not the last is taken with the bits zlib holds back,
// before its stream is finished: bits gets its length in bits. The last block ends the stream and
// is padded to a byte's edge, which depends on where it starts: prime is that start's bit in its
// byte, put before it as zero bits, so out holds the block from bit prime on and bits counts from
// there to the end of the padding. False when anything is not as expected, a stored block among
// them.
bool CompressBlock(z_stream &z, const Byte *data, Span block, bool last, bool lastFull, int prime, Byte *out,
                   size_t capacity, uint64_t &bits)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    // The parse compares a block's first byte with the one before it; only distance 1 is used.
    if (block.begin > 0 && deflateSetDictionary(&z, data + block.begin - 1, 1) != Z_OK)
        return false;
    if (prime > 0 && deflatePrime(&z, prime, 0) != Z_OK)
        return false;
    z.next_in = const_cast<Byte *>(data + block.begin);
    z.avail_in = static_cast<uInt>(block.end - block.begin);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    // A block ends once it holds kBlockSymbols symbols; zlib flushes it then, and the bits held
    // back are counted before the stream is finished. The last block ends the stream; when it is
    // full, an empty final block follows it, as in the whole stream.
    const bool full = !last || lastFull;
    uint64_t fullBits = 0;
    if (full) {
        if (deflate(&z, Z_BLOCK) != Z_OK || z.avail_in != 0 || z.avail_out == 0)
            return false;
        unsigned pending = 0;
        int pendingBits = 0;
        if (deflatePending(&z, &pending, &pendingBits) != Z_OK || pending != 0)
            return false;
        fullBits = 8 * uint64_t(z.total_out) + uint64_t(pendingBits);
    }
    if (deflate(&z, Z_FINISH) != Z_STREAM_END || z.avail_out == 0)
        return false;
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
        return true;
    }
    if (lastFull) {
        BlockHeaderAt(out, fullBits, isFinal, type);
        if (!isFinal || type == 0 || type == 3)
            return false;
    }
    bits = 8 * uint64_t(z.total_out) - uint64_t(prime);
    return true;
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

// Puts bits bits from from at bit position bit of to (LSB first). The byte holding position bit is
// left alone when bit is not on a byte's edge: it is shared with what goes before, and
// JoinSharedByte fills it in. The last byte written has zeros above the bits put.
void PutBitsAt(Byte *to, uint64_t bit, const Byte *from, uint64_t bits)
{
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    Byte *at = to + bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    if (shift == 0) {
        std::memcpy(at, from, bytes);
        return;
    }
    for (size_t j = 1; j < bytes; ++j)
        at[j] = static_cast<Byte>((from[j - 1] >> (8 - shift)) | (from[j] << shift));
    if ((bits + shift + 7) / 8 > bytes)
        at[bytes] = static_cast<Byte>(from[bytes - 1] >> (8 - shift));
}

void JoinSharedByte(Byte *to, uint64_t bit, const Byte *from)
{
    const unsigned shift = static_cast<unsigned>(bit % 8);
    if (shift != 0)
        to[bit / 8] = static_cast<Byte>(to[bit / 8] | (from[0] << shift));
}

// The encoding as above; false leaves the image to cv::imencode and bytes untouched.
bool EncodeOnThreads(const cv::Mat &image, std::vector<uchar> &bytes)
{
    const size_t width = static_cast<size_t>(image.cols), height = static_cast<size_t>(image.rows);
    const size_t rowBytes = 3 * width + 1;
    const size_t size = rowBytes * height;
    const size_t threads = static_cast<size_t>(std::max(1, cv::getNumThreads()));
    std::atomic<bool> failed{false};

    // The filtered rows, in bands, and the Adler-32 of each band.
    std::unique_ptr<Byte[]> data(new Byte[size]);
    const size_t bandRows = std::max<size_t>(1, kBandBytes / rowBytes);
    const size_t bands = (height + bandRows - 1) / bandRows;
    std::vector<uLong> bandAdler(bands);
    ForEach(bands, failed, [&](size_t b) {
        const size_t first = b * bandRows, last = std::min(height, first + bandRows);
        for (size_t r = first; r < last; ++r)
            FilterRow(image.ptr<Byte>(static_cast<int>(r)), width, data.get() + r * rowBytes);
        bandAdler[b] = adler32_z(1, data.get() + first * rowBytes, (last - first) * rowBytes);
        return true;
    });
    if (failed)
        return false;
    uLong adler = 1;
    for (size_t b = 0; b < bands; ++b) {
        const size_t rows = std::min(height, (b + 1) * bandRows) - b * bandRows;
        adler = adler32_combine(adler, bandAdler[b], static_cast<z_off_t>(rows * rowBytes));
    }

    // The symbols of each piece; pieces begin where a symbol surely starts.
    const size_t pieces = std::clamp<size_t>(size / kPieceBytes, 1, 8 * threads);
    const std::vector<size_t> nominal = EvenBounds(size, pieces);
    std::vector<Span> piece(pieces);
    std::vector<uint64_t> symbols(pieces);
    ForEach(pieces, failed, [&](size_t i) {
        piece[i] = {SymbolStartFrom(data.get(), size, nominal[i]), SymbolStartFrom(data.get(), size, nominal[i + 1])};
        symbols[i] = piece[i].begin < piece[i].end
                         ? WalkSymbols(data.get(), piece[i].begin, piece[i].end, 0, nullptr)
                         : 0;
        return true;
    });
    if (failed)
        return false;
    std::vector<uint64_t> before(pieces + 1, 0);
    for (size_t i = 0; i < pieces; ++i)
        before[i + 1] = before[i] + symbols[i];
    const uint64_t total = before[pieces];

    // Where the blocks end: walked again in the pieces that hold an end.
    std::vector<std::vector<size_t>> pieceEnds(pieces);
    ForEach(pieces, failed, [&](size_t i) {
        if (before[i] / kBlockSymbols != before[i + 1] / kBlockSymbols)
            WalkSymbols(data.get(), piece[i].begin, piece[i].end, before[i], &pieceEnds[i]);
        return true;
    });
    if (failed)
        return false;
    std::vector<Span> blocks;
    size_t blockBegin = 0;
    for (const auto &ends : pieceEnds)
        for (size_t end : ends) {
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

    // Each block compressed on its own, in runs of neighbouring blocks of about equal size.
    std::vector<size_t> outAt(count + 1, 0);
    for (size_t b = 0; b < count; ++b) {
        const size_t length = blocks[b].end - blocks[b].begin;
        // A block is never stored here, and a compressed block takes at most 9 bits a byte.
        outAt[b + 1] = outAt[b] + length + length / 8 + 64;
    }
    std::unique_ptr<Byte[]> packed(new Byte[outAt[count]]);
    std::vector<uint64_t> blockBits(count);
    // The last block is compressed once the others are, as where it starts decides its padding.
    std::vector<size_t> runs{0};
    const size_t runBytes = std::max<size_t>(1, size / (8 * threads));
    for (size_t b = 0, bytesInRun = 0; b + 1 < count; ++b) {
        bytesInRun += blocks[b].end - blocks[b].begin;
        if (bytesInRun >= runBytes || b + 2 == count) {
            runs.push_back(b + 1);
            bytesInRun = 0;
        }
    }
    ForEach(runs.size() - 1, failed, [&](size_t r) {
        DeflateStream stream;
        if (!stream.ready)
            return false;
        for (size_t b = runs[r]; b < runs[r + 1]; ++b)
            if (!CompressBlock(stream.z, data.get(), blocks[b], false, lastFull, 0, packed.get() + outAt[b],
                               outAt[b + 1] - outAt[b], blockBits[b]))
                return false;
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
        DeflateStream stream;
        if (!stream.ready ||
            !CompressBlock(stream.z, data.get(), blocks[lastBlock], true, lastFull, lastPrime,
                           packed.get() + outAt[lastBlock], outAt[count] - outAt[lastBlock], blockBits[lastBlock]))
            return false;
    }
    data.reset();
    bitAt[count] = bitAt[lastBlock] + blockBits[lastBlock];
    if (bitAt[count] % 8 != 0)
        return false;

    // The blocks end to end behind the zlib header, then the Adler-32 of the filtered rows.
    const size_t deflated = static_cast<size_t>(bitAt[count] / 8);
    const size_t streamSize = 2 + deflated + 4;
    std::unique_ptr<Byte[]> stream(new Byte[streamSize]);
    stream[0] = 0x78; // deflate, 32 KB window
    stream[1] = 0x01; // the fastest level; no dictionary; check bits
    Byte *joined = stream.get() + 2;
    ForEach(runs.size() - 1, failed, [&](size_t r) {
        for (size_t b = runs[r]; b < runs[r + 1]; ++b)
            PutBitsAt(joined, bitAt[b], packed.get() + outAt[b], blockBits[b]);
        return true;
    });
    if (failed)
        return false;
    for (size_t b = 1; b < lastBlock; ++b)
        JoinSharedByte(joined, bitAt[b], packed.get() + outAt[b]);
    // The last block was made at its place in its byte: its first byte shares the bits before.
    const uint64_t lastBits = uint64_t(lastPrime) + blockBits[lastBlock];
    const Byte *lastOut = packed.get() + outAt[lastBlock];
    Byte *lastAt = joined + bitAt[lastBlock] / 8;
    if (lastPrime == 0)
        lastAt[0] = lastOut[0];
    else
        lastAt[0] = static_cast<Byte>(lastAt[0] | lastOut[0]);
    std::memcpy(lastAt + 1, lastOut + 1, static_cast<size_t>(lastBits / 8) - 1);
    packed.reset();
    PutBigEndian32(joined + deflated, static_cast<uint32_t>(adler));

    // The PNG file: signature, IHDR, the stream in IDAT chunks, IEND.
    const size_t chunks = (streamSize + kChunkData - 1) / kChunkData;
    const size_t fileSize = 8 + 25 + 12 * chunks + streamSize + 12;
    std::vector<uchar> file(fileSize);
    Byte *out = file.data();
    static const Byte kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(out, kSignature, 8);
    Byte *ihdr = out + 8;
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
    Byte *idat = ihdr + 25;
    const size_t chunkTasks = std::min(chunks, 8 * threads);
    const std::vector<size_t> chunkBounds = EvenBounds(chunks, chunkTasks);
    ForEach(chunkTasks, failed, [&](size_t t) {
        for (size_t c = chunkBounds[t]; c < chunkBounds[t + 1]; ++c) {
            const size_t length = std::min(kChunkData, streamSize - c * kChunkData);
            Byte *chunk = idat + c * (kChunkData + 12);
            PutBigEndian32(chunk, static_cast<uint32_t>(length));
            std::memcpy(chunk + 4, "IDAT", 4);
            std::memcpy(chunk + 8, stream.get() + c * kChunkData, length);
            PutBigEndian32(chunk + 8 + length, static_cast<uint32_t>(crc32_z(0, chunk + 4, length + 4)));
        }
        return true;
    });
    if (failed)
        return false;
    Byte *iend = out + fileSize - 12;
    PutBigEndian32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    PutBigEndian32(iend + 8, static_cast<uint32_t>(crc32(0, iend + 4, 4)));
    bytes.swap(file);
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
