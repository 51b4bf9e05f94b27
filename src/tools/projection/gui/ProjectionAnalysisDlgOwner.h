#pragma once
// theProjectionAnalysisDlg, the projection parameters dialog: made on first use and kept, hidden or
// shown, until the program ends.
#include "app/ToolServices.h"

#include <memory>

class ProjectionAnalysisDlg;

class ProjectionAnalysisDlgOwner : public ProjectionParamsWindow
{
  public:
    ProjectionAnalysisDlgOwner();
    ~ProjectionAnalysisDlgOwner() override;

    ModelessWindow &ParamsDialog() override;
    bool GetParamsFromControls(ProjectionAnalysisParams &params) override;

    // The dialog once its window exists; null before. User-interface thread.
    ProjectionAnalysisDlg *Params() const;

  private:
    class ParamsWindow;
    std::unique_ptr<ParamsWindow> m_params;
};

// Installs the dialog as the projection parameters window; returns its owner.
std::shared_ptr<ProjectionAnalysisDlgOwner> InstallProjectionAnalysisDlgOwner();
