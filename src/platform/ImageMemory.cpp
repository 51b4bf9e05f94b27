#include "platform/ImageMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

// A large page of the system (2 MiB on x86-64): large images start on one.
constexpr size_t kLargePage = size_t(2) << 20;

// A large image's mapping spans whole large pages, so that images of nearly the same size (a frame,
// one a few columns wider) take each other's freed mapping.
size_t MappedLength(size_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

// Each large image has a mapping of its own, given back to the system when it is freed: the C
// library keeps freed blocks in the arena of the thread that made them, for that arena's threads
// alone, and an analysis that makes and frees frames on many threads holds far more than it uses.
// A fresh mapping costs its faults, so a few freed mappings are kept for the next image of their
// length; they never make the memory held exceed the most that live images ever held (by more than
// kKeptImageSlackBytes while a ReuseFrameMemory lives), and never exceed kKeptImageBytesMax.
class LargeBlocks
{
  public:
    void *Take(size_t bytes)
    {
        const size_t length = MappedLength(bytes);
        std::vector<Block> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = m_kept.size(); i-- > 0;) {
                if (m_kept[i].length == length) {
                    void *const reused = m_kept[i].address;
                    m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
                    m_keptBytes -= length;
                    m_live += length;
                    return reused;
                }
            }
            // A new mapping: memory kept beyond the live images' high-water mark and the slack goes
            // back first.
            m_live += length;
            DropOldest(Bound(), dropped);
        }
        Unmap(dropped);
        void *block = Map(length, bytes);
        if (!block) {
            // Out of address space or memory: what is kept goes back, then once more.
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                DropOldest(0, dropped);
            }
            Unmap(dropped);
            block = Map(length, bytes);
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!block) {
            m_live -= length;
            throw std::bad_alloc();
        }
        // Only a mapping made raises the mark (a failed one of any size would leave it past reach).
        if (m_live > m_liveHigh)
            m_liveHigh = m_live;
        return block;
    }

    void Give(void *block, size_t bytes)
    {
        const size_t length = MappedLength(bytes);
        std::vector<Block> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_live -= length;
            if (length > kKeptImageBytesMax) {
                dropped.push_back({block, length});
            } else {
                m_kept.push_back({block, length});
                m_keptBytes += length;
                DropOldest(kKeptImageBytesMax, dropped);
            }
        }
        Unmap(dropped);
    }

    void StartSlack()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_slackUsers;
    }

    // The last user of the slack gives back what is kept beyond the usual bound.
    void EndSlack()
    {
        std::vector<Block> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_slackUsers == 0)
                DropOldest(Bound(), dropped);
        }
        Unmap(dropped);
    }

    size_t KeptBytes() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_keptBytes;
    }

  private:
    struct Block
    {
        void *address;
        size_t length;
    };

    // The most that may be kept beside the live images; the caller holds m_mutex.
    size_t Bound() const
    {
        return (m_live < m_liveHigh ? m_liveHigh - m_live : 0) + (m_slackUsers > 0 ? kKeptImageSlackBytes : 0);
    }

    // Moves the oldest kept mappings to `dropped` until at most `bound` bytes are kept.
    void DropOldest(size_t bound, std::vector<Block> &dropped)
    {
        size_t n = 0;
        while (m_keptBytes > bound) {
            m_keptBytes -= m_kept[n].length;
            ++n;
        }
        if (n == 0)
            return;
        dropped.insert(dropped.end(), m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(n));
        m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(n));
    }

    static void Unmap(std::vector<Block> &blocks)
    {
        for (const Block &b : blocks)
            munmap(b.address, b.length);
        blocks.clear();
    }

    // A mapping of `length` bytes starting on a large page, or null. The whole large pages the
    // image fills ask for large pages; its last part keeps small ones, so the rest of that page
    // costs no memory until a larger image reuses the mapping.
    static void *Map(size_t length, size_t bytes)
    {
        void *const mapped =
            mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
        if (aligned > start)
            munmap(mapped, aligned - start);
        // The large page mapped beyond what alignment took at the start.
        munmap(reinterpret_cast<void *>(aligned + length), kLargePage - (aligned - start));
        void *const block = reinterpret_cast<void *>(aligned);
        // Without large pages (switched off, or not on this system) the advice fails and the image
        // takes small pages.
        madvise(block, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
        return block;
    }

    mutable std::mutex m_mutex;
    std::vector<Block> m_kept; // oldest first
    size_t m_keptBytes = 0;
    size_t m_live = 0;     // bytes of the mappings of live images
    size_t m_liveHigh = 0; // the most m_live has been
    int m_slackUsers = 0;  // ReuseFrameMemory objects alive
};

LargeBlocks &Blocks()
{
    // Never destroyed: images may outlive every static object.
    static LargeBlocks *const blocks = new LargeBlocks;
    return *blocks;
}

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
            data =
                static_cast<uchar *>(total < kLargeImageBytes ? cv::fastMalloc(total) : Blocks().Take(total));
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
                Blocks().Give(u->origdata, u->size);
            u->origdata = nullptr;
        }
        delete u;
    }
};

LargeImageAllocator &Allocator()
{
    // Never destroyed, as the blocks are.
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

size_t KeptImageMemory()
{
    return Blocks().KeptBytes();
}

ReuseFrameMemory::ReuseFrameMemory()
{
    Blocks().StartSlack();
}

ReuseFrameMemory::~ReuseFrameMemory()
{
    Blocks().EndSlack();
}

} // namespace platform
