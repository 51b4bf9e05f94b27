#include "platform/ImageFile.h"
#include "platform/PngDecode.h"
#include "platform/PngTestFiles.h"
#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using vantelis::test::ReturnsWithoutBlocking;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

using vantelis::test::pngfiles::Identical;

// A 16-bit frame of noise over the whole range: it does not compress, so its rows lie in many data
// chunks.
cv::Mat NoiseFrame16(int rows, int cols, int seed)
{
    cv::Mat pixels(rows, cols, CV_16UC1);
    cv::RNG rng(seed);
    rng.fill(pixels, cv::RNG::UNIFORM, 0, 65536);
    return pixels;
}

// A 16-bit frame with values over the whole range, so that a decoder that narrowed it would show.
cv::Mat Frame16()
{
    cv::Mat pixels = NoiseFrame16(37, 53, 11);
    pixels.at<uint16_t>(0, 0) = 0;
    pixels.at<uint16_t>(36, 52) = 65535;
    return pixels;
}

// The observer the tests install: every path it is given, with how often.
std::mutex g_seenMutex;
std::map<std::string, int> g_seen;
void Remember(const std::string &path)
{
    const std::lock_guard<std::mutex> lock(g_seenMutex);
    ++g_seen[path];
}

// Uninstalls the observer however the test ends.
struct ObserverGuard
{
    explicit ObserverGuard(ImageDecodeObserver observer)
    {
        g_seen.clear();
        SetImageDecodeObserver(observer);
    }
    ~ObserverGuard() { SetImageDecodeObserver(nullptr); }
};

} // namespace

TEST(ImageFile, DecodesSixteenBitPngAndTiffAsImreadDoes)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("frame.tif"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), cv::Mat(9, 7, CV_8UC3, cv::Scalar(10, 200, 30))));
    // A link to a regular file reads as the file.
    ASSERT_EQ(::symlink(dir.file("frame.tif").c_str(), dir.file("linked.tif").c_str()), 0);

    for (const char *name : {"frame.png", "frame.tif", "linked.tif", "colour.png"}) {
        for (const int flags :
             {cv::IMREAD_ANYDEPTH, cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR}) {
            std::string error;
            const cv::Mat image = ReadImageFile(dir.file(name), flags, &error);
            ASSERT_FALSE(image.empty()) << name << " " << flags << ": " << error;
            EXPECT_TRUE(Identical(image, cv::imread(dir.file(name), flags))) << name << " " << flags;
        }
    }
    EXPECT_TRUE(Identical(ReadImageFile(dir.file("frame.png"), cv::IMREAD_ANYDEPTH), pixels));
    EXPECT_TRUE(Identical(ReadImageFile(dir.file("linked.tif"), cv::IMREAD_UNCHANGED), pixels));
    // A Windows separator names the same file.
    EXPECT_TRUE(Identical(ReadImageFile(dir.str() + "\\frame.png", cv::IMREAD_ANYDEPTH), pixels));
}

TEST(ImageFile, RefusesWhatIsNotARegularFileAtOnceAndDecodesNothing)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.png").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.png").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.tif").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("pipe.png").c_str(), dir.file("to-pipe.png").c_str()), 0);
    WriteFileBytes(dir.file("empty.png"), "");
    WriteFileBytes(dir.file("text.png"), "not an image at all\n");

    struct Case
    {
        const char *name;
        const char *error; // what the error text says; null: no text, the decoder's own failure
        bool decoded;      // the file reached the decoder
    };
    const Case cases[] = {
        {"pipe.png", "is not a file", false},   {"to-pipe.png", "is not a file", false},
        {"folder.png", "is not a file", false}, {"zero.png", "is not a file", false},
        {"null.tif", "is not a file", false},   {"missing.png", "cannot open", false},
        {"empty.png", nullptr, false},          {"text.png", nullptr, true},
    };
    ObserverGuard guard(Remember);
    // Both readers: the whole image, and its first rows.
    for (const bool firstRows : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(firstRows ? "first rows" : "whole");
            g_seen.clear();
            const std::string path = dir.file(c.name);
            const uint64_t before = ImageDecodeCount();
            cv::Mat image(2, 2, CV_8UC1);
            std::string error;
            int rows = -1;
            EXPECT_TRUE(ReturnsWithoutBlocking(
                [&] {
                    image = firstRows ? ReadImageFileRows(path, cv::IMREAD_ANYDEPTH, 3, rows, &error)
                                      : ReadImageFile(path, cv::IMREAD_ANYDEPTH, &error);
                },
                {dir.file("pipe.png")}))
                << c.name;
            if (firstRows) {
                EXPECT_EQ(rows, 0) << c.name;
            }
            EXPECT_TRUE(image.empty()) << c.name;
            if (c.error != nullptr) {
                EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
                EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
            } else {
                EXPECT_EQ(error, "") << c.name;
            }
            EXPECT_EQ(ImageDecodeCount() - before, c.decoded ? 1u : 0u) << c.name;
            EXPECT_EQ(g_seen.count(path), c.decoded ? 1u : 0u) << c.name;
        }
    }
}

// Only the first rows of a grey PNG are decoded, each as the whole decode gives it; whatever
// cannot be read that way (another depth asked for, colour, TIFF, rows covering the image) is read
// whole, as ReadImageFile reads it.
TEST(ImageFile, ReadsTheFirstRowsOfAGreyPngAsTheWholeDecodeGivesThem)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    cv::Mat eight;
    pixels.convertTo(eight, CV_8U, 1.0 / 257.0);
    ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("eight.png"), eight));
    ASSERT_TRUE(cv::imwrite(dir.file("frame.tif"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), cv::Mat(37, 7, CV_8UC3, cv::Scalar(10, 200, 30))));
    const struct
    {
        const char *name;
        int flags, rows;
        int decoded_rows; // rows of the image returned
    } cases[] = {
        {"frame.png", cv::IMREAD_ANYDEPTH, 1, 1},    {"frame.png", cv::IMREAD_ANYDEPTH, 20, 20},
        {"frame.png", cv::IMREAD_ANYDEPTH, 36, 36},  {"frame.png", cv::IMREAD_ANYDEPTH, 37, 37},
        {"frame.png", cv::IMREAD_ANYDEPTH, 500, 37}, {"eight.png", cv::IMREAD_ANYDEPTH, 5, 5},
        {"frame.png", cv::IMREAD_GRAYSCALE, 5, 37},  {"frame.png", cv::IMREAD_UNCHANGED, 5, 37},
        {"frame.tif", cv::IMREAD_ANYDEPTH, 5, 37},   {"colour.png", cv::IMREAD_ANYDEPTH, 5, 37},
        {"frame.png", cv::IMREAD_ANYDEPTH, 0, 37},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags) + " rows " +
                     std::to_string(c.rows));
        const cv::Mat whole = cv::imread(dir.file(c.name), c.flags);
        ASSERT_FALSE(whole.empty());
        const uint64_t before = ImageDecodeCount();
        int fullRows = -1;
        std::string error;
        const cv::Mat image = ReadImageFileRows(dir.file(c.name), c.flags, c.rows, fullRows, &error);
        EXPECT_EQ(ImageDecodeCount() - before, 1u);
        EXPECT_EQ(error, "");
        EXPECT_EQ(fullRows, whole.rows);
        ASSERT_EQ(image.rows, c.decoded_rows);
        EXPECT_TRUE(Identical(image, whole.rowRange(0, c.decoded_rows)));
    }

    // Frames of one size read into one buffer: its memory serves each, and each is right.
    cv::Mat other = Frame16();
    other = 65535 - other;
    ASSERT_TRUE(cv::imwrite(dir.file("other.png"), other));
    cv::Mat buffer;
    int fullRows = 0;
    const cv::Mat first =
        ReadImageFileRows(dir.file("frame.png"), cv::IMREAD_ANYDEPTH, 10, fullRows, nullptr, &buffer);
    const cv::Mat firstCopy = first.clone();
    const uchar *memory = buffer.datastart;
    const cv::Mat second =
        ReadImageFileRows(dir.file("other.png"), cv::IMREAD_ANYDEPTH, 10, fullRows, nullptr, &buffer);
    EXPECT_EQ(buffer.datastart, memory);
    EXPECT_TRUE(Identical(firstCopy, pixels.rowRange(0, 10)));
    EXPECT_TRUE(Identical(second, other.rowRange(0, 10)));
}

// A 16-bit grey PNG file's first rows at their own depth, whose high bytes are the 8-bit grey read
// of the file; any other kind of file is left to the caller undecoded.
TEST(ImageFile, ReadsTheFirstRowsOfSixteenBitGreyPngOnlyAtTheirOwnDepth)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    cv::Mat eight;
    pixels.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::Mat colour16;
    cv::merge(std::vector<cv::Mat>{pixels, 65535 - pixels, pixels}, colour16);
    ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("eight.png"), eight));
    ASSERT_TRUE(cv::imwrite(dir.file("frame.tif"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("colour16.png"), colour16));
    const struct
    {
        const char *name;
        int rows;
        bool other_kind;
        int decoded_rows;
    } cases[] = {
        {"frame.png", 5, false, 5}, {"frame.png", 30, false, 30}, {"frame.png", 500, false, 37},
        {"eight.png", 5, true, 0},  {"frame.tif", 5, true, 0},    {"colour16.png", 5, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " rows " + std::to_string(c.rows));
        const uint64_t before = ImageDecodeCount();
        int fullRows = -1;
        bool otherKind = !c.other_kind;
        std::string error;
        const cv::Mat image = ReadGrey16Rows(dir.file(c.name), c.rows, fullRows, otherKind, &error);
        EXPECT_EQ(otherKind, c.other_kind);
        EXPECT_EQ(error, "");
        EXPECT_EQ(ImageDecodeCount() - before, c.other_kind ? 0u : 1u);
        ASSERT_EQ(image.rows, c.decoded_rows);
        if (c.other_kind)
            continue;
        EXPECT_EQ(fullRows, pixels.rows);
        EXPECT_TRUE(Identical(image, pixels.rowRange(0, c.decoded_rows)));
        cv::Mat high(image.size(), CV_8UC1);
        for (int r = 0; r < image.rows; ++r)
            for (int k = 0; k < image.cols; ++k)
                high.at<uint8_t>(r, k) = static_cast<uint8_t>(image.at<uint16_t>(r, k) >> 8);
        const cv::Mat grey = cv::imread(dir.file(c.name), cv::IMREAD_GRAYSCALE);
        EXPECT_TRUE(Identical(high, grey.rowRange(0, c.decoded_rows)));
    }
    // Kept images serve it, but it adds none of its own.
    {
        const KeptImages kept;
        int rows = 0;
        bool other = true;
        uint64_t before = ImageDecodeCount();
        EXPECT_FALSE(ReadGrey16Rows(dir.file("frame.png"), 500, rows, other).empty());
        EXPECT_FALSE(ReadImageFile(dir.file("frame.png"), cv::IMREAD_ANYDEPTH).empty());
        EXPECT_EQ(ImageDecodeCount() - before, 2u);
        before = ImageDecodeCount();
        EXPECT_TRUE(
            Identical(ReadGrey16Rows(dir.file("frame.png"), 30, rows, other), pixels.rowRange(0, 30)));
        EXPECT_EQ(ImageDecodeCount() - before, 0u);
    }
    // A file that cannot be opened is no other kind: its error is the reader's.
    int fullRows = -1;
    bool otherKind = true;
    std::string error;
    EXPECT_TRUE(ReadGrey16Rows(dir.file("missing.png"), 5, fullRows, otherKind, &error).empty());
    EXPECT_FALSE(otherKind);
    EXPECT_NE(error, "");
}

// A PNG file cut short or damaged gives no rows, however few are asked for, and is refused for the
// reason the whole decode gives: the file is walked whole and every chunk checked, also a data
// chunk past the rows asked for, whichever way those rows are decoded.
TEST(ImageFile, APngCutShortOrDamagedGivesNoRows)
{
    TempDir dir;
    const cv::Mat pixels = NoiseFrame16(400, 300, 3);
    ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), pixels));
    const std::string bytes = vantelis::test::ReadFileBytes(dir.file("frame.png"));
    WriteFileBytes(dir.file("cut.png"), bytes.substr(0, bytes.size() - 40));
    // A byte inside the first data chunk, and one inside the last, past every row but the last few.
    const size_t data = bytes.find("IDAT");
    const size_t last = bytes.rfind("IDAT");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(last, data) << "the image fits one data chunk";
    std::string damaged = bytes, damagedLate = bytes;
    damaged[data + 40] = static_cast<char>(damaged[data + 40] ^ 0x5A);
    damagedLate[last + 10] = static_cast<char>(damagedLate[last + 10] ^ 0x5A);
    WriteFileBytes(dir.file("damaged.png"), damaged);
    WriteFileBytes(dir.file("damaged-late.png"), damagedLate);
    for (const char *name : {"cut.png", "damaged.png", "damaged-late.png"}) {
        std::string wholeError;
        EXPECT_TRUE(ReadImageFile(dir.file(name), cv::IMREAD_ANYDEPTH, &wholeError).empty()) << name;
        EXPECT_NE(wholeError, "") << name;
        for (const int rows : {3, 300, 399}) {
            int fullRows = -1;
            std::string error;
            EXPECT_TRUE(
                ReadImageFileRows(dir.file(name), cv::IMREAD_ANYDEPTH, rows, fullRows, &error).empty())
                << name << " " << rows;
            EXPECT_EQ(fullRows, 0) << name;
            EXPECT_EQ(error, wholeError) << name << " " << rows;
        }
    }
    // Whole, its rows are read either way.
    for (const int rows : {3, 300, 399}) {
        int fullRows = -1;
        EXPECT_TRUE(Identical(ReadImageFileRows(dir.file("frame.png"), cv::IMREAD_ANYDEPTH, rows, fullRows),
                              pixels.rowRange(0, rows)));
        EXPECT_EQ(fullRows, 400);
    }
}

// While a KeptImages lives, a 16-bit grey PNG decoded whole is not decoded again for a read of the
// same file whole or as 8-bit grey; what the read gives is what decoding would give. A file that
// changed, another kind of file, and reads after the last KeptImages went are decoded.
TEST(ImageFile, KeptImagesServeAFileReadAgainAsTheDecoderWould)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), pixels));
    ASSERT_TRUE(cv::imwrite(dir.file("frame.tif"), pixels));
    const std::string png = dir.file("frame.png"), tif = dir.file("frame.tif");
    auto decodesOf = [](const std::function<void()> &read) {
        const uint64_t before = ImageDecodeCount();
        read();
        return ImageDecodeCount() - before;
    };
    {
        KeptImages kept;
        cv::Mat whole, again, grey, rows, tifGrey;
        int fullRows = 0;
        EXPECT_EQ(decodesOf([&] { whole = ReadImageFile(png, cv::IMREAD_ANYDEPTH); }), 1u);
        EXPECT_EQ(decodesOf([&] { again = ReadImageFile(png, cv::IMREAD_ANYDEPTH); }), 0u);
        EXPECT_EQ(decodesOf([&] { grey = ReadImageFile(png, cv::IMREAD_GRAYSCALE); }), 0u);
        EXPECT_EQ(decodesOf([&] { rows = ReadImageFileRows(png, cv::IMREAD_ANYDEPTH, 5, fullRows); }), 0u);
        EXPECT_TRUE(Identical(whole, pixels));
        EXPECT_TRUE(Identical(again, pixels));
        EXPECT_TRUE(Identical(grey, cv::imread(png, cv::IMREAD_GRAYSCALE)));
        EXPECT_TRUE(Identical(rows, pixels.rowRange(0, 5)));
        EXPECT_EQ(fullRows, pixels.rows);
        // What a caller does to its image stays out of the next read's.
        again.setTo(0);
        EXPECT_TRUE(Identical(ReadImageFile(png, cv::IMREAD_ANYDEPTH), pixels));
        // Another kind of file is decoded each time.
        EXPECT_EQ(decodesOf([&] { ReadImageFile(tif, cv::IMREAD_ANYDEPTH); }), 1u);
        EXPECT_EQ(decodesOf([&] { tifGrey = ReadImageFile(tif, cv::IMREAD_GRAYSCALE); }), 1u);
        EXPECT_TRUE(Identical(tifGrey, cv::imread(tif, cv::IMREAD_GRAYSCALE)));
        // A file written again is decoded again, and gives its new pixels.
        const cv::Mat changed = 65535 - pixels;
        ASSERT_TRUE(cv::imwrite(png, changed));
        cv::Mat fresh;
        EXPECT_EQ(decodesOf([&] { fresh = ReadImageFile(png, cv::IMREAD_ANYDEPTH); }), 1u);
        EXPECT_TRUE(Identical(fresh, changed));
    }
    EXPECT_EQ(decodesOf([&] { ReadImageFile(png, cv::IMREAD_ANYDEPTH); }), 1u);
}

// The name is checked once: what the decoder reads is the file opened then, even when the name
// holds a FIFO by the time the decoder starts.
std::string g_swapPath;
void SwapInFifo(const std::string &path)
{
    if (path != g_swapPath)
        return;
    ASSERT_EQ(std::rename(path.c_str(), (path + ".old").c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

TEST(ImageFile, DecodesTheFileItCheckedWhenTheNameChangesMeanwhile)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    g_swapPath = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(g_swapPath, pixels));
    ObserverGuard guard(SwapInFifo);
    cv::Mat image;
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { image = ReadImageFile(g_swapPath, cv::IMREAD_ANYDEPTH); },
                                       {g_swapPath}));
    struct stat info;
    ASSERT_EQ(::lstat(g_swapPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)); // the observer did swap the names
    EXPECT_TRUE(Identical(image, pixels));
}

TEST(ImageFile, CountsEveryDecodeAndTellsTheObserverFromEveryThread)
{
    TempDir dir;
    const cv::Mat pixels = Frame16();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir.file("frame" + std::to_string(i) + ".png"));
        ASSERT_TRUE(cv::imwrite(paths.back(), pixels));
    }
    constexpr int kThreads = 4, kRounds = 5;
    {
        ObserverGuard guard(Remember);
        const uint64_t before = ImageDecodeCount();
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int r = 0; r < kRounds; ++r)
                    for (const std::string &path : paths)
                        if (ReadImageFile(path, cv::IMREAD_ANYDEPTH).empty())
                            ++failed;
            });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(ImageDecodeCount() - before, uint64_t(kThreads * kRounds) * paths.size());
        ASSERT_EQ(g_seen.size(), paths.size());
        for (const std::string &path : paths)
            EXPECT_EQ(g_seen[path], kThreads * kRounds) << path;
    }
    // Without an observer the count still runs, and the old observer hears nothing.
    const uint64_t before = ImageDecodeCount();
    g_seen.clear();
    EXPECT_FALSE(ReadImageFile(paths[0], cv::IMREAD_ANYDEPTH).empty());
    EXPECT_EQ(ImageDecodeCount() - before, 1u);
    EXPECT_TRUE(g_seen.empty());
}

// A kept image is the file's only while the file is unchanged: a file written again in place with
// the same size and its modification time put back (as cp -p, rsync -t and touch -r do) is decoded
// again and gives its new pixels. The change time, which no one can set, tells it.
TEST(ImageFile, AKeptImageRewrittenWithItsTimePutBackIsDecodedAgain)
{
    TempDir dir;
    const std::string png = dir.file("frame.png");
    const cv::Mat pixels = Frame16();
    const cv::Mat changed = 65535 - pixels;
    // Stored without compression, both files have the same size.
    std::vector<uchar> before, after;
    ASSERT_TRUE(cv::imencode(".png", pixels, before, {cv::IMWRITE_PNG_COMPRESSION, 0}));
    ASSERT_TRUE(cv::imencode(".png", changed, after, {cv::IMWRITE_PNG_COMPRESSION, 0}));
    ASSERT_EQ(before.size(), after.size());
    WriteFileBytes(png, std::string(before.begin(), before.end()));

    KeptImages kept;
    EXPECT_TRUE(Identical(ReadImageFile(png, cv::IMREAD_ANYDEPTH), pixels));
    struct stat original;
    ASSERT_EQ(::stat(png.c_str(), &original), 0);
    // Written over in place, with the time put back, until the system's clock shows a change
    // (a file's times move in steps of the kernel's tick).
    struct stat now = original;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        FILE *file = std::fopen(png.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(after.data(), 1, after.size(), file), after.size());
        ASSERT_EQ(std::fclose(file), 0);
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, png.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(png.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != original.st_ctim.tv_sec || now.st_ctim.tv_nsec != original.st_ctim.tv_nsec)
            break;
        ::usleep(1000);
    }
    ASSERT_EQ(now.st_ino, original.st_ino);
    ASSERT_EQ(now.st_size, original.st_size);
    ASSERT_EQ(now.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    ASSERT_EQ(now.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_TRUE(Identical(ReadImageFile(png, cv::IMREAD_ANYDEPTH), changed));
    EXPECT_TRUE(Identical(ReadImageFile(png, cv::IMREAD_GRAYSCALE), cv::imread(png, cv::IMREAD_GRAYSCALE)));
    int fullRows = 0;
    EXPECT_TRUE(Identical(ReadImageFileRows(png, cv::IMREAD_ANYDEPTH, 5, fullRows), changed.rowRange(0, 5)));
}

namespace {

// What a call writes to standard error.
std::string StandardErrorOf(const std::function<void()> &call)
{
    TempDir dir;
    const std::string path = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || file < 0)
        return "cannot capture standard error";
    ::dup2(file, 2);
    ::close(file);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return vantelis::test::ReadFileBytes(path);
}

} // namespace

// A PNG file cut short or damaged is refused with the reason in the error text; the decoder's own
// lines ("libpng error: Read Error") never reach standard error.
TEST(ImageFile, ACutOrDamagedPngIsRefusedWithItsReasonAndNothingOnStandardError)
{
    TempDir dir;
    const cv::Mat pixels = NoiseFrame16(60, 50, 4);
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".png", pixels, encoded));
    const std::string bytes(encoded.begin(), encoded.end());
    WriteFileBytes(dir.file("cut.png"), bytes.substr(0, bytes.size() / 2));
    WriteFileBytes(dir.file("no-end.png"), bytes.substr(0, bytes.size() - 12));
    std::string damaged = bytes;
    const size_t data = damaged.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    damaged[data + 30] = static_cast<char>(damaged[data + 30] ^ 0x21);
    WriteFileBytes(dir.file("damaged.png"), damaged);
    cv::Mat colour(30, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(cv::imencode(".png", colour, encoded));
    WriteFileBytes(dir.file("colour-cut.png"), std::string(encoded.begin(), encoded.end() - 30));

    const struct
    {
        const char *name;
        int flags;
        const char *reason;
    } cases[] = {
        {"cut.png", cv::IMREAD_ANYDEPTH, "is cut short"},
        {"no-end.png", cv::IMREAD_GRAYSCALE, "is cut short"},
        {"damaged.png", cv::IMREAD_ANYDEPTH, "is damaged"},
        {"colour-cut.png", cv::IMREAD_COLOR, "is cut short"},
        {"cut.png", cv::IMREAD_UNCHANGED, "is cut short"},
    };
    for (const auto &c : cases) {
        for (const bool firstRows : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (firstRows ? " first rows" : " whole"));
            const std::string path = dir.file(c.name);
            std::string error;
            cv::Mat image(2, 2, CV_8UC1);
            int rows = -1;
            const std::string printed = StandardErrorOf([&] {
                image = firstRows ? ReadImageFileRows(path, c.flags, 10, rows, &error)
                                  : ReadImageFile(path, c.flags, &error);
            });
            EXPECT_TRUE(image.empty());
            EXPECT_EQ(printed, "");
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
}

namespace {

// What the pause writes over the file it is given, in place (the same file, cut to the new size
// when that is smaller), and how often it did. With again, it pauses the next read there as well,
// writing the other version each time.
struct WriteOverPlan
{
    std::string path;
    std::string versions[2];
    int written = 0;
    uint64_t pauseAt = 0;
    bool again = false;
} g_plan;

// Waits, at most two seconds, until the clock the system stamps files with has moved past the
// file's change time: a write from then on changes it. False when it did not.
bool ClockPastChangeOf(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    for (int waited = 0; waited < 4000; ++waited) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return true;
        ::usleep(500);
    }
    return false;
}

void WriteOver(const std::string &path)
{
    if (path != g_plan.path)
        return;
    const std::string &bytes = g_plan.versions[(g_plan.written + 1) % 2];
    ++g_plan.written;
    EXPECT_TRUE(ClockPastChangeOf(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ASSERT_EQ(::close(fd), 0);
    if (g_plan.again)
        PauseNextImageReadAt(g_plan.pauseAt, WriteOver);
}

// The byte each chunk of a PNG file starts at.
std::vector<size_t> ChunkStarts(const std::string &bytes)
{
    std::vector<size_t> starts;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        starts.push_back(at);
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        at += 12 + ((size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]));
    }
    return starts;
}

} // namespace

// A frame written over in place while it is read, at any byte of the read (between two chunks of
// its data too, where each chunk read passes its check sum): the read gives the rows of the old
// file or of the new one, whole, or refuses; never a mix of the two. Both ways of decoding the
// first rows, and the whole decode, with the new file of the same size and of another.
TEST(ImageFile, AFrameWrittenOverWhileItIsReadGivesOneVersionOrNone)
{
    TempDir dir;
    const cv::Mat before = NoiseFrame16(120, 200, 12);
    const cv::Mat after = 65535 - before;
    const auto encoded = [](const cv::Mat &image, int level) {
        std::vector<uchar> bytes;
        EXPECT_TRUE(cv::imencode(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, level}));
        return std::string(bytes.begin(), bytes.end());
    };
    cv::Mat smooth(before.size(), CV_16UC1);
    for (int r = 0; r < smooth.rows; ++r)
        for (int c = 0; c < smooth.cols; ++c)
            smooth.at<uint16_t>(r, c) = static_cast<uint16_t>(200 * r + 3 * c);
    const std::string old = encoded(before, 0);
    const struct
    {
        const char *label;
        cv::Mat pixels;
        std::string fresh;
    } versions[] = {{"the same size", after, encoded(after, 0)},
                    {"another size", smooth, encoded(smooth, 6)}};
    ASSERT_EQ(versions[0].fresh.size(), old.size());
    ASSERT_NE(versions[1].fresh.size(), old.size());
    std::vector<size_t> offsets = {20, old.size() / 2, old.size() - 12, old.size() - 3};
    const std::vector<size_t> starts = ChunkStarts(old);
    ASSERT_GE(starts.size(), 5u);
    for (const size_t start : starts)
        for (const size_t within : {size_t(0), size_t(4), size_t(8), size_t(1000)})
            if (start + within < old.size())
                offsets.push_back(start + within);
    const int height = before.rows;
    for (const bool compressed : {false, true}) {
        ASSERT_EQ(png::QuickerWayFor(1, height, 16, compressed), png::RowsWay::Streamed);
        ASSERT_EQ(png::QuickerWayFor(height - 1, height, 16, compressed), png::RowsWay::Inflated);
    }

    g_plan.path = dir.file("frame.png");
    int olds = 0, news = 0, refusals = 0;
    for (const auto &version : versions)
        for (const size_t offset : offsets)
            for (const int rows : {1, height - 1, 0}) {
                SCOPED_TRACE(std::string(version.label) + ", written over at byte " + std::to_string(offset) +
                             (rows ? ", " + std::to_string(rows) + " rows" : ", whole"));
                WriteFileBytes(g_plan.path, old);
                ASSERT_TRUE(ClockPastChangeOf(g_plan.path));
                g_plan.versions[0] = old;
                g_plan.versions[1] = version.fresh;
                g_plan.written = 0;
                g_plan.again = false;
                PauseNextImageReadAt(offset, WriteOver);
                std::string error;
                int fullRows = 0;
                const cv::Mat image =
                    rows ? ReadImageFileRows(g_plan.path, cv::IMREAD_ANYDEPTH, rows, fullRows, &error)
                         : ReadImageFile(g_plan.path, cv::IMREAD_ANYDEPTH, &error);
                PauseNextImageReadAt(0, nullptr);
                EXPECT_EQ(g_plan.written, 1);
                const int wanted = rows ? rows : height;
                if (image.empty()) {
                    ++refusals;
                    EXPECT_NE(error, "");
                } else if (Identical(image, before.rowRange(0, wanted))) {
                    ++olds;
                } else {
                    ++news;
                    EXPECT_TRUE(Identical(image, version.pixels.rowRange(0, wanted)))
                        << "a mix of the two files";
                }
            }
    std::printf("%d reads gave the old file, %d the new one, %d refused\n", olds, news, refusals);
    // The file's times tell the change: the new file is read again, whole.
    EXPECT_EQ(news, static_cast<int>(2 * offsets.size() * 3));

    // A file that is written over each time it is read is refused, with the reason.
    g_plan.versions[1] = versions[0].fresh;
    for (const int rows : {1, height - 1, 0}) {
        WriteFileBytes(g_plan.path, old);
        ASSERT_TRUE(ClockPastChangeOf(g_plan.path));
        g_plan.written = 0;
        g_plan.again = true;
        g_plan.pauseAt = starts[3];
        PauseNextImageReadAt(g_plan.pauseAt, WriteOver);
        std::string error;
        int fullRows = 0;
        const cv::Mat image =
            rows ? ReadImageFileRows(g_plan.path, cv::IMREAD_ANYDEPTH, rows, fullRows, &error)
                 : ReadImageFile(g_plan.path, cv::IMREAD_ANYDEPTH, &error);
        PauseNextImageReadAt(0, nullptr);
        EXPECT_TRUE(image.empty()) << rows;
        EXPECT_EQ(error, "ReadImageFile() : '" + g_plan.path + "' changed while it was read") << rows;
        EXPECT_GE(g_plan.written, 3) << rows;
    }
    g_plan.again = false;
}
