#include "platform/ImageMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

bool OnLargePage(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % (2 * kMiB) == 0;
}

// Whether the page at `p` still belongs to the process: mincore answers ENOMEM for memory that is
// not mapped, which a freed image's is once it has gone back to the system.
bool Mapped(const void *p)
{
    const uintptr_t page =
        reinterpret_cast<uintptr_t>(p) / uintptr_t(sysconf(_SC_PAGESIZE)) * uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void *>(page), 1, &resident) == 0)
        return true;
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

// An image of the allocator's of about `bytes` bytes (whole rows of 1 KiB), filled with `value`.
cv::Mat LargeImage(size_t bytes, uint8_t value)
{
    cv::Mat image;
    image.allocator = platform::ImageMemory();
    image.create(static_cast<int>(bytes / 1024), 1024, CV_8UC1);
    image.setTo(value);
    return image;
}

// Images of every size, views and copies of them, and images on memory of their caller's: each is
// made, used and freed through the allocator (AddressSanitizer sees any block freed by the wrong
// one), and the large ones start on a large page.
TEST(ImageMemory, LargeImagesStartOnALargePageAndEveryImageIsFreedAsItWasMade)
{
    cv::MatAllocator *const memory = platform::ImageMemory();
    struct Case
    {
        int rows, cols, type;
        bool large;
    } const cases[] = {
        {2048, 2448, CV_16UC1, true}, // a frame
        {1024, 1024, CV_8UC1, false}, // 1 MiB: below the bound
        {1024, 2048, CV_8UC1, true},  // exactly the bound
        {1301, 20000, CV_8UC3, true}, // a montage strip
        {7, 5, CV_32FC3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        cv::Mat image;
        image.allocator = memory;
        image.create(c.rows, c.cols, c.type);
        ASSERT_EQ(image.u->currAllocator, memory);
        EXPECT_EQ(OnLargePage(image.data), c.large);
        image.setTo(cv::Scalar::all(3));
        const cv::Mat view = image(cv::Rect(0, c.rows / 2, c.cols, c.rows - c.rows / 2));
        const cv::Mat copy = view.clone();
        image.release();
        EXPECT_EQ(cv::countNonZero(view.reshape(1) != 3), 0);
        EXPECT_EQ(cv::norm(copy, view, cv::NORM_INF), 0.0);
    }
    // Memory of the caller's is used as it is and never freed by the allocator.
    std::vector<uint16_t> own(size_t(2048) * 2448, 7);
    {
        cv::Mat wrapped(2048, 2448, CV_16UC1, own.data());
        cv::Mat deep;
        deep.allocator = memory;
        wrapped.copyTo(deep);
        EXPECT_TRUE(OnLargePage(deep.data));
        EXPECT_EQ(cv::norm(deep, wrapped, cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(own.back(), 7);
}

// Once it is the default, images made anywhere use it; those made before go back to their own.
TEST(ImageMemory, ImagesMadeBeforeAndAfterItBecomesTheDefaultAreFreedByTheirOwnAllocator)
{
    cv::Mat before(2048, 2448, CV_16UC1, cv::Scalar(1));
    platform::UseImageMemory();
    platform::UseImageMemory(); // a second call changes nothing
    EXPECT_EQ(cv::Mat::getDefaultAllocator(), platform::ImageMemory());
    cv::Mat after(2048, 2448, CV_16UC1, cv::Scalar(2));
    EXPECT_EQ(after.u->currAllocator, platform::ImageMemory());
    EXPECT_NE(before.u->currAllocator, platform::ImageMemory());
    EXPECT_TRUE(OnLargePage(after.data));
    cv::Mat sum = before + after;
    EXPECT_EQ(sum.at<uint16_t>(2047, 2447), 3);
}

// A freed large image's memory leaves the process, except for what is kept for the next image of its
// size, and that never exceeds its bound: freeing frames of many sizes holds at most the bound.
TEST(ImageMemory, FreedLargeImagesGiveTheirMemoryBackBeyondWhatIsKept)
{
    // Larger than all that may be kept: its pages are gone as soon as it is freed.
    cv::Mat huge = LargeImage(platform::kKeptImageBytesMax + 3 * kMiB, 1);
    const uchar *const hugeData = huge.data;
    ASSERT_TRUE(Mapped(hugeData));
    huge.release();
    EXPECT_FALSE(Mapped(hugeData));
    EXPECT_LE(platform::KeptImageMemory(), platform::kKeptImageBytesMax);

    // Images of twelve sizes, 2 to 24 MiB, all alive at once, then freed in turn: the first ones
    // freed go back to the system as the later ones fill what may be kept.
    std::vector<cv::Mat> images;
    std::vector<const uchar *> data;
    for (size_t k = 1; k <= 12; ++k) {
        images.push_back(LargeImage(k * 2 * kMiB, static_cast<uint8_t>(k)));
        data.push_back(images.back().data);
    }
    for (cv::Mat &image : images)
        image.release();
    std::vector<bool> mapped;
    for (const uchar *p : data)
        mapped.push_back(Mapped(p));
    EXPECT_LE(platform::KeptImageMemory(), platform::kKeptImageBytesMax);
    EXPECT_FALSE(mapped.front()) << "the first image freed is still mapped";
    size_t keptBytes = 0;
    for (size_t k = 1; k <= 12; ++k)
        keptBytes += mapped[k - 1] ? k * 2 * kMiB : 0;
    EXPECT_LE(keptBytes, platform::kKeptImageBytesMax);
}

// A step whose kept results grow, frame after frame, still reuses the memory of the frames it
// decodes in turn while it says so, though every result raises the most that live images have
// held; what is kept beyond that goes back to the system when it is done.
TEST(ImageMemory, FramesDecodedInTurnReuseTheirMemoryWhileKeptResultsGrow)
{
    std::vector<cv::Mat> results;
    const uchar *previous = nullptr;
    {
        const platform::ReuseFrameMemory reuse;
        for (int k = 0; k < 8; ++k) {
            cv::Mat frame = LargeImage(10 * kMiB, static_cast<uint8_t>(k + 1));
            if (previous != nullptr) {
                EXPECT_EQ(frame.data, previous) << "frame " << k << " took fresh memory";
            }
            previous = frame.data;
            frame.release();
            // A result of the frame's, kept: new memory, never written here (it costs no pages).
            cv::Mat result;
            result.allocator = platform::ImageMemory();
            result.create(24 * 1024, 1024, CV_8UC1);
            results.push_back(result);
            EXPECT_TRUE(Mapped(previous)) << "the frame freed before result " << k << " went back";
        }
    }
    // The results are the most live images have held: nothing more may be kept.
    EXPECT_EQ(platform::KeptImageMemory(), 0u);
    EXPECT_FALSE(Mapped(previous));
}

// The next image of a freed one's size takes its memory (of a frame's size, also with another row
// step); an image of another size does not; and reused memory holds the new image whole.
TEST(ImageMemory, AFreedImagesMemoryIsReusedByTheNextImageOfItsSize)
{
    cv::Mat frame = LargeImage(2448 * 2048 * 2, 5);
    const uchar *const first = frame.data;
    frame.release();
    ASSERT_TRUE(Mapped(first)) << "a frame's memory is kept for the next one";

    cv::Mat next;
    next.allocator = platform::ImageMemory();
    next.create(2048, 2449, CV_16UC1); // a few bytes more, the same large pages
    EXPECT_EQ(next.data, first);
    next.setTo(cv::Scalar(40000));
    EXPECT_EQ(cv::countNonZero(next != 40000), 0);

    cv::Mat other = LargeImage(3 * 2448 * 2048, 6);
    EXPECT_NE(other.data, first);
    EXPECT_TRUE(OnLargePage(other.data));
    EXPECT_EQ(cv::countNonZero(other != 6), 0);
}

// A large image the system cannot give fails as an allocation does (std::bad_alloc, which the
// analyses report as "out of memory"); what was kept is given back first, and the allocator goes on.
TEST(ImageMemory, AnImageTooLargeForTheSystemFailsAsAnAllocationAndLosesNothing)
{
    {
        cv::Mat kept = LargeImage(8 * kMiB, 1);
        kept.release();
    }
    // As in the program, the allocator is the default: the library tries its default allocator
    // again when an image's own one fails.
    platform::UseImageMemory();
    cv::Mat tooLarge;
    EXPECT_THROW(tooLarge.create(1 << 20, 1 << 20, CV_64FC4), std::bad_alloc); // 32 TiB
    EXPECT_TRUE(tooLarge.empty());
    EXPECT_EQ(platform::KeptImageMemory(), 0u);
    const cv::Mat after = LargeImage(8 * kMiB, 9);
    EXPECT_TRUE(OnLargePage(after.data));
    EXPECT_EQ(cv::countNonZero(after != 9), 0);
}

// Images made on one thread and freed on another, of several sizes, from several threads at once:
// each keeps its own contents, and what is kept stays within its bound.
TEST(ImageMemory, ThreadsMakeAndFreeImagesAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::mutex exchange;
    std::vector<cv::Mat> handedOver; // images made by one thread, checked and freed by another
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t bytes = (size_t(2) + size_t((t + r) % 7) * 3) * kMiB + size_t(r) * 1024;
                const uint8_t value = static_cast<uint8_t>(1 + (t * kRounds + r) % 250);
                cv::Mat mine = LargeImage(bytes, value);
                cv::Mat theirs;
                {
                    const std::lock_guard<std::mutex> lock(exchange);
                    if (!handedOver.empty()) {
                        theirs = handedOver.back();
                        handedOver.pop_back();
                    }
                    handedOver.push_back(mine.clone());
                }
                if (cv::countNonZero(mine != value) != 0)
                    faults[static_cast<size_t>(t)] +=
                        "own image changed in round " + std::to_string(r) + "; ";
                if (!theirs.empty() && cv::countNonZero(theirs != theirs.data[0]) != 0)
                    faults[static_cast<size_t>(t)] +=
                        "handed-over image changed in round " + std::to_string(r) + "; ";
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[static_cast<size_t>(t)], "") << "thread " << t;
    handedOver.clear();
    EXPECT_LE(platform::KeptImageMemory(), platform::kKeptImageBytesMax);
}

} // namespace
