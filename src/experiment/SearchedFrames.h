#pragma once
// Brightfield frames of a run that the meniscus searches decoded, kept for the montage that reads
// them next, so that no frame is decoded twice. Only the part of each frame that the montage (and,
// when asked, the fractionation report through the montage's frame observer) cuts from it is kept:
// the rows around the channel, and the columns of the frame's part in the montage; a frame is
// handed over once and then dropped.
//
// The searches keep each frame they decode with its part in the montage as its own match tells,
// then narrow it (LeadFound: the report's columns start at the lead meniscus) or drop it once the
// search's answer tells. Until then the report's rows keep every column the report may cut, and
// the montage's other rows only the montage's columns. Every call may come from any thread.
#include "experiment/ExperimentData.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

class SearchedFrames
{
  public:
    // For the experiment's frames as its channel position places them; shift is the sample's
    // displacement in columns per frame, overlap the columns the montage cross-fades. With
    // report_columns, the columns the report cuts from the lead meniscus on are kept too.
    SearchedFrames(const ExperimentData &experiment, int shift, int overlap, bool report_columns);

    // How many of a frame's first rows the kept part lies in.
    int RowsNeeded() const { return m_rows.y + m_rows.height; }

    // Keeps the part of frame run_index (of the run) that image, the frame's first rows or more,
    // 16-bit, holds: the columns from first_col on (and those of the report). Nothing is kept past
    // the memory bound, or from an image of other columns, type or too few rows.
    void Keep(int run_index, const cv::Mat &image, int first_col = 0);
    // The lead meniscus search ended: frames before lead are dropped, the lead frame stays whole in
    // width, the others keep the columns from the montage's columns of a frame between the menisci
    // on (and from lead_x on, for the report).
    void LeadFound(int lead, double lead_x);
    // The montage's first column of a frame between the menisci.
    int LoopFirstColumn() const { return m_loopFirstCol; }
    // Frame run_index keeps the columns from first_col on (and those of the report, which are all
    // until the lead meniscus is found).
    void Narrow(int run_index, int first_col);
    void Drop(int run_index);
    void Clear();

    // Frame run_index as read (16-bit, the experiment's size) when it is kept and its part holds
    // every pixel that cutting columns [first_col, end) of the cropped rows takes (all of them for
    // a first_col before the first, as the cut takes it); its pixels elsewhere are 0. Empty
    // otherwise. Handed over once: the kept part is dropped either way.
    cv::Mat Take(int run_index, int first_col);

    // The run indices of the frames kept now, in order.
    std::vector<int> Kept() const;
    // Frame run_index as Take gives it for a cut of the whole width, left kept as it is: for the
    // report, which may cut its own columns from it before the montage takes it. Empty when it is
    // not kept.
    cv::Mat Lend(int run_index) const;
    // The part of frame run_index kept (shared, never written), with where it lies in the frame
    // in origin; empty when the frame is not kept.
    cv::Mat LendPart(int run_index, cv::Point &origin) const;
    // Frame run_index keeps only the montage's columns of a frame between the menisci: the report
    // has taken what it needs of it.
    void DropReportColumns(int run_index);

    // Measuring and tests: the frames kept now, and their bytes.
    size_t Count() const;
    size_t Bytes() const;

  private:
    struct Band
    {
        cv::Rect where; // in the frame
        cv::Mat pixels;
    };
    // What is kept of a frame: bands of rows one below the other, each from its own column on.
    struct Part
    {
        std::vector<Band> bands;
        size_t Bytes() const;
        // Whether the pixels are in (they are copied after the part is made).
        bool Held() const;
        // Whether the bands hold every pixel of needed, which lies in the kept rows.
        bool Holds(const cv::Rect &needed) const;
    };
    // The columns of the frame kept for a frame whose montage columns start at first_col: in the
    // montage's rows, and in the report's (which may start further left).
    int MontageFirstColumn(int first_col) const;
    int FirstKeptColumn(int first_col) const;
    // The bands kept of a frame whose montage columns start at first_col.
    std::vector<cv::Rect> Bands(int first_col) const;
    cv::Rect MontageSource(int first_col) const;
    // The part in a frame of the experiment's size, 0 elsewhere.
    cv::Mat Whole(const Part &part) const;
    // Part of frame run_index keeps the columns from `from` on; the caller holds m_mutex.
    void NarrowLocked(Part &part, int from);

    cv::Size m_frame;
    int m_cropTop, m_cropBottom, m_channelTop, m_channelEnd, m_offset, m_x, m_y;
    double m_rotation;
    int m_loopFirstCol;
    bool m_reportColumns;
    cv::Rect m_rows; // the rows kept (x and width: the whole frame)
    cv::Rect m_reportRows; // those of them the report cuts from; empty without the report's columns
    mutable std::mutex m_mutex;
    double m_leadX = -1.0; // unknown until LeadFound
    std::map<int, Part> m_parts;
    size_t m_bytes = 0;
};
