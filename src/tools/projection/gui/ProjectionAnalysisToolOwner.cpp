/*
 * Wraps the projection analysis tool in a lazily made calibration window and installs it as the
 * projection tool window. Every method forwards to the one window object, which the constructor
 * makes and the owner keeps for its lifetime.
 */
#include "tools/projection/gui/ProjectionAnalysisToolOwner.h"

#include "tools/gui/LazyCalibrationWindow.h"
#include "tools/projection/gui/ProjectionAnalysisTool.h"

class ProjectionAnalysisToolOwner::Lazy : public LazyCalibrationWindow<ProjectionAnalysisTool>
{
};

ProjectionAnalysisToolOwner::ProjectionAnalysisToolOwner() : m_window(std::make_unique<Lazy>()) {}

// Defaulted here, where Lazy is a complete type, because the unique_ptr member needs the full type
// to delete it.
ProjectionAnalysisToolOwner::~ProjectionAnalysisToolOwner() = default;

ModelessWindow &ProjectionAnalysisToolOwner::Window()
{
    return *m_window;
}

void ProjectionAnalysisToolOwner::GetCalibrationLines(int32_t lines[4])
{
    m_window->GetCalibrationLines(lines);
}

bool ProjectionAnalysisToolOwner::SaveCalibrationLine(const char *key, int32_t row)
{
    return m_window->SaveCalibrationLine(key, row);
}

ProjectionAnalysisTool *ProjectionAnalysisToolOwner::Dialog() const
{
    return m_window->Dialog();
}

std::shared_ptr<ProjectionAnalysisToolOwner> InstallProjectionAnalysisToolOwner()
{
    auto window = std::make_shared<ProjectionAnalysisToolOwner>();
    InstallProjectionToolWindow(window);
    return window;
}
