// The projection parameters dialog, driven through its controls over a temporary data folder,
// reached through the installed tool services.
#include "Screenshot.h"
#include "app/gui/ImageViewTest.h"
#include "support/FakeUi.h"
#include "support/TempDir.h"

#include "app/ToolServices.h"
#include "tools/projection/gui/ProjectionAnalysisDlg.h"
#include "tools/projection/gui/ProjectionAnalysisDlgOwner.h"

#include <QComboBox>

#include <filesystem>
#include <fstream>

namespace vantelis::test {
namespace {

// Fixture for the parameters dialog; m_dir, m_ui, m_area and the settings helpers come from
// ImageViewFixture.
class ProjectionAnalysisDlgTest : public ImageViewFixture
{
  protected:
    ProjectionAnalysisDlgTest()
    {
        // LIB is made before the owner is installed, so the dialog has a folder to list and save
        // parameter sets in.
        std::filesystem::create_directories(m_dir.file("LIB"));
        m_owner = InstallProjectionAnalysisDlgOwner();
    }
    ~ProjectionAnalysisDlgTest() override
    {
        // The owner is released before the tool services are removed, so the dialog goes down
        // while the services it was reached through still exist.
        m_owner.reset();
        RemoveToolServices();
    }

    ProjectionAnalysisDlg *OpenParams()
    {
        // Create(true) goes through the installed services. processEvents lets queued setup finish
        // before the owner is asked for the dialog, which can still be null; callers assert it.
        EXPECT_TRUE(ProjectionParams().ParamsDialog().Create(true));
        QCoreApplication::processEvents();
        return m_owner->Params();
    }

    // Path of a set file inside the temporary LIB folder.
    std::string Lib(const std::string &name) const { return m_dir.file("LIB/" + name); }

    std::shared_ptr<ProjectionAnalysisDlgOwner> m_owner;
};

// ---- Parameter sets ----

TEST_F(ProjectionAnalysisDlgTest, SaveUnderATypedNameCreatesTheSetAndMakesItCurrent)
{
    // Empty main settings: no stored set name, so the dialog starts on ExperimentSettings with
    // default values.
    WriteSettings("");
    ProjectionAnalysisDlg *dialog = OpenParams();
    ASSERT_NE(dialog, nullptr);
    // No stored set name: ExperimentSettings, with the defaults.
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kParamSet), "ExperimentSettings");
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kNumPeaks), "2");
    EXPECT_FALSE(dialog->IsControlEnabled(ProjectionAnalysisDlg::kSave));

    dialog->SetControlText(ProjectionAnalysisDlg::kParamSet, "Beads");
    dialog->SetControlText(ProjectionAnalysisDlg::kNumPeaks, "3");
    // Save turns on only once a field has changed; it was off just after opening.
    EXPECT_TRUE(dialog->IsControlEnabled(ProjectionAnalysisDlg::kSave));
    dialog->SetChecked(ProjectionAnalysisDlg::kFindValleys, true);
    // The label follows the valleys box only after a save, not when the box is ticked.
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kNumPeaksLabel), "Num Peaks to Find");
    ASSERT_TRUE(dialog->SaveParams());
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kNumPeaksLabel), "Num Valleys to Find");
    EXPECT_EQ(MainSetting("ProjectionAnalysisTool", "ProjectionAnalysisParams"), "Beads");
    // A typed name is saved as LIB/<name>.pa_params. Fields left untouched are written too, such
    // as BackgroundSubtract.
    const std::string text = ReadFileBytes(Lib("Beads.pa_params"));
    EXPECT_NE(text.find("NumPeaksToFind=3"), std::string::npos);
    EXPECT_NE(text.find("FindValleys=TRUE"), std::string::npos);
    EXPECT_NE(text.find("BackgroundSubtract=FALSE"), std::string::npos);

    // The renderer's values follow the fields.
    ProjectionAnalysisParams params;
    ASSERT_TRUE(ProjectionParams().GetParamsFromControls(params));
    EXPECT_EQ(params.NumPeaksToFind, 3);
    EXPECT_TRUE(params.FindValleys);
    // 15.0 is the untouched smoothing default, read back with the typed values.
    EXPECT_DOUBLE_EQ(params.SmoothingWindowMicrons, 15.0);
    WriteScreenshotBeside(&m_area, dialog, "projection_params");
}

TEST_F(ProjectionAnalysisDlgTest, NamesHoldingExperimentSettingsSaveIntoTheMainFile)
{
    WriteSettings("");
    ProjectionAnalysisDlg *dialog = OpenParams();
    ASSERT_NE(dialog, nullptr);
    // Any name containing ExperimentSettings writes to the main settings file, not LIB. The
    // settings are reset after each name, so every name must store 13 on its own.
    for (const char *name : {"ExperimentSettings", "MyExperimentSettings", "__ExperimentSettings__"}) {
        SCOPED_TRACE(name);
        dialog->SetControlText(ProjectionAnalysisDlg::kParamSet, name);
        dialog->SetControlText(ProjectionAnalysisDlg::kSamples, "13");
        ASSERT_TRUE(dialog->SaveParams());
        EXPECT_EQ(MainSetting("RightSideProjection", "IntegrationSamples"), "13");
        EXPECT_FALSE(std::filesystem::exists(Lib(std::string(name) + ".pa_params")));
        WriteSettings("");
    }
}

TEST_F(ProjectionAnalysisDlgTest, TypedNameThatLeavesLibIsRefused)
{
    WriteSettings("");
    ProjectionAnalysisDlg *dialog = OpenParams();
    ASSERT_NE(dialog, nullptr);
    // A parent step, a separator, a colon and a blank-only name are each refused. Clearing the
    // messages first makes each name show exactly one box.
    for (const char *name : {"../escape", "sub/set", "a:b", "  "}) {
        SCOPED_TRACE(name);
        m_ui->Clear();
        dialog->SetControlText(ProjectionAnalysisDlg::kParamSet, name);
        EXPECT_FALSE(dialog->SaveParams());
        ASSERT_EQ(m_ui->Messages().size(), 1u);
        EXPECT_NE(m_ui->Messages()[0].text.find("Invalid name"), std::string::npos);
    }
    // Nothing lands beside LIB and no set name is stored.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("escape.pa_params")));
    EXPECT_EQ(MainSetting("ProjectionAnalysisTool", "ProjectionAnalysisParams"), "");
}

TEST_F(ProjectionAnalysisDlgTest, ChoosingASetLoadsItAndTheListHidesExperimentSettingsFiles)
{
    WriteSettings("[ProjectionAnalysisTool]\r\nProjectionAnalysisParams=Cells\r\n");
    // The upper-case extension is still found. Only smoothing is given, so the peak count stays at
    // its default of 2.
    std::ofstream(Lib("Cells.PA_params")) << "[RightSideProjection]\r\nSmoothingWindowMicrons=22.5\r\n";
    // An empty set file whose name contains ExperimentSettings must not show up in the list.
    std::ofstream(Lib("MyExperimentSettings.pa_params")) << "";
    ProjectionAnalysisDlg *dialog = OpenParams();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kSmoothing), "22.5");
    EXPECT_EQ(dialog->ControlText(ProjectionAnalysisDlg::kNumPeaks), "2");
    // The drop-down handler is called directly to fill the list.
    dialog->OnDropDownParamSet();
    auto *sets = dialog->ControlAs<QComboBox>(ProjectionAnalysisDlg::kParamSet);
    std::vector<std::string> listed;
    for (int i = 0; i < sets->count(); ++i)
        listed.push_back(sets->itemText(i).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"Cells", "__ExperimentSettings__"}));
}

} // namespace
} // namespace vantelis::test
