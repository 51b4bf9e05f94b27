#include "experiment/HeadlessAnalysis.h"

#include "Ostravo/EString.h"
#include "experiment/CellFractionation.h"
#include "experiment/ExperimentData.h"
#include "experiment/Montage.h"
#include "experiment/SampleFlow.h"
#include "experiment/SampleFlowVideo.h"
#include "platform/Files.h"
#include "platform/WorkerThreads.h"

#include <opencv2/core.hpp>

#include <utility>

namespace {

const char *SubFolderName(int type)
{
    switch (type) {
    case kAnalysisVideo:
        return "Video";
    case kAnalysisMontage:
        return "Montage";
    case kAnalysisFractionation:
        return "Fractionation";
    default:
        return "";
    }
}

// folder + separator + name; the folder alone names nothing when it is empty.
std::string JoinPath(const std::string &folder, const std::string &name)
{
    EString path;
    path.JoinPath(folder.c_str(), name.c_str());
    return path.c_str() != nullptr ? path.c_str() : "";
}

bool Run(int type, const std::string &folder, bool fl1, bool fl2, const std::string &output_name,
         std::string &error)
{
    EString trimmed(folder.c_str());
    trimmed.Trim();
    const std::string base = trimmed.c_str();
    if (base.empty() || !platform::FolderExists(base)) {
        error = "Experiment folder not found: " + folder;
        return false;
    }

    // The output name is a file name: one that reaches out of the analysis folder is refused
    // before anything is made.
    if (output_name.find_first_of("/\\") != std::string::npos ||
        output_name.find("..") != std::string::npos) {
        error = "RunExperimentAnalysis() - the output name \"" + output_name +
                "\" must be a file name without a folder ('/', '\\' and \"..\" are not allowed).";
        return false;
    }
    // Nor may it be empty or only dots and blanks: that names no file, or a hidden one.
    if (NamesNoFile(output_name)) {
        error = "RunExperimentAnalysis() - the output name \"" + output_name +
                "\" must be a file name, not empty nor made only of dots or blanks.";
        return false;
    }

    // The experiment is opened and its capture log read once; every analysis works on this reading.
    ExperimentData experiment;
    if (!OpenExperimentForAnalysis(folder, experiment, error))
        return false;
    EString brightfield, fluorescence1, fluorescence2;
    experiment.GetContrastReferenceImages(brightfield, fluorescence1, fluorescence2);
    const bool include1 = fl1 && fluorescence1.IsNonEmpty();
    const bool include2 = fl2 && fluorescence2.IsNonEmpty();

    const std::string sub = SubFolderName(type);
    const std::string analysisFolder = JoinPath(base, sub);
    if (!CreateDirectoryPath(analysisFolder.c_str()) || !platform::FolderExists(analysisFolder)) {
        error = "Unable to create analysis directory: " + analysisFolder;
        return false;
    }
    const std::string relative = sub.empty() ? output_name : JoinPath(sub, output_name);

    switch (type) {
    case kAnalysisVideo:
        return CreateSampleFlowVideoFromOpenedExperiment(std::move(experiment), include1, include2, relative,
                                                         error);
    case kAnalysisMontage:
        return CreateMontageFromOpenedExperiment(std::move(experiment), include1, include2, relative, error);
    case kAnalysisFractionation: {
        double top = 0.0, bottom = 0.0;
        return CreateMontageAndFractionationReportFromOpenedExperiment(std::move(experiment), include1, include2,
                                                                        relative, top, bottom, error);
    }
    default:
        return true;
    }
}

} // namespace

bool RunHeadlessExperimentAnalysis(int type, const std::string &experiment_folder, bool include_fluorescence1,
                                   bool include_fluorescence2, const std::string &output_name,
                                   std::string &error)
{
    bool ok = false;
    try {
        ok = Run(type, experiment_folder, include_fluorescence1, include_fluorescence2, output_name, error);
    } catch (...) {
        error = std::string("RunExperimentAnalysis() - ") + platform::CurrentExceptionText();
        ok = false;
    }
    if (!ok && error.empty())
        error = "RunExperimentAnalysis() - the analysis of " + experiment_folder + " failed.";
    return ok;
}
