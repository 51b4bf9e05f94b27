// The operator-screen commands for colours, images, buttons, action buttons, group boxes and the
// layout, and the two image-check screens, run through scripts on the operator handle.
#include "operator/CustomerUILayoutCommands.h"
#include "operator/CustomerUI.h"
#include "operator/CustomerUICommands.h"
#include "operator/OperatorScreenReset.h"
#include "script/CommandTable.h"
#include "script/ScriptFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// Windows RGB value as the fixture writes it: red in the low byte.
constexpr int32_t WinRgb(int32_t r, int32_t g, int32_t b)
{
    // Packs each 0–255 component into its own byte, so WinRgb(12, 34, 56) gives 12 + 34·256 +
    // 56·65536 = 3678732; a component outside 0–255 would spill into its neighbour's byte, so the
    // tests only pass in-range values.
    return r | (g << 8) | (b << 16);
}

// Each test gets both command tables registered, a fresh operator-screen folder under the test
// directory, and a hand-driven screen clock; every global it changes is saved in SetUp and put
// back in TearDown.
class CustomerUILayoutCommandsTest : public ScriptFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture goes first, since the folders below live under its test directory.
        ScriptFixture::SetUp();
        // Both tables are registered before any script loads, because the loader resolves command
        // names and handles at load time.
        RegisterCustomerUICommands();
        RegisterCustomerUILayoutCommands();
        // The folder and window size are process-wide, so they are saved here and restored in
        // TearDown to keep later tests unaffected.
        m_oldFolder = theApp.m_customer_ui_directory.c_str();
        m_oldSize = {theApp.m_customer_ui_size.width, theApp.m_customer_ui_size.height};
        std::filesystem::create_directories(m_folder);
        // ErrorLogText reads the error log files from this LOG folder, so it must exist before a
        // command can log into it.
        std::filesystem::create_directories(m_dir.path() / "LOG");
        // Relative image names given to the setters are joined onto this folder.
        theApp.m_customer_ui_directory.Assign(m_folder.c_str());
        // Clears whatever an earlier test left on the shared operator screen.
        vantelis::test::ClearOperatorScreen();
        // The screen's clock becomes the clock's epoch plus m_nowMs, so timer tests advance time
        // by adding to m_nowMs instead of sleeping; the counter is atomic because a script thread
        // may read the clock.
        theCustomerUI().SetClock([this] {
            return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(m_nowMs.load());
        });
    }
    // Undoes SetUp in reverse: the real clock comes back first, then the screen is cleared, then
    // the saved globals are restored, and the base fixture tears down last.
    void TearDown() override
    {
        theCustomerUI().SetClock([] { return std::chrono::steady_clock::now(); });
        vantelis::test::ClearOperatorScreen();
        theApp.m_customer_ui_directory.Assign(m_oldFolder.c_str());
        theApp.m_customer_ui_size.width = m_oldSize.first;
        theApp.m_customer_ui_size.height = m_oldSize.second;
        ScriptFixture::TearDown();
    }

    // A file in the operator-screen folder (or elsewhere in the test folder) that the setters find.
    std::string Touch(const std::string &name)
    {
        // The name is joined onto the operator-screen folder, so the returned full path can be
        // compared with what the screen stores.
        const std::string path = (std::filesystem::path(m_folder) / name).string();
        // Only the file's existence matters to the setters; the three bytes are never read as an
        // image.
        vantelis::test::WriteFileBytes(path, "png");
        return path;
    }

    bool Run(const std::string &text, EString &error, VariableList *variables = nullptr)
    {
        // Every command here refuses any handle but the operator-screen one at load, so scripts
        // are always built on that handle.
        Script instance(SCRIPT_HANDLE_CUSTOMER_UI);
        // Returns false on either a load or a run failure, with the message in error; variables is
        // only needed when a test reads results afterwards.
        return LoadAndRun(instance, text, error, variables);
    }

    static const Variable &Var(const VariableList &variables, const char *name)
    {
        size_t index = 0;
        // A missing variable is recorded as a test failure naming it, instead of aborting the
        // test.
        EXPECT_TRUE(FindVariable(variables, name, index)) << name;
        return variables[index];
    }

    // Everything these commands may store, as one comparable text.
    static std::string Fingerprint()
    {
        // A single snapshot is taken so all fields come from one consistent state.
        const CustomerUIData d = theCustomerUI().Snapshot();
        const PreviewZoomArea z = theCustomerUI().PreviewZoom();
        std::ostringstream out;
        // Fields are separated by spaces, bars and commas so that a value moving from one field to
        // the next still changes the text.
        out << d.backgroundColor << ' ' << d.textColor << ' ' << d.highlightColor << " |";
        for (const std::string &image : d.images)
            out << image << ',';
        out << '|' << d.nextImages[0] << ',' << d.nextImages[1] << ',' << d.backImages[0] << ','
            << d.backImages[1] << '|' << d.nextHidden << d.backHidden << '|';
        for (const std::string &line : d.actionLines)
            out << line << ',';
        out << '|' << d.actionRects.size() << ' ' << d.actionWidth << ' ' << d.actionVerticalSpacing << ' '
            << d.actionFontHeight << ' ' << d.actionTextColor << ' ' << d.actionBackgroundColor << ' '
            << d.groupBoxRects.size() << ' ' << d.topLinePos << ' ' << d.actionsTopLinePos << '|' << z.left
            << ' ' << z.right << ' ' << z.top << ' ' << z.bottom << '|';
        // Armed timers are included so that a failed hide command that left a timer behind would
        // also show.
        for (const auto &[id, period] : theCustomerUI().Timers())
            out << id << ':' << period << ',';
        return out.str();
    }

    std::string ErrorLogText() const
    {
        std::string text;
        const std::filesystem::path log = m_dir.path() / "LOG";
        // With no LOG folder the text is simply empty.
        if (std::filesystem::is_directory(log))
            for (const auto &entry : std::filesystem::directory_iterator(log))
                if (entry.path().filename().string().rfind("Err_", 0) == 0)
                    text += vantelis::test::ReadFileBytes(entry.path().string());
        return text;
    }

    // Waits until the screen shows state (a script thread got there).
    static bool WaitForState(int32_t state)
    {
        // Polls every 10 ms for at most 500 rounds, about five seconds, before giving up.
        for (int i = 0; i < 500 && theCustomerUI().State() != state; ++i)
            std::this_thread::sleep_for(10ms);
        // The state is checked once more, so a timeout returns false and the caller's ASSERT stops
        // the test.
        return theCustomerUI().State() == state;
    }

    // Built from the fixture's test directory at construction, so each test has its own folder.
    std::string m_folder = m_dir.file("CustomerUI");
    std::string m_oldFolder;
    std::pair<int32_t, int32_t> m_oldSize;
    // The fake time starts at 7,000,000 ms past the clock's epoch and only moves when a test adds
    // to it.
    std::atomic<int64_t> m_nowMs{7000000};
};

// Each command is loaded in a script on the fluidic-system handle, and the load must fail with a
// message naming that very command.
TEST_F(CustomerUILayoutCommandsTest, OtherHandlesAreRefusedAtLoadWithTheCommandsOwnName)
{
    const char *const lines[] = {
        "CustomerUI_SetBackgroundColor(1, 2, 3);",
        "CustomerUI_SetDefaultTextColor(1, 2, 3);",
        "CustomerUI_SetHilightTextColor(1, 2, 3);",
        "CustomerUI_SetImage(1, \"a.png\");",
        "CustomerUI_SetNextImages(\"a.png\", \"b.png\");",
        "CustomerUI_SetBackImages(\"a.png\", \"b.png\");",
        "CustomerUI_SetImagePreviewZoomInArea(0, 1, 0, 1);",
        "CustomerUI_ShowNext();",
        "CustomerUI_ShowBack();",
        "CustomerUI_HideNext(1);",
        "CustomerUI_HideBack(1);",
        "CustomerUI_AddActionButtonLine(\"Go\");",
        "CustomerUI_DefineActionButtonWidth(200);",
        "CustomerUI_DefineActionButtonCornerRadius(5);",
        "CustomerUI_DefineActionButtonVerticalSpacing(5);",
        "CustomerUI_DefineActionButtonBackgroundColors(1, 2, 3, 4, 5, 6);",
        "CustomerUI_DefineActionButtonTextColors(1, 2, 3, 4, 5, 6);",
        "CustomerUI_DefineActionButtonFont(\"Arial\", 20);",
        "CustomerUI_DefineGroupBox(0, 10, 0, 10, 1, 2, 3, 4, 5, 6, 1, 2);",
        "CustomerUI_SetTopLinePos(0.2);",
        "CustomerUI_SetActionsTopLinePos(0.2);",
        "CustomerUI_RestoreDefaultState();",
        "CustomerUI_GetGUISize(i, i);",
        "CustomerUI_FluoChannelCheck(\"a\", \"b\", \"c\", \"d\", s, i, i);",
        "CustomerUI_FusedImageCheck(\"a\", \"b\", \"c\", s);",
    };
    for (const char *line : lines) {
        const std::string text = line;
        // The command name is the text before the opening parenthesis, which is how the expected
        // message is built.
        const std::string name = text.substr(0, text.find('('));
        Script instance(SCRIPT_HANDLE_FLUIDIC_SYSTEM);
        const std::string path = WriteScript("h0.scr", Lines({"STRING s;", "int i;", line}));
        EString error;
        // The refusal comes at load, so nothing is run.
        EXPECT_FALSE(Load(instance, path, error)) << line;
        EXPECT_EQ(std::string(error.c_str()),
                  path + " at line 3 : Script::" + name +
                      "() may only be called from the CustomerUI instance of the interpreter.")
            << line;
    }
}

// The first half checks parse errors caught at load; the second half calls registered handlers
// directly with raw argument text, to reach framing errors the script loader would not pass
// through.
TEST_F(CustomerUILayoutCommandsTest, ArgumentErrorsRefuseTheLoadWithTheParameterNumber)
{
    const struct
    {
        const char *line;
        const char *message;
    } cases[] = {
        // Parameters counted from 1 ...
        {"CustomerUI_SetBackgroundColor(1, 2);", "Invalid int parameter 3"},
        {"CustomerUI_SetImage(\"1\", \"a.png\");", "Invalid int parameter 1"},
        {"CustomerUI_SetNextImages(\"a.png\");", "Missing leading \" for string parameter 2"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 1, 2, 3, 4, 5, 6, 1);", "Invalid int parameter 12"},
        {"CustomerUI_SetImagePreviewZoomInArea(0, 1, 0, x);",
         "Variable \"x\" is not defined, expecting double parameter 4"},
        // ... and from 0, as these commands number them.
        {"CustomerUI_SetHilightTextColor(1, 2);", "Invalid int parameter 2"},
        {"CustomerUI_HideNext(\"5\");", "Invalid int parameter 0"},
        {"CustomerUI_DefineActionButtonVerticalSpacing(s);",
         "Variable s is not type int, parameter 0 expected int"},
        {"CustomerUI_DefineActionButtonFont(\"Arial\");", "Invalid int parameter 1"},
        {"CustomerUI_DefineActionButtonFont(12, 20);", "Missing leading \" for string parameter 0"},
        // The action-button colours are range-checked as they are read, 1-based.
        {"CustomerUI_DefineActionButtonTextColors(1, 2, 3, 300, 5, 6);",
         "Parameter 4 must be between 0 and 255"},
        {"CustomerUI_DefineActionButtonBackgroundColors(-1, 2, 3, 4, 5, 6);",
         "Parameter 1 must be between 0 and 255"},
        {"CustomerUI_DefineActionButtonBackgroundColors(1, 2, 3, 4, 5, 256);",
         "Parameter 6 must be between 0 and 255"},
        {"CustomerUI_ShowNext(1);", "missing )"},
    };
    // A fresh script is used per case, so an earlier failure cannot affect the next.
    for (const auto &c : cases) {
        Script instance(SCRIPT_HANDLE_CUSTOMER_UI);
        const std::string path = WriteScript("bad.scr", Lines({"STRING s;", c.line}));
        EString error;
        EXPECT_FALSE(Load(instance, path, error)) << c.line;
        EXPECT_EQ(std::string(error.c_str()), path + " at line 2 : " + c.message) << c.line;
    }

    // The argument text as the dispatcher hands it over, behind the command name.
    const struct
    {
        int id;
        const char *arguments;
        const char *message; // nullptr: accepted
    } frames[] = {
        {cmd::CustomerUI_ShowBack, " ;", "Missing '('"},
        {cmd::CustomerUI_SetTopLinePos, " ( ", "missing );"},
        {cmd::CustomerUI_DefineGroupBox, "", "Missing '('"},
        {cmd::CustomerUI_RestoreDefaultState, "", nullptr}, // its argument text is not examined
        {cmd::CustomerUI_RestoreDefaultState, " junk", nullptr},
    };
    Script instance(SCRIPT_HANDLE_CUSTOMER_UI);
    VariableList variables;
    // Each handler gets only the text that follows the command name, as the dispatcher passes it.
    for (const auto &f : frames) {
        EString error;
        const bool ok = RegisteredCommandHandler(f.id)(instance, f.arguments, variables, true, error);
        // Success is expected exactly for the cases that have no message.
        EXPECT_EQ(ok, f.message == nullptr) << f.arguments;
        if (f.message) {
            EXPECT_EQ(std::string(error.c_str()), f.message) << f.arguments;
        }
    }
}

TEST_F(CustomerUILayoutCommandsTest, RangeErrorsLoadThenFailWhenRunAndStoreNothing)
{
    Touch("present.png");
    // The cases also fix the order of the checks: (300, 300, 300) reports red first, (0.6, 0.5,
    // -1, 2) reports left and right before top, fill_blue at 999 is reported before bdr_red at
    // 999, and a 10 by 20 box refuses corner 11.
    const struct
    {
        const char *line;
        const char *message;
    } cases[] = {
        {"CustomerUI_SetBackgroundColor(256, 0, 0);", "red must be between 0 and 255."},
        {"CustomerUI_SetBackgroundColor(-1, 0, 0);", "red must be between 0 and 255."},
        {"CustomerUI_SetBackgroundColor(300, 300, 300);", "red must be between 0 and 255."},
        {"CustomerUI_SetDefaultTextColor(0, 256, 0);", "green must be between 0 and 255"},
        {"CustomerUI_SetHilightTextColor(0, 0, -5);", "blue must be between 0 and 255"},
        {"CustomerUI_SetImage(0, \"present.png\");",
         "CustomerUI_SetImage() - image index must be between 1 and 6."},
        {"CustomerUI_SetImage(7, \"present.png\");",
         "CustomerUI_SetImage() - image index must be between 1 and 6."},
        {"CustomerUI_SetImagePreviewZoomInArea(-0.1, 1, 0, 1);",
         "left must be greater than or equal to zero."},
        {"CustomerUI_SetImagePreviewZoomInArea(0, 1.1, 0, 1);", "right must be less than or equal to 1."},
        {"CustomerUI_SetImagePreviewZoomInArea(0.5, 0.5, 0, 1);", "right must be greater then left."},
        {"CustomerUI_SetImagePreviewZoomInArea(0.6, 0.5, -1, 2);", "right must be greater then left."},
        {"CustomerUI_SetImagePreviewZoomInArea(0, 1, -0.1, 1);",
         "top must be greater than or equal to zero."},
        {"CustomerUI_SetImagePreviewZoomInArea(0, 1, 0, 1.5);", "bottom must be less than or equal to 1."},
        {"CustomerUI_SetImagePreviewZoomInArea(0, 1, 0.5, 0.2);", "bottom must be greater then top."},
        {"CustomerUI_HideNext(3601);", "Maximum timeout is 3600 sec."},
        {"CustomerUI_HideBack(-1);", "Minimum timeout is 0 sec."},
        {"CustomerUI_AddActionButtonLine(\"\");",
         "Action button line must have at least one character and no more than 100 characters."},
        {"CustomerUI_DefineActionButtonWidth(19);", "Button width must be between 20 and 1919"},
        {"CustomerUI_DefineActionButtonWidth(1920);", "Button width must be between 20 and 1919"},
        {"CustomerUI_DefineActionButtonVerticalSpacing(101);", "Verical spacing must be between 0 and 100"},
        {"CustomerUI_DefineActionButtonVerticalSpacing(-1);", "Verical spacing must be between 0 and 100"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 256, 0, 0, 0, 0, 0, 1, 2);",
         "fill_red must be between 0 and 255"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, -1, 0, 0, 0, 0, 1, 2);",
         "fill_green must be between 0 and 255"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, 0, 999, 999, 0, 0, 1, 2);",
         "fill_blue must be between 0 and 255"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, 0, 0, 256, 0, 0, 1, 2);",
         "bdr_red must be between 0 and 255"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, 0, 0, 0, 256, 0, 1, 2);",
         "bdr_green must be between 0 and 255"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, 0, 0, 0, 0, 256, 1, 2);",
         "bdr_blue must be between 0 and 255"},
        // Then the group box's own checks.
        {"CustomerUI_DefineGroupBox(0, 10, 0, 10, 0, 0, 0, 0, 0, 0, 11, 2);",
         "Border thickness must not be more than 10 or less than 0"},
        {"CustomerUI_DefineGroupBox(0, 1920, 0, 10, 0, 0, 0, 0, 0, 0, 1, 2);",
         "The group box rectangle must be inside the CustomerUI window: width=1919 and height=1079"},
        // Sides whose distance does not fit an int.
        {"CustomerUI_DefineGroupBox(-2147483647, 2147483647, -2147483647, 2147483647, 10, 20, 30, 40, 50, "
         "60, 1, "
         "1);",
         "The group box rectangle must be inside the CustomerUI window: width=1919 and height=1079"},
        {"CustomerUI_DefineGroupBox(0, 10, 0, 20, 0, 0, 0, 0, 0, 0, 1, 11);",
         "Corner radius must not be less than 0 or greater than half the minumum of the height or width of "
         "the "
         "group box rectangle."},
        {"CustomerUI_SetTopLinePos(1.0);", "Script::CustomerUI_SetTopLinePos() must be between 0.0 and 0.99"},
        {"CustomerUI_SetTopLinePos(-0.01);",
         "Script::CustomerUI_SetTopLinePos() must be between 0.0 and 0.99"},
        {"CustomerUI_SetActionsTopLinePos(0.04);",
         "Script::CustomerUI_SetActionsTopLinePos() must be between 0.05 and 0.90"},
        {"CustomerUI_SetActionsTopLinePos(0.91);",
         "Script::CustomerUI_SetActionsTopLinePos() must be between 0.05 and 0.90"},
        {"CustomerUI_GetGUISize(1920, h);",
         "CustomerUI_GetGUISize() - parameter 1 must be a variable to receive the result."},
        {"CustomerUI_FusedImageCheck(\"a\", \"b\", \"c\", \"r\");",
         "CustomerUI_FusedImageCheck() - parameter 4 must be a variable to receive the result."},
        {"CustomerUI_FluoChannelCheck(\"a\", \"b\", \"c\", \"d\", s, 1, h);",
         "CustomerUI_FluoChannelCheck() - parameter 6 must be a variable to receive the result."},
    };
    // Each case starts from a screen that has an image in slot 2 and one action line, so any
    // partial write shows up as a fingerprint change.
    for (const auto &c : cases) {
        // A screen with something in the fields, so that a stray write shows.
        std::string ignored;
        // present.png exists, so the SetImage cases can only fail on their index.
        ASSERT_TRUE(theCustomerUI().SetImage(2, "present.png", m_folder, ignored));
        theCustomerUI().SetActionLines({"Analyse"}, {CuiRect{1, 2, 3, 4}});
        const std::string before = Fingerprint();

        Script instance(SCRIPT_HANDLE_CUSTOMER_UI);
        VariableList variables;
        EString error;
        bool loaded = false;
        // The script text goes into range.scr, and loaded reports whether the load succeeded,
        // which separates load failures from run failures.
        EXPECT_FALSE(LoadAndRunScriptText(instance, m_dir.file("range.scr"),
                                          Lines({"STRING s;", "int h;", c.line}), error, loaded, variables))
            << c.line;
        // A range error is only found when the command runs, so the load itself must succeed.
        EXPECT_TRUE(loaded) << c.line << ": " << error.c_str();
        // The message is preceded by path and line text, so only its end is compared.
        EXPECT_THAT(std::string(error.c_str()), EndsWith(std::string(" : ") + c.message)) << c.line;
        EXPECT_EQ(Fingerprint(), before) << c.line;
        // A refused command must not move the screen out of its initial state.
        EXPECT_EQ(theCustomerUI().State(), UndefinedState) << c.line;
    }
}

// Sets every field to a legal value, several of them at the very ends of their ranges, then checks
// what the screen stores.
TEST_F(CustomerUILayoutCommandsTest, AcceptedValuesReachTheScreenIncludingTheRangeEnds)
{
    Touch("slot.png");
    Touch("next.png");
    Touch("next_hover.png");
    Touch("back.png");
    // This file is outside the operator-screen folder and is passed as a full path.
    const std::string elsewhere = m_dir.file("full.png");
    vantelis::test::WriteFileBytes(elsewhere, "png");
    // One action rectangle is present beforehand, so the corner-radius command can be shown to
    // keep it.
    theCustomerUI().SetActionLines({}, {CuiRect{1, 2, 3, 4}});
    VariableList variables;
    EString error;
    // The red component comes from an int variable, so variables are accepted where numbers are
    // expected.
    ASSERT_TRUE(Run(Lines({
                        "int r = 12;",
                        "CustomerUI_SetBackgroundColor(r, 34, 56);",
                        "CustomerUI_SetDefaultTextColor(255, 255, 255);",
                        "CustomerUI_SetHilightTextColor(0, 0, 0);",
                        "CustomerUI_SetImage(2, \"slot.png\");",
                        "CustomerUI_SetImage(6, \"" + elsewhere + "\");",
                        "CustomerUI_SetNextImages(\"next.png\", \"next_hover.png\");",
                        "CustomerUI_SetBackImages(\"back.png\", \"\");",
                        "CustomerUI_SetImagePreviewZoomInArea(0, 1, 0.25, 0.75);",
                        "CustomerUI_DefineActionButtonCornerRadius(-7);",
                        "CustomerUI_DefineActionButtonBackgroundColors(1, 2, 3, 4, 5, 6);",
                        "CustomerUI_DefineActionButtonTextColors(255, 0, 0, 0, 255, 0);",
                        "CustomerUI_DefineGroupBox(0, 1919, 0, 1079, 10, 20, 30, 40, 50, 60, 10, 1079);",
                        "CustomerUI_SetTopLinePos(0.99);",
                        "CustomerUI_SetActionsTopLinePos(0.05);",
                    }),
                    error, &variables))
        << error.c_str();
    CustomerUIData d = theCustomerUI().Snapshot();
    // 12, 34 and 56 pack to 3678732.
    EXPECT_EQ(d.backgroundColor, WinRgb(12, 34, 56));
    EXPECT_EQ(d.textColor, WinRgb(255, 255, 255));
    // Black, (0, 0, 0), packs to 0.
    EXPECT_EQ(d.highlightColor, 0);
    // Setting slot 6 makes the list six long, with every slot that was not set left empty.
    ASSERT_EQ(d.images.size(), 6u);
    // Slot 2 is index 1, and its relative name is stored joined onto the folder.
    EXPECT_EQ(std::filesystem::path(d.images[1]), std::filesystem::path(m_folder) / "slot.png");
    EXPECT_EQ(d.images[5], elsewhere) << "a path is used as given";
    EXPECT_EQ(d.images[0], "");
    // The next and back names are stored as the script gave them, not joined onto the folder.
    EXPECT_EQ(d.nextImages, (std::array<std::string, 2>{"next.png", "next_hover.png"}));
    // An empty hover image is accepted and stored empty.
    EXPECT_EQ(d.backImages, (std::array<std::string, 2>{"back.png", ""}));
    const PreviewZoomArea z = theCustomerUI().PreviewZoom();
    EXPECT_EQ((std::array<double, 4>{z.left, z.right, z.top, z.bottom}),
              (std::array<double, 4>{0, 1, 0.25, 0.75}));
    EXPECT_EQ(d.actionCornerRadius, -7) << "not range-checked";
    EXPECT_EQ(d.actionRects.size(), 1u) << "the corners keep the layout";
    // The first three values are the normal background and the last three the highlighted one.
    EXPECT_EQ(d.actionBackgroundColor, WinRgb(1, 2, 3));
    EXPECT_EQ(d.actionHighlightBackgroundColor, WinRgb(4, 5, 6));
    // The text colours are split the same way: normal first, highlighted second.
    EXPECT_EQ(d.actionTextColor, WinRgb(255, 0, 0));
    EXPECT_EQ(d.actionHighlightTextColor, WinRgb(0, 255, 0));
    ASSERT_EQ(d.groupBoxRects.size(), 1u);
    // The script's 0, 1919, 0, 1079 (left, right, top, bottom) come back as {0, 0, 1919, 1079}.
    EXPECT_EQ(d.groupBoxRects[0], (CuiRect{0, 0, 1919, 1079})) << "left, right, top, bottom in the script";
    EXPECT_EQ(d.groupBoxFillColors[0], WinRgb(10, 20, 30));
    EXPECT_EQ(d.groupBoxBorderColors[0], WinRgb(40, 50, 60));
    EXPECT_EQ(d.groupBoxBorderWidths[0], 10);
    // A corner size of 1079, equal to the box's smaller side, is accepted.
    EXPECT_EQ(d.groupBoxCornerSizes[0], 1079);
    // 0.99 is the top of SetTopLinePos's range and 0.05 the bottom of SetActionsTopLinePos's.
    EXPECT_DOUBLE_EQ(d.topLinePos, 0.99);
    EXPECT_DOUBLE_EQ(d.actionsTopLinePos, 0.05);

    // The layout changes empty the action rectangles, which the painter then recomputes.
    for (const char *line :
         {"CustomerUI_DefineActionButtonWidth(1919);", "CustomerUI_DefineActionButtonVerticalSpacing(100);",
          "CustomerUI_AddActionButtonLine(\"Analyse Experiment\");"}) {
        // The rectangles are refilled before each command, so each command's emptying is seen on
        // its own.
        theCustomerUI().Edit([](CustomerUIData &data) { data.actionRects = {CuiRect{1, 2, 3, 4}}; });
        ASSERT_TRUE(Run(Lines({line}), error)) << line << ": " << error.c_str();
        EXPECT_TRUE(theCustomerUI().Snapshot().actionRects.empty()) << line;
    }
    d = theCustomerUI().Snapshot();
    // 1919 is the top end of the accepted width range.
    EXPECT_EQ(d.actionWidth, 1919) << "a width equal to the client width is accepted";
    EXPECT_EQ(d.actionVerticalSpacing, 100);
    EXPECT_EQ(d.actionLines, (std::vector<std::string>{"Analyse Experiment"}));
}

// A missing next or back image fails with the path joined onto the folder, while a missing slot
// image fails with the bare name.
TEST_F(CustomerUILayoutCommandsTest, AMissingButtonImageFailsWithTheJoinedPathAndAFailingHoverKeepsTheNormal)
{
    // Only next.png exists, so every other name fails the existence check.
    Touch("next.png");
    EString error;
    EXPECT_FALSE(Run(Lines({"CustomerUI_SetBackImages(\"gone.png\", \"\");"}), error));
    EXPECT_THAT(
        std::string(error.c_str()),
        EndsWith(" : File does not exist: " + (std::filesystem::path(m_folder) / "gone.png").string()));
    // Neither back image is stored when the normal one is missing.
    EXPECT_EQ(theCustomerUI().Snapshot().backImages, (std::array<std::string, 2>{}));

    EXPECT_FALSE(Run(Lines({"CustomerUI_SetNextImages(\"next.png\", \"gone.png\");"}), error));
    // The normal image is stored before the hover image is checked, so a missing hover leaves the
    // normal in place and the hover empty.
    EXPECT_EQ(theCustomerUI().Snapshot().nextImages, (std::array<std::string, 2>{"next.png", ""}));

    // A missing image file keeps the slot and names the file as the script gave it.
    EXPECT_FALSE(Run(Lines({"CustomerUI_SetImage(3, \"gone.png\");"}), error));
    EXPECT_THAT(std::string(error.c_str()),
                EndsWith(" : CustomerUI_SetImage() - file does not exist: gone.png"));
}

// Both limits are checked at their edges: 100 characters and 16 lines are accepted, and 101
// characters and a 17th line are refused.
TEST_F(CustomerUILayoutCommandsTest, NoMoreThanSixteenActionLinesAndNoLineOverAHundredCharacters)
{
    EString error;
    // 101 characters is one past the limit.
    EXPECT_FALSE(Run(Lines({"CustomerUI_AddActionButtonLine(\"" + std::string(101, 'x') + "\");"}), error));
    EXPECT_THAT(std::string(error.c_str()), HasSubstr("no more than 100 characters."));
    std::vector<std::string> script;
    for (int i = 1; i <= 15; ++i)
        script.push_back("CustomerUI_AddActionButtonLine(\"Action " + std::to_string(i) + "\");");
    // Fifteen short lines plus one of exactly 100 characters fill all 16.
    script.push_back("CustomerUI_AddActionButtonLine(\"" + std::string(100, 'y') + "\");");
    ASSERT_TRUE(Run(Lines(script), error)) << error.c_str();
    // This run starts with the 16 lines already stored, so it is the 17th.
    EXPECT_FALSE(Run(Lines({"CustomerUI_AddActionButtonLine(\"Seventeenth\");"}), error));
    EXPECT_THAT(std::string(error.c_str()), EndsWith(" : No more than action lines may be added."));
    const CustomerUIData d = theCustomerUI().Snapshot();
    // The refused line leaves the 16 stored lines as they were.
    ASSERT_EQ(d.actionLines.size(), 16u);
    EXPECT_EQ(d.actionLines[0], "Action 1");
    EXPECT_EQ(d.actionLines[15], std::string(100, 'y'));
}

TEST_F(CustomerUILayoutCommandsTest, ActionFontKeepsItsFaceWhenTheHeightOrTheFontIsRefused)
{
    EString error;
    // Height 0 is accepted and stored as 40.
    ASSERT_TRUE(Run(Lines({"CustomerUI_DefineActionButtonFont(\"Verdana\", 0);"}), error)) << error.c_str();
    CustomerUIData d = theCustomerUI().Snapshot();
    EXPECT_EQ(d.actionFontFace, "Verdana");
    EXPECT_EQ(d.actionFontHeight, 40) << "height 0 means 40";

    // 7 and 101 lie just outside the accepted 8 to 100.
    for (const char *height : {"7", "101"}) {
        EXPECT_FALSE(Run(
            Lines({std::string("CustomerUI_DefineActionButtonFont(\"Tahoma\", ") + height + ");"}), error));
        EXPECT_THAT(std::string(error.c_str()), EndsWith(" : font_ht must be between 8 and 100"));
        d = theCustomerUI().Snapshot();
        // The face is already stored when the height is refused.
        EXPECT_EQ(d.actionFontFace, "Tahoma") << "the face is taken before the check";
        // The refused height leaves the 40 from the first command in place.
        EXPECT_EQ(d.actionFontHeight, 40) << height;
    }

    // A font the window cannot make: face and height stay set, the layout is kept.
    std::vector<std::pair<std::string, int32_t>> asked;
    CustomerUIHost host;
    // Records every face and height the command asks about and refuses only "No Such Face".
    host.canCreateFont = [&](const std::string &face, int32_t h) {
        asked.emplace_back(face, h);
        return face != "No Such Face";
    };
    theCustomerUI().SetHost(host);
    // One action rectangle is put in place, so keeping or dropping the layout can be seen.
    theCustomerUI().SetActionLines({"A"}, {CuiRect{1, 2, 3, 4}});
    EXPECT_FALSE(Run(Lines({"CustomerUI_DefineActionButtonFont(\"No Such Face\", 12);"}), error));
    EXPECT_THAT(std::string(error.c_str()),
                EndsWith(" : Can't create font using font name: \"No Such Face\" and font height: 12"));
    d = theCustomerUI().Snapshot();
    // Face and height are stored even though the font could not be made.
    EXPECT_EQ(d.actionFontFace, "No Such Face");
    EXPECT_EQ(d.actionFontHeight, 12);
    EXPECT_EQ(d.actionRects.size(), 1u);
    // 8 is the lowest accepted height.
    ASSERT_TRUE(Run(Lines({"CustomerUI_DefineActionButtonFont(\"Arial\", 8);"}), error)) << error.c_str();
    EXPECT_TRUE(theCustomerUI().Snapshot().actionRects.empty()) << "a new font needs a new layout";
    // The host was asked once per font command run after it was installed, with the script's own
    // face and height.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int32_t>>{{"No Such Face", 12}, {"Arial", 8}}));
}

TEST_F(CustomerUILayoutCommandsTest, HiddenButtonsComeBackWhenTheirOwnTimerRunsOut)
{
    EString error;
    // Showing a button that was never hidden arms no timer.
    ASSERT_TRUE(Run(Lines({"CustomerUI_HideNext(5);", "CustomerUI_ShowBack();"}), error)) << error.c_str();
    CustomerUIData d = theCustomerUI().Snapshot();
    EXPECT_TRUE(d.nextHidden);
    EXPECT_FALSE(d.backHidden);
    // The period is stored in milliseconds: 5 seconds becomes 5000.
    EXPECT_EQ(theCustomerUI().Timers().at(CUI_TIMER_UNHIDE_NEXT), 5000);
    EXPECT_EQ(theCustomerUI().Timers().count(CUI_TIMER_UNHIDE_BACK), 0u);

    // Re-armed while hidden: the new period counts from now.
    m_nowMs += 3000;
    ASSERT_TRUE(Run(Lines({"CustomerUI_HideNext(4);"}), error)) << error.c_str();
    m_nowMs += 3000;
    // This is 6000 ms in, past the first period, yet nothing is due because the re-hide restarted
    // the count.
    EXPECT_TRUE(theCustomerUI().TakeDueTimers().empty()) << "six seconds after the first hide";
    EXPECT_TRUE(theCustomerUI().Snapshot().nextHidden);
    m_nowMs += 1000;
    // 7000 ms in, the 4 s period has run out.
    const std::vector<int32_t> due = theCustomerUI().TakeDueTimers();
    ASSERT_EQ(due, (std::vector<int32_t>{CUI_TIMER_UNHIDE_NEXT}));
    // TakeDueTimers only reports a timer; OnTimer is what shows the button again and drops its
    // timer.
    theCustomerUI().OnTimer(CUI_TIMER_UNHIDE_NEXT);
    EXPECT_FALSE(theCustomerUI().Snapshot().nextHidden);
    EXPECT_EQ(theCustomerUI().Timers().count(CUI_TIMER_UNHIDE_NEXT), 0u);

    // Zero seconds: the re-show timer is due at once. Show stops it.
    ASSERT_TRUE(Run(Lines({"CustomerUI_HideBack(0);"}), error)) << error.c_str();
    EXPECT_TRUE(theCustomerUI().Snapshot().backHidden);
    // With a zero period the timer is already due when it is next checked.
    EXPECT_EQ(theCustomerUI().TakeDueTimers(), (std::vector<int32_t>{CUI_TIMER_UNHIDE_BACK}));
    // Show cancels a pending 60 s re-show timer and clears the hidden flag.
    ASSERT_TRUE(Run(Lines({"CustomerUI_HideBack(60);", "CustomerUI_ShowBack();"}), error)) << error.c_str();
    EXPECT_FALSE(theCustomerUI().Snapshot().backHidden);
    EXPECT_EQ(theCustomerUI().Timers().count(CUI_TIMER_UNHIDE_BACK), 0u);
}

// Fills per-screen fields and screen-wide settings alike, then checks which of them the restore
// empties.
TEST_F(CustomerUILayoutCommandsTest, RestoreDefaultStateEmptiesThePerScreenDataOnly)
{
    Touch("slot.png");
    // Colour names are written straight into the data, since no script command here sets them
    // directly.
    theCustomerUI().Edit([](CustomerUIData &d) { d.imageColors = {"green"}; });
    std::string ignored;
    // The restore is expected to keep this state.
    ASSERT_TRUE(theCustomerUI().SetState(PromptInfo, ignored));
    EString error;
    // The restore's parentheses hold arbitrary text, because its arguments are never examined.
    ASSERT_TRUE(Run(Lines({
                        "CustomerUI_SetBackgroundColor(1, 2, 3);",
                        "CustomerUI_SetSelectionActionTitle(\"Pick one\");",
                        "CustomerUI_SetTitle(\"Run\");",
                        "CustomerUI_SetTextLine(1, \"line\");",
                        "CustomerUI_SetImage(1, \"slot.png\");",
                        "CustomerUI_AddActionButtonLine(\"Go\");",
                        "CustomerUI_DefineActionButtonFont(\"Arial\", 30);",
                        "CustomerUI_DefineActionButtonTextColors(1, 2, 3, 4, 5, 6);",
                        "CustomerUI_DefineGroupBox(0, 10, 0, 10, 1, 2, 3, 4, 5, 6, 1, 2);",
                        "CustomerUI_HideNext(30);",
                        "CustomerUI_SetTopLinePos(0.5);",
                        "CustomerUI_SetActionsTopLinePos(0.5);",
                        "CustomerUI_RestoreDefaultState(whatever is written here);",
                    }),
                    error))
        << error.c_str();
    const CustomerUIData d = theCustomerUI().Snapshot();
    EXPECT_EQ(d.title, "");
    EXPECT_TRUE(d.textLines.empty());
    EXPECT_TRUE(d.images.empty());
    EXPECT_TRUE(d.actionLines.empty());
    EXPECT_EQ(d.actionFontFace, "");
    // Height 0 here is the reset value itself, not the 40 that a script's 0 turns into.
    EXPECT_EQ(d.actionFontHeight, 0);
    // -1 is the reset value of the action text colour.
    EXPECT_EQ(d.actionTextColor, -1);
    EXPECT_TRUE(d.groupBoxRects.empty());
    EXPECT_FALSE(d.nextHidden);
    EXPECT_DOUBLE_EQ(d.topLinePos, 0.01);
    EXPECT_DOUBLE_EQ(d.actionsTopLinePos, 0.0);
    // What stays: state, selection title, screen colours, image colour names.
    EXPECT_EQ(d.state, PromptInfo);
    EXPECT_EQ(d.selectionTitle, "Pick one");
    EXPECT_EQ(d.backgroundColor, WinRgb(1, 2, 3));
    EXPECT_EQ(d.imageColors, (std::vector<std::string>{"green"}));
}

TEST_F(CustomerUILayoutCommandsTest, GuiSizeFillsIntResultsOnly)
{
    // A known size is set so the results can be checked; TearDown restores the real one.
    theApp.m_customer_ui_size.width = 1600;
    theApp.m_customer_ui_size.height = 900;
    VariableList variables;
    EString error;
    // The second call passes double variables, which come back unchanged.
    ASSERT_TRUE(Run(Lines({"int w;", "int h;", "double dw = 1.5;", "double dh = 2.5;",
                           "CustomerUI_GetGUISize(w, h);", "CustomerUI_GetGUISize(dw, dh);"}),
                    error, &variables))
        << error.c_str();
    // Int variables receive the width and the height.
    EXPECT_EQ(Var(variables, "w").integer, 1600);
    EXPECT_EQ(Var(variables, "h").integer, 900);
    // The double variables keep their initial values.
    EXPECT_DOUBLE_EQ(Var(variables, "dw").number, 1.5);
    EXPECT_DOUBLE_EQ(Var(variables, "dh").number, 2.5);
}

// ---- the image-check screens ----

TEST_F(CustomerUILayoutCommandsTest, ChannelCheckWithoutImagesReturnsNextAtOnce)
{
    // Neither check waits here, so both run in one synchronous script.
    VariableList variables;
    EString error;
    // With both channel images empty the channel check shows nothing, and the fused check with
    // empty green and red does the same even though a grey name is given.
    ASSERT_TRUE(Run(Lines({"STRING r;", "int m1 = 7;", "int m2 = 8;", "STRING grey = \"grey.png\";",
                           "CustomerUI_FluoChannelCheck(\"Green\", \"\", \"Red\", \"\", r, m1, m2);",
                           "STRING f;", "CustomerUI_FusedImageCheck(grey, \"\", \"\", f);"}),
                    error, &variables))
        << error.c_str();
    EXPECT_STREQ(Var(variables, "r").text.c_str(), "Next");
    EXPECT_STREQ(Var(variables, "f").text.c_str(), "Next");
    // The mark variables keep their values when no screen is shown.
    EXPECT_EQ(Var(variables, "m1").integer, 7);
    EXPECT_EQ(Var(variables, "m2").integer, 8);
    const CustomerUIData d = theCustomerUI().Snapshot();
    // The screen never leaves its initial state.
    EXPECT_EQ(d.state, UndefinedState) << "no screen is shown";
    EXPECT_TRUE(d.images.empty());
    EXPECT_TRUE(d.inputLabels.empty());
}

TEST_F(CustomerUILayoutCommandsTest, ChannelCheckShowsItsImagesAndReturnsTheFinalMarks)
{
    // Both images exist in the folder, and their full paths are what the screen stores.
    const std::string green = Touch("green.png");
    const std::string red = Touch("red.png");
    const struct
    {
        const char *name;
        std::string image1;
        std::string image2;
        size_t greenSlot; // 1-based; 0 = not shown
        size_t redSlot;
        std::vector<std::string> labels;
        std::array<int32_t, 2> shownMarks; // check boxes 1 and 2 when the screen appears
        std::array<int32_t, 2> ticked;     // what the operator leaves on boxes 1 and 2
        std::array<int32_t, 2> results;    // mark1 and mark2 afterwards
    } cases[] = {
        {"green only", green, "", 1, 0, {"Green ok"}, {1, 0}, {0, 1}, {0, 0}},
        {"red only", "", red, 0, 1, {"Red ok"}, {0, 0}, {1, 1}, {0, 1}},
        {"both", green, red, 4, 5, {"Green ok", "Red ok"}, {1, 0}, {0, 1}, {0, 1}},
    };
    // Green marks come back set only when the green image was shown and its box ticked, and red
    // likewise; a single image takes slot 1, and two take slots 4 and 5.
    for (const auto &c : cases) {
        // Each case starts from an empty screen, so slots and labels from the previous case cannot
        // show through.
        vantelis::test::ClearOperatorScreen();
        VariableList variables;
        EString error;
        // The check blocks until the operator answers, so the script runs on its own thread while
        // the test plays the operator.
        auto run = std::async(std::launch::async, [&] {
            // m1 = 1 and m2 = 0 decide how boxes 1 and 2 look when the screen appears.
            return Run(Lines({"STRING r;", "int m1 = 1;", "int m2 = 0;",
                              "CustomerUI_FluoChannelCheck(\"Green ok\", \"" + c.image1 +
                                  "\", \"Red ok\", \"" + c.image2 + "\", r, m1, m2);"}),
                       error, &variables);
        });
        // Waits until the script thread has put up the check screen.
        ASSERT_TRUE(WaitForState(PromptForImageChecks)) << c.name;
        const CustomerUIData shown = theCustomerUI().Snapshot();
        // Only the shown channels get a label.
        EXPECT_EQ(shown.inputLabels, c.labels) << c.name;
        EXPECT_EQ(shown.checkMarks[0], c.shownMarks[0]) << c.name;
        EXPECT_EQ(shown.checkMarks[1], c.shownMarks[1]) << c.name;
        // A slot number of 0 means that channel shows no image.
        if (c.greenSlot) {
            ASSERT_GE(shown.images.size(), c.greenSlot) << c.name;
            EXPECT_EQ(shown.images[c.greenSlot - 1], green) << c.name;
            EXPECT_EQ(shown.imageColors[c.greenSlot - 1], "green") << c.name;
        }
        if (c.redSlot) {
            ASSERT_GE(shown.images.size(), c.redSlot) << c.name;
            EXPECT_EQ(shown.images[c.redSlot - 1], red) << c.name;
            EXPECT_EQ(shown.imageColors[c.redSlot - 1], "red") << c.name;
        }
        // After 50 ms the script must still be blocked, waiting for an answer.
        EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout) << c.name << ": the screen must wait";
        // The boxes are set before the event, because the marks are read once the wait ends.
        theCustomerUI().SetCheckMark(1, c.ticked[0] != 0);
        theCustomerUI().SetCheckMark(2, c.ticked[1] != 0);
        // The event's name becomes the result text.
        theCustomerUI().RaiseEvent("Back");
        // Joins the script thread; run.get() returns true only if the whole script succeeded.
        ASSERT_TRUE(run.get()) << c.name << ": " << error.c_str();
        EXPECT_STREQ(Var(variables, "r").text.c_str(), "Back") << c.name;
        EXPECT_EQ(Var(variables, "m1").integer, c.results[0]) << c.name;
        EXPECT_EQ(Var(variables, "m2").integer, c.results[1]) << c.name;
    }
}

TEST_F(CustomerUILayoutCommandsTest, AnEarlyNextIsKeptAndAMissingImageShowsNoEarlierImage)
{
    // Slot 1 holds an image from an earlier screen, which the check must not show as its green
    // image.
    const std::string old = Touch("old.png");
    std::string ignored;
    ASSERT_TRUE(theCustomerUI().SetImage(1, old, m_folder, ignored));
    // The operator clicked Next while the script was still filling the screen.
    theCustomerUI().RaiseEvent("Next");
    VariableList variables;
    EString error;
    // No thread is needed here because the pending Next ends the wait at once.
    ASSERT_TRUE(
        Run(Lines({"STRING r;", "int m1 = 1;", "double m2 = 2.5;",
                   "CustomerUI_FluoChannelCheck(\"Green ok\", \"missing_green.png\", \"Red ok\", \"\", r, "
                   "m1, m2);"}),
            error, &variables))
        << error.c_str();
    EXPECT_STREQ(Var(variables, "r").text.c_str(), "Next");
    // m1 = 1 showed box 1 ticked, and nothing changed it before Next.
    EXPECT_EQ(Var(variables, "m1").integer, 1) << "the box was shown marked and left so";
    // Only int mark variables are written.
    EXPECT_DOUBLE_EQ(Var(variables, "m2").number, 2.5) << "a double result is left alone";
    const CustomerUIData d = theCustomerUI().Snapshot();
    // The screen stays in the check state after the command returns.
    EXPECT_EQ(d.state, PromptForImageChecks);
    ASSERT_GE(d.images.size(), 1u);
    // The missing green file leaves slot 1 empty instead of the earlier image.
    EXPECT_EQ(d.images[0], "") << "the earlier screen's image must not pass for the green channel";
    EXPECT_EQ(d.imageColors[0], "green");
    // The missing file is written to the error log, while the script itself still succeeds.
    EXPECT_THAT(ErrorLogText(), HasSubstr("CustomerUI_SetImage() - file does not exist: missing_green.png"));
}

TEST_F(CustomerUILayoutCommandsTest, FusedCheckFillsGreyGreenAndRedSlotsAndWaits)
{
    // Grey and green exist, and stale will fill slot 5 before the check.
    const std::string grey = Touch("grey.png");
    const std::string green = Touch("green.png");
    const std::string stale = Touch("stale.png");
    std::string ignored;
    // Slot 5 is where red goes, so the empty red name must clear this image.
    ASSERT_TRUE(theCustomerUI().SetImage(5, stale, m_folder, ignored));
    VariableList variables;
    EString error;
    // The fused check also blocks for an answer, so it runs on its own thread.
    auto run = std::async(std::launch::async, [&] {
        return Run(
            Lines({"STRING r;", "CustomerUI_FusedImageCheck(\"" + grey + "\", \"" + green + "\", \"\", r);"}),
            error, &variables);
    });
    // Waits until the script thread shows the fused-image screen.
    ASSERT_TRUE(WaitForState(PromptForFusedImageVerification));
    const CustomerUIData d = theCustomerUI().Snapshot();
    // Grey goes to slot 1, green to slot 4 and red to slot 5.
    ASSERT_EQ(d.images.size(), 5u);
    EXPECT_EQ(d.images[0], grey);
    EXPECT_EQ(d.images[3], green);
    EXPECT_EQ(d.images[4], "") << "an empty name clears its slot";
    // Each of the three slots gets its colour name, including the red slot that was just emptied.
    EXPECT_EQ(d.imageColors[0], "grey");
    EXPECT_EQ(d.imageColors[3], "green");
    EXPECT_EQ(d.imageColors[4], "red");
    // After 50 ms the script must still be blocked, waiting for an answer.
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout) << "the screen must wait";
    // Raising Next ends the wait, and the event's name becomes the result.
    theCustomerUI().RaiseEvent("Next");
    ASSERT_TRUE(run.get()) << error.c_str();
    EXPECT_STREQ(Var(variables, "r").text.c_str(), "Next");
}

} // namespace
