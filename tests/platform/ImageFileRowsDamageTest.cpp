// What a read of a PNG file's first rows sees of damage: every chunk is checked, however few the rows,
// but the image data only as far as the rows asked. A file whose image data is wrong past those rows
// (its chunks whole) gives the rows, which are right, while a whole read refuses it.
#include "PngTestFiles.h"

#include "platform/ImageFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <string>

namespace {

using namespace vantelis::test::pngfiles;
using platform::ReadImageFile;
using platform::ReadImageFileRows;

using Change = void (*)(Bytes &bytes);

// The file with its image data (joined into one chunk) packed anew: rows changes the filtered rows
// before they are packed, packed the data packed (either may be null). The chunks' own check sums
// are right again.
Bytes Repacked(const Bytes &file, size_t filteredSize, Change rows, Change packed)
{
    Bytes data;
    for (const Chunk &c : Chunks(file))
        if (c.name == "IDAT")
            data.insert(data.end(), c.data.begin(), c.data.end());
    Bytes raw(filteredSize);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, data.data(), static_cast<uLong>(data.size())) != Z_OK ||
        rawSize != raw.size())
        return Bytes();
    if (rows)
        rows(raw);
    data.resize(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = static_cast<uLongf>(data.size());
    if (compress2(data.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return Bytes();
    data.resize(packedSize);
    if (packed)
        packed(data);
    std::vector<Chunk> out;
    for (const Chunk &c : Chunks(file)) {
        if (c.name != "IDAT")
            out.push_back(c);
        else if (out.empty() || out.back().name != "IDAT")
            out.push_back({"IDAT", data});
    }
    return Assemble(out);
}

constexpr int kHeight = 64, kWidth = 50;
constexpr size_t kRowBytes = size_t(kWidth) * 2 + 1;

TEST(ImageFileRows, DamageInsideTheImageDataPastTheRowsAskedIsNotSeen)
{
    const cv::Mat pixels = TestImage(kHeight, kWidth, CV_16UC1, 21);
    const Bytes good = WritePng(pixels, PNG_ALL_FILTERS, 6);
    ASSERT_FALSE(good.empty());
    const struct
    {
        const char *label;
        Change rows, packed;
    } cases[] = {
        {"a row filter PNG does not have in the last row",
         [](Bytes &raw) { raw[size_t(kHeight - 1) * kRowBytes] = 9; }, nullptr},
        {"a wrong check sum of the data", nullptr, [](Bytes &data) { data.back() ^= 0x10; }},
        {"data cut short within its last rows", nullptr, [](Bytes &data) { data.resize(data.size() - 40); }},
    };
    vantelis::test::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes damaged = Repacked(good, size_t(kHeight) * kRowBytes, c.rows, c.packed);
        ASSERT_FALSE(damaged.empty());
        const std::string path = dir.file("frame.png");
        vantelis::test::WriteFileBytes(path, std::string(damaged.begin(), damaged.end()));

        std::string wholeError;
        EXPECT_TRUE(ReadImageFile(path, cv::IMREAD_ANYDEPTH, &wholeError).empty());
        EXPECT_NE(wholeError, "");
        // A few rows (libpng reads them row by row) and half the image (inflated whole): the rows.
        for (const int rows : {3, kHeight / 2}) {
            int fullRows = -1;
            std::string error;
            const cv::Mat image = ReadImageFileRows(path, cv::IMREAD_ANYDEPTH, rows, fullRows, &error);
            EXPECT_EQ(error, "") << rows;
            EXPECT_EQ(fullRows, kHeight) << rows;
            EXPECT_TRUE(Identical(image, pixels.rowRange(0, rows))) << rows;
        }
    }
    // Unchanged, packed anew, the file reads whole.
    const Bytes repacked = Repacked(good, size_t(kHeight) * kRowBytes, nullptr, nullptr);
    vantelis::test::WriteFileBytes(dir.file("good.png"), std::string(repacked.begin(), repacked.end()));
    EXPECT_TRUE(Identical(ReadImageFile(dir.file("good.png"), cv::IMREAD_ANYDEPTH), pixels));
}

} // namespace
