#include "experiment/HeadlessAnalysis.h"

#include "Ostravo/EString.h"
#include "Ostravo/Profile.h"
#include "experiment/AnalysisNotes.h"
#include "experiment/CellFractionation.h"
#include "experiment/ExperimentData.h"
#include "experiment/Montage.h"
#include "experiment/SampleFlow.h"
#include "experiment/SampleFlowVideo.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ResultSet.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

// The name with each control character shown as an escape, for a message on one line.
std::string Visible(const std::string &name)
{
    std::string shown;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t')
            shown += "\\t";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (u < 0x20 || u == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", u);
            shown += code;
        } else
            shown += c;
    }
    return shown;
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
    // Nor a tab, a line end or another control character, which no listing shows as typed.
    if (std::any_of(output_name.begin(), output_name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        error = "RunExperimentAnalysis() - the output name \"" + Visible(output_name) +
                "\" must be a file name without a tab, a line end or another control character.";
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
    std::string analysisFolder;
    if (!PrepareAnalysisFolder(base, sub, analysisFolder, error))
        return false;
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

bool PrepareAnalysisFolder(const std::string &experiment_folder, const std::string &sub,
                           std::string &analysis_folder, std::string &error)
{
    const std::string base = platform::NormalizePath(experiment_folder);
    analysis_folder = JoinPath(experiment_folder, sub);
    // What a run that was killed left in any result folder of the experiment goes first: its
    // staged files, and a result set it was publishing, completed or put back.
    platform::RemoveStaleTemporaries(base.empty() ? std::string(".") : base);
    for (int type : {kAnalysisVideo, kAnalysisMontage, kAnalysisFractionation})
        platform::RemoveStaleTemporaries(platform::JoinPath(base, SubFolderName(type), platform::kSlashOnly));
    if (!platform::NormalizePath(sub).empty())
        platform::RemoveStaleTemporaries(
            platform::JoinPath(base, platform::NormalizePath(sub), platform::kSlashOnly));
    std::string why;
    if (!platform::MakeResultFolder(base, sub, &why)) {
        // The folder as a user sees it: what stands there instead of a folder (which is why nothing
        // is written there), or why it cannot be made.
        const bool notAFolder = errno == ENOTDIR;
        error = "Unable to create analysis directory: " + analysis_folder + " (" + why +
                (notAFolder ? "; results are written only into a real folder inside the experiment" : "") +
                ")";
        return false;
    }
    return true;
}

bool RunHeadlessExperimentAnalysis(int type, const std::string &experiment_folder, bool include_fluorescence1,
                                   bool include_fluorescence2, const std::string &output_name,
                                   std::string &error)
{
    bool ok = false;
    AnalysisCallerNotes notes;
    // A result set of the user's own that the publisher must leave as it is is the caller's to learn too.
    platform::SetOwnSetLeftListener([](const std::string &line) { TellAnalysisCaller(line); });
    const Ostravo::ProfileNoteScope profileNotes(TellAnalysisCaller);
    try {
        ok = Run(type, experiment_folder, include_fluorescence1, include_fluorescence2, output_name, error);
    } catch (...) {
        error = "The analysis of " + experiment_folder + " failed: " + platform::CurrentExceptionText();
        ok = false;
    }
    platform::SetOwnSetLeftListener(nullptr);
    // What the analysis left undone on its way to its result goes to the caller beside it, one line
    // each (the error log has it already); a failure follows from the caller.
    for (const std::string &note : notes.Take())
        std::fprintf(stderr, "%s\n", Visible(note).c_str());
    std::fflush(stderr);
    if (!ok && error.empty())
        error = "The analysis of " + experiment_folder + " failed.";
    return ok;
}
