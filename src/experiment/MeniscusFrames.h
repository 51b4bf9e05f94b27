#pragma once
// The sample-flow measurements of one recorded experiment: the frame in which the lead meniscus is
// last seen and the frame in which the trail meniscus is first seen (by meniscus templates in the
// data folder), the row of the split line between the two sample streams (from the pump speeds)
// and the sample's displacement between two frames.
//
// Each step fills the record it is given; SampleFlow.h gathers them into the one value that an
// analysis measures once and hands to the montage, the video and the fractionation.
#include "experiment/ExperimentData.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

class SearchedFrames;

struct MeniscusSearch
{
    int32_t scale = 2;                   // frames and templates are shrunk by this before matching
    double distance_to_right_edge = 0.0; // trail: columns from the match's left edge to the right edge
    bool found = false;                  // trail: a template matched
    double frame_index = 0.0;            // index in the selected run of the matching frame
    double x = 0.0;                      // full-resolution column of the match's left edge
    std::string template_folder;
    double template_width = 0.0; // full-resolution width of the matching template (trail: / 1.5)
    int32_t frame_count = 0;     // frames examined
    std::vector<bool> matched;   // lead: one flag per examined frame
    // The templates the search matches with: the folder's PNG files less those it cannot use (larger
    // than a frame, or unable to tell a meniscus from noise as TemplateUsability.h judges them), which
    // templates_not_used names with the reason. Without any, the search measured nothing.
    std::vector<std::string> template_files;
    std::vector<std::string> templates_not_used;
};

// Why a search that had no template to match with measured nothing, in a user's words: the folder
// and each template it could not use.
std::string NoUsableTemplateText(const MeniscusSearch &search, const char *which);

struct FlowAnalysis
{
    double mean_total_speed = 0.0; // pump 1 + pump 2, microlitres per minute, whole
    double frame_interval_s = 0.0;
    double shift_mm_per_frame = 0.0;
    double run_volume_ul = 0.0;
    double volume_per_frame_ul = 0.0;
    double pump1_speed_mid = 0.0;
    double pump2_speed_mid = 0.0;
    double shift_px_per_frame = 0.0; // whole columns
    double mm_per_pixel = 0.0;
    double split_percent = 0.0; // split position relative to the channel middle
    double split_row = 0.0;     // in a frame cut to rows [m_crop_top, m_crop_bottom)
    double half_channel_height = 0.0;
    double total_time_ms = 0.0;
    double total_time_s = 0.0;
};

// Each step reads an experiment already read (capture log and settings) and fills its own part of
// the result; folder is the experiment folder. False with error set on failure. The meniscus
// searches start from the record they are given (a fresh one: `matched` is only appended to);
// the split line and the displacement set their members of flow and leave the others.
// With keep, the frames a search decodes are handed to it (SearchedFrames.h) for the montage; the
// trail search then needs the montage's shift and overlap to tell what of them it reads.
bool FindLeadMeniscusByTemplate(const std::string &folder, const ExperimentData &experiment,
                                MeniscusSearch &lead, std::string &error, SearchedFrames *keep = nullptr);
bool FindTrailMeniscusByTemplate(const std::string &folder, const ExperimentData &experiment,
                                 MeniscusSearch &trail, std::string &error, SearchedFrames *keep = nullptr,
                                 int shift = 0, int overlap = 0);
// The first frame of the run the trail meniscus search can find (it looks in the run's second
// half; without a match it takes the last frame).
int EarliestTrailMeniscusFrame(const ExperimentData &experiment);
bool ComputeSplitLine(const ExperimentData &experiment, FlowAnalysis &flow, std::string &error);
bool ComputeFrameDisplacement(const ExperimentData &experiment, FlowAnalysis &flow, std::string &error);

// The split position f in [0, 1) of the channel height for the two mid-run pump speeds, as the
// scan of 5000 steps finds it.
double SplitFraction(double pump1_speed, double pump2_speed);

// cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED), score for score, for the 8-bit
// grey frames and templates the searches match: the cross-correlation is the library's own, but the
// sums of the frame under each placing of the template come from running column sums instead of the
// library's two integral images of the whole frame, which cost a full-size table of doubles each
// (and their page faults) per template even where the template leaves room for a single row of
// placings. Other types and sizes go to the library function.
void MatchTemplateNormed(const cv::Mat &frame, const cv::Mat &templ, cv::Mat &scores);

// cv::resize(platform::HighBytes(deep), half, cv::INTER_LINEAR) for a 16-bit grey image of even
// width and height shrunk to half of each, pixel for pixel: the library shrinks by exactly two as the
// rounded mean of each two by two block, which is taken here from the samples' high bytes without the
// 8-bit image between. Any other image goes through those two calls.
cv::Mat HalveHighBytes(const cv::Mat &deep);
