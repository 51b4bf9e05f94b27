#include "experiment/SampleFlow.h"

#include "Ostravo/LogError.h"
#include "platform/ImageFile.h"

bool OpenExperimentForAnalysis(const std::string &folder, ExperimentData &experiment, std::string &error)
{
    std::string reason;
    if (!experiment.Open(folder, &reason) || !experiment.ReadCaptureLog(experiment.m_log_path, &reason)) {
        error = reason;
        return false;
    }
    return true;
}

bool MeasureSampleFlow(ExperimentData &experiment, bool include_fluorescence1, bool include_fluorescence2,
                       const SampleFlowNeeds &needs, SampleFlow &flow, std::string &error)
{
    flow = SampleFlow{};
    // The contrast reads a frame of the run that the meniscus searches may read again as 8-bit grey.
    const platform::KeptImages kept;
    if (needs.colour_frames) {
        experiment.CheckChannelPositions(include_fluorescence1, include_fluorescence2);
        if (!experiment.ComputeAutoContrast(flow.experiment_contrast)) {
            error = "MeasureSampleFlow() - no contrast for the experiment " + experiment.m_folder;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        flow.experiment_contrast.include_fl1 = include_fluorescence1;
        flow.experiment_contrast.include_fl2 = include_fluorescence2;
    }
    const std::string &folder = experiment.m_folder;
    if (!experiment.ReadSettings(experiment.m_settings_path, error) ||
        !experiment.LoadOrDetectChannelPosition(folder, experiment.m_settings_path, error))
        return false;
    if (!needs.menisci)
        return ComputeSplitLine(experiment, flow.flow_analysis, error);
    return FindLeadMeniscusByTemplate(folder, experiment, flow.lead_meniscus, error) &&
           FindTrailMeniscusByTemplate(folder, experiment, flow.trail_meniscus, error) &&
           ComputeSplitLine(experiment, flow.flow_analysis, error) &&
           ComputeFrameDisplacement(experiment, flow.flow_analysis, error);
}
