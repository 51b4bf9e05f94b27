#include "platform/PngDecode.h"

#include "platform/ImageFile.h"

#include <opencv2/imgcodecs.hpp>

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::png {

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The limits the image library holds to: libpng's largest width and height, and OpenCV's largest
// image. A file beyond them is left to the library, which refuses it in its own way.
constexpr uint32_t kMostSide = 1000000;
constexpr uint64_t kMostPixels = uint64_t(1) << 30;
// libpng's largest ancillary chunk.
constexpr uint32_t kMostAncillary = 8000000;
// No deflate stream inflates more than 1032 bytes from one byte of its data.
constexpr uint64_t kMostInflation = 1032;

// A read of an image's first rows inflates the whole image data with libdeflate, and undoes only
// those rows, from a fraction of the image's rows on; for fewer, libpng inflates and undoes them
// row by row, which costs in proportion to the rows. Where the two cross, measured with
// bench_png_decode (Ways: 2448 x 2048 frames, two cores, ms per decode from memory, inflated /
// streamed at 10, 30, 50, 74 and 90 % of the rows):
//   generated experiment frame, stored without compression (cv::imwrite level 0):
//     16 bits  3.1/3.2  4.9/8.1  7.1/14  8.4/22  9.8/25   -> inflated from about 10 %
//      8 bits  1.4/1.9  1.7/4.2  2.1/6.4  2.5/8.4  3.5/11 -> inflated from about 10 %
//   camera frame as cv::imwrite writes it (the instrument's frames: SUB filter, level 1, RLE):
//     16 bits  29/5.9  28/17  28/28  28/42  30/50         -> inflated from about 50 %
//      8 bits  14/3.1  13/9.8  13/16  14/26  13/39        -> inflated from about 40 %
//   the same frame at level 6, every filter:
//     16 bits  32/6.8  29/19  31/31  31/48  36/58         -> about 50 %
//      8 bits  5.6/2.5  5.6/7.8  6.0/13  6.4/20  6.8/29   -> about 25 %
// Stored data costs libdeflate a copy; compressed data costs it the whole stream whatever the rows.
struct Fraction
{
    uint64_t num, den;
};
constexpr Fraction kInflateFromStored{1, 8};
constexpr Fraction kInflateFrom16{1, 2};
constexpr Fraction kInflateFrom8{2, 5};

uint32_t BigEndian32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool ChunkIs(const unsigned char *name, const char *what)
{
    return std::memcmp(name, what, 4) == 0;
}

bool IsLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Ancillary chunks that change nothing of what the library decodes for a grey image. Any other
// chunk (an orientation, a palette, transparency, one unknown) leaves the file to the library.
bool HarmlessAncillary(const unsigned char *name)
{
    static const char *const kHarmless[] = {"tEXt", "zTXt", "iTXt", "tIME", "pHYs",
                                            "gAMA", "cHRM", "sRGB", "sBIT"};
    for (const char *harmless : kHarmless)
        if (ChunkIs(name, harmless))
            return true;
    return false;
}

std::string ChunkName(const unsigned char *name)
{
    return std::string(reinterpret_cast<const char *>(name), 4);
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor *Decompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// Row filters (PNG filter method 0), undone in place: a row inflated with its filter type byte
// before it is written out a few bytes lower in the same buffer (never higher), so each step reads
// the bytes of src it needs before it writes out over them. prev is the row above as written out
// (zeros above the first). Each filter works on each byte with its left neighbour Bpp bytes back,
// so a row whose 16-bit samples are swapped into the machine's order as they are read (Swap: byte
// i of the row comes from byte i ^ 1 of src) gives the same samples, swapped, when the row above
// and the left neighbours are swapped alike: the rows are undone in the machine's order in one pass.
// Vector false keeps to the plain loops, one row at a time, that the faster ones are checked against.

template <bool Swap> unsigned char SourceByte(const unsigned char *src, size_t i)
{
    return src[Swap ? i ^ 1 : i];
}

#if defined(__SSE2__)
template <bool Swap> __m128i LoadSource(const unsigned char *src)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    return Swap ? _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)) : x;
}

__m128i Load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

void Store(unsigned char *p, __m128i x)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x);
}
#endif

template <bool Swap> void UnfilterNone(const unsigned char *src, unsigned char *out, size_t n, bool vector)
{
    if (!Swap) {
        std::memmove(out, src, n);
        return;
    }
    size_t i = 0;
#if defined(__SSE2__)
    if (vector)
        for (; i + 16 <= n; i += 16)
            Store(out + i, LoadSource<Swap>(src + i));
#endif
    for (; i < n; i += 2) {
        const unsigned char high = src[i], low = src[i + 1];
        out[i] = low;
        out[i + 1] = high;
    }
}

template <size_t Bpp, bool Swap>
void UnfilterSub(const unsigned char *src, unsigned char *out, size_t n, bool vector)
{
    size_t i = 0;
#if defined(__SSE2__)
    if (vector) {
        // A running sum of bytes Bpp apart, sixteen bytes at a time: each step adds the vector to
        // itself shifted by Bpp, 2 Bpp, 4 Bpp, ... bytes, then the last sample of the block before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i x = LoadSource<Swap>(src + i);
            if (Bpp == 1)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, carry);
            Store(out + i, x);
            if (Bpp == 1)
                x = _mm_unpackhi_epi8(x, x);
            carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
        }
    }
#endif
    for (; i < n && i < Bpp; ++i)
        out[i] = SourceByte<Swap>(src, i);
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(SourceByte<Swap>(src, i) + out[i - Bpp]);
}

template <bool Swap>
void UnfilterUp(const unsigned char *src, const unsigned char *prev, unsigned char *out, size_t n,
                bool vector)
{
    size_t i = 0;
#if defined(__SSE2__)
    if (vector)
        for (; i + 16 <= n; i += 16)
            Store(out + i, _mm_add_epi8(LoadSource<Swap>(src + i), Load(prev + i)));
#endif
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(SourceByte<Swap>(src, i) + prev[i]);
}

// The predictor nearest a + b - c of a (left), b (above) and c (above left), a then b then c on a
// tie. Found in fewer steps: with t = 3c - a - b, it is the larger of a and b when t is at most the
// smaller, else the smaller when t is at least the larger, else c (which agrees with the nearest of
// the three for every a, b and c from 0 to 255).
inline int PaethPredictor(int a, int b, int c)
{
    const int t = 3 * c - (a + b);
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    const int loOrC = hi <= t ? lo : c;
    return t <= lo ? hi : loOrC;
}

// Average (3) and Paeth (4) need each byte's left neighbour as undone, one after the other: a chain
// as long as the row. The Bpp left and upper left neighbours are kept in registers, so that the
// chain does not wait on the bytes just stored; left of the first sample they are zero.
template <unsigned Type> struct Serial
{
    int left = 0, upLeft = 0;
    // Byte s undone with the byte b above it.
    unsigned char Step(unsigned s, int b)
    {
        if constexpr (Type == 3)
            left = (s + ((left + b) >> 1)) & 0xFF;
        else
            left = (s + PaethPredictor(left, b, upLeft)) & 0xFF;
        upLeft = b;
        return static_cast<unsigned char>(left);
    }
};

template <size_t Bpp, bool Swap, unsigned Type>
void UnfilterSerial(const unsigned char *src, const unsigned char *prev, unsigned char *out, size_t n)
{
    Serial<Type> chain[Bpp];
    for (size_t i = 0; i < n; i += Bpp)
        for (size_t k = 0; k < Bpp; ++k)
            out[i + k] = chain[k].Step(SourceByte<Swap>(src, i + k), prev[i + k]);
}

// Two rows of Average or Paeth undone side by side, the lower one sample behind the upper (whose
// bytes it needs above it): twice the chains at once, for a processor that runs them side by side.
// The lower row's bytes land on the end of the upper row's filtered bytes, so those are read from a
// copy, srcTop.
template <size_t Bpp, bool Swap, unsigned TopType, unsigned BottomType>
void UnfilterSerialPair(const unsigned char *srcTop, const unsigned char *prev, unsigned char *outTop,
                        const unsigned char *srcBottom, unsigned char *outBottom, size_t n)
{
    Serial<TopType> top[Bpp];
    Serial<BottomType> bottom[Bpp];
    for (size_t k = 0; k < Bpp; ++k)
        outTop[k] = top[k].Step(SourceByte<Swap>(srcTop, k), prev[k]);
    for (size_t i = Bpp; i < n; i += Bpp)
        for (size_t k = 0; k < Bpp; ++k) {
            outTop[i + k] = top[k].Step(SourceByte<Swap>(srcTop, i + k), prev[i + k]);
            const size_t j = i - Bpp + k;
            outBottom[j] = bottom[k].Step(SourceByte<Swap>(srcBottom, j), outTop[j]);
        }
    for (size_t j = n - Bpp; j < n; ++j)
        outBottom[j] = bottom[j % Bpp].Step(SourceByte<Swap>(srcBottom, j), outTop[j]);
}

template <size_t Bpp, bool Swap>
void UnfilterSerialPair(unsigned topType, unsigned bottomType, const unsigned char *srcTop,
                        const unsigned char *prev, unsigned char *outTop, const unsigned char *srcBottom,
                        unsigned char *outBottom, size_t n)
{
    if (topType == 3 && bottomType == 3)
        UnfilterSerialPair<Bpp, Swap, 3, 3>(srcTop, prev, outTop, srcBottom, outBottom, n);
    else if (topType == 3)
        UnfilterSerialPair<Bpp, Swap, 3, 4>(srcTop, prev, outTop, srcBottom, outBottom, n);
    else if (bottomType == 3)
        UnfilterSerialPair<Bpp, Swap, 4, 3>(srcTop, prev, outTop, srcBottom, outBottom, n);
    else
        UnfilterSerialPair<Bpp, Swap, 4, 4>(srcTop, prev, outTop, srcBottom, outBottom, n);
}

// Undoes the filters of rows rows of rowBytes bytes each, inflated at in with a filter type byte
// before each: row r ends up at out + r * rowBytes, in place when out is in. rowDone(r, row) is told
// of each row as it is done. False for a filter type PNG does not have (libpng's "bad adaptive
// filter value").
template <size_t Bpp, bool Swap, typename RowDone>
bool UndoRows(const unsigned char *in, unsigned char *outRows, size_t rows, size_t rowBytes, bool vector,
              RowDone rowDone)
{
    const auto serial = [](unsigned type) { return type == 3 || type == 4; };
    const bool inPlace = in == outRows;
    std::vector<unsigned char> zeros(rowBytes, 0), aside;
    const unsigned char *prev = zeros.data();
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char *src = in + r * (rowBytes + 1);
        const unsigned type = src[0];
        ++src;
        unsigned char *out = outRows + r * rowBytes;
        if (vector && serial(type) && r + 1 < rows && serial(in[(r + 1) * (rowBytes + 1)])) {
            // In place, the lower row lands on the end of the upper one's filtered bytes.
            if (inPlace) {
                aside.assign(src, src + rowBytes);
                src = aside.data();
            }
            unsigned char *below = out + rowBytes;
            UnfilterSerialPair<Bpp, Swap>(type, in[(r + 1) * (rowBytes + 1)], src, prev, out,
                                          in + (r + 1) * (rowBytes + 1) + 1, below, rowBytes);
            rowDone(r, out);
            rowDone(r + 1, below);
            prev = below;
            ++r;
            continue;
        }
        switch (type) {
        case 0:
            UnfilterNone<Swap>(src, out, rowBytes, vector);
            break;
        case 1:
            UnfilterSub<Bpp, Swap>(src, out, rowBytes, vector);
            break;
        case 2:
            UnfilterUp<Swap>(src, prev, out, rowBytes, vector);
            break;
        case 3:
            UnfilterSerial<Bpp, Swap, 3>(src, prev, out, rowBytes);
            break;
        case 4:
            UnfilterSerial<Bpp, Swap, 4>(src, prev, out, rowBytes);
            break;
        default:
            return false;
        }
        rowDone(r, out);
        prev = out;
    }
    return true;
}

bool LittleEndian()
{
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

template <typename RowDone>
bool UndoRowsOf(const unsigned char *in, unsigned char *out, size_t rows, size_t rowBytes,
                size_t bytesPerSample, bool swap, bool vector, RowDone rowDone)
{
    if (bytesPerSample == 1)
        return UndoRows<1, false>(in, out, rows, rowBytes, vector, rowDone);
    return swap ? UndoRows<2, true>(in, out, rows, rowBytes, vector, rowDone)
                : UndoRows<2, false>(in, out, rows, rowBytes, vector, rowDone);
}

template <typename RowDone>
bool UndoRowsOf(unsigned char *data, size_t rows, size_t rowBytes, size_t bytesPerSample, bool swap,
                bool vector, RowDone rowDone)
{
    return UndoRowsOf(data, data, rows, rowBytes, bytesPerSample, swap, vector, rowDone);
}

// The file's layout, as walked.
struct Layout
{
    uint32_t width = 0, height = 0;
    int depth = 0;
    bool kind = false;    // a kind of image this decoder handles (grey, 8 or 16 bits, not interlaced)
    bool doubt = false;   // something this decoder does not expect: a chunk, an order, a check sum
    bool foreign = false; // a chunk that changes what the library makes of the image
    size_t dataSize = 0;  // bytes of image data over all IDAT chunks
    std::vector<std::pair<size_t, size_t>> data; // offset and length of each IDAT chunk's data
};

// The check sum of the image data chunk whose data lies at offset, length bytes long (its type
// before it, its check sum after it). False, with why set, when it fails.
bool DataChunkPasses(const unsigned char *bytes, size_t offset, size_t length, std::string &why)
{
    if (libdeflate_crc32(0, bytes + offset - 4, length + 4) == BigEndian32(bytes + offset + length))
        return true;
    why = "is damaged: its IDAT chunk at byte " + std::to_string(offset - 8) + " fails its check sum";
    return false;
}

// Whether every image data chunk of layout passes its check sum; why names the first that fails.
bool DataChunksPass(const unsigned char *bytes, const Layout &layout, std::string &why)
{
    for (const auto &[offset, length] : layout.data)
        if (!DataChunkPasses(bytes, offset, length, why))
            return false;
    return true;
}

// Walks the chunks up to IEND, checking each one's length and the check sum of each critical one.
// Refused when the file ends before IEND or a critical chunk is damaged: libpng reads every chunk
// up to IEND and fails on either. The check sums of the image data chunks listed in layout.data
// are left to the caller (DataChunksPass), which takes them as it gathers their data, while the
// data is at hand; a refusal here names a damaged data chunk before it first, as a walk that
// checked every chunk in turn would.
// The image data gathered in place at the start of bytes (gathered: its length): each chunk's check
// sum taken and its data moved down while it is at hand, never over what is still to be checked or
// moved (the type and check sum of a later chunk lie above all the data before it). Refused for a
// damaged chunk; Doubted when zlib's window may be too small: libpng's inflate refuses a distance
// past the window the stream's header names, which libdeflate does not check, and such a distance
// cannot occur when the whole filtered image (filtered bytes) fits the window. Decoded otherwise.
Verdict GatherImageData(unsigned char *bytes, const Layout &layout, uint64_t filtered, size_t &gathered,
                        std::string &why)
{
    gathered = 0;
    for (const auto &[offset, length] : layout.data) {
        if (!DataChunkPasses(bytes, offset, length, why))
            return Verdict::Refused;
        if (offset != gathered)
            std::memmove(bytes + gathered, bytes + offset, length);
        gathered += length;
    }
    if (gathered < 2 || (bytes[0] >> 4) > 7 ||
        ((bytes[0] >> 4) < 7 && filtered > (uint64_t(1) << ((bytes[0] >> 4) + 8))))
        return Verdict::Doubted;
    return Verdict::Decoded;
}

Verdict Walk(const unsigned char *bytes, size_t size, Layout &layout, std::string &why)
{
    size_t at = 8;
    bool header = false, inData = false, afterData = false, doubt = false, kindDoubt = false;
    const auto refuse = [&](std::string reason) {
        if (DataChunksPass(bytes, layout, why))
            why = std::move(reason);
        return Verdict::Refused;
    };
    for (int index = 0;; ++index) {
        if (size - at < 12)
            return refuse(size == at ? "is cut short: it ends before its IEND chunk"
                                     : "is cut short: it ends inside a chunk's header");
        const uint32_t length = BigEndian32(bytes + at);
        const unsigned char *name = bytes + at + 4;
        if (length > 0x7FFFFFFFu)
            return refuse("is damaged: a chunk at byte " + std::to_string(at) + " has a length out of range");
        if (!IsLetter(name[0]) || !IsLetter(name[1]) || !IsLetter(name[2]) || !IsLetter(name[3]))
            return refuse("is damaged: the chunk at byte " + std::to_string(at) + " has no valid type");
        if (size - at - 12 < length)
            return refuse("is cut short: it ends inside its " + ChunkName(name) + " chunk");
        const unsigned char *data = bytes + at + 8;
        const bool critical = (name[0] & 0x20) == 0;
        // An image data chunk after the first chunk is listed below, its check sum left for later.
        const bool listed = index > 0 && ChunkIs(name, "IDAT");
        if (!listed && libdeflate_crc32(0, name, size_t(length) + 4) != BigEndian32(data + length)) {
            if (critical)
                return refuse("is damaged: its " + ChunkName(name) + " chunk at byte " + std::to_string(at) +
                              " fails its check sum");
            doubt = true; // libpng passes over it with a warning
        }
        if (index == 0) {
            if (!ChunkIs(name, "IHDR") || length != 13) {
                kindDoubt = true;
            } else {
                header = true;
                layout.width = BigEndian32(data);
                layout.height = BigEndian32(data + 4);
                layout.depth = data[8];
                // Grey (colour type 0), compression 0, filter method 0, not interlaced.
                if ((data[8] != 8 && data[8] != 16) || data[9] != 0 || data[10] != 0 || data[11] != 0 ||
                    data[12] != 0)
                    kindDoubt = true;
            }
        } else if (ChunkIs(name, "IEND")) {
            if (length != 0)
                doubt = true;
            break;
        } else if (ChunkIs(name, "IDAT")) {
            if (afterData)
                doubt = true;
            inData = true;
            layout.data.emplace_back(at + 8, length);
            layout.dataSize += length;
        } else {
            if (inData) {
                inData = false;
                afterData = true;
            }
            if (ChunkIs(name, "tRNS") || ChunkIs(name, "eXIf"))
                layout.foreign = true; // transparency, an orientation
            if (critical || !HarmlessAncillary(name) || length > kMostAncillary)
                doubt = true;
        }
        at += size_t(length) + 12;
    }
    layout.kind = header && !kindDoubt && layout.width > 0 && layout.height > 0 &&
                  layout.width <= kMostSide && layout.height <= kMostSide &&
                  uint64_t(layout.width) * layout.height <= kMostPixels;
    layout.doubt = doubt || layout.data.empty();
    return Verdict::Decoded;
}

// Why a file whose header names more image than its data can hold is refused.
std::string TooShortText(const Layout &layout)
{
    return "is damaged: its image data is too short for the " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " image its header names";
}

} // namespace

bool HasPngSignature(const unsigned char *bytes, size_t size)
{
    return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool UndoRowFilters(unsigned char *data, size_t rows, size_t rowBytes, size_t bytesPerSample, bool swap,
                    bool vector)
{
    return UndoRowsOf(data, rows, rowBytes, bytesPerSample, swap, vector,
                      [](size_t, const unsigned char *) {});
}

Verdict DecodePng(unsigned char *bytes, size_t size, int flags, cv::Mat &image, std::string &why,
                  const std::function<unsigned char *(size_t)> &scratch)
{
    image.release();
    if (!HasPngSignature(bytes, size))
        return Verdict::Library;
    Layout layout;
    if (Walk(bytes, size, layout, why) == Verdict::Refused)
        return Verdict::Refused;
    // A damaged image data chunk is refused whatever else the file holds, as the walk would.
    const auto unlessDamaged = [&](Verdict verdict) {
        return DataChunksPass(bytes, layout, why) ? verdict : Verdict::Refused;
    };
    if (!layout.kind || layout.foreign ||
        (flags != cv::IMREAD_ANYDEPTH && flags != cv::IMREAD_UNCHANGED && flags != cv::IMREAD_GRAYSCALE))
        return unlessDamaged(Verdict::Library);

    const size_t bpp = layout.depth / 8;
    const size_t rowBytes = size_t(layout.width) * bpp;
    const size_t rows = layout.height;
    const uint64_t filtered = uint64_t(rows) * (rowBytes + 1);
    // A header that names more image than its data can hold: libpng runs out of data and fails.
    if (filtered / kMostInflation > layout.dataSize) {
        if (!DataChunksPass(bytes, layout, why))
            return Verdict::Refused;
        why = TooShortText(layout);
        return Verdict::Refused;
    }
    if (layout.doubt)
        return unlessDamaged(Verdict::Doubted);

    size_t gathered = 0;
    if (const Verdict gather = GatherImageData(bytes, layout, filtered, gathered, why);
        gather != Verdict::Decoded)
        return gather;

    if (flags == cv::IMREAD_GRAYSCALE && layout.depth == 16 && scratch) {
        // Inflated into the lent memory; each row undone there and narrowed into the image (libpng's
        // strip to 8 bits keeps each sample's high byte, the first in the file's order).
        unsigned char *const rowsIn = scratch(filtered);
        if (rowsIn) {
            size_t usedIn = 0, usedOut = 0;
            if (libdeflate_zlib_decompress_ex(Decompressor(), bytes, gathered, rowsIn, filtered, &usedIn,
                                              &usedOut) != LIBDEFLATE_SUCCESS ||
                usedOut != filtered || usedIn != gathered)
                return Verdict::Doubted;
            cv::Mat eight(static_cast<int>(rows), static_cast<int>(layout.width), CV_8UC1);
            const size_t width = layout.width;
            const auto narrow = [&eight, width](size_t r, const unsigned char *row) {
                uint8_t *to = eight.ptr<uint8_t>(static_cast<int>(r));
                for (size_t c = 0; c < width; ++c)
                    to[c] = row[2 * c];
            };
            if (!UndoRowsOf(rowsIn, rows, rowBytes, bpp, false, true, narrow))
                return Verdict::Doubted;
            image = eight;
            return Verdict::Decoded;
        }
    }

    // The rows are inflated into the image's own memory, with their filter bytes, and undone in
    // place from the top: row r moves down by r + 1 bytes. The image gets the few rows more that
    // this needs; they are not part of what is returned.
    const int type = layout.depth == 16 ? CV_16UC1 : CV_8UC1;
    const size_t extraRows = (rows + rowBytes - 1) / rowBytes;
    cv::Mat whole(static_cast<int>(rows + extraRows), static_cast<int>(layout.width), type);
    unsigned char *const out = whole.data;
    size_t usedIn = 0, usedOut = 0;
    if (libdeflate_zlib_decompress_ex(Decompressor(), bytes, gathered, out, filtered, &usedIn, &usedOut) !=
            LIBDEFLATE_SUCCESS ||
        usedOut != filtered || usedIn != gathered)
        return Verdict::Doubted; // libpng warns of data past the stream's end, or fails, in its way

    // 16-bit samples are swapped into the machine's order as their rows are undone.
    if (!UndoRowsOf(out, rows, rowBytes, bpp, layout.depth == 16 && LittleEndian(), true,
                    [](size_t, const unsigned char *) {}))
        return Verdict::Doubted; // libpng's "bad adaptive filter value"
    cv::Mat decoded = whole.rowRange(0, static_cast<int>(rows));
    if (flags == cv::IMREAD_GRAYSCALE && layout.depth == 16) {
        // libpng's strip to 8 bits keeps each sample's high byte.
        decoded = HighBytes(decoded);
    }
    image = decoded;
    return Verdict::Decoded;
}

namespace {

// What libpng reads from and where its complaints go.
struct LibpngSource
{
    const unsigned char *bytes;
    size_t size;
    size_t at;
    std::string message;
};

void LibpngError(png_structp png, png_const_charp message)
{
    static_cast<LibpngSource *>(png_get_error_ptr(png))->message = message ? message : "";
    png_longjmp(png, 1);
}

void LibpngWarning(png_structp, png_const_charp) {}

void LibpngRead(png_structp png, png_bytep data, size_t length)
{
    LibpngSource *source = static_cast<LibpngSource *>(png_get_io_ptr(png));
    if (source->size - source->at < length)
        png_error(png, "the file ends early");
    std::memcpy(data, source->bytes + source->at, length);
    source->at += length;
}

} // namespace

Verdict DecodeWithLibpng(const unsigned char *bytes, size_t size, int flags, cv::Mat &image, std::string &why)
{
    image.release();
    LibpngSource source{bytes, size, 0, std::string()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, LibpngError, LibpngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop end = png ? png_create_info_struct(png) : nullptr;
    // Objects with a destructor are made outside the two stretches libpng may jump out of.
    volatile bool headerRead = false, decoded = false;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    if (png && info && end && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, LibpngRead);
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
        headerRead = true;
    }
    cv::Mat rows;
    std::vector<png_bytep> pointers;
    if (headerRead) {
        // Only the kinds DecodePng doubts come here: grey, 8 or 16 bits, no larger than its data
        // can fill.
        const uint64_t filtered = uint64_t(height) * (uint64_t(width) * (depth / 8) + 1);
        if (colour != PNG_COLOR_TYPE_GRAY || (depth != 8 && depth != 16) || width == 0 || height == 0 ||
            width > kMostSide || height > kMostSide || uint64_t(width) * height > kMostPixels) {
            source.message = "not a grey image of 8 or 16 bits";
        } else if (filtered / kMostInflation > size) {
            source.message = "its image data is too short for its size";
        } else {
            const bool eight = depth == 8 || flags == cv::IMREAD_GRAYSCALE;
            rows.create(static_cast<int>(height), static_cast<int>(width), eight ? CV_8UC1 : CV_16UC1);
            pointers.resize(height);
            for (png_uint_32 r = 0; r < height; ++r)
                pointers[r] = rows.ptr<png_byte>(static_cast<int>(r));
            if (setjmp(png_jmpbuf(png)) == 0) {
                // The calls cv::imread makes, in its order.
                if (eight && depth == 16)
                    png_set_strip_16(png);
                else if (LittleEndian())
                    png_set_swap(png);
                png_set_strip_alpha(png);
                png_set_interlace_handling(png);
                png_read_update_info(png, info);
                png_read_image(png, pointers.data());
                png_read_end(png, end);
                decoded = true;
            }
        }
    }
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    if (!decoded) {
        why =
            "cannot be decoded: " + (source.message.empty() ? std::string("out of memory") : source.message);
        return Verdict::Refused;
    }
    image = rows;
    return Verdict::Decoded;
}

namespace {

// The first rows rows of a file walked into layout, of a kind DecodePng decodes itself, its image
// data gathered and inflated whole with libdeflate, as DecodePng does, and only those rows undone:
// image holds them, in memory of the whole image's size. Doubted, the bytes overwritten, for
// whatever libpng might see otherwise (a stream libdeflate does not take as it is, a window too
// small for the image, a filter type PNG does not have).
Verdict InflateRows(unsigned char *bytes, const Layout &layout, int rows, cv::Mat &image, std::string &why)
{
    const size_t bpp = static_cast<size_t>(layout.depth) / 8;
    const size_t rowBytes = size_t(layout.width) * bpp;
    const uint64_t filtered = uint64_t(layout.height) * (rowBytes + 1);
    // A damaged chunk is refused for the reason DataChunksPass gives, the first in the file's order.
    size_t gathered = 0;
    if (const Verdict gather = GatherImageData(bytes, layout, filtered, gathered, why);
        gather != Verdict::Decoded)
        return gather;
    unsigned char *const data = bytes;
    // Inflated into the memory of an image of the whole height (and the few rows more that undoing
    // the filters in place from the top needs), as DecodePng does; only the first rows are undone.
    // The memory of image serves when it is that of such an image, as this way left it.
    const size_t extraRows = (layout.height + rowBytes - 1) / rowBytes;
    const cv::Size wholeSize(static_cast<int>(layout.width), static_cast<int>(layout.height + extraRows));
    const int type = layout.depth == 16 ? CV_16UC1 : CV_8UC1;
    cv::Mat whole;
    if (!image.empty() && image.type() == type && image.cols == wholeSize.width) {
        cv::Size held;
        cv::Point at;
        image.locateROI(held, at);
        if (at == cv::Point(0, 0) && held == wholeSize) {
            whole = image;
            whole.adjustROI(0, held.height - image.rows, 0, 0);
        }
    }
    if (whole.empty())
        whole.create(wholeSize, type);
    size_t usedIn = 0, usedOut = 0;
    if (libdeflate_zlib_decompress_ex(Decompressor(), data, gathered, whole.data, filtered, &usedIn,
                                      &usedOut) != LIBDEFLATE_SUCCESS ||
        usedOut != filtered || usedIn != gathered)
        return Verdict::Doubted;
    if (!UndoRowsOf(whole.data, static_cast<size_t>(rows), rowBytes, bpp,
                    layout.depth == 16 && LittleEndian(), true, [](size_t, const unsigned char *) {}))
        return Verdict::Doubted;
    image = whole.rowRange(0, rows);
    return Verdict::Decoded;
}

// The first rows rows of a file walked into layout (grey, 8 or 16 bits, not interlaced), read with
// libpng row by row into image, as cv::imread gives them. libpng reads no further than those rows,
// so the data's own check sum at its end is not reached and not computed; nor are the chunks' check
// sums, which the walk took over these very bytes.
Verdict StreamRows(const unsigned char *bytes, size_t size, const Layout &layout, int rows, cv::Mat &image,
                   std::string &why)
{
    image.create(rows, static_cast<int>(layout.width), layout.depth == 16 ? CV_16UC1 : CV_8UC1);
    LibpngSource source{bytes, size, 0, std::string()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, LibpngError, LibpngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Nothing with a destructor is made in the stretch libpng may jump out of.
    volatile bool decoded = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, LibpngRead);
#ifdef PNG_IGNORE_ADLER32
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
        png_read_info(png, info);
        if (png_get_image_width(png, info) != layout.width || png_get_bit_depth(png, info) != layout.depth ||
            png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
            png_error(png, "not the image its header names");
        if (layout.depth == 16 && LittleEndian())
            png_set_swap(png);
        png_read_update_info(png, info);
        for (int r = 0; r < rows; ++r)
            png_read_row(png, image.ptr<png_byte>(r), nullptr);
        decoded = true;
    }
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!decoded) {
        why =
            "cannot be decoded: " + (source.message.empty() ? std::string("out of memory") : source.message);
        return Verdict::Refused;
    }
    return Verdict::Decoded;
}

} // namespace

RowsWay QuickerWayFor(int rows, int height, int depth, bool compressed)
{
    const Fraction from = !compressed ? kInflateFromStored : depth == 16 ? kInflateFrom16 : kInflateFrom8;
    return uint64_t(rows) * from.den >= uint64_t(height) * from.num ? RowsWay::Inflated : RowsWay::Streamed;
}

Verdict DecodePngRows(unsigned char *bytes, size_t size, int rows, cv::Mat &image, int &full_rows,
                      std::string &why, RowsWay way)
{
    full_rows = 0;
    if (rows <= 0 || !HasPngSignature(bytes, size))
        return Verdict::Library;
    // Every chunk is checked, whichever way the rows are then decoded and however few they are: both
    // ways decode only bytes checked, and refuse what the whole decode refuses, for its reason.
    Layout layout;
    if (Walk(bytes, size, layout, why) == Verdict::Refused)
        return Verdict::Refused;
    // The whole read walks the file again and refuses it if a data chunk is damaged.
    if (!layout.kind || layout.foreign || uint64_t(rows) >= layout.height)
        return Verdict::Library;
    const size_t rowBytes = size_t(layout.width) * (static_cast<size_t>(layout.depth) / 8);
    if (uint64_t(layout.height) * (rowBytes + 1) / kMostInflation > layout.dataSize) {
        if (DataChunksPass(bytes, layout, why))
            why = TooShortText(layout);
        return Verdict::Refused;
    }
    // Image data no smaller than the rows it inflates to is stored, not compressed: libdeflate
    // copies it.
    const bool compressed = layout.dataSize < uint64_t(layout.height) * (rowBytes + 1);
    if (way == RowsWay::Quicker)
        way = QuickerWayFor(rows, static_cast<int>(layout.height), layout.depth, compressed);
    // The Inflated way checks the data chunks as it gathers them; the Streamed way first.
    Verdict verdict = Verdict::Doubted;
    if (way == RowsWay::Inflated && !layout.doubt) {
        verdict = InflateRows(bytes, layout, rows, image, why);
        if (verdict == Verdict::Doubted) {
            image.release();
            return verdict; // the bytes are gathered: the caller reads them again for libpng
        }
    } else if (!DataChunksPass(bytes, layout, why)) {
        verdict = Verdict::Refused;
    } else {
        verdict = StreamRows(bytes, size, layout, rows, image, why);
    }
    if (verdict == Verdict::Decoded)
        full_rows = static_cast<int>(layout.height);
    else
        image.release();
    return verdict;
}

} // namespace platform::png
