/*
 * Owns the calibration tool windows. The boundaries window sits behind a LazyToolWindow wrapper
 * whose factory builds the AdjustBoundariesDlg. InitAdjustBoundaries creates that window when it
 * does not exist yet and then hands it the image view; callers reach it through AdjustBoundaries
 * or Boundaries. The pixels-per-mm dialog is instead built on the stack and run modally on each
 * request. InstallCalibrationDialogsOwner makes a shared owner and registers it through
 * InstallCalibrationWindows.
 */
#include "tools/gui/CalibrationDialogsOwner.h"

#include "app/BackgroundImages.h"
#include "app/PlexorinApp.h"
#include "tools/gui/CalibrationDialogs.h"
#include "tools/gui/ToolWindowKit.h"

class CalibrationDialogsOwner::BoundariesWindow : public LazyToolWindow<AdjustBoundariesDlg>
{
  public:
    BoundariesWindow() : LazyToolWindow([] { return std::make_unique<AdjustBoundariesDlg>(); }) {}
};

CalibrationDialogsOwner::CalibrationDialogsOwner() : m_boundaries(std::make_unique<BoundariesWindow>()) {}

CalibrationDialogsOwner::~CalibrationDialogsOwner() = default;

void CalibrationDialogsOwner::RunComputePixelsPerMmDialog(double measuredLength)
{
    ComputePixelsPerMMDlg dialog(measuredLength, theApp.m_ini_path);
    dialog.OnInitDialog();
    // The dialog ends accepted only once Save has stored the value (it reports a failed write
    // itself); the views then draw with the new scale.
    if (dialog.exec() == QDialog::Accepted)
        RefreshAllViews();
}

ModelessWindow &CalibrationDialogsOwner::AdjustBoundaries()
{
    return *m_boundaries;
}

void CalibrationDialogsOwner::InitAdjustBoundaries(CImageView *view)
{
    if (!m_boundaries->HasWindow())
        m_boundaries->Create(false);
    m_boundaries->Window()->Init(view);
}

AdjustBoundariesDlg *CalibrationDialogsOwner::Boundaries() const
{
    return m_boundaries->Window();
}

std::shared_ptr<CalibrationDialogsOwner> InstallCalibrationDialogsOwner()
{
    auto owner = std::make_shared<CalibrationDialogsOwner>();
    InstallCalibrationWindows(owner);
    return owner;
}
