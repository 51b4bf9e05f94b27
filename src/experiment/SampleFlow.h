#pragma once
// The sample flow of a recorded experiment, measured once per analysis and handed on as one value:
// the contrast windows of its colour frames, the lead and trail menisci, the split line and the
// sample's displacement per frame. The montage, the video and the fractionation report each take
// it, with the experiment it was measured on, and keep nothing of it.
//
//     experiment folder --OpenExperimentForAnalysis--> ExperimentData (settings, capture log)
//                       --MeasureSampleFlow----------> SampleFlow
//                       --> ComposeMontage / WriteSampleFlowVideo / ComputeFractionation
#include "experiment/ColorFrameContrast.h"
#include "experiment/ExperimentData.h"
#include "experiment/MeniscusFrames.h"

#include <functional>
#include <memory>
#include <string>

class SearchedFrames;

struct SampleFlow
{
    ColorFrameContrast experiment_contrast; // with the fluorescence channels the run includes
    MeniscusSearch lead_meniscus;
    MeniscusSearch trail_meniscus;
    FlowAnalysis flow_analysis;
    // The frames the meniscus searches decoded, kept for the montage (SearchedFrames.h); none when
    // the measure was not asked for them. The montage takes them.
    std::shared_ptr<SearchedFrames> searched_frames;
};

// What an analysis needs of the measurement. The split line is always measured.
struct SampleFlowNeeds
{
    bool colour_frames = true; // the contrast windows and the fluorescence choices (montage, video)
    bool menisci = true;       // the lead and trail menisci and the displacement (montage, report)
    // With both above (the montage): the frames the meniscus searches decode are kept for it, with
    // the columns the fractionation report cuts from them when report_columns is set too.
    bool report_columns = true;
    // With the frames kept: told once the lead meniscus is found, before the trail meniscus is
    // searched for, with the sample's displacement in columns per frame (as flow_analysis will
    // hold it), so that the report can take what it needs of the frames kept so far.
    std::function<void(const SampleFlow &flow, int shift)> lead_found;
};

// Opens the experiment folder and reads its capture log. False with the reason, the same whatever
// analysis asks: ExperimentData::Open's message (no folder, no capture log, no settings file) or
// ReadCaptureLog's (unreadable or malformed log). Both are logged where they arise.
bool OpenExperimentForAnalysis(const std::string &folder, ExperimentData &experiment, std::string &error);

// Measures the sample flow of an experiment opened by OpenExperimentForAnalysis: the fluorescence
// channels asked for that every record has at its position and their contrast windows, then the
// settings file, the channel position (read, or detected on the reference image and stored), the
// menisci, the split line and the displacement, as needs asks. The experiment keeps the settings
// and the channel position read. Stops at the first step that fails, with its text in error. The
// displacement is measured from the run's capture times: one that lies before the one before it
// ends the measure at once, naming its row.
bool MeasureSampleFlow(ExperimentData &experiment, bool include_fluorescence1, bool include_fluorescence2,
                       const SampleFlowNeeds &needs, SampleFlow &flow, std::string &error);
