#include "platform/ImageMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace platform {

namespace {

// A large page of the system (2 MiB on x86-64): large images start on one.
constexpr size_t kLargePage = size_t(2) << 20;

class LargeImageAllocator final : public cv::MatAllocator
{
  public:
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data0, size_t *step,
                           cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usage*/) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        uchar *data = static_cast<uchar *>(data0);
        if (!data)
            data = static_cast<uchar *>(total < kLargeImageBytes ? cv::fastMalloc(total) : LargeBlock(total));
        cv::UMatData *u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0)
            u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData *u, cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usage*/) const override
    {
        return u != nullptr;
    }

    void deallocate(cv::UMatData *u) const override
    {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0);
        CV_Assert(u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->size < kLargeImageBytes)
                cv::fastFree(u->origdata);
            else
                std::free(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }

  private:
    // A block of the C library's, on a large page; the pages not yet touched are asked for as large
    // pages (memory the library hands out again keeps what it has).
    static void *LargeBlock(size_t bytes)
    {
        void *p = nullptr;
        if (posix_memalign(&p, kLargePage, bytes) != 0 || !p)
            throw std::bad_alloc();
        madvise(p, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
        return p;
    }
};

LargeImageAllocator &Allocator()
{
    // Never destroyed: images may outlive every static object.
    static LargeImageAllocator *const allocator = new LargeImageAllocator;
    return *allocator;
}

} // namespace

cv::MatAllocator *ImageMemory()
{
    return &Allocator();
}

void UseImageMemory()
{
    static const bool used = [] {
        cv::Mat::setDefaultAllocator(&Allocator());
        return true;
    }();
    (void)used;
}

} // namespace platform
