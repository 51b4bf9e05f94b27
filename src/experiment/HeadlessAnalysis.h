#pragma once
// The analysis of one recorded experiment without any window: a sample-flow video (type 0), a
// montage (type 1) or a montage and the cell fractionation report (type 2), written into the
// experiment folder's Video, Montage or Fractionation sub-folder under the output name.
#include <string>

enum HeadlessAnalysisType
{
    kAnalysisVideo = 0,
    kAnalysisMontage = 1,
    kAnalysisFractionation = 2,
};

// True when the analysis ran and wrote its files; false with error set otherwise. Any other type
// does nothing and succeeds. A folder that does not exist is refused before anything is created.
// What the analysis could not do on its way to its result (a detected channel position it could not
// store, frames it left out of a video) is said on standard error, one line each, whatever the
// result (experiment/AnalysisNotes.h).
bool RunHeadlessExperimentAnalysis(int type, const std::string &experiment_folder, bool include_fluorescence1,
                                   bool include_fluorescence2, const std::string &output_name,
                                   std::string &error);

// Makes the analysis folder sub (one or more levels) inside the experiment folder and gives its
// path in analysis_folder. Each level must be a real folder: one that is a symbolic link or no
// folder is refused, error naming it and what it is ("Unable to create analysis directory: ..."),
// and nothing is made through it. First, what a killed run left in the experiment's result
// folders is cleared: staged files removed, a half-published result set completed or put back.
bool PrepareAnalysisFolder(const std::string &experiment_folder, const std::string &sub,
                           std::string &analysis_folder, std::string &error);
