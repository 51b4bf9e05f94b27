#include "experiment/SearchedFrames.h"

#include "experiment/ImageUtilities.h"

#include <algorithm>
#include <sys/mman.h>
#include <utility>

namespace {

// The parts kept together stay below this: runs whose searches examine many frames keep the first
// ones, and the montage decodes the others again.
constexpr size_t kMostBytes = size_t(160) << 20;

// The report's cut may place the channel from the position as the settings file holds it (whole
// numbers, a rotation written out), a little apart from the one measured: its part is widened.
constexpr int kReportMargin = 16;

// Memory of the system's own for the parts kept and the frames handed over: it goes back to the
// system as soon as it is let go (not into the heap's pools, where parts of all sizes freed on
// many threads stayed), and a frame handed over reads as 0 and takes room only where written (the
// kept part's rows), instead of being cleared by hand.
class ZeroPagesAllocator : public cv::MatAllocator
{
  public:
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        void *memory = data;
        if (!memory) {
            memory = ::mmap(nullptr, std::max<size_t>(total, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
            if (memory == MAP_FAILED)
                return nullptr; // the library then allocates as it does by default
        }
        cv::UMatData *u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar *>(memory);
        u->size = total;
        if (data)
            u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }
    bool allocate(cv::UMatData *u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
    void deallocate(cv::UMatData *u) const override
    {
        if (!u)
            return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata)
            ::munmap(u->origdata, std::max<size_t>(u->size, 1));
        delete u;
    }
};

cv::MatAllocator *ZeroPages()
{
    static ZeroPagesAllocator *const allocator = new ZeroPagesAllocator; // outlives every frame, never freed
    return allocator;
}

} // namespace

SearchedFrames::SearchedFrames(const ExperimentData &experiment, int shift, int overlap, bool report_columns)
    : m_frame(experiment.FrameSize()), m_cropTop(experiment.m_crop_top), m_cropBottom(experiment.m_crop_bottom),
      m_channelTop(experiment.m_upper_channel), m_channelEnd(experiment.m_lower_channel_end),
      m_offset(experiment.m_channel_offset), m_x(static_cast<int>(experiment.m_rotation_center_x)),
      m_y(static_cast<int>(experiment.m_rotation_center_y)), m_rotation(experiment.m_rotation),
      m_loopFirstCol(experiment.m_image_width - shift - overlap), m_reportColumns(report_columns)
{
    const cv::Rect frame(cv::Point(0, 0), m_frame);
    cv::Rect rows = MontageSource(0);
    if (m_reportColumns) {
        cv::Rect report = CutSourceRect(m_frame, 0, m_frame.width, m_channelTop, m_channelEnd, m_offset,
                                        m_rotation, m_x, m_y);
        report.y -= kReportMargin;
        report.height += 2 * kReportMargin;
        rows |= report & frame;
    }
    m_rows = cv::Rect(0, rows.y, m_frame.width, rows.height) & frame;
}

cv::Rect SearchedFrames::MontageSource(int first_col) const
{
    return CutSourceRect(m_frame, first_col, m_frame.width, m_cropTop, m_cropBottom, m_offset, m_rotation, m_x,
                         m_y);
}

int SearchedFrames::FirstKeptColumn(int first_col) const
{
    int from = MontageSource(std::clamp(first_col, 0, std::max(0, m_frame.width - 1))).x;
    if (m_reportColumns) {
        const int leadX = m_leadX < 0.0 ? 0 : static_cast<int>(m_leadX);
        const int reportFrom = std::clamp(leadX, 0, std::max(0, m_frame.width - 1));
        from = std::min(from, CutSourceRect(m_frame, reportFrom, m_frame.width, m_channelTop, m_channelEnd,
                                            m_offset, m_rotation, m_x, m_y)
                                      .x -
                                  kReportMargin);
    }
    return std::max(0, from);
}

void SearchedFrames::Keep(int run_index, const cv::Mat &image, int first_col)
{
    if (image.type() != CV_16UC1 || image.cols != m_frame.width || image.rows < RowsNeeded() || m_rows.empty())
        return;
    cv::Rect where;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int from = FirstKeptColumn(first_col);
        where = cv::Rect(from, m_rows.y, m_frame.width - from, m_rows.height);
        const size_t bytes = static_cast<size_t>(where.area()) * 2;
        if (where.empty() || m_bytes + bytes > kMostBytes || m_parts.count(run_index) != 0)
            return;
        m_bytes += bytes;
        m_parts[run_index].where = where;
    }
    cv::Mat pixels;
    pixels.allocator = ZeroPages();
    image(where).copyTo(pixels);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && found->second.pixels.empty() && found->second.where == where)
        found->second.pixels = pixels;
}

void SearchedFrames::Narrow(int run_index, int first_col)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found == m_parts.end() || found->second.pixels.empty())
        return;
    Part &part = found->second;
    const int from = FirstKeptColumn(first_col);
    if (from <= part.where.x)
        return;
    const cv::Rect narrowed(from, part.where.y, part.where.x + part.where.width - from, part.where.height);
    if (narrowed.width <= 0)
        return;
    cv::Mat narrowedPixels;
    narrowedPixels.allocator = ZeroPages();
    part.pixels.colRange(from - part.where.x, part.where.width).copyTo(narrowedPixels);
    part.pixels = narrowedPixels;
    m_bytes -= static_cast<size_t>(part.where.area() - narrowed.area()) * 2;
    part.where = narrowed;
}

void SearchedFrames::LeadFound(int lead, double lead_x)
{
    std::vector<int> others;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leadX = lead_x;
        for (auto it = m_parts.begin(); it != m_parts.end();) {
            if (it->first < lead) {
                m_bytes -= static_cast<size_t>(it->second.where.area()) * 2;
                it = m_parts.erase(it);
                continue;
            }
            if (it->first != lead)
                others.push_back(it->first);
            ++it;
        }
    }
    for (const int i : others)
        Narrow(i, m_loopFirstCol);
}

void SearchedFrames::Drop(int run_index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found == m_parts.end())
        return;
    m_bytes -= static_cast<size_t>(found->second.where.area()) * 2;
    m_parts.erase(found);
}

void SearchedFrames::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_parts.clear();
    m_bytes = 0;
}

cv::Mat SearchedFrames::Take(int run_index, int first_col)
{
    Part part;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_parts.find(run_index);
        if (found == m_parts.end())
            return cv::Mat();
        part = std::move(found->second);
        m_bytes -= static_cast<size_t>(part.where.area()) * 2;
        m_parts.erase(found);
    }
    if (part.pixels.empty() || first_col >= m_frame.width)
        return cv::Mat();
    // A cut from a column before the first takes the frame's whole width.
    const cv::Rect needed = MontageSource(std::max(first_col, 0));
    if ((needed & part.where) != needed)
        return cv::Mat();
    cv::Mat frame;
    frame.allocator = ZeroPages();
    frame.create(m_frame, CV_16UC1);
    if (frame.u && frame.u->currAllocator != ZeroPages())
        frame.setTo(0);
    part.pixels.copyTo(frame(part.where));
    return frame;
}

size_t SearchedFrames::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parts.size();
}
