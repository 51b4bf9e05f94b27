#include "platform/PngEncode.h"

#include "platform/PngTestFiles.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantelis::test::pngfiles::BigEndian32;
using vantelis::test::pngfiles::Bytes;
using vantelis::test::pngfiles::Chunks;

Bytes Imencode(const cv::Mat &image)
{
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(".png", image, bytes));
    return bytes;
}

// The zlib stream of a PNG file: its IDAT chunks' data joined.
Bytes ZlibStream(const Bytes &file)
{
    Bytes stream;
    for (const auto &chunk : Chunks(file))
        if (chunk.name == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    return stream;
}

// The image data of a PNG file inflated: the filtered rows, each behind its filter type byte.
Bytes FilteredRows(const Bytes &file, size_t size)
{
    const Bytes stream = ZlibStream(file);
    Bytes rows(size + 1);
    uLongf length = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    rows.resize(length);
    return rows;
}

// How many symbols zlib's run-length parse makes of data, counted the plain way: the first byte is
// a literal; later, the bytes equal to the one before (at most 258, no more than are left) make a
// match when there are three or more, else one literal.
uint64_t RunLengthSymbols(const Bytes &data)
{
    uint64_t symbols = 0;
    for (size_t p = 0; p < data.size(); ++symbols) {
        size_t run = 0;
        while (p > 0 && run < 258 && p + run < data.size() && data[p + run] == data[p - 1])
            ++run;
        p += run >= 3 ? run : 1;
    }
    return symbols;
}

// The BGR image whose rows libpng filters (SUB, as RGB) into exactly rows: each a filter byte 1 and
// then 3 * width bytes.
cv::Mat ImageFilteredInto(const std::vector<Bytes> &rows, int width)
{
    cv::Mat image(static_cast<int>(rows.size()), width, CV_8UC3);
    for (int r = 0; r < image.rows; ++r) {
        const Bytes &row = rows[static_cast<size_t>(r)];
        uchar *bgr = image.ptr<uchar>(r);
        uchar rgb[3] = {0, 0, 0};
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                rgb[c] = static_cast<uchar>(rgb[c] + row[static_cast<size_t>(1 + 3 * x + c)]);
                bgr[3 * x + 2 - c] = rgb[c];
            }
    }
    return image;
}

cv::Mat Noise(int rows, int cols, double mean, double sigma, uint64_t seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::NORMAL, cv::Scalar::all(mean), cv::Scalar::all(sigma));
    return image;
}

cv::Mat Gradient(int rows, int cols, bool across, bool down)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<cv::Vec3b>(r, c) =
                cv::Vec3b(static_cast<uchar>((across ? c : 0) + (down ? r / 3 : 0)), static_cast<uchar>(down ? r : 7),
                          static_cast<uchar>(across ? c / 2 : 200));
    return image;
}

cv::Mat Stripes(int rows, int cols)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        image.row(r).setTo(cv::Scalar((r / 5) % 2 ? 250 : 3, (r * 37) % 256, (r / 11) % 7 * 30));
    return image;
}

// What a montage looks like: black, with patches of coloured noise (the frames' cells) and a thin
// coloured line across.
cv::Mat Montage(int rows, int cols, uint64_t seed)
{
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(seed);
    for (int patch = 0; patch < rows / 40; ++patch) {
        const int w = rng.uniform(5, std::max(6, cols / 3)), h = rng.uniform(3, 60);
        const int x = rng.uniform(0, cols - w), y = rng.uniform(0, rows - h);
        cv::Mat roi = image(cv::Rect(x, y, w, std::min(h, rows - y)));
        rng.fill(roi, cv::RNG::NORMAL, cv::Scalar(rng.uniform(20, 200), rng.uniform(20, 200), rng.uniform(20, 200)),
                 cv::Scalar::all(rng.uniform(2, 25)));
    }
    cv::line(image, cv::Point(0, rows / 3), cv::Point(cols - 1, rows / 3), cv::Scalar(0, 0, 255), 2);
    return image;
}

// Filtered rows of width pixels that make symbols of two blocks of 16383, give or take: 129 rows of
// a filter byte, 249 literals and 600 zeros (1 + 249 + 1 + 3 symbols = 254 a row). extra = +1 ends
// the last row with a byte of 5 (the zeros' last match one shorter, one literal more); extra = -1
// also turns four of the last row's literals into a literal and a match of three (4 4 4 4).
std::vector<Bytes> TwoBlockRows(int extra)
{
    std::vector<Bytes> rows(129);
    for (Bytes &row : rows) {
        row.assign(1 + 849, 0);
        row[0] = 1;
        for (size_t i = 0; i < 249; ++i)
            row[1 + i] = static_cast<uchar>(2 + i % 2);
    }
    Bytes &last = rows.back();
    if (extra != 0)
        last.back() = 5;
    if (extra < 0)
        for (size_t i = 2; i <= 5; ++i)
            last[1 + i] = 4;
    return rows;
}

struct Case
{
    std::string name;
    std::function<cv::Mat()> make;
    bool own; // encoded by the threaded encoder, not left to cv::imencode
};

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        {"quiet noise", [] { return Noise(700, 900, 120, 3, 1); }, true},
        {"constant colour", [] { return cv::Mat(600, 800, CV_8UC3, cv::Scalar(10, 20, 30)); }, true},
        {"black", [] { return cv::Mat(1500, 1000, CV_8UC3, cv::Scalar::all(0)); }, true},
        {"gradient across", [] { return Gradient(400, 1200, true, false); }, true},
        {"gradient down", [] { return Gradient(1200, 400, false, true); }, true},
        {"gradient both", [] { return Gradient(800, 800, true, true); }, true},
        {"horizontal stripes", [] { return Stripes(2000, 300); }, true},
        {"montage", [] { return Montage(3000, 1000, 5); }, true},
        {"wide", [] { return Noise(6, 20000, 60, 2, 3); }, true},
        {"tall", [] { return Noise(30000, 3, 60, 2, 4); }, true},
        {"one run through every row", [] {
             // Each byte one more than the one three before: every filtered byte is 1.
             cv::Mat image(300, 2000, CV_8UC3);
             for (int r = 0; r < image.rows; ++r)
                 for (int c = 0; c < image.cols; ++c)
                     image.at<cv::Vec3b>(r, c) = cv::Vec3b::all(static_cast<uchar>(c + 1));
             return image;
         }, true},
        {"loud noise (stored blocks)", [] { return Noise(300, 400, 128, 80, 6); }, false},
        {"loud band in quiet image", [] {
             cv::Mat image = Noise(900, 600, 90, 2, 7);
             cv::Mat band = image.rowRange(400, 470);
             cv::randu(band, cv::Scalar::all(0), cv::Scalar::all(256));
             return image;
         }, false},
        {"tiny", [] { return Noise(8, 8, 100, 3, 8); }, false},
        {"just 16384 bytes of rows", [] { return Noise(256, 21, 100, 3, 9); }, false},
        {"just over 16384 bytes of rows", [] { return Noise(257, 21, 100, 3, 9); }, true},
        {"region of a larger image", [] {
             cv::Mat whole = Montage(1200, 900, 10);
             return cv::Mat(whole(cv::Rect(13, 7, 777, 1100)));
         }, true},
        {"two blocks exactly", [] { return ImageFilteredInto(TwoBlockRows(0), 283); }, true},
        {"two blocks and one symbol", [] { return ImageFilteredInto(TwoBlockRows(+1), 283); }, true},
        {"one symbol short of two blocks", [] { return ImageFilteredInto(TwoBlockRows(-1), 283); }, true},
    };
    for (int width = 1; width <= 7; ++width)
        cases.push_back({"width " + std::to_string(width), [width] { return Noise(6000, width, 70, 4, 20 + uint64_t(width)); },
                         true});
    return cases;
}

TEST(PngEncode, GivesTheBytesImencodeGives)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = c.make();
        std::vector<uchar> bytes{1, 2, 3};
        bool own = !c.own;
        ASSERT_TRUE(platform::EncodePng(image, bytes, &own));
        EXPECT_EQ(own, c.own);
        const Bytes expected = Imencode(image);
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
        cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(decoded, image, cv::NORM_INF), 0.0);
    }
}

// The constructed rows come out of libpng as designed, and make the symbols they were made for: two
// blocks exactly, and one symbol either side.
TEST(PngEncode, BlockFixturesHoldTheSymbolsTheyClaim)
{
    for (int extra : {0, +1, -1}) {
        SCOPED_TRACE(extra);
        const std::vector<Bytes> rows = TwoBlockRows(extra);
        Bytes stream;
        for (const Bytes &row : rows)
            stream.insert(stream.end(), row.begin(), row.end());
        EXPECT_EQ(RunLengthSymbols(stream), uint64_t(2 * 16383 + extra));
        EXPECT_TRUE(FilteredRows(Imencode(ImageFilteredInto(rows, 283)), stream.size()) == stream);
    }
}

// What the threaded encoder assumes of cv::imencode, checked on the library's own output.
TEST(PngEncode, ImencodeWritesWhatTheEncoderAssumes)
{
    const struct
    {
        cv::Mat image;
        bool wholeWindow; // more than 16384 bytes of filtered rows
    } images[] = {{Montage(2000, 700, 11), true}, {Noise(257, 21, 100, 3, 9), true}, {Noise(256, 21, 100, 3, 9), false},
                  {Noise(40, 30, 100, 3, 9), false}, {Noise(6000, 1, 70, 4, 21), true}};
    for (const auto &[image, wholeWindow] : images) {
        SCOPED_TRACE(image.size());
        const Bytes file = Imencode(image);
        const auto chunks = Chunks(file);
        ASSERT_GE(chunks.size(), 3u);
        const Bytes ihdr = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
        EXPECT_EQ(chunks.front().name, "IHDR");
        EXPECT_EQ(BigEndian32(chunks.front().data.data()), uint32_t(image.cols));
        EXPECT_EQ(BigEndian32(chunks.front().data.data() + 4), uint32_t(image.rows));
        EXPECT_TRUE(Bytes(chunks.front().data.begin() + 8, chunks.front().data.end()) == Bytes(ihdr.begin() + 8, ihdr.end()));
        EXPECT_EQ(chunks.back().name, "IEND");
        for (size_t i = 1; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].name, "IDAT");
            if (i + 2 < chunks.size())
                EXPECT_EQ(chunks[i].data.size(), 8192u);
            else
                EXPECT_LE(chunks[i].data.size(), 8192u);
        }
        // Every row SUB-filtered, as RGB, the first one too; libpng calls a row of one pixel
        // unfiltered (the same bytes).
        const size_t rowBytes = 3 * size_t(image.cols) + 1;
        const Bytes rows = FilteredRows(file, rowBytes * size_t(image.rows));
        ASSERT_EQ(rows.size(), rowBytes * size_t(image.rows));
        for (int r = 0; r < image.rows; ++r) {
            const uchar *row = rows.data() + size_t(r) * rowBytes;
            ASSERT_EQ(row[0], image.cols == 1 ? 0 : 1) << "row " << r;
            const uchar *bgr = image.ptr<uchar>(r);
            for (int x = 0; x < 3 * image.cols; ++x) {
                const int left = x >= 3 ? bgr[(x / 3) * 3 - 3 + 2 - x % 3] : 0;
                ASSERT_EQ(row[1 + x], uchar(bgr[(x / 3) * 3 + 2 - x % 3] - left)) << "row " << r << " byte " << x;
            }
        }
        // One zlib stream at level 1, run-length, memory level 8, 32 KB window where there is more
        // than 16384 bytes to compress.
        const Bytes stream = ZlibStream(file);
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
        Bytes again(deflateBound(&z, static_cast<uLong>(rows.size())));
        z.next_in = const_cast<uchar *>(rows.data());
        z.avail_in = static_cast<uInt>(rows.size());
        z.next_out = again.data();
        z.avail_out = static_cast<uInt>(again.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        again.resize(z.total_out);
        deflateEnd(&z);
        if (wholeWindow) {
            EXPECT_TRUE(again == stream);
            EXPECT_EQ(stream[0], 0x78);
            EXPECT_EQ(stream[1], 0x01);
        } else {
            // libpng narrows the window, so the header differs.
            EXPECT_NE(stream[0], 0x78);
            EXPECT_TRUE(Bytes(again.begin() + 2, again.end()) == Bytes(stream.begin() + 2, stream.end()));
        }
    }
}

// The bytes do not depend on how many threads OpenCV has, nor on another encoding at the same time.
TEST(PngEncode, SameBytesOnAnyNumberOfThreads)
{
    const cv::Mat montage = Montage(2500, 800, 12), quiet = Noise(900, 700, 40, 3, 13);
    const Bytes expectedMontage = Imencode(montage), expectedQuiet = Imencode(quiet);
    const int threads = cv::getNumThreads();
    for (int n : {1, 2, 3, 8}) {
        SCOPED_TRACE(n);
        cv::setNumThreads(n);
        std::vector<uchar> a, b;
        bool ownA = false, ownB = false, doneB = false;
        std::thread beside([&] { doneB = platform::EncodePng(quiet, b, &ownB); });
        const bool doneA = platform::EncodePng(montage, a, &ownA);
        beside.join();
        EXPECT_TRUE(doneA && doneB && ownA && ownB);
        EXPECT_TRUE(a == expectedMontage);
        EXPECT_TRUE(b == expectedQuiet);
    }
    cv::setNumThreads(threads);
}

// Other kinds of image are cv::imencode's, failures included.
TEST(PngEncode, LeavesOtherImagesToImencode)
{
    const cv::Mat images[] = {cv::Mat(500, 400, CV_8UC1, cv::Scalar(9)), cv::Mat(500, 400, CV_16UC3, cv::Scalar(9, 900, 9000)),
                              cv::Mat(500, 400, CV_8UC4, cv::Scalar(1, 2, 3, 4)), cv::Mat(300, 400, CV_16UC1, cv::Scalar(77))};
    for (const cv::Mat &image : images) {
        SCOPED_TRACE(image.type());
        std::vector<uchar> bytes;
        bool own = true;
        ASSERT_TRUE(platform::EncodePng(image, bytes, &own));
        EXPECT_FALSE(own);
        EXPECT_TRUE(bytes == Imencode(image));
    }
    std::vector<uchar> bytes;
    EXPECT_THROW(platform::EncodePng(cv::Mat(), bytes), cv::Exception);
}

} // namespace
