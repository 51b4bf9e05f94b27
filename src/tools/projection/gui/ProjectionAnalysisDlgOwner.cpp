/*
 * Wraps the parameter dialog in a lazily created window. The factory builds the dialog with the
 * application's settings path and runs OnInitDialog, so its fields are loaded before it is first
 * shown. The owner offers the dialog as the program's projection parameters window, and
 * GetParamsFromControls returns false until the dialog exists.
 */
#include "tools/projection/gui/ProjectionAnalysisDlgOwner.h"

#include "analysis/ProjectionAnalysis.h"
#include "app/PlexorinApp.h"
#include "tools/gui/ToolWindowKit.h"
#include "tools/projection/gui/ProjectionAnalysisDlg.h"

class ProjectionAnalysisDlgOwner::ParamsWindow : public LazyToolWindow<ProjectionAnalysisDlg>
{
  public:
    ParamsWindow()
        : LazyToolWindow([] {
              auto dialog = std::make_unique<ProjectionAnalysisDlg>(theApp.m_ini_path);
              dialog->OnInitDialog();
              return dialog;
          })
    {
    }
};

// Only the wrapper is made here; the dialog itself waits for first use.
ProjectionAnalysisDlgOwner::ProjectionAnalysisDlgOwner() : m_params(std::make_unique<ParamsWindow>()) {}

ProjectionAnalysisDlgOwner::~ProjectionAnalysisDlgOwner() = default;

ModelessWindow &ProjectionAnalysisDlgOwner::ParamsDialog()
{
    return *m_params;
}

bool ProjectionAnalysisDlgOwner::GetParamsFromControls(ProjectionAnalysisParams &params)
{
    // HasWindow is safe from any thread; the dialog, once made, lives until the program ends.
    return m_params->HasWindow() && m_params->Window()->GetParamsFromControls(params);
}

ProjectionAnalysisDlg *ProjectionAnalysisDlgOwner::Params() const
{
    return m_params->Window();
}

std::shared_ptr<ProjectionAnalysisDlgOwner> InstallProjectionAnalysisDlgOwner()
{
    // Shared ownership lets both the installer and the caller hold the owner.
    auto owner = std::make_shared<ProjectionAnalysisDlgOwner>();
    InstallProjectionParamsWindow(owner);
    return owner;
}
