#pragma once
// theProjectionAnalysisTool, the projection analysis batch tool: made on first use and kept, hidden
// or shown, until the program ends.
#include "app/ToolServices.h"

#include <memory>

class ProjectionAnalysisTool;

class ProjectionAnalysisToolOwner : public ProjectionToolWindow
{
  public:
    ProjectionAnalysisToolOwner();
    ~ProjectionAnalysisToolOwner() override;

    ModelessWindow &Window() override;
    void GetCalibrationLines(int32_t lines[4]) override;
    bool SaveCalibrationLine(const char *key, int32_t row) override;

    // The window once it exists; null before. User-interface thread.
    ProjectionAnalysisTool *Dialog() const;

  private:
    class Lazy;
    std::unique_ptr<Lazy> m_window;
};

// Installs the projection analysis batch tool as the projection tool window; returns its owner.
std::shared_ptr<ProjectionAnalysisToolOwner> InstallProjectionAnalysisToolOwner();
