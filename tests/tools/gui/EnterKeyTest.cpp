// Enter and Escape in every tool window of this folder: Enter presses the window's default button
// exactly as a click does (and nothing else), does nothing in a window without one, and never
// hides the window by itself; Escape hides it.
#include "app/gui/ImageViewTest.h"
#include "support/FakeUi.h"

#include "app/ToolServices.h"
#include "tools/RoiListLookup.h"
#include "tools/gui/AlgoIteratorTool.h"
#include "tools/gui/CalibrationDialogs.h"
#include "tools/gui/CountingAlgorithmDlg.h"
#include "tools/gui/EpiCellCountingAlgoDlg.h"
#include "tools/gui/FindMeniscusDlg.h"
#include "tools/gui/FocusToolDlg.h"
#include "tools/gui/FractionationAnalysisDlg.h"
#include "tools/gui/ImageAnalysisToolDlg.h"
#include "tools/gui/ToolWindowKit.h"
#include "tools/projection/gui/ProjectionAnalysisDlg.h"
#include "tools/projection/gui/ProjectionAnalysisTool.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

namespace vantelis::test {
namespace {

// Each test gets a fresh RoiListLookup installed through InstallRoiLookup. The destructor calls
// RemoveToolServices so that no installed service carries over into the next test.
class EnterKeyTest : public ImageViewFixture
{
  protected:
    EnterKeyTest() { InstallRoiLookup(std::make_shared<RoiListLookup>()); }
    ~EnterKeyTest() override { RemoveToolServices(); }

    // The fake UI collects the messages raised while a window is open; the test clears it after
    // each window.
    ScopedFakeUi m_ui;
};

// Counts the clicks of every push button of window.
std::shared_ptr<std::map<QPushButton *, int>> CountClicks(ToolWindow &window)
{
    // The map is shared between the caller and every connected lambda, so counts made inside the
    // slots are seen by the caller. Each button starts at 0, so a button that is never clicked
    // still appears in the map and is checked.
    auto clicks = std::make_shared<std::map<QPushButton *, int>>();
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        (*clicks)[button] = 0;
        // With the window as the connection's context, the counting slot is dropped when that
        // window is destroyed.
        QObject::connect(button, &QPushButton::clicked, &window, [clicks, button] { ++(*clicks)[button]; });
    }
    return clicks;
}

// Where the user types: the first enabled line edit of the window, else the window itself.
QWidget *TypingTarget(ToolWindow &window)
{
    // Only a line edit that is both enabled and visible qualifies. A window without one gets the
    // key on itself.
    for (QLineEdit *edit : window.findChildren<QLineEdit *>())
        if (edit->isEnabled() && edit->isVisible())
            return edit;
    return &window;
}

TEST_F(EnterKeyTest, EnterPressesTheDefaultButtonOfEveryToolWindowAndNothingElse)
{
    // One row per tool window: a label for the trace, a factory, and the control id of the
    // expected default button.
    const struct
    {
        const char *name;
        std::function<std::unique_ptr<ToolWindow>()> make;
        int defaultId; // 0: the window has no default button
    } windows[] = {
        {"pixels per mm",
         [this] { return std::make_unique<ComputePixelsPerMMDlg>(1000.0, theApp.m_ini_path); },
         ComputePixelsPerMMDlg::kSave},
        {"fractionation", [] { return std::make_unique<FractionationAnalysisDlg>(); },
         fractionation_id::kRun},
        {"adjust boundaries", [] { return std::make_unique<AdjustBoundariesDlg>(); }, 0},
        {"counting", [] { return std::make_unique<CountingAlgorithmDlg>(); }, 0},
        {"epi counting", [] { return std::make_unique<EpiCellCountingAlgoDlg>(); }, 0},
        {"image analysis", [] { return std::make_unique<ImageAnalysisToolDlg>(); }, 0},
        {"iterator", [] { return std::make_unique<AlgoIteratorTool>(); }, 0},
        {"meniscus", [] { return std::make_unique<FindMeniscusDlg>(); }, 0},
        {"focus", [] { return std::make_unique<FocusToolDlg>(); }, 0},
        {"projection tool", [] { return std::make_unique<ProjectionAnalysisTool>(); }, 0},
        {"projection parameters",
         [this] { return std::make_unique<ProjectionAnalysisDlg>(theApp.m_ini_path); }, 0},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<ToolWindow> window = w.make();
        window->show();
        // When defaultId is 0, defaultButton stays null and every button is expected to stay
        // unclicked.
        auto *defaultButton = w.defaultId ? window->ControlAs<QPushButton>(w.defaultId) : nullptr;
        if (w.defaultId) {
            ASSERT_NE(defaultButton, nullptr);
            EXPECT_TRUE(defaultButton->isDefault());
        }
        // Each window is pressed twice. First the default is disabled and the keypad Enter is
        // sent; then it is enabled and the main Return is sent. This covers both keys and a
        // disabled default.
        for (bool enabled : {false, true}) {
            SCOPED_TRACE(enabled ? "default enabled" : "default disabled");
            if (defaultButton)
                defaultButton->setEnabled(enabled);
            // A fresh map is made each round, so counts from the first press do not leak into the
            // second.
            auto clicks = CountClicks(*window);
            QWidget *target = TypingTarget(*window);
            target->setFocus();
            QTest::keyClick(target, enabled ? Qt::Key_Return : Qt::Key_Enter,
                            enabled ? Qt::NoModifier : Qt::KeypadModifier);
            for (const auto &[button, count] : *clicks) {
                // Only the enabled default button may count one click. With a null defaultButton,
                // no button compares equal, so every count must be 0.
                const int expected = button == defaultButton && enabled ? 1 : 0;
                EXPECT_EQ(count, expected) << button->text().toStdString();
            }
            // Enter must never hide the window, whether or not it clicked anything.
            EXPECT_TRUE(window->isVisible());
        }
        // Escape goes to the same typing target as Enter did and must hide the window.
        QTest::keyClick(TypingTarget(*window), Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
        // Messages from this window are cleared so the next window's checks start empty.
        m_ui->Clear();
    }
}

} // namespace
} // namespace vantelis::test
