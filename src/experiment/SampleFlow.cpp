#include "experiment/SampleFlow.h"

#include "Ostravo/LogError.h"
#include "experiment/Montage.h"
#include "experiment/SearchedFrames.h"
#include "platform/ImageFile.h"
#include "platform/ImageMemory.h"
#include "platform/WorkerThreads.h"

#include <exception>
#include <optional>
#include <utility>

bool OpenExperimentForAnalysis(const std::string &folder, ExperimentData &experiment, std::string &error)
{
    std::string reason;
    if (!experiment.Open(folder, &reason) || !experiment.ReadCaptureLog(experiment.m_log_path, &reason)) {
        error = reason;
        return false;
    }
    return true;
}

namespace {

// The contrast windows of an experiment, computed on a thread of their own from a copy of the
// experiment as it stands (before its settings are read, as they always were), beside the steps
// that follow them (or at once, when no thread can be started). Done() waits for them and says
// whether they were found; what computing them threw is thrown there. A measure that ends early
// waits for them too.
class ContrastBeside
{
  public:
    ContrastBeside(const ExperimentData &experiment, ColorFrameContrast &contrast) : m_experiment(experiment)
    {
        auto compute = [this, &contrast] { m_found = m_experiment.ComputeAutoContrast(contrast, &m_wrongSize); };
        if (!m_thread.Start(compute)) {
            try {
                compute();
            } catch (...) {
                m_failure = std::current_exception();
            }
        }
    }
    bool Done()
    {
        m_thread.Join();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        return m_found;
    }
    // After Done: the message of a reference image of another size than the experiment's, if any.
    const std::string &WrongSize() const { return m_wrongSize; }

  private:
    const ExperimentData m_experiment;
    bool m_found = false;
    std::string m_wrongSize;
    std::exception_ptr m_failure;
    platform::WorkerThreads m_thread{"contrast"}; // last: joined first
};

// The sample's displacement is measured from the intervals between the run's capture times: an
// image taken before the one before it would give an interval of weeks (the 32-bit counter wraps)
// and a displacement no frame holds. False with the row named in error.
bool CaptureTimesGoForward(const ExperimentData &experiment, std::string &error)
{
    const std::vector<CaptureLogRecord> &run = experiment.m_selected_run;
    for (size_t i = 1; i < run.size(); ++i) {
        if (static_cast<int32_t>(run[i].capture_time_ms - run[i - 1].capture_time_ms) >= 0)
            continue;
        error = "Capture log " + experiment.m_log_path + " line " + std::to_string(run[i].log_line) +
                ": the image \"" + run[i].images.brightfield.file_name + "\" was taken before the image \"" +
                run[i - 1].images.brightfield.file_name + "\" before it in the pumped run (line " +
                std::to_string(run[i - 1].log_line) +
                "); the sample's movement is measured from capture times that go forward.";
        return false;
    }
    return true;
}

} // namespace

bool MeasureSampleFlow(ExperimentData &experiment, bool include_fluorescence1, bool include_fluorescence2,
                       const SampleFlowNeeds &needs, SampleFlow &flow, std::string &error)
{
    flow = SampleFlow{};
    if (needs.menisci && !CaptureTimesGoForward(experiment, error)) {
        LogError(__FILE__, __LINE__, error);
        return false;
    }
    // The contrast reads a frame of the run that the meniscus searches may read again as 8-bit grey.
    const platform::KeptImages kept;
    std::optional<ContrastBeside> contrast;
    // The contrast comes first: when it cannot be found, that is the measure's failure whatever
    // the steps beside it found.
    auto contrastFound = [&] {
        if (!contrast)
            return true;
        if (!contrast->Done()) {
            error = "MeasureSampleFlow() - no contrast for the experiment " + experiment.m_folder;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        // The montage and the report refuse a frame of another size; the video leaves it out
        // (the contrast reference keeps the full window, as an unreadable one does).
        if (needs.menisci && !contrast->WrongSize().empty()) {
            error = "MeasureSampleFlow() - " + contrast->WrongSize();
            return false;
        }
        contrast.reset();
        flow.experiment_contrast.include_fl1 = include_fluorescence1;
        flow.experiment_contrast.include_fl2 = include_fluorescence2;
        return true;
    };
    if (needs.colour_frames) {
        experiment.CheckChannelPositions(include_fluorescence1, include_fluorescence2);
        // Computed beside the settings, the stored channel position and the lead meniscus search,
        // which only read. It is waited for before a channel position is detected and stored, and
        // before the trail meniscus search, which may read the frame it reads: that one is then
        // served from the kept images.
        contrast.emplace(experiment, flow.experiment_contrast);
    }
    const std::string &folder = experiment.m_folder;
    if (!experiment.ReadSettings(experiment.m_settings_path, error)) {
        contrastFound(); // a contrast that was not found is the failure named
        return false;
    }
    if (!experiment.LoadStoredChannelPosition(experiment.m_settings_path) &&
        (!contrastFound() ||
         !experiment.LoadOrDetectChannelPosition(folder, experiment.m_settings_path, error)))
        return false;
    if (!needs.menisci)
        return contrastFound() && ComputeSplitLine(experiment, flow.flow_analysis, error);
    // The montage reads the frames the searches decode again unless they are handed on; it cuts
    // them with the sample's displacement, which the capture log alone gives.
    int shift = 0;
    if (needs.colour_frames) {
        FlowAnalysis displacement;
        std::string ignored;
        if (ComputeFrameDisplacement(experiment, displacement, ignored))
            shift = static_cast<int>(displacement.shift_px_per_frame);
        flow.searched_frames =
            std::make_shared<SearchedFrames>(experiment, shift, kMontageOverlap, needs.report_columns);
    }
    SearchedFrames *keep = flow.searched_frames.get();
    bool leadFound = false;
    {
        // The frames it keeps grow frame after frame; the memory of those it decodes in turn goes
        // back before the kept ones are cut, at the most the analysis holds.
        const platform::ReuseFrameMemory reuse;
        leadFound = FindLeadMeniscusByTemplate(folder, experiment, flow.lead_meniscus, error, keep);
    }
    if (leadFound && keep && needs.lead_found)
        needs.lead_found(flow, shift);
    return contrastFound() && leadFound &&
           FindTrailMeniscusByTemplate(folder, experiment, flow.trail_meniscus, error, keep, shift,
                                       kMontageOverlap) &&
           ComputeSplitLine(experiment, flow.flow_analysis, error) &&
           ComputeFrameDisplacement(experiment, flow.flow_analysis, error);
}
