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
        report &= frame;
        rows |= report;
        m_reportRows = cv::Rect(0, report.y, m_frame.width, report.height);
    }
    m_rows = cv::Rect(0, rows.y, m_frame.width, rows.height) & frame;
    m_reportRows &= m_rows;
}

cv::Rect SearchedFrames::MontageSource(int first_col) const
{
    return CutSourceRect(m_frame, first_col, m_frame.width, m_cropTop, m_cropBottom, m_offset, m_rotation, m_x,
                         m_y);
}

int SearchedFrames::MontageFirstColumn(int first_col) const
{
    return std::max(0, MontageSource(std::clamp(first_col, 0, std::max(0, m_frame.width - 1))).x);
}

int SearchedFrames::FirstKeptColumn(int first_col) const
{
    int from = MontageFirstColumn(first_col);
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

std::vector<cv::Rect> SearchedFrames::Bands(int first_col) const
{
    const int from = FirstKeptColumn(first_col), montageFrom = MontageFirstColumn(first_col);
    const auto band = [&](int top, int bottom, int left) {
        return cv::Rect(left, top, m_frame.width - left, bottom - top);
    };
    // The report's rows keep its columns too; the montage's other rows only the montage's.
    if (m_reportRows.empty() || montageFrom <= from)
        return {band(m_rows.y, m_rows.br().y, from)};
    std::vector<cv::Rect> bands;
    if (m_reportRows.y > m_rows.y)
        bands.push_back(band(m_rows.y, m_reportRows.y, montageFrom));
    bands.push_back(band(m_reportRows.y, m_reportRows.br().y, from));
    if (m_reportRows.br().y < m_rows.br().y)
        bands.push_back(band(m_reportRows.br().y, m_rows.br().y, montageFrom));
    return bands;
}

size_t SearchedFrames::Part::Bytes() const
{
    size_t bytes = 0;
    for (const Band &b : bands)
        bytes += static_cast<size_t>(b.where.area()) * 2;
    return bytes;
}

bool SearchedFrames::Part::Held() const
{
    return !bands.empty() && !bands.front().pixels.empty();
}

bool SearchedFrames::Part::Holds(const cv::Rect &needed) const
{
    // The bands lie one below the other over the kept rows.
    int covered = 0;
    for (const Band &b : bands) {
        const int top = std::max(needed.y, b.where.y), bottom = std::min(needed.br().y, b.where.br().y);
        if (top >= bottom)
            continue;
        const cv::Rect rows(needed.x, top, needed.width, bottom - top);
        if ((rows & b.where) != rows)
            return false;
        covered += bottom - top;
    }
    return covered == needed.height;
}

void SearchedFrames::Keep(int run_index, const cv::Mat &image, int first_col)
{
    if (image.type() != CV_16UC1 || image.cols != m_frame.width || image.rows < RowsNeeded() || m_rows.empty())
        return;
    std::vector<cv::Rect> where;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        where = Bands(first_col);
        Part part;
        for (const cv::Rect &r : where)
            part.bands.push_back({r, cv::Mat()});
        const size_t bytes = part.Bytes();
        if (bytes == 0 || m_bytes + bytes > kMostBytes || m_parts.count(run_index) != 0)
            return;
        m_bytes += bytes;
        m_parts[run_index] = std::move(part);
    }
    std::vector<cv::Mat> pixels;
    for (const cv::Rect &r : where)
        pixels.push_back(image(r).clone());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    // Kept as reserved, unless the frame was dropped or kept again meanwhile.
    const auto sameBand = [](const Band &band, const cv::Rect &r) { return band.where == r; };
    if (found == m_parts.end() || found->second.Held() ||
        !std::equal(found->second.bands.begin(), found->second.bands.end(), where.begin(), where.end(), sameBand))
        return;
    for (size_t k = 0; k < where.size(); ++k)
        found->second.bands[k].pixels = std::move(pixels[k]);
}

void SearchedFrames::NarrowLocked(Part &part, int from)
{
    for (Band &band : part.bands) {
        if (from <= band.where.x)
            continue;
        const cv::Rect narrowed(from, band.where.y, band.where.x + band.where.width - from, band.where.height);
        // A copy that would free less than a quarter of the band costs more than it saves: the band
        // stays as it is (it still holds everything asked of it).
        if (narrowed.width <= 0 || narrowed.area() * size_t(4) > band.where.area() * size_t(3))
            continue;
        band.pixels = band.pixels.colRange(from - band.where.x, band.where.width).clone();
        m_bytes -= static_cast<size_t>(band.where.area() - narrowed.area()) * 2;
        band.where = narrowed;
    }
}

void SearchedFrames::Narrow(int run_index, int first_col)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && found->second.Held())
        NarrowLocked(found->second, FirstKeptColumn(first_col));
}

void SearchedFrames::DropReportColumns(int run_index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found != m_parts.end() && found->second.Held())
        NarrowLocked(found->second, MontageFirstColumn(m_loopFirstCol));
}

void SearchedFrames::LeadFound(int lead, double lead_x)
{
    std::vector<int> others;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leadX = lead_x;
        for (auto it = m_parts.begin(); it != m_parts.end();) {
            if (it->first < lead) {
                m_bytes -= it->second.Bytes();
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
    m_bytes -= found->second.Bytes();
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
        m_bytes -= part.Bytes();
        m_parts.erase(found);
    }
    if (!part.Held() || first_col >= m_frame.width)
        return cv::Mat();
    // A cut from a column before the first takes the frame's whole width.
    if (!part.Holds(MontageSource(std::max(first_col, 0))))
        return cv::Mat();
    return Whole(part);
}

cv::Mat SearchedFrames::Whole(const Part &part) const
{
    // The heap's memory, cleared: fresh pages of the system for each frame (which read as 0 without
    // clearing) cost the process more in faults and unmapping, on every thread, than they saved.
    cv::Mat frame = cv::Mat::zeros(m_frame, CV_16UC1);
    for (const Band &band : part.bands)
        band.pixels.copyTo(frame(band.where));
    return frame;
}

std::vector<int> SearchedFrames::Kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> kept;
    kept.reserve(m_parts.size());
    for (const auto &[index, part] : m_parts)
        if (part.Held())
            kept.push_back(index);
    return kept;
}

cv::Mat SearchedFrames::Lend(int run_index) const
{
    Part part;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_parts.find(run_index);
        if (found == m_parts.end() || !found->second.Held())
            return cv::Mat();
        part = found->second; // shares the pixels, which a narrowing replaces and never writes
    }
    return Whole(part);
}

cv::Mat SearchedFrames::LendPart(int run_index, cv::Point &origin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parts.find(run_index);
    if (found == m_parts.end() || !found->second.Held())
        return cv::Mat();
    // The band of the most rows: the report's, whose columns are the widest kept.
    const Band *widest = &found->second.bands.front();
    for (const Band &band : found->second.bands)
        if (band.where.height > widest->where.height)
            widest = &band;
    origin = widest->where.tl();
    return widest->pixels; // a narrowing replaces the pixels and never writes them
}

size_t SearchedFrames::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parts.size();
}

size_t SearchedFrames::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}
