#include "platform/ImageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

bool OnLargePage(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % (size_t(2) << 20) == 0;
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

} // namespace
