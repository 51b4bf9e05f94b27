#include "platform/ImageFile.h"
#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

// A 16-bit frame with values over the whole range, so that a decoder that narrowed it would show.
cv::Mat Frame16()
{
    cv::Mat pixels(37, 53, CV_16UC1);
    cv::RNG rng(11);
    rng.fill(pixels, cv::RNG::UNIFORM, 0, 65536);
    pixels.at<uint16_t>(0, 0) = 0;
    pixels.at<uint16_t>(36, 52) = 65535;
    return pixels;
}

bool Identical(const cv::Mat &a, const cv::Mat &b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    return cv::countNonZero(difference.reshape(1)) == 0;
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
    for (const Case &c : cases) {
        const std::string path = dir.file(c.name);
        const uint64_t before = ImageDecodeCount();
        cv::Mat image(2, 2, CV_8UC1);
        std::string error;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { image = ReadImageFile(path, cv::IMREAD_ANYDEPTH, &error); },
                                           {dir.file("pipe.png")}))
            << c.name;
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
