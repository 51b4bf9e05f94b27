// The image document: opening files of any depth, refusing broken image files, reloading, saving
// without ever leaving a broken or empty file, and keeping regions inside the image.
#include "app/ImageDoc.h"

#include "support/FakeUi.h"
#include "support/TempDir.h"

#include "Ostravo/LogError.h"
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vantelis::test {
namespace {

// A 16-bit image whose every pixel differs from its neighbours and that uses the high byte.
cv::Mat Pattern16(int rows, int columns, int seed = 0)
{
    // Each pixel is (r * 977 + c * 131 + seed * 7919) masked to 16 bits, so neighbours never match
    // and values wrap past 65535. For example, row 67 alone gives 65459, which uses the high byte,
    // and changing the seed shifts every pixel, so two seeds give images that are told apart.
    cv::Mat image(rows, columns, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            image.at<uint16_t>(r, c) = static_cast<uint16_t>((r * 977 + c * 131 + seed * 7919) & 0xFFFF);
    return image;
}

// The extension alone picks the format cv::imencode writes. A failed encoding marks the test
// failed without stopping it, and the caller still gets whatever bytes were filled.
std::string Encode(const cv::Mat &image, const std::string &extension)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// Type and size are compared first, so cv::norm only sees matching images, which it requires. A
// NORM_INF of zero means the largest pixel difference is zero, so every pixel is equal.
bool IdenticalImage(const cv::Mat &a, const cv::Mat &b)
{
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

class ImageDocTest : public ::testing::Test
{
  protected:
    // Error logging is pointed into this test's own folder, and the LOG folder is made first, so
    // ErrorLogText can read the Err_*.log files written during the test.
    ImageDocTest()
    {
        std::filesystem::create_directories(m_dir.file("LOG"));
        SetLogDataDirectory(m_dir.str().c_str());
    }
    ~ImageDocTest() override
    {
        // Disarms any injected replace failure a test left unused, so it cannot reach a later
        // test.
        platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
        // Detaches logging from the folder before TempDir removes it.
        SetLogDataDirectory("");
    }

    std::string ErrorLogText() const
    {
        std::string text;
        // Concatenates every Err_*.log file, so a match can come from any of them.
        for (const platform::DirEntry &entry : platform::ListFolder(m_dir.file("LOG"), "Err_*.log"))
            text += ReadFileBytes(m_dir.file("LOG/" + entry.name));
        return text;
    }

    TempDir m_dir;
    // Collects the messages the document would show. Tests check it, and clear it when they need a
    // count for one step.
    ScopedFakeUi m_ui;
};

TEST_F(ImageDocTest, OpensImagesOfAnyDepthAsOneGreyChannel)
{
    // The 16-bit image checks exact pixels, and the colour one checks that three 8-bit channels
    // come back as one 8-bit grey channel.
    const cv::Mat sixteen = Pattern16(48, 64);
    cv::Mat colour(30, 40, CV_8UC3, cv::Scalar(10, 200, 60));
    struct Case
    {
        std::string name;
        std::string bytes;
        int type;
        cv::Size size;
        const cv::Mat *pixels; // exact pixels expected, or null
    };
    const Case cases[] = {
        {"sixteen.png", Encode(sixteen, ".png"), CV_16UC1, sixteen.size(), &sixteen},
        {"sixteen.tif", Encode(sixteen, ".tif"), CV_16UC1, sixteen.size(), &sixteen},
        {"colour.png", Encode(colour, ".png"), CV_8UC1, colour.size(), nullptr},
    };
    for (const Case &c : cases) {
        const std::string path = m_dir.file(c.name);
        WriteFileBytes(path, c.bytes);
        CImageDoc doc;
        // ASSERT stops the whole test at the first case that fails to open, since the checks after
        // it would dereference the image.
        ASSERT_TRUE(doc.OnOpenDocument(path.c_str())) << c.name;
        ASSERT_TRUE(doc.HasImage()) << c.name;
        EXPECT_EQ(doc.GetImage()->type(), c.type) << c.name;
        EXPECT_EQ(doc.GetImage()->size(), c.size) << c.name;
        if (c.pixels) {
            EXPECT_TRUE(IdenticalImage(*doc.GetImage(), *c.pixels)) << c.name;
        }
        EXPECT_EQ(doc.GetPathName(), path);
        EXPECT_EQ(doc.GetTitle(), c.name);
    }
    // None of the three cases may show a message.
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(ImageDocTest, AFileThatIsNoImageGivesAnEmptyImageWithoutAMessage)
{
    const std::string path = m_dir.file("notes.png");
    WriteFileBytes(path, "these are plain words, not pixels\r\n");
    CImageDoc doc;
    // A readable file that decodes to no image still counts as opened. The image is non-null but
    // empty, and HasImage reports false.
    ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));
    ASSERT_NE(doc.GetImage(), nullptr);
    EXPECT_TRUE(doc.GetImage()->empty());
    EXPECT_FALSE(doc.HasImage());
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(ImageDocTest, ATruncatedImageFileIsRefusedWithTheOpenMessageAndKeepsThePreviousImage)
{
    const cv::Mat good = Pattern16(40, 50, 1);
    const std::string goodPath = m_dir.file("good.png");
    WriteFileBytes(goodPath, Encode(good, ".png"));
    for (const char *extension : {".png", ".tif"}) {
        // Seed 2 differs from the good image's seed 1, so a kept image is told apart from the cut
        // one. Half the encoded bytes stays behind.
        const std::string full = Encode(Pattern16(40, 50, 2), extension);
        const std::string path = m_dir.file(std::string("cut") + extension);
        WriteFileBytes(path, full.substr(0, full.size() / 2));

        // Clearing the messages and using a fresh document each pass makes the count of one
        // message belong to this extension only.
        m_ui->Clear();
        CImageDoc doc;
        // The good image must be loaded first, so the failed open can be checked for leaving it,
        // and its path, in place.
        ASSERT_TRUE(doc.OnOpenDocument(goodPath.c_str()));
        EXPECT_FALSE(doc.OnOpenDocument(path.c_str())) << extension;
        const std::string expected = "Problem trying to open image: " + path;
        ASSERT_EQ(m_ui->Messages().size(), 1u) << extension;
        EXPECT_EQ(m_ui->Messages()[0].text, expected);
        // The refusal is both shown to the operator and written to the error log, with the same
        // text.
        EXPECT_NE(ErrorLogText().find(expected), std::string::npos) << extension;
        ASSERT_TRUE(doc.HasImage());
        EXPECT_TRUE(IdenticalImage(*doc.GetImage(), good)) << extension;
        EXPECT_EQ(doc.GetPathName(), goodPath);
    }
}

TEST_F(ImageDocTest, AFileThatCannotBeOpenedGivesNoDocument)
{
    CImageDoc doc;
    const std::string missing = m_dir.file("missing.png");
    EXPECT_FALSE(doc.OnOpenDocument(missing.c_str()));
    // A file that cannot be read gives a null image, unlike the empty image of a file that is no
    // image.
    EXPECT_EQ(doc.GetImage(), nullptr);
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_NE(m_ui->Messages()[0].text.find(missing), std::string::npos);
}

TEST_F(ImageDocTest, ANewDocumentHasNoImage)
{
    CImageDoc doc;
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetImage(), nullptr);
    EXPECT_TRUE(doc.GetPathName().empty());
    EXPECT_FALSE(doc.m_live_image);
}

TEST_F(ImageDocTest, ReloadReadsTheFileAsItIsNow)
{
    const std::string path = m_dir.file("frame.png");
    WriteFileBytes(path, Encode(Pattern16(20, 30, 1), ".png"));
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));

    const cv::Mat changed = Pattern16(20, 30, 5);
    WriteFileBytes(path, Encode(changed, ".png"));
    std::string error;
    // Reload reads the document's own path again, so the bytes written just above replace the
    // loaded pixels.
    ASSERT_TRUE(doc.ReloadImage(error));
    EXPECT_TRUE(IdenticalImage(*doc.GetImage(), changed));

    // A truncated file: no image at all, the reason for the caller, nothing shown.
    const std::string full = Encode(changed, ".png");
    // Dropping the last 40 bytes makes the decode fail. Reload then clears the image to null and
    // returns the reason in error instead of showing it.
    WriteFileBytes(path, full.substr(0, full.size() - 40));
    EXPECT_FALSE(doc.ReloadImage(error));
    EXPECT_EQ(error, "Problem trying to open image: " + path);
    EXPECT_EQ(doc.GetImage(), nullptr);

    // The file deleted: an empty image, and that is no failure.
    std::filesystem::remove(path);
    error.clear();
    // A missing file reloads as success with an empty image. The check of messages below covers
    // all three reloads, so none of them showed anything.
    EXPECT_TRUE(doc.ReloadImage(error));
    ASSERT_NE(doc.GetImage(), nullptr);
    EXPECT_TRUE(doc.GetImage()->empty());
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(ImageDocTest, SavedImagesReloadBitExactly)
{
    const cv::Mat image = Pattern16(33, 47, 3);
    const std::string source = m_dir.file("source.tif");
    WriteFileBytes(source, Encode(image, ".tif"));
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(source.c_str()));
    // Both .tif and .tiff are written, and each must decode back to the 16-bit source exactly.
    for (const char *name : {"copy.png", "copy.tif", "copy.tiff"}) {
        const std::string target = m_dir.file(name);
        std::string error;
        ASSERT_TRUE(doc.SaveImage(target, error)) << name << ": " << error;
        CImageDoc reloaded;
        ASSERT_TRUE(reloaded.OnOpenDocument(target.c_str()));
        EXPECT_TRUE(IdenticalImage(*reloaded.GetImage(), image)) << name;
    }
    EXPECT_EQ(doc.GetPathName(), source); // saving a copy does not move the document
}

TEST_F(ImageDocTest, AFailedSaveLeavesTheExistingFileAsItWas)
{
    const cv::Mat image = Pattern16(16, 16, 4);
    const std::string source = m_dir.file("source.png");
    WriteFileBytes(source, Encode(image, ".png"));
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(source.c_str()));

    const std::string target = m_dir.file("target.png");
    const std::string before = Encode(Pattern16(16, 16, 9), ".png");
    // Each step of the replace is failed in turn. The target is rewritten before each pass, so an
    // unchanged file proves the failed save left it as it was.
    const platform::ReplaceFailurePoint points[] = {
        platform::ReplaceFailurePoint::Create, platform::ReplaceFailurePoint::Write,
        platform::ReplaceFailurePoint::Flush, platform::ReplaceFailurePoint::Rename};
    for (platform::ReplaceFailurePoint point : points) {
        WriteFileBytes(target, before);
        platform::FailNextReplaceAt(point);
        std::string error;
        EXPECT_FALSE(doc.SaveImage(target, error)) << static_cast<int>(point);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadFileBytes(target), before) << static_cast<int>(point);
    }

    // Names that give no format, and a document without pixels, write nothing.
    struct Refusal
    {
        std::string path;
        bool withImage;
    };
    // "dotted.dir/plain" has a dot only in its folder name, so the format must come from the file
    // name itself. "empty.png" is saved from a document with no pixels.
    const Refusal refusals[] = {{m_dir.file("noextension"), true},
                                {m_dir.file("unknown.xyz"), true},
                                {m_dir.file("dotted.dir/plain"), true},
                                {m_dir.file("empty.png"), false}};
    for (const Refusal &r : refusals) {
        CImageDoc empty;
        // Refusals with an image use the loaded document, and the others use a fresh one that
        // never opened a file.
        CImageDoc &saver = r.withImage ? doc : empty;
        std::string error;
        EXPECT_FALSE(saver.SaveImage(r.path, error)) << r.path;
        EXPECT_FALSE(platform::FileExists(r.path)) << r.path;
    }
}

TEST_F(ImageDocTest, TheDocumentSaveNeverTouchesTheImageFile)
{
    const std::string path = m_dir.file("keep.png");
    const std::string bytes = Encode(Pattern16(12, 12, 2), ".png");
    WriteFileBytes(path, bytes);
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));
    std::string error;
    // Saving the document itself is refused with the path in the error, and the image file's bytes
    // stay as they were.
    EXPECT_FALSE(doc.OnSaveDocument(path.c_str(), error));
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(ClipRectToImage, KeepsOnlyThePartInsideAndRefusesEmptyResults)
{
    struct Case
    {
        ImageRect in;
        bool ok;
        ImageRect out;
    };
    // A 100 x 80 image: columns 0..99, rows 0..79.
    const Case cases[] = {
        {{10, 10, 50, 40}, true, {10, 10, 50, 40}},   // inside: unchanged
        {{-5, -7, 120, 90}, true, {0, 0, 99, 79}},    // around the image: the whole image
        {{1844, 500, 2444, 1400}, false, {}},         // the cartridge ROI beyond a small image
        {{1844, 100, 2444, -100}, false, {}},         // missing channel rows: inverted
        {{20, 30, 20, 60}, false, {}},                // no width (a click without a drag)
        {{20, 30, 40, 30}, false, {}},                // no height
        {{-50, 10, -1, 20}, false, {}},               // left of the image
        {{90, 70, 200, 200}, true, {90, 70, 99, 79}}, // over the bottom right corner
        {{99, 10, 150, 20}, false, {}},               // only the last column: no area left
    };
    // Coordinates are inclusive, so a 100 x 80 image clamps to 99 and 79. For example, {90, 70,
    // 200, 200} becomes {90, 70, 99, 79}, which is kept because 99 > 90 and 79 > 70. {99, 10, 150,
    // 20} clamps to a left equal to its right and is refused.
    for (const Case &c : cases) {
        ImageRect rect = c.in;
        EXPECT_EQ(ClipRectToImage(rect, 100, 80), c.ok)
            << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom;
        // On refusal the rectangle is left exactly as given.
        EXPECT_EQ(rect, c.ok ? c.out : c.in);
    }
    ImageRect any{0, 0, 10, 10};
    EXPECT_FALSE(ClipRectToImage(any, 0, 0)); // no image: nothing to clip to
}

TEST(SetActiveRoiClipped, AnEmptyResultLeavesTheActiveRoiAlone)
{
    const ImageRect before{5, 6, 30, 40};
    // _active_roi is shared global state, so the test sets a known value first.
    _active_roi.Set(before);
    EXPECT_FALSE(SetActiveRoiClipped(ImageRect{200, 10, 300, 20}, 100, 80));
    EXPECT_EQ(_active_roi.Get(), before);
    // {50, -10, 150, 20} clamps to {50, 0, 99, 20}, which has area, so it replaces the active ROI.
    EXPECT_TRUE(SetActiveRoiClipped(ImageRect{50, -10, 150, 20}, 100, 80));
    EXPECT_EQ(_active_roi.Get(), (ImageRect{50, 0, 99, 20}));
    // Resets the global, so later tests start from an empty ROI.
    _active_roi.Set(ImageRect{});
}

} // namespace
} // namespace vantelis::test
