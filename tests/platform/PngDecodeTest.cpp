#include "platform/PngDecode.h"
#include "platform/ImageFile.h"
#include "platform/PngTestFiles.h"
#include "support/TempDir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test::pngfiles;
using vantelis::test::TempDir;

namespace {

struct FilterCase
{
    const char *name;
    int filters;
};
const FilterCase kFilters[] = {
    {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
    {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"mixed", PNG_ALL_FILTERS},
};
const int kLevels[] = {0, 1, 6, 9};
const int kReadFlags[] = {cv::IMREAD_ANYDEPTH, cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE};

// What the library makes of bytes, with its complaints about damaged files kept off standard error.
cv::Mat LibraryDecode(const Bytes &bytes, int flags)
{
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, 2);
        ::close(devNull);
    }
    cv::Mat image;
    try {
        image = cv::imdecode(
            cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char *>(bytes.data())),
            flags);
    } catch (const cv::Exception &) {
        image.release();
    }
    std::fflush(stderr);
    if (saved >= 0) {
        ::dup2(saved, 2);
        ::close(saved);
    }
    return image;
}

// The decoder on a copy of bytes (it gathers the image data in place), with memory to lend or none.
png::Verdict OwnDecode(const Bytes &bytes, int flags, cv::Mat &image, std::string &why, bool lend = true)
{
    Bytes copy = bytes;
    Bytes lent;
    const auto scratch = [&lent](size_t n) {
        lent.assign(n, 0xA5);
        return lent.data();
    };
    return lend ? png::DecodePng(copy.data(), copy.size(), flags, image, why, scratch)
                : png::DecodePng(copy.data(), copy.size(), flags, image, why);
}

} // namespace

// Frames written with each row filter, depth, compression level and data chunk size: the decoder
// decodes each itself, with the pixels cv::imread gives, at each depth a caller asks for.
TEST(PngDecode, DecodesEveryFilterDepthLevelAndSplitAsImreadDoes)
{
    TempDir dir;
    int files = 0;
    for (const int type : {CV_8UC1, CV_16UC1}) {
        // Odd sizes, one of a single column and one of a single row; rows of exactly one and two
        // vectors at either depth, and rows a vector and some bytes long.
        for (const cv::Size size : {cv::Size(67, 45), cv::Size(1, 9), cv::Size(301, 1), cv::Size(8, 5),
                                    cv::Size(16, 4), cv::Size(17, 6), cv::Size(25, 3)}) {
            const cv::Mat pixels = TestImage(size.height, size.width, type, 5 + size.width);
            for (const FilterCase &filter : kFilters) {
                for (const int level : kLevels) {
                    for (const size_t split : {size_t(0), size_t(1), size_t(97)}) {
                        Bytes bytes = WritePng(pixels, filter.filters, level);
                        if (split > 0)
                            bytes = SplitData(bytes, split);
                        const std::string label =
                            std::string(filter.name) + " depth " + std::to_string(type == CV_16UC1 ? 16 : 8) +
                            " level " + std::to_string(level) + " split " + std::to_string(split) + " size " +
                            std::to_string(size.width) + "x" + std::to_string(size.height);
                        SCOPED_TRACE(label);
                        const std::string path = dir.file("f" + std::to_string(files++) + ".png");
                        {
                            FILE *f = std::fopen(path.c_str(), "wb");
                            ASSERT_NE(f, nullptr);
                            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
                            std::fclose(f);
                        }
                        for (const int flags : kReadFlags) {
                            cv::Mat own;
                            std::string why;
                            const cv::Mat expected = cv::imread(path, flags);
                            ASSERT_FALSE(expected.empty());
                            for (const bool lend : {true, false}) {
                                ASSERT_EQ(OwnDecode(bytes, flags, own, why, lend), png::Verdict::Decoded)
                                    << flags;
                                EXPECT_TRUE(Identical(own, expected)) << flags << " lent " << lend;
                            }
                            std::string error;
                            const cv::Mat read = ReadImageFile(path, flags, &error);
                            EXPECT_TRUE(Identical(read, expected)) << flags << " " << error;
                            EXPECT_EQ(error, "");
                        }
                        EXPECT_TRUE(Identical(ReadImageFile(path, cv::IMREAD_ANYDEPTH), pixels));
                    }
                }
            }
        }
    }
}

namespace {

// The rows as PNG's row filters define them, byte by byte: rows of rowBytes bytes in the file's
// order from filtered (a filter type byte before each row).
Bytes DefinedUnfilter(const Bytes &filtered, size_t rows, size_t rowBytes, size_t bpp)
{
    Bytes out(rows * rowBytes);
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char *src = filtered.data() + r * (rowBytes + 1);
        unsigned char *row = out.data() + r * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = r > 0 ? row[i - rowBytes] : 0;
            const int c = r > 0 && i >= bpp ? row[i - rowBytes - bpp] : 0;
            int predictor = 0;
            switch (src[0]) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
            }
            row[i] = static_cast<unsigned char>(src[1 + i] + predictor);
        }
    }
    return out;
}

} // namespace

// Rows of bytes, random or of a few values (ties for Paeth's choice, sums past 255), each filter
// type after each, of every length up to a few vectors and beyond (each length of a vector's tail)
// and both sample sizes, undone in place with the vector code and with the plain loops, swapped into
// the other byte order or not: each gives the rows the filters' definitions give. A filter type PNG
// does not have is refused.
TEST(PngDecode, UndoesEveryRowFilterAtEveryRowLength)
{
    std::mt19937 rng(11);
    // Each filter type after each (and after itself), then a few at random.
    std::vector<unsigned char> types;
    for (unsigned char first = 0; first < 5; ++first)
        for (unsigned char second = 0; second < 5; ++second)
            types.insert(types.end(), {first, second});
    for (int extra = 0; extra < 9; ++extra)
        types.push_back(static_cast<unsigned char>(rng() % 5));
    const unsigned char kFew[] = {0, 1, 2, 127, 128, 254, 255};
    const size_t rows = types.size();
    for (const size_t bpp : {size_t(1), size_t(2)}) {
        for (size_t rowBytes = bpp; rowBytes <= 72; rowBytes += bpp) {
            for (const bool few : {false, true}) {
                Bytes filtered(rows * (rowBytes + 1));
                for (unsigned char &b : filtered)
                    b = few ? kFew[rng() % std::size(kFew)] : static_cast<unsigned char>(rng());
                for (size_t r = 0; r < rows; ++r)
                    filtered[r * (rowBytes + 1)] = types[r];
                const Bytes expected = DefinedUnfilter(filtered, rows, rowBytes, bpp);
                for (const bool swap : {false, true}) {
                    Bytes swapped = expected;
                    if (swap && bpp == 2)
                        for (size_t i = 0; i < swapped.size(); i += 2)
                            std::swap(swapped[i], swapped[i + 1]);
                    for (const bool vector : {true, false}) {
                        SCOPED_TRACE("bytes per sample " + std::to_string(bpp) + ", row of " +
                                     std::to_string(rowBytes) + " bytes, few values " + std::to_string(few) +
                                     ", swap " + std::to_string(swap) + ", vector " + std::to_string(vector));
                        Bytes undone = filtered;
                        ASSERT_TRUE(png::UndoRowFilters(undone.data(), rows, rowBytes, bpp, swap, vector));
                        undone.resize(rows * rowBytes);
                        ASSERT_EQ(undone, swapped);
                    }
                }
            }
        }
    }
    for (const unsigned char type : {5, 255}) {
        Bytes rows = {1, 10, 20, 30, 40, type, 1, 2, 3, 4};
        EXPECT_FALSE(png::UndoRowFilters(rows.data(), 2, 4, 1, false, true)) << int(type);
    }
}

// Other PNG kinds and read flags are the library's: colour, transparency, interlacing, other
// depths, an orientation chunk, a colour read.
TEST(PngDecode, LeavesOtherKindsToTheLibrary)
{
    const cv::Mat grey = TestImage(20, 30, CV_16UC1, 3);
    const Bytes plain = WritePng(grey, PNG_FILTER_SUB, 6);
    std::vector<Chunk> chunks = Chunks(plain);
    auto withChunk = [&](const char *name, const Bytes &data) {
        std::vector<Chunk> more = chunks;
        more.insert(more.begin() + 1, Chunk{name, data});
        return Assemble(more);
    };
    std::vector<unsigned char> colourBytes;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3)), colourBytes));
    Bytes interlaced = plain;
    interlaced[8 + 8 + 12] = 1; // IHDR's interlace byte, then the check sum made again
    interlaced = Assemble(Chunks(interlaced));
    const struct
    {
        const char *label;
        Bytes bytes;
        int flags;
    } cases[] = {
        {"colour", Bytes(colourBytes.begin(), colourBytes.end()), cv::IMREAD_ANYDEPTH},
        {"transparency", withChunk("tRNS", Bytes{0, 7}), cv::IMREAD_ANYDEPTH},
        {"orientation", withChunk("eXIf", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}), cv::IMREAD_ANYDEPTH},
        {"interlaced", interlaced, cv::IMREAD_ANYDEPTH},
        {"colour read", plain, cv::IMREAD_COLOR},
    };
    for (const auto &c : cases) {
        cv::Mat own;
        std::string why;
        EXPECT_EQ(OwnDecode(c.bytes, c.flags, own, why), png::Verdict::Library) << c.label;
        EXPECT_TRUE(own.empty()) << c.label;
    }
}

namespace {

// One mutated file: a frame of the corpus changed in one or two ways.
class Mutator
{
  public:
    explicit Mutator(uint64_t seed) : m_rng(seed) {}

    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }
    unsigned char Byte() { return static_cast<unsigned char>(Pick(256)); }

    Bytes Mutate(Bytes bytes)
    {
        const size_t steps = 1 + Pick(3) / 2;
        for (size_t s = 0; s < steps && !bytes.empty(); ++s)
            bytes = MutateOnce(std::move(bytes));
        return bytes;
    }

  private:
    Bytes MutateOnce(Bytes bytes)
    {
        switch (Pick(9)) {
        case 0: { // bytes flipped anywhere
            const size_t n = 1 + Pick(4);
            for (size_t i = 0; i < n; ++i)
                bytes[Pick(bytes.size())] ^= static_cast<unsigned char>(1 + Pick(255));
            return bytes;
        }
        case 1: { // bytes changed inside a chunk, its check sum made again
            std::vector<Chunk> chunks = Chunks(bytes);
            if (chunks.empty())
                return bytes;
            Chunk &c = chunks[Pick(chunks.size())];
            if (!c.data.empty()) {
                const size_t n = 1 + Pick(3);
                for (size_t i = 0; i < n; ++i)
                    c.data[Pick(c.data.size())] = Byte();
            }
            return Assemble(chunks);
        }
        case 2: // cut
            bytes.resize(Pick(bytes.size()));
            return bytes;
        case 3: { // grown: bytes or a copy of a chunk after the end
            const size_t n = 1 + Pick(64);
            if (Pick(2) == 0) {
                for (size_t i = 0; i < n; ++i)
                    bytes.push_back(Byte());
            } else {
                std::vector<Chunk> chunks = Chunks(bytes);
                if (!chunks.empty()) {
                    const Chunk c = chunks[Pick(chunks.size())];
                    PutChunk(bytes, c.name.c_str(), c.data.data(), c.data.size());
                }
            }
            return bytes;
        }
        case 4: { // the header's fields changed, its check sum made again
            std::vector<Chunk> chunks = Chunks(bytes);
            if (chunks.empty() || chunks[0].data.size() != 13)
                return bytes;
            Bytes &h = chunks[0].data;
            switch (Pick(6)) {
            case 0:
                h[3] = static_cast<unsigned char>(h[3] + Pick(5) - 2);
                break; // width
            case 1:
                h[7] = static_cast<unsigned char>(h[7] + Pick(5) - 2);
                break; // height
            case 2:
                h[Pick(8)] = Byte();
                break;
            case 3:
                h[8] = static_cast<unsigned char>(std::vector<int>{1, 2, 4, 8, 16, 3}[Pick(6)]);
                break;
            case 4:
                h[9] = static_cast<unsigned char>(std::vector<int>{0, 2, 3, 4, 6, 5}[Pick(6)]);
                break;
            default:
                h[10 + Pick(3)] = static_cast<unsigned char>(Pick(3));
                break;
            }
            return Assemble(chunks);
        }
        case 5: { // a chunk put in
            static const char *const kNames[] = {"tEXt", "eXIf", "tRNS", "PLTE", "IDAT", "IEND",
                                                 "abCd", "IHDR", "gAMA", "zzZz", "sBIT", "pHYs"};
            std::vector<Chunk> chunks = Chunks(bytes);
            Chunk c{kNames[Pick(std::size(kNames))], Bytes(Pick(12))};
            for (unsigned char &b : c.data)
                b = Byte();
            chunks.insert(chunks.begin() + static_cast<long>(Pick(chunks.size() + 1)), c);
            return Assemble(chunks);
        }
        case 6: { // a chunk left out
            std::vector<Chunk> chunks = Chunks(bytes);
            if (!chunks.empty())
                chunks.erase(chunks.begin() + static_cast<long>(Pick(chunks.size())));
            return Assemble(chunks);
        }
        default: // the image data made again from changed rows
            return Recompress(bytes);
        }
    }

    // The rows inflated, changed (filter types, bytes, length), and deflated again with another
    // level and window; sometimes with bytes after the stream or a wrong check sum.
    Bytes Recompress(const Bytes &bytes)
    {
        std::vector<Chunk> chunks = Chunks(bytes);
        Bytes data;
        for (const Chunk &c : chunks)
            if (c.name == "IDAT")
                data.insert(data.end(), c.data.begin(), c.data.end());
        Bytes raw(1 << 14); // the corpus frames are small
        uLongf rawSize = static_cast<uLongf>(raw.size());
        if (data.empty() ||
            uncompress(raw.data(), &rawSize, data.data(), static_cast<uLong>(data.size())) != Z_OK)
            return bytes;
        raw.resize(rawSize);
        switch (Pick(4)) {
        case 0: // filter type bytes (every row's, as the header says)
            for (size_t i = 0; i < 3; ++i)
                if (!raw.empty())
                    raw[Pick(raw.size())] = static_cast<unsigned char>(Pick(7));
            break;
        case 1:
            if (!raw.empty())
                raw.resize(raw.size() - 1 - Pick(std::min<size_t>(raw.size(), 5)));
            break;
        case 2:
            raw.resize(raw.size() + 1 + Pick(5), Byte());
            break;
        default:
            break; // only the compression changes
        }
        z_stream z{};
        const int windowBits = 8 + static_cast<int>(Pick(8));
        if (deflateInit2(&z, static_cast<int>(Pick(10)), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return bytes;
        Bytes packed(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        if (Pick(6) == 0)
            packed.push_back(Byte()); // past the stream's end
        if (Pick(6) == 0 && !packed.empty())
            packed.back() ^= 0x40; // the check sum
        std::vector<Chunk> out;
        bool placed = false;
        const size_t split = std::vector<size_t>{1, 50, 8192, 1 << 20}[Pick(4)];
        for (const Chunk &c : chunks) {
            if (c.name == "IDAT") {
                if (!placed)
                    for (size_t at = 0; at < packed.size(); at += split)
                        out.push_back({"IDAT", Bytes(packed.begin() + at,
                                                     packed.begin() + std::min(packed.size(), at + split))});
                placed = true;
                continue;
            }
            out.push_back(c);
        }
        return Assemble(out);
    }

    std::mt19937_64 m_rng;
};

size_t FuzzCases()
{
    const char *env = std::getenv("VANTELIS_PNG_FUZZ_CASES");
    return env ? static_cast<size_t>(std::strtoull(env, nullptr, 10)) : 2000;
}

// VANTELIS_PNG_FUZZ_SEED, or 1.
uint64_t FuzzSeed()
{
    const char *env = std::getenv("VANTELIS_PNG_FUZZ_SEED");
    return env ? std::strtoull(env, nullptr, 10) : 1;
}

// The files the fuzz tests mutate: frames of both depths and two sizes (pixels from seed) written
// with every filter case and level, whole and with their data split into chunks.
std::vector<Bytes> FuzzCorpus(int seed)
{
    std::vector<Bytes> corpus;
    for (const int type : {CV_8UC1, CV_16UC1})
        for (const cv::Size size : {cv::Size(23, 11), cv::Size(70, 6)}) {
            const cv::Mat pixels = TestImage(size.height, size.width, type, seed);
            for (const FilterCase &filter : kFilters)
                for (const int level : kLevels)
                    for (const size_t split : {size_t(0), size_t(5), size_t(64)}) {
                        Bytes bytes = WritePng(pixels, filter.filters, level);
                        corpus.push_back(split ? SplitData(bytes, split) : bytes);
                    }
        }
    return corpus;
}

} // namespace

// Mutated files made from frames of every filter type, depth, compression level and data chunk
// size, cut and grown: nothing the decoder does goes wrong under the sanitizers, what it decodes
// the library decodes to the same pixels, and it refuses only what the library refuses.
// VANTELIS_PNG_FUZZ_CASES sets the number of files (a few thousand by default).
TEST(PngDecode, FuzzedFilesDecodeAsTheLibraryDoes)
{
    const std::vector<Bytes> corpus = FuzzCorpus(17);
    const size_t cases = FuzzCases();
    const uint64_t seed = FuzzSeed();
    Mutator mutator(seed);
    size_t both = 0, ownOnly = 0, library = 0, refused = 0, neither = 0, doubted = 0, doubtedDecoded = 0;
    for (size_t i = 0; i < cases; ++i) {
        const Bytes bytes = mutator.Mutate(corpus[mutator.Pick(corpus.size())]);
        const int flags = kReadFlags[mutator.Pick(std::size(kReadFlags))];
        cv::Mat own;
        std::string why;
        const png::Verdict verdict = OwnDecode(bytes, flags, own, why, i % 2 == 0);
        const cv::Mat expected = LibraryDecode(bytes, flags);
        switch (verdict) {
        case png::Verdict::Decoded:
            if (expected.empty()) {
                ++ownOnly;
                ADD_FAILURE() << "case " << i << ": decoded a file the library refuses";
            } else {
                ++both;
                EXPECT_TRUE(Identical(own, expected)) << "case " << i;
            }
            break;
        case png::Verdict::Refused:
            ++refused;
            EXPECT_TRUE(expected.empty()) << "case " << i << ": refused a file the library decodes: " << why;
            EXPECT_FALSE(why.empty());
            break;
        case png::Verdict::Library:
            ++library;
            EXPECT_TRUE(own.empty());
            if (expected.empty())
                ++neither;
            break;
        case png::Verdict::Doubted: {
            // What libpng makes of the file, as the library calls it, is the library's verdict.
            ++doubted;
            EXPECT_TRUE(own.empty());
            cv::Mat fallback;
            const png::Verdict second =
                png::DecodeWithLibpng(bytes.data(), bytes.size(), flags, fallback, why);
            if (second == png::Verdict::Decoded) {
                ++doubtedDecoded;
                EXPECT_FALSE(expected.empty())
                    << "case " << i << ": libpng decoded a file the library refuses";
                EXPECT_TRUE(Identical(fallback, expected)) << "case " << i;
            } else {
                EXPECT_EQ(second, png::Verdict::Refused);
                EXPECT_TRUE(expected.empty())
                    << "case " << i << ": libpng refused a file the library decodes: " << why;
                EXPECT_FALSE(why.empty());
            }
            break;
        }
        }
        if (HasFailure())
            break;
    }
    std::printf(
        "%zu files: %zu decoded alike, %zu doubted (%zu of them decoded by libpng as the library does), "
        "%zu left to the library (%zu refused there), %zu refused, %zu decoded here only\n",
        cases, both, doubted, doubtedDecoded, library, neither, refused, ownOnly);
    EXPECT_GT(both, cases / 20); // the mutations leave many files whole enough to decode
}

// A damaged image data chunk is named, at its byte, before anything the walk meets after it and
// whatever the decoder would have made of the file otherwise: in a file it decodes (the first and a
// later chunk), one cut short or grown with a strange chunk after it, one it leaves to the library,
// and one whose header names more image than the data holds.
TEST(PngDecode, ADamagedDataChunkIsRefusedByNameBeforeAnythingAfterIt)
{
    const cv::Mat grey = TestImage(20, 30, CV_16UC1, 5);
    const Bytes whole = SplitData(WritePng(grey, PNG_ALL_FILTERS, 6), 64);
    const std::vector<Chunk> chunks = Chunks(whole);
    std::vector<size_t> dataAt; // the byte each IDAT chunk starts at
    for (size_t at = 8, i = 0; i < chunks.size(); at += chunks[i].data.size() + 12, ++i)
        if (chunks[i].name == "IDAT")
            dataAt.push_back(at);
    ASSERT_GE(dataAt.size(), 3u);
    // The file with the data chunk starting at byte at damaged (a data byte changed, the check sum not).
    const auto damage = [](Bytes bytes, size_t at) {
        bytes[at + 8] ^= 0x5A;
        return bytes;
    };
    const std::string second =
        "is damaged: its IDAT chunk at byte " + std::to_string(dataAt[1]) + " fails its check sum";
    Bytes cut = damage(whole, dataAt[1]);
    cut.resize(cut.size() - 6);
    Bytes strange = damage(whole, dataAt[1]);
    strange.insert(strange.end() - 12, {0, 0, 0, 0, 'q', 'u', 'X', 'x', 0, 0, 0, 0});
    std::vector<Chunk> tall = Chunks(whole);
    tall[0].data[7] = 200; // a height of 200 rows, far more than the data holds
    Bytes tallDamaged = damage(Assemble(tall), dataAt[1]);
    const struct
    {
        const char *label;
        Bytes bytes;
        int flags;
        std::string why;
    } cases[] = {
        {"the first data chunk", damage(whole, dataAt[0]), cv::IMREAD_ANYDEPTH,
         "is damaged: its IDAT chunk at byte " + std::to_string(dataAt[0]) + " fails its check sum"},
        {"a later data chunk", damage(whole, dataAt[1]), cv::IMREAD_ANYDEPTH, second},
        {"read as 8 bits", damage(whole, dataAt[1]), cv::IMREAD_GRAYSCALE, second},
        {"then cut short", cut, cv::IMREAD_ANYDEPTH, second},
        {"then a chunk failing its check sum", strange, cv::IMREAD_ANYDEPTH, second},
        {"read in colour, for the library", damage(whole, dataAt[1]), cv::IMREAD_COLOR, second},
        {"with a header naming more rows", tallDamaged, cv::IMREAD_ANYDEPTH, second},
    };
    for (const auto &c : cases) {
        for (const bool lend : {true, false}) {
            cv::Mat own;
            std::string why;
            EXPECT_EQ(OwnDecode(c.bytes, c.flags, own, why, lend), png::Verdict::Refused) << c.label;
            EXPECT_EQ(why, c.why) << c.label;
            EXPECT_TRUE(own.empty()) << c.label;
        }
    }
    cv::Mat own;
    std::string why;
    ASSERT_EQ(OwnDecode(whole, cv::IMREAD_ANYDEPTH, own, why), png::Verdict::Decoded) << why;
    EXPECT_TRUE(Identical(own, grey));
}

namespace {

const png::RowsWay kWays[] = {png::RowsWay::Inflated, png::RowsWay::Streamed, png::RowsWay::Quicker};

const char *WayName(png::RowsWay way)
{
    switch (way) {
    case png::RowsWay::Inflated:
        return "inflated";
    case png::RowsWay::Streamed:
        return "streamed";
    case png::RowsWay::Quicker:
        break;
    }
    return "quicker";
}

// The first rows of bytes decoded one way, as the reader decodes them: from a copy of the file's
// bytes, and, when the way doubts the file, from another copy with libpng.
png::Verdict OwnRows(const Bytes &bytes, int rows, png::RowsWay way, cv::Mat &image, int &fullRows,
                     std::string &why)
{
    Bytes copy = bytes;
    const png::Verdict verdict =
        png::DecodePngRows(copy.data(), copy.size(), rows, image, fullRows, why, way);
    if (verdict != png::Verdict::Doubted)
        return verdict;
    EXPECT_EQ(way == png::RowsWay::Streamed, false) << "libpng doubted";
    EXPECT_TRUE(image.empty());
    copy = bytes;
    return png::DecodePngRows(copy.data(), copy.size(), rows, image, fullRows, why, png::RowsWay::Streamed);
}

// A grey file of width x height holding the zlib stream packed as its image data, in chunks of
// split bytes.
Bytes FileWithData(int width, int height, int depth, const Bytes &packed, size_t split)
{
    std::vector<Chunk> chunks = Chunks(WritePng(
        cv::Mat(height, width, depth == 16 ? CV_16UC1 : CV_8UC1, cv::Scalar(0)), PNG_FILTER_NONE, 0));
    std::vector<Chunk> out;
    for (const Chunk &c : chunks) {
        if (c.name == "IDAT")
            continue;
        if (c.name == "IEND")
            for (size_t at = 0; at < packed.size(); at += split)
                out.push_back({"IDAT", Bytes(packed.begin() + at,
                                             packed.begin() + std::min(packed.size(), at + split))});
        out.push_back(c);
    }
    return Assemble(out);
}

// The filtered rows deflated, with a full flush after the first flushAt bytes; at, the byte the
// stream goes on at after the flush (a new block starts there).
Bytes Deflated(const Bytes &raw, size_t flushAt, size_t &at)
{
    z_stream z{};
    Bytes packed(raw.size() * 2 + 256);
    if (deflateInit(&z, 6) != Z_OK)
        return Bytes();
    z.next_in = const_cast<unsigned char *>(raw.data());
    z.avail_in = static_cast<uInt>(flushAt);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FULL_FLUSH);
    at = z.total_out;
    z.avail_in = static_cast<uInt>(raw.size() - flushAt);
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

} // namespace

// Each way gives the first rows of frames of every filter type, depth, compression level and data
// chunk size as cv::imread gives them, whichever memory it is given; rows covering the image and
// files the decoder leaves to the library are left to the whole read.
TEST(PngDecode, BothWaysGiveTheFirstRowsAsImreadDoes)
{
    for (const int type : {CV_8UC1, CV_16UC1})
        for (const cv::Size size : {cv::Size(67, 45), cv::Size(1, 9), cv::Size(25, 3), cv::Size(17, 6)}) {
            const cv::Mat pixels = TestImage(size.height, size.width, type, 9 + size.width);
            for (const FilterCase &filter : kFilters)
                for (const int level : kLevels)
                    for (const size_t split : {size_t(0), size_t(1), size_t(97)}) {
                        Bytes bytes = WritePng(pixels, filter.filters, level);
                        if (split > 0)
                            bytes = SplitData(bytes, split);
                        for (const int rows : {1, size.height / 2, size.height - 1}) {
                            if (rows < 1)
                                continue;
                            for (const png::RowsWay way : kWays) {
                                SCOPED_TRACE(std::string(filter.name) + " depth " +
                                             std::to_string(type == CV_16UC1 ? 16 : 8) + " level " +
                                             std::to_string(level) + " split " + std::to_string(split) +
                                             " size " + std::to_string(size.width) + "x" +
                                             std::to_string(size.height) + " rows " + std::to_string(rows) +
                                             " " + WayName(way));
                                cv::Mat image;
                                int fullRows = -1;
                                std::string why;
                                ASSERT_EQ(OwnRows(bytes, rows, way, image, fullRows, why),
                                          png::Verdict::Decoded)
                                    << why;
                                EXPECT_EQ(fullRows, size.height);
                                EXPECT_TRUE(Identical(image, pixels.rowRange(0, rows)));
                            }
                        }
                    }
        }

    // The Streamed way decodes into an image of the rows' size and type.
    const cv::Mat pixels = TestImage(40, 33, CV_16UC1, 3);
    const Bytes bytes = WritePng(pixels, PNG_ALL_FILTERS, 6);
    {
        cv::Mat image(30, 33, CV_16UC1, cv::Scalar(7));
        const uchar *memory = image.datastart;
        int fullRows = 0;
        std::string why;
        ASSERT_EQ(OwnRows(bytes, 30, png::RowsWay::Streamed, image, fullRows, why), png::Verdict::Decoded);
        EXPECT_EQ(image.datastart, memory);
        EXPECT_TRUE(Identical(image, pixels.rowRange(0, 30)));
    }

    // Rows covering the image, and what the decoder leaves to the library, are read whole.
    std::vector<unsigned char> colour;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3)), colour));
    std::vector<Chunk> chunks = Chunks(bytes);
    chunks.insert(chunks.begin() + 1, Chunk{"tRNS", Bytes{0, 7}});
    const struct
    {
        const char *label;
        Bytes bytes;
        int rows;
    } whole[] = {
        {"every row", bytes, 40},
        {"more rows than the image", bytes, 41},
        {"colour", Bytes(colour.begin(), colour.end()), 5},
        {"transparency", Assemble(chunks), 5},
        {"not a PNG file", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 5},
    };
    for (const auto &c : whole)
        for (const png::RowsWay way : kWays) {
            cv::Mat image;
            int fullRows = -1;
            std::string why;
            EXPECT_EQ(OwnRows(c.bytes, c.rows, way, image, fullRows, why), png::Verdict::Library)
                << c.label << " " << WayName(way);
            EXPECT_TRUE(image.empty()) << c.label;
            EXPECT_EQ(fullRows, 0) << c.label;
        }
}

// However few the rows, both ways refuse what the whole decode refuses, with its reason (a file cut
// short, a damaged chunk even past the rows asked for, a header naming more image than the data
// holds), and refuse bad data in the rows asked for with libpng's reason. Bad data past those rows,
// which neither reads, and a wrong check sum of the data, which is only reached at its end, give
// the rows both ways.
TEST(PngDecode, BothWaysRefuseTheSameFilesForTheSameReason)
{
    const int width = 40, height = 30;
    const cv::Mat pixels = TestImage(height, width, CV_16UC1, 8);
    const Bytes whole = SplitData(WritePng(pixels, PNG_ALL_FILTERS, 6), 200);
    const std::vector<Chunk> chunks = Chunks(whole);
    std::vector<size_t> dataAt;
    for (size_t at = 8, i = 0; i < chunks.size(); at += chunks[i].data.size() + 12, ++i)
        if (chunks[i].name == "IDAT")
            dataAt.push_back(at);
    ASSERT_GE(dataAt.size(), 3u);
    const auto damage = [](Bytes bytes, size_t at) {
        bytes[at + 8] ^= 0x5A;
        return bytes;
    };
    Bytes cut(whole.begin(), whole.end() - 5);
    std::vector<Chunk> tall = chunks, taller = chunks;
    tall[0].data[5] = 2;    // a height of 131102 rows, far more than the data can hold
    taller[0].data[7] = 31; // one row more than the data holds
    Bytes header = whole;
    header[8 + 8 + 3] ^= 1; // the width, its check sum not

    // Filtered rows with a filter type PNG does not have in the first row, or in the last.
    const size_t rowBytes = size_t(width) * 2;
    Bytes raw(size_t(height) * (rowBytes + 1));
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // Unfiltered, each sample's high byte first.
            const uint16_t v = pixels.at<uint16_t>(r, c);
            raw[size_t(r) * (rowBytes + 1) + 1 + 2 * size_t(c)] = static_cast<unsigned char>(v >> 8);
            raw[size_t(r) * (rowBytes + 1) + 2 + 2 * size_t(c)] = static_cast<unsigned char>(v);
        }
    size_t at = 0;
    Bytes badFirst = raw, badLast = raw;
    badFirst[0] = 9;
    badLast[size_t(height - 1) * (rowBytes + 1)] = 9;
    const Bytes firstRowBad = FileWithData(width, height, 16, Deflated(badFirst, raw.size() / 2, at), 64);
    const Bytes lastRowBad = FileWithData(width, height, 16, Deflated(badLast, raw.size() / 2, at), 64);
    // Data that cannot be inflated from the second half of the rows on (a block of a type deflate does
    // not have), and data whose check sum is wrong.
    Bytes broken = Deflated(raw, (rowBytes + 1) * (height / 2), at);
    ASSERT_LT(at, broken.size());
    broken[at] = 0x07;
    Bytes badSum = Deflated(raw, raw.size() / 2, at);
    badSum.back() ^= 0x10;

    const std::string damagedLast =
        "is damaged: its IDAT chunk at byte " + std::to_string(dataAt.back()) + " fails its check sum";
    const struct
    {
        const char *label;
        Bytes bytes;
        int rows;
        bool decoded;
        std::string why; // empty: the rows; else what the reason starts with
    } cases[] = {
        {"cut short", cut, 2, false, "is cut short"},
        {"the first data chunk damaged", damage(whole, dataAt[0]), 2, false,
         "is damaged: its IDAT chunk at byte " + std::to_string(dataAt[0]) + " fails its check sum"},
        {"the last data chunk damaged", damage(whole, dataAt.back()), 2, false, damagedLast},
        {"the last data chunk damaged, most rows", damage(whole, dataAt.back()), height - 1, false,
         damagedLast},
        {"a damaged header", header, 2, false, "is damaged: its IHDR chunk at byte 8 fails its check sum"},
        {"a header naming far more rows", Assemble(tall), 2, false,
         "is damaged: its image data is too short for the 40 x 131102 image its header names"},
        {"a header naming one row more", Assemble(taller), height - 1, true, ""},
        {"a bad filter type in the first row", firstRowBad, 2, false,
         "cannot be decoded: bad adaptive filter value"},
        {"a bad filter type in the last row", lastRowBad, height - 1, true, ""},
        {"data broken past the rows asked for", FileWithData(width, height, 16, broken, 64), height / 2 - 1,
         true, ""},
        {"data broken in the rows asked for", FileWithData(width, height, 16, broken, 64), height - 1, false,
         "cannot be decoded: "},
        {"a wrong check sum of the data", FileWithData(width, height, 16, badSum, 64), height - 1, true, ""},
    };
    for (const auto &c : cases) {
        std::string firstWhy;
        for (const png::RowsWay way : kWays) {
            SCOPED_TRACE(std::string(c.label) + ", " + WayName(way));
            cv::Mat image;
            int fullRows = -1;
            std::string why;
            const png::Verdict verdict = OwnRows(c.bytes, c.rows, way, image, fullRows, why);
            if (c.decoded) {
                ASSERT_EQ(verdict, png::Verdict::Decoded) << why;
                EXPECT_TRUE(Identical(image, pixels.rowRange(0, c.rows)));
                continue;
            }
            EXPECT_EQ(verdict, png::Verdict::Refused);
            EXPECT_TRUE(image.empty());
            EXPECT_EQ(fullRows, 0);
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
            if (firstWhy.empty())
                firstWhy = why;
            EXPECT_EQ(why, firstWhy);
        }
        // The whole decode refuses the files refused here, for the same reason where the walk found it.
        if (!c.decoded && c.why.rfind("is ", 0) == 0) {
            cv::Mat own;
            std::string why;
            EXPECT_EQ(OwnDecode(c.bytes, cv::IMREAD_ANYDEPTH, own, why), png::Verdict::Refused) << c.label;
            EXPECT_EQ(why, firstWhy) << c.label;
        }
    }
}

// Mutated files read to a few of their first rows both ways: each way gives the same rows or the
// same refusal, the rows are those the library gives, and what is refused the library refuses too.
TEST(PngDecode, FuzzedFilesGiveTheSameFirstRowsBothWays)
{
    const std::vector<Bytes> corpus = FuzzCorpus(19);
    const size_t cases = FuzzCases();
    const uint64_t seed = FuzzSeed();
    Mutator mutator(seed + 1000);
    size_t decoded = 0, refused = 0, whole = 0;
    for (size_t i = 0; i < cases; ++i) {
        const Bytes bytes = mutator.Mutate(corpus[mutator.Pick(corpus.size())]);
        const int rows = 1 + static_cast<int>(mutator.Pick(10));
        cv::Mat inflated, streamed;
        int inflatedRows = -1, streamedRows = -1;
        std::string inflatedWhy, streamedWhy;
        const png::Verdict a =
            OwnRows(bytes, rows, png::RowsWay::Inflated, inflated, inflatedRows, inflatedWhy);
        const png::Verdict b =
            OwnRows(bytes, rows, png::RowsWay::Streamed, streamed, streamedRows, streamedWhy);
        ASSERT_EQ(a, b) << "case " << i << ": " << inflatedWhy << " / " << streamedWhy;
        EXPECT_NE(a, png::Verdict::Doubted) << "case " << i;
        EXPECT_EQ(inflatedRows, streamedRows) << "case " << i;
        const cv::Mat library = LibraryDecode(bytes, cv::IMREAD_ANYDEPTH);
        if (a == png::Verdict::Decoded) {
            ++decoded;
            EXPECT_TRUE(Identical(inflated, streamed)) << "case " << i;
            if (!library.empty()) {
                EXPECT_EQ(library.rows, inflatedRows) << "case " << i;
                EXPECT_TRUE(Identical(inflated, library.rowRange(0, std::min(rows, library.rows))))
                    << "case " << i;
            }
        } else if (a == png::Verdict::Refused) {
            ++refused;
            EXPECT_EQ(inflatedWhy, streamedWhy) << "case " << i;
            EXPECT_TRUE(library.empty())
                << "case " << i << ": refused a file the library decodes: " << inflatedWhy;
        } else {
            ++whole;
        }
        if (HasFailure())
            break;
    }
    std::printf("%zu files: %zu decoded alike, %zu refused alike, %zu left to the whole read\n", cases,
                decoded, refused, whole);
    EXPECT_GT(decoded, cases / 20);
}
