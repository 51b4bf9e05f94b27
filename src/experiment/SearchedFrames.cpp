#include "experiment/SearchedFrames.h"

#include "experiment/ImageUtilities.h"

#include <algorithm>
#include <utility>

namespace {

// The parts kept together stay below this: runs whose searches examine many frames keep the first
// ones, and the montage decodes the others again.
constexpr size_t kMostBytes = size_t(160) << 20;

// The report's cut may place the channel from the position as the settings file holds it (whole
// numbers, a rotation written out), a little apart from the one measured: its part is widened.
constexpr int kReportMargin = 16;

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
    const cv::Mat pixels = image(where).clone();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && found->second.pixels.empty() && found->second.where == where)
        found->second.pixels = pixels;
}

void SearchedFrames::NarrowLocked(Part &part, int from)
{
    if (from <= part.where.x)
        return;
    const cv::Rect narrowed(from, part.where.y, part.where.x + part.where.width - from, part.where.height);
    // A copy that would free less than a quarter of the part costs more than it saves: the part
    // stays as it is (it still holds everything asked of it).
    if (narrowed.width <= 0 || narrowed.area() * size_t(4) > part.where.area() * size_t(3))
        return;
    part.pixels = part.pixels.colRange(from - part.where.x, part.where.width).clone();
    m_bytes -= static_cast<size_t>(part.where.area() - narrowed.area()) * 2;
    part.where = narrowed;
}

void SearchedFrames::Narrow(int run_index, int first_col)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && !found->second.pixels.empty())
        NarrowLocked(found->second, FirstKeptColumn(first_col));
}

void SearchedFrames::DropReportColumns(int run_index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && !found->second.pixels.empty())
        NarrowLocked(found->second, std::max(0, MontageSource(m_loopFirstCol).x));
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
    return Whole(part);
}

cv::Mat SearchedFrames::Whole(const Part &part) const
{
    // The heap's memory, cleared: fresh pages of the system for each frame (which read as 0 without
    // clearing) cost the process more in faults and unmapping, on every thread, than they saved.
    cv::Mat frame = cv::Mat::zeros(m_frame, CV_16UC1);
    part.pixels.copyTo(frame(part.where));
    return frame;
}

std::vector<int> SearchedFrames::Kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> kept;
    kept.reserve(m_parts.size());
    for (const auto &[index, part] : m_parts)
        if (!part.pixels.empty())
            kept.push_back(index);
    return kept;
}

cv::Mat SearchedFrames::Lend(int run_index) const
{
    Part part;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_parts.find(run_index);
        if (found == m_parts.end() || found->second.pixels.empty())
            return cv::Mat();
        part = found->second; // shares the pixels, which a narrowing replaces and never writes
    }
    return Whole(part);
}

cv::Mat SearchedFrames::LendPart(int run_index, cv::Point &origin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found == m_parts.end() || found->second.pixels.empty())
        return cv::Mat();
    origin = found->second.where.tl();
    return found->second.pixels; // a narrowing replaces the pixels and never writes them
}

size_t SearchedFrames::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parts.size();
}
