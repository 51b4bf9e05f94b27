/*
 * Keeps the state behind the operator screen that an operator script drives: the script sets a
 * state and its content, then blocks in WaitForOperatorEvent until a click, a timer or the pump
 * watch raises an event carrying a text. All shared data sits in one CustomerUIData guarded by
 * m_mutex; painters copy it through Snapshot and TakeRepaint, and the *Locked helpers expect the
 * caller to already hold that lock. Timers are only entries with a period and a due time: nothing
 * fires by itself, and TakeDueTimers hands due ids to OnTimer, whose handlers either erase
 * one-shot entries or leave periodic ones armed. Exposure combos are backed by the
 * ExperimentSettings section of the ini file. The flow split line maps between a row in the
 * channel image and a signed percentage text.
 */
#include "operator/CustomerUI.h"

#include "Ostravo/CachedLog.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/TecanCentris.h"
#include "Ostravo/TextFormat.h"
#include "app/CommandIds.h"
#include "app/GuiSeam.h"
#include "app/PlexorinApp.h"
#include "app/ViewGlobals.h"
#include "devices/ExperimentSettings.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "script/Script.h"
#include "script/ScriptRuntime.h"

#include <algorithm>
#include <cmath>
#include <strings.h>
#include <utility>

namespace {

// Source name passed to LogError with each logged failure.
constexpr const char *kSourceFile = "CustomerUI.cpp";

// Indexed by state + 1, so UndefinedState comes first and the list ends with NumberOfStates; the
// order must follow the state enumeration for CustomerUIStateName to print the right name.
const char *const kStateNames[] = {"UndefinedState",
                                   "Login",
                                   "SelectAction",
                                   "PromptInsertFlowcell",
                                   "PipetteSample",
                                   "SampleBeingCollected",
                                   "RunComplete",
                                   "RunSummary",
                                   "ShowVideo",
                                   "PromptForInput",
                                   "PromptInfo",
                                   "PromptForInputChecks",
                                   "PromptForFilename",
                                   "PromptForImageChecks",
                                   "PromptForFusedImageVerification",
                                   "PromptForMontageReport",
                                   "NumberOfStates"};

// std::lround rounds halves away from zero, so 479.5 gives 480 and -2.5 gives -3, unlike a plain
// cast, which truncates; the layout below uses it for every fractional coordinate.
int32_t RoundHalfAway(double value)
{
    return static_cast<int32_t>(std::lround(value));
}

} // namespace

const char *CustomerUIStateName(int32_t state)
{
    // Admits -1 through NumberOfStates, the span the name table covers once shifted by one;
    // anything else gets a fixed placeholder instead of reading past the table.
    if (state < -1 || state > NumberOfStates)
        return "InvalidStat0e";
    return kStateNames[state + 1];
}

void LogCustomerUIState(const char *action, int32_t state, const char *info)
{
    // A null info is logged as an empty string.
    AddCustomerUILogLine(action, CustomerUIStateName(state), info ? info : "");
}

CustomerUIPlacement PlaceCustomerUI(int32_t desktopWidth, int32_t desktopHeight)
{
    CustomerUIPlacement p;
    // A desktop below 1920x1080 in either dimension gets the 1600x900 window, otherwise 1920x1080.
    // The window is centred, so on a 1366x768 desktop left is (1366-1600)/2 = -117 and top is -66,
    // both off-screen.
    const bool small = desktopWidth < 1920 || desktopHeight < 1080;
    p.width = small ? 1600 : 1920;
    p.height = small ? 900 : 1080;
    p.window.left = (desktopWidth - p.width) / 2;
    p.window.top = (desktopHeight - p.height) / 2;
    // Right and bottom are inclusive edges, hence the -1: a 1920-wide window at left 320 ends at
    // 2239.
    p.window.right = p.window.left + p.width - 1;
    p.window.bottom = p.window.top + p.height - 1;
    // The image area and the boxes below are relative to the window, not the desktop, and scale
    // from the inclusive extents: for 1920x1080, wp = 1919 and hp = 1079, giving an image area
    // from 480,129 to 1439,691.
    const double wp = p.width - 1;
    const double hp = p.height - 1;
    p.imageArea = {RoundHalfAway(wp * 0.25), RoundHalfAway(hp * 0.12), RoundHalfAway(wp * 0.75),
                   RoundHalfAway(hp * 0.64)};
    // The split text box is 80 wide and ends 10 pixels left of the image area, and it is 40 high,
    // centred on the area's height: with the area above it spans 390..470 across and 390..430
    // down.
    p.splitText.right = p.imageArea.left - 10;
    p.splitText.left = p.imageArea.left - 90;
    p.splitText.top = p.imageArea.top + (p.imageArea.bottom - p.imageArea.top - 40) / 2;
    p.splitText.bottom = p.splitText.top + 40;
    // The countdown box is a 120 square, set in from the left by 5 % of the width and vertically
    // centred: 96..216 across and 480..600 down for 1920x1080.
    p.countdown.left = RoundHalfAway(p.width * 0.05);
    p.countdown.right = p.countdown.left + 120;
    p.countdown.top = (p.height - 120) / 2;
    p.countdown.bottom = p.countdown.top + 120;
    return p;
}

// Time comes from m_now so that SetClock can substitute a clock; every timer due time, the
// countdown and the pump timeout read it. The exit waker lets the script runtime wake any thread
// blocked in WaitForOperatorEvent when the script exits.
CustomerUI::CustomerUI() : m_now([] { return Clock::now(); })
{
    m_exitWaker = AddScriptExitWaker([this] { ReleaseWaits(); });
}

CustomerUI::~CustomerUI()
{
    // Unregisters the waker taken in the constructor, whose callback captures this.
    RemoveScriptExitWaker(m_exitWaker);
}

// ---- states ----

bool CustomerUI::HasNextButton(int32_t state)
{
    // Relies on the enumeration following the name-table order: Login, PromptInsertFlowcell
    // through PipetteSample, and ShowVideo through PromptForMontageReport have Next; SelectAction,
    // SampleBeingCollected, RunComplete and RunSummary do not.
    return state == Login || (state >= PromptInsertFlowcell && state <= PipetteSample) ||
           (state >= ShowVideo && state <= PromptForMontageReport);
}

bool CustomerUI::HasBackButton(int32_t state)
{
    // The same ranges as Next but without Login, so the login screen has no Back.
    return (state >= PromptInsertFlowcell && state <= PipetteSample) ||
           (state >= ShowVideo && state <= PromptForMontageReport);
}

bool CustomerUI::SetState(int32_t state, std::string &error)
{
    // Negative values and anything past PromptForMontageReport, including NumberOfStates, are
    // refused with a message naming the value.
    if (state < 0 || state > PromptForMontageReport) {
        error = FormatText("%s() - Invalid state: %ld", "CustomerUI::SetState", static_cast<long>(state));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting any state makes the screen visible; shown records whether it was hidden before, for
    // the script-watch check below.
    const bool shown = !m_data.visible;
    m_data.visible = true;
    const bool leavingVideo = m_data.state == ShowVideo && state != ShowVideo;
    m_data.state = state;
    // The repaint timer is one-shot because its tick erases it, so the screen repaints about 100
    // ms after each state change.
    ArmLocked(CUI_TIMER_REPAINT, 100);
    // Leaving the video state stops live imaging one second later; OnLiveImageTick posts the
    // command only if imaging is still on at that point.
    if (leavingVideo)
        ArmLocked(CUI_TIMER_STOP_LIVE_IMAGE, 1000);
    if (state == PromptForFilename) {
        // The filename prompt gets one browse box per input label, all empty and unhovered, so
        // SetBrowseRects and the hover loop work on matching sizes.
        m_data.browseRects.assign(m_data.inputLabels.size(), CuiRect{});
        m_data.browseHover.assign(m_data.inputLabels.size(), false);
    }
    // Showing the screen starts the script watch.
    if (shown || m_timers.count(CUI_TIMER_SCRIPT_WATCH) == 0)
        ArmLocked(CUI_TIMER_SCRIPT_WATCH, 1000);
    return true;
}

int32_t CustomerUI::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.state;
}

void CustomerUI::ClearStateData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearStateDataLocked();
}

void CustomerUI::ClearStateDataLocked()
{
    // Clears the content a script sets for one prompt; the caller must hold m_mutex. Input values,
    // edit texts, password, check marks and combo texts are left alone, as are state, visibility
    // and timers. The five group-box vectors are cleared together, which keeps them parallel.
    CustomerUIData &d = m_data;
    d.title.clear();
    d.textLines.clear();
    d.inputLabels.clear();
    d.inputWidths.clear();
    d.nextText.clear();
    d.backText.clear();
    d.showSplitLine = true;
    d.images.clear();
    d.groupBoxRects.clear();
    d.groupBoxFillColors.clear();
    d.groupBoxBorderColors.clear();
    d.groupBoxBorderWidths.clear();
    d.groupBoxCornerSizes.clear();
    d.actionLines.clear();
    d.actionRects.clear();
    d.actionFontFace.clear();
    d.actionTextColor = -1;
    d.actionHighlightTextColor = -1;
    d.actionFontHeight = 0;
    d.actionCornerRadius = 0;
    d.actionVerticalSpacing = 0;
    d.actionWidth = 0;
    d.nextHidden = false;
    d.backHidden = false;
    d.actionBackgroundColor = -1;
    d.actionHighlightBackgroundColor = -1;
    d.nextImages = {};
    d.backImages = {};
    // topLinePos returns to 0.01 rather than to zero, unlike actionsTopLinePos.
    d.topLinePos = 0.01;
    d.actionsTopLinePos = 0;
}

void CustomerUI::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked();
}

void CustomerUI::ResetLocked()
{
    // Only the four script timers stop; the other timers, such as repaint, banner, script watch
    // and live image, keep running.
    StopScriptTimersLocked();
    // Drops any signalled but unconsumed event, so the next script wait does not return at once.
    m_eventSignalled = false;
    m_data.state = UndefinedState;
    m_data.title.clear();
    m_eventText.clear();
    m_watchedPump = 0;
    m_pumpMovingSeen = 0;
    m_pumpWatchStart = {};
    m_pumpWatchTimeoutS = 0;
    m_data.splitDragStartY = 0;
    m_data.splitText.clear();
    m_data.messageTicks = 0;
    // messageTicksTotal goes back to 20, the count ShowTimedMessage also uses.
    m_data.messageTicksTotal = 20;
    m_data.messageText.clear();
    m_queuedMessage.clear();
    m_queuedMessageSeconds = 0;
    ClearStateDataLocked();
    m_countdownStart = {};
    m_data.countdownStarted = false;
    m_data.countdownDurationMs = 0;
    m_data.countdownDown = true;
    m_data.displayMode = -1;
    m_repaint = true;
    // The split returns to the middle of the channel with no drag offset: rows 100 and 300 give
    // split row 200 and fraction 0.5.
    _flow_split.Update([](FlowSplit &split) {
        split.drag_offset = 0;
        split.split_row = (split.upper_channel_row + split.lower_channel_row) / 2;
        split.split_fraction = 0.5;
    });
}

bool CustomerUI::Reload(const char *path, std::string &error)
{
    // A running operator script owns the screen: resetting it under the script would wipe the
    // prompt it waits on, and the start would be refused anyway.
    if (ScriptInstanceExists(1)) {
        // The reported handle is the fixed operator-script handle 1.
        error = FormatText(
            "CreateActiveScriptHandle(%ld) - Interpreter instance with handle: %lu already exists.", 1L, 1UL);
        return false;
    }
    // Reset runs before the file check, so a missing or code-free script still leaves a blank
    // screen and a success result.
    Reset();
    const std::string file = path ? path : "";
    if (!platform::FileExists(file) || !Script::ScriptFileHasCode(file.c_str()))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Operator input from the previous run is dropped only when a script will actually start.
        m_data.editTexts = {};
        m_data.password.clear();
        m_data.comboTexts = {};
    }
    EString runError;
    // The script runs under handle 1, the handle OnScriptWatchTick looks for; a start failure is
    // both returned and logged.
    if (!Script::RunScript(1, file.c_str(), runError)) {
        error = runError.c_str();
        LogError(kSourceFile, __LINE__, error);
        return false;
    }
    return true;
}

void CustomerUI::OnScriptEnded()
{
    {
        // Drops a waiting event and stops the script timers like ResetLocked, but keeps the screen
        // content and its visibility.
        std::lock_guard<std::mutex> lock(m_mutex);
        StopScriptTimersLocked();
        m_eventSignalled = false;
        m_data.state = UndefinedState;
        m_repaint = true;
    }
    // The main window closes the live image with the run.
    AppFramework *framework = Framework();
    // The framework is called only after the lock is released.
    if (framework && framework->HasMainWindow())
        framework->PostCommand(cmd::kCloseLiveImage, 0);
}

CustomerUIData CustomerUI::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy lets a painter work without holding m_mutex. countdownElapsedMs is filled in only
    // here, from m_now, so it is current in the snapshot but not kept up to date in m_data itself.
    CustomerUIData d = m_data;
    if (d.countdownStarted)
        d.countdownElapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - m_countdownStart).count();
    return d;
}

// ---- content ----

bool CustomerUI::SetImage(int32_t slot, const std::string &file, const std::string &folder,
                          std::string &error)
{
    // Slots are 1-based, 1 to 6, and stored at index slot - 1; images grows to the slot on demand,
    // so unset lower slots hold empty paths.
    if (slot < 1 || slot > 6) {
        error = "CustomerUI_SetImage() - image index must be between 1 and 6.";
        return false;
    }
    std::string path;
    // An empty file leaves path empty and clears the slot. A file containing a separator is used
    // as it is; otherwise it is joined to the folder, adding '/' only when the folder lacks a
    // trailing separator, so folder "img" and file "a.png" give "img/a.png".
    if (!file.empty()) {
        if (file.find('\\') != std::string::npos || file.find('/') != std::string::npos)
            path = file;
        else if (folder.empty())
            path = file;
        else
            path = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "/") + file;
        // A missing file still grows images up to the slot but keeps the slot's previous path; the
        // message names the file as given, not the joined path.
        if (!platform::FileExists(path)) {
            error = FormatText("CustomerUI_SetImage() - file does not exist: %s", file.c_str());
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_data.images.size() < static_cast<size_t>(slot))
                m_data.images.resize(static_cast<size_t>(slot));
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_data.images.size() < static_cast<size_t>(slot))
        m_data.images.resize(static_cast<size_t>(slot));
    m_data.images[static_cast<size_t>(slot - 1)] = path;
    return true;
}

bool CustomerUI::SetInput(int32_t index, const std::string &label, const std::string &value, int32_t width)
{
    // Indices here are 0-based, unlike SetEditText. The label, value and width vectors grow to
    // index + 1, with missing widths padded with 0, and the value also becomes the edit's current
    // text.
    if (index < 0 || index > kMaxInputIndex)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t n = static_cast<size_t>(index) + 1;
    if (m_data.inputLabels.size() < n)
        m_data.inputLabels.resize(n);
    if (m_data.inputValues.size() < n)
        m_data.inputValues.resize(n);
    if (m_data.inputWidths.size() < n)
        m_data.inputWidths.resize(n, 0);
    m_data.inputLabels[n - 1] = label;
    m_data.inputValues[n - 1] = value;
    m_data.inputWidths[n - 1] = width;
    m_data.editTexts[n - 1] = value;
    return true;
}

bool CustomerUI::SetCheckboxInput(int32_t index, const std::string &label, int32_t mark)
{
    // Only the label vector grows; any nonzero mark is stored as 1.
    if (index < 0 || index > kMaxInputIndex)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t n = static_cast<size_t>(index) + 1;
    if (m_data.inputLabels.size() < n)
        m_data.inputLabels.resize(n);
    m_data.inputLabels[n - 1] = label;
    m_data.checkMarks[n - 1] = mark ? 1 : 0;
    return true;
}

void CustomerUI::SetEditText(int32_t edit, const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Edit 0 is the password, 1 to 6 address the edit texts at index edit - 1, and other values
    // are ignored.
    if (edit == 0)
        m_data.password = text;
    else if (edit >= 1 && edit <= 6)
        m_data.editTexts[static_cast<size_t>(edit - 1)] = text;
}

void CustomerUI::SetCheckMark(int32_t box, bool checked)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (box >= 1 && box <= 6)
        m_data.checkMarks[static_cast<size_t>(box - 1)] = checked ? 1 : 0;
}

bool CustomerUI::TakeControlsDirty()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads and clears in one step under the lock, so each setting of controlsDirty is reported to
    // exactly one caller.
    return std::exchange(m_data.controlsDirty, false);
}

void CustomerUI::SetActionLines(std::vector<std::string> lines, std::vector<CuiRect> rects)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lines and rects pair up by index; OnLButtonDown only looks at indices that both vectors
    // have.
    m_data.actionLines = std::move(lines);
    m_data.actionRects = std::move(rects);
}

void CustomerUI::SetFixedActionRects(const std::array<CuiRect, 3> &rects)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.fixedActionRects = rects;
}

void CustomerUI::SetButtonRects(const std::array<CuiRect, 6> &rects, int32_t nextTextRect,
                                int32_t backTextRect)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rects 0 to 2 belong to Next and 3 to 5 to Back; the text-rect choice picks one of each three
    // and is clamped, so 5 becomes 2 and -1 becomes 0, which keeps the later indexing in bounds.
    m_data.buttonRects = rects;
    m_data.nextTextRect = std::clamp(nextTextRect, 0, 2);
    m_data.backTextRect = std::clamp(backTextRect, 0, 2);
}

void CustomerUI::HideNext(bool hidden)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.nextHidden = hidden;
}

void CustomerUI::HideBack(bool hidden)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.backHidden = hidden;
}

void CustomerUI::SetShowSplitLine(bool show)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.showSplitLine = show;
}

bool CustomerUI::SetButtonImages(std::array<std::string, 2> &images, const std::string &normal,
                                 const std::string &hover, const std::string &folder, std::string &error)
{
    // images refers into m_data, so each entry is written under the lock. Existence is checked on
    // the folder joined with the name, but only the bare name is stored; an empty name skips the
    // check and clears that entry.
    const std::string names[2] = {normal, hover};
    for (size_t i = 0; i < 2; ++i) {
        if (!names[i].empty() && !platform::FileExists(platform::JoinPath(folder, names[i]))) {
            error = FormatText("File does not exist: %s", platform::JoinPath(folder, names[i]).c_str());
            return false; // a failing hover image leaves the normal one set
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        images[i] = names[i];
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repaint is requested only when both names were accepted.
    m_repaint = true;
    return true;
}

bool CustomerUI::SetNextImages(const std::string &normal, const std::string &hover, const std::string &folder,
                               std::string &error)
{
    return SetButtonImages(m_data.nextImages, normal, hover, folder, error);
}

bool CustomerUI::SetBackImages(const std::string &normal, const std::string &hover, const std::string &folder,
                               std::string &error)
{
    return SetButtonImages(m_data.backImages, normal, hover, folder, error);
}

bool CustomerUI::DefineGroupBox(const CuiRect &rect, int32_t fill, int32_t border, int32_t thickness,
                                int32_t corner, std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CustomerUIData &d = m_data;
    // In 64 bits: a script may pass any two ints, whose difference need not fit an int.
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t height = int64_t{rect.bottom} - rect.top;
    // Checks run in order and the first failure sets the error. The rules are at most 10 boxes, a
    // rect inside 0..clientWidth and 0..clientHeight (right and bottom may equal the size), a
    // thickness of 0 to 10, and a corner no larger than the smaller of width and height. For
    // example, 10,10,110,60 allows corners up to 50.
    if (d.groupBoxRects.size() >= 10) {
        error = "No more than 10 group boxes may be defined.";
    } else if (rect.left < 0 || rect.top < 0 || rect.right > d.clientWidth || rect.bottom > d.clientHeight) {
        error = FormatText(
            "The group box rectangle must be inside the CustomerUI window: width=%ld and height=%ld",
            static_cast<long>(d.clientWidth), static_cast<long>(d.clientHeight));
    } else if (thickness < 0 || thickness > 10) {
        error = "Border thickness must not be more than 10 or less than 0";
    } else if (corner < 0 || corner > std::min(width, height)) {
        error = "Corner radius must not be less than 0 or greater than half the minumum of the height or "
                "width of the group box rectangle.";
    } else {
        // The five vectors are appended together, so index i describes the same box in each.
        d.groupBoxRects.push_back(rect);
        d.groupBoxFillColors.push_back(fill);
        d.groupBoxBorderColors.push_back(border);
        d.groupBoxBorderWidths.push_back(thickness);
        d.groupBoxCornerSizes.push_back(corner);
        return true;
    }
    return false;
}

PreviewZoomArea CustomerUI::PreviewZoom() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previewZoom;
}

void CustomerUI::SetPreviewZoom(const PreviewZoomArea &zoom)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_previewZoom = zoom;
}

void CustomerUI::SetClientSize(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // DefineGroupBox checks rectangles against these sizes, so boxes defined before this call are
    // checked against the previous values.
    m_data.clientWidth = width;
    m_data.clientHeight = height;
}

void CustomerUI::QueueMessage(const std::string &text, int32_t seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is one slot only: a second call before the 10 ms tick replaces the first text and
    // duration and moves the timer's due time.
    m_queuedMessage = text;
    m_queuedMessageSeconds = seconds;
    ArmLocked(CUI_TIMER_QUEUED_MESSAGE, 10);
}

void CustomerUI::StartCountdown(uint32_t durationMs, bool down)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The saved copies let ContinueCountdown restore this countdown after StopCountdown, including
    // its original start time.
    m_countdownStart = m_now();
    m_data.countdownStarted = true;
    m_data.countdownDurationMs = durationMs;
    m_data.countdownDown = down;
    m_savedCountdownStart = m_countdownStart;
    m_savedCountdownDurationMs = durationMs;
    m_savedCountdownDown = down;
    m_savedCountdownStarted = true;
    m_repaint = true;
    ArmLocked(CUI_TIMER_COUNTDOWN, 1000);
}

void CustomerUI::Edit(const std::function<void(CustomerUIData &)> &change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // change runs under m_mutex, which is not recursive, so it must not call members that lock it.
    change(m_data);
    m_repaint = true;
}

void CustomerUI::WriteBack(const std::function<void(CustomerUIData &)> &change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Like Edit, but without requesting a repaint.
    change(m_data);
}

void CustomerUI::NoteLiveImageStopped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Records the stop time so LiveImageMayStart can hold off a restart for 11 seconds.
    m_liveImageStopped = true;
    m_liveImageStopTime = m_now();
    // A start the last paint armed would otherwise switch it back on a few milliseconds later.
    m_timers.erase(CUI_TIMER_START_LIVE_IMAGE);
}

void CustomerUI::ClearLiveImageStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_liveImageStopped = false;
}

bool CustomerUI::LiveImageMayStart() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True when no stop was noted or the noted stop is more than 11 s old: after a stop at t=0, a
    // check at t=5 s gives false and one at t=12 s gives true; exactly 11 s still gives false.
    return !m_liveImageStopped || m_now() - m_liveImageStopTime > std::chrono::seconds(11);
}

void CustomerUI::TakeDisplayModeFromToolbar()
{
    // Fills displayMode only while it is still -1, the value ResetLocked sets.
    std::function<int32_t()> toolbar;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_data.displayMode != -1)
            return;
        toolbar = m_host.toolbarImageType;
    }
    // The host callback runs outside the lock; a toolbar type outside 0 to 2, or a missing
    // callback, gives mode 0.
    const int32_t type = toolbar ? toolbar() : 0;
    const int32_t mode = type >= 0 && type <= 2 ? type : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again because another thread may have set the mode while the lock was released.
    if (m_data.displayMode != -1)
        return;
    m_data.displayMode = mode;
    // Radios are 1-based, so mode 0 checks radio 1.
    m_data.checkedRadio = mode + 1;
}

void CustomerUI::StopCountdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The saved copies stay, so ContinueCountdown can still resume this countdown.
    m_timers.erase(CUI_TIMER_COUNTDOWN);
    m_countdownStart = {};
    m_data.countdownStarted = false;
    m_data.countdownDurationMs = 0;
    m_repaint = true;
}

void CustomerUI::ContinueCountdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Never started since the program began: the first tick finds it run out.
    m_countdownStart = m_savedCountdownStart;
    m_data.countdownStarted = m_savedCountdownStarted;
    m_data.countdownDurationMs = m_savedCountdownDurationMs;
    m_data.countdownDown = m_savedCountdownDown;
    m_repaint = true;
    // Because the original start time comes back, time spent stopped still counts: a 60 s
    // countdown stopped at 20 s and continued 10 s later has 30 s left.
    ArmLocked(CUI_TIMER_COUNTDOWN, 1000);
}

void CustomerUI::CountdownInfo(int32_t &remainingS, int32_t &elapsedS) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both stay 0 unless a countdown is running and not past its duration. Values are whole
    // seconds, truncated: a duration of 60000 ms with 12500 ms elapsed gives 47 remaining and 12
    // elapsed.
    remainingS = 0;
    elapsedS = 0;
    if (!m_data.countdownStarted)
        return;
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - m_countdownStart).count();
    const int64_t duration = m_data.countdownDurationMs;
    if (elapsed >= 0 && duration >= elapsed) {
        remainingS = static_cast<int32_t>((duration - elapsed) / 1000);
        elapsedS = static_cast<int32_t>(elapsed / 1000);
    }
}

// ---- exposure combos ----

const char *const kExposureComboItems[14] = {"OFF",  " 100", " 200", " 300", " 400", " 500", " 750",
                                             "1000", "1500", "2000", "3000", "5000", "7500", "10000"};

namespace {

// All exposure settings live in this section of the ini file at theApp.m_ini_path.
constexpr const char *kExposureSection = "ExperimentSettings";

// size is the buffer length handed to ReadProfileString; callers use 9 for the TRUE/FALSE flags
// and 31 for exposure text.
std::string ReadSetting(const std::string &key, uint32_t size)
{
    return Ostravo::ReadProfileString(kExposureSection, key.c_str(), "", size, theApp.m_ini_path.c_str());
}

void WriteSetting(const std::string &key, const std::string &value)
{
    Ostravo::E_WritePrivateProfileString(kExposureSection, key.c_str(), value.c_str(),
                                         theApp.m_ini_path.c_str());
}

// Appends the combo number to the key name, so ("IsActive", 2) gives "IsActive2".
std::string Key(const char *name, int32_t combo)
{
    return FormatText("%s%ld", name, static_cast<long>(combo));
}

// The stored exposure of an image type as a combo text, fallback when it does not parse.
std::string StoredExposure(int32_t combo, int32_t fallback)
{
    const int32_t value = Ostravo::ReadProfileInt(kExposureSection, Key("ImageTypeExposure", combo).c_str(),
                                                  fallback, theApp.m_ini_path.c_str());
    return FormatText("%ld", static_cast<long>(value));
}

bool ValidCombo(int32_t combo)
{
    // Combos are numbered 1 to 3 and stored at index combo - 1.
    return combo >= 1 && combo <= 3;
}

} // namespace

void CustomerUI::FillExposureCombo(int32_t combo)
{
    if (!ValidCombo(combo))
        return;
    // Falls back to 0 here, whereas loading and the rejected-value path fall back to 100.
    const std::string text = StoredExposure(combo, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboTexts[static_cast<size_t>(combo - 1)] = text;
}

void CustomerUI::LoadExposureCombos()
{
    // Each combo is read from the ini file outside the lock and stored under its own short lock.
    for (int32_t combo = 1; combo <= 3; ++combo) {
        const std::string active = ReadSetting(Key("IsActive", combo), 9);
        // An image type whose flag is neither TRUE nor FALSE counts as inactive (its combo is
        // hidden), but its hidden text holds the stored exposure, so that a click on its "OFF" box
        // turns it on with that exposure.
        const std::string text =
            strcasecmp(active.c_str(), "FALSE") == 0 ? std::string("OFF") : StoredExposure(combo, 100);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.comboTexts[static_cast<size_t>(combo - 1)] = text;
    }
}

void CustomerUI::ApplyExposureCombo(int32_t combo, std::string *outText)
{
    if (!ValidCombo(combo))
        return;
    const size_t i = static_cast<size_t>(combo - 1);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The text is copied under the lock, then the ini file is written without holding it.
        text = m_data.comboTexts[i];
    }
    const std::string exposureKey = Key("ImageTypeExposure", combo);
    const std::string activeKey = Key("IsActive", combo);
    // OFF turns the type off: the flag becomes FALSE, the combo is hidden, and its hidden text
    // takes the stored exposure string, so re-enabling through the OFF box brings back that
    // exposure.
    if (strcasecmp(text.c_str(), "OFF") == 0) {
        WriteSetting(activeKey, "FALSE");
        const std::string stored = ReadSetting(exposureKey, 31);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.comboTexts[i] = stored;
        m_data.comboVisible[i] = false;
        m_repaint = true;
        if (outText)
            *outText = "OFF";
        return;
    }
    // The flag becomes TRUE before the value is checked, so the type is marked active whatever the
    // outcome below.
    WriteSetting(activeKey, "TRUE");
    int32_t value = 0;
    EString error;
    // The text must parse as an integer and pass the camera check; it is then written back in
    // decimal and reported through outText. On rejection outText is left unchanged.
    if (Ostravo::ScanInt(text, value) && ValidateExposureForCamera(value, error)) {
        WriteSetting(exposureKey, FormatText("%ld", static_cast<long>(value)));
        if (outText)
            *outText = FormatText("%lu", static_cast<unsigned long>(value));
        return;
    }
    // Not applied: the combo shows the exposure that is still in force, not the rejected text.
    const std::string stored = StoredExposure(combo, 100);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboTexts[i] = stored;
    m_repaint = true;
}

void CustomerUI::UpdateExposureComboVisibility(int32_t combo)
{
    if (!ValidCombo(combo))
        return;
    // Only a TRUE flag, in any letter case, shows the combo; a missing or different value hides
    // it.
    const bool active = strcasecmp(ReadSetting(Key("IsActive", combo), 9).c_str(), "TRUE") == 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboVisible[static_cast<size_t>(combo - 1)] = active;
}

void CustomerUI::SetComboText(int32_t combo, const std::string &text)
{
    if (!ValidCombo(combo))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboTexts[static_cast<size_t>(combo - 1)] = text;
}

void CustomerUI::OnComboCloseUp(int32_t combo)
{
    if (!ValidCombo(combo))
        return;
    LogCustomerUIState(Key("OnCbnCloseupCombo", combo).c_str(), State(), nullptr);
    // Closing the drop-down applies the value after 100 ms. The timer id for combo n is
    // APPLY_EXPOSURE1 + n - 1, which OnApplyExposureTick reverses.
    ArmTimer(CUI_TIMER_APPLY_EXPOSURE1 + combo - 1, 100);
}

void CustomerUI::OnComboEditChange(int32_t combo, const std::string &text)
{
    if (!ValidCombo(combo))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboTexts[static_cast<size_t>(combo - 1)] = text;
    // Each keystroke re-arms the one-second timer, replacing the previous one, so typing 1500
    // applies once, a second after the last key.
    ArmLocked(CUI_TIMER_APPLY_EXPOSURE1 + combo - 1, 1000);
}

void CustomerUI::OnExposureOffBox(int32_t combo)
{
    if (!ValidCombo(combo))
        return;
    const size_t i = static_cast<size_t>(combo - 1);
    // The hidden text is normally the stored exposure; after the combos were loaded with the image
    // type off it still reads "OFF", which would keep the type off.
    bool off = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        off = strcasecmp(m_data.comboTexts[i].c_str(), "OFF") == 0;
    }
    if (off)
        SetComboText(combo, StoredExposure(combo, 100));
    // Applying writes the flag TRUE and, if the text is valid, the exposure.
    ApplyExposureCombo(combo, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.comboVisible[i] = true;
    m_repaint = true;
}

void CustomerUI::OnDisplayRadio(int32_t radio)
{
    if (radio < 1 || radio > 3)
        return;
    LogCustomerUIState(FormatText("OnBnClickedRadio%ld", static_cast<long>(radio)).c_str(), State(), nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.checkedRadio = radio;
    // The toolbar change happens on the 10 ms tick in OnDisplayModeTick, not here.
    ArmLocked(CUI_TIMER_DISPLAY_MODE, 10);
}

// ---- flow split ----

bool CustomerUI::SetFlowSplit(int32_t percent)
{
    bool accepted = false;
    _flow_split.Update([&](FlowSplit &split) {
        // An out-of-range percentage leaves the split unchanged and returns false.
        if (percent < split.range_minimum || percent > split.range_maximum)
            return;
        // f = 0.5 + percent / 100, so 10 gives 0.6 and -20 gives 0.3. split_changed is set only
        // when the fraction actually changes, but an equal value still counts as accepted.
        const double f = 1.0 - (50.0 - percent) / 100.0;
        if (split.split_fraction != f) {
            split.split_fraction = f;
            split.split_changed = true;
        }
        accepted = true;
    });
    return accepted;
}

void CustomerUI::DragSplitLine(int32_t y, bool commit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // splitDragStartY is the row where the drag began; 0 means no drag is in progress, which
    // OnMouseMove and OnLButtonUp test.
    const int32_t startY = m_data.splitDragStartY;
    _flow_split.Update([&](FlowSplit &split) {
        const int32_t t = split.upper_channel_row;
        const int32_t b = split.lower_channel_row;
        const int32_t h = b - t;
        if (h == 0) {
            // A channel of no height has no position to drag to: keep the fraction.
            split.drag_offset = 0;
            return;
        }
        const int32_t s = split.split_row;
        // lowest and highest bound the offset so the committed fraction stays between
        // lower_drag_limit and upper_drag_limit. With rows 100 and 300, split row 200, an upper
        // limit of 0.9 and a lower limit of 0.1: lowest = 20 - 200 + 100 = -80 and highest = 180 -
        // 200 + 100 = 80; the casts truncate.
        const auto lowest = static_cast<int32_t>((1.0 - split.upper_drag_limit) * h - s + t);
        const auto highest = static_cast<int32_t>((1.0 - split.lower_drag_limit) * h - s + t);
        int32_t offset = std::max(y - startY, lowest);
        offset = std::min(offset, highest);
        split.drag_offset = offset;
        // A commit folds the offset into the row and recomputes the fraction from the top: with
        // the numbers above, a drag of 50 gives row 250 and fraction 1 - 150/200 = 0.25.
        if (commit) {
            split.split_row = s + offset;
            split.drag_offset = 0;
            split.split_fraction = 1.0 - static_cast<double>(split.split_row - t) / h;
        }
    });
    // Runs during a live drag too, so the label follows the pointer.
    UpdateFlowSplitTextLocked();
    m_repaint = true;
    if (commit)
        m_data.splitDragStartY = 0;
}

void CustomerUI::UpdateFlowSplitText(bool /*repaint*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateFlowSplitTextLocked();
}

void CustomerUI::UpdateFlowSplitTextLocked()
{
    const FlowSplit split = _flow_split.Get();
    double x = 0.5;
    const int32_t h = split.lower_channel_row - split.upper_channel_row;
    if (split.lower_channel_row >= 0 && h != 0) {
        // x is the displayed split position measured from the upper row as a share of the channel,
        // falling back to 0.5 outside 0.1..0.9 or when the rows are unset. Row 250 with rows 100
        // and 300 gives x = 0.75 and the text "-25", the value SetFlowSplit turns back into
        // fraction 0.25.
        x = static_cast<double>(split.drag_offset + split.split_row - split.upper_channel_row) / h;
        if (x < 0.1 || x > 0.9)
            x = 0.5;
    }
    const std::string text = FormatText("%ld", static_cast<long>(std::lround(50.0 - 100.0 * x)));
    // The text is written only when it differs.
    if (strcasecmp(text.c_str(), m_data.splitText.c_str()) != 0)
        m_data.splitText = text;
}

// ---- operator event ----

void CustomerUI::RaiseLocked(const std::string &text)
{
    // A second raise before a wait consumes the first overwrites the text, so the waiter sees only
    // the latest.
    m_eventText = text;
    m_eventSignalled = true;
    // notify_one means one raise wakes one waiter, matching the auto-reset in
    // WaitForOperatorEvent.
    m_eventCv.notify_one();
}

void CustomerUI::RaiseEvent(const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RaiseLocked(text);
}

void CustomerUI::SetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Signals without touching m_eventText, so the waiter receives whatever text the last raise
    // left.
    m_eventSignalled = true;
    m_eventCv.notify_one();
}

CustomerUI::EventWait CustomerUI::WaitForOperatorEvent(std::chrono::milliseconds timeout, std::string &text)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The exit sets its flag before it calls ReleaseWaits, which needs this lock: a wait either
    // sees the flag here or is woken by the new generation.
    if (ScriptRuntimeExiting())
        return EventWait::Released;
    // The generation taken here tells a release apart from a signal after waking.
    const uint64_t generation = m_releaseGeneration;
    ++m_eventWaiters;
    m_eventCv.wait_for(lock, timeout,
                       [this, generation] { return m_eventSignalled || m_releaseGeneration != generation; });
    --m_eventWaiters;
    // A release takes priority over a signal: if both happened, the event stays set for the next
    // wait.
    if (m_releaseGeneration != generation)
        return EventWait::Released;
    if (!m_eventSignalled)
        return EventWait::TimedOut;
    m_eventSignalled = false; // auto-reset: one set releases one wait
    text = m_eventText;
    return EventWait::Signalled;
}

bool CustomerUI::WaitForEvent(std::chrono::milliseconds timeout, std::string &text)
{
    // Released and timed-out waits both give false.
    return WaitForOperatorEvent(timeout, text) == EventWait::Signalled;
}

void CustomerUI::ReleaseWaits()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bumping the generation wakes every current waiter without consuming the event flag.
    ++m_releaseGeneration;
    m_eventCv.notify_all();
}

int32_t CustomerUI::EventWaiters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventWaiters;
}

// ---- operator input and timers ----

bool CustomerUI::ValidateLogin(std::string &error) const
{
    std::string user;
    std::string password;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        user = m_data.editTexts[0];
        password = m_data.password;
    }
    // Lengths count bytes of the stored text: the user name must be 4 to 20 and the password 4 to
    // 64. The first failing rule fills error, so a 3-character user name gives the first message.
    if (user.size() < 4)
        error = "User name must be at least 4 characters.";
    else if (user.size() > 20)
        error = "User name must be no more than 20 characters.";
    else if (password.size() < 4)
        error = "Password must be at least 4 characters.";
    else if (password.size() > 64)
        error = "Password must be no more than 64 characters.";
    else
        return true;
    return false;
}

void CustomerUI::OnNext()
{
    const int32_t state = State();
    LogCustomerUIState("NextClicked", state, nullptr);
    // On the login screen Next only validates: success raises "Login Success", failure shows the
    // message for 5 s, and script timers keep running.
    if (state == Login) {
        std::string error;
        if (ValidateLogin(error))
            RaiseEvent("Login Success");
        else
            ShowTimedMessage(error, 5);
        return;
    }
    // Outside login, Next works in PromptInsertFlowcell through PromptForMontageReport except
    // SampleBeingCollected, RunComplete and RunSummary, which are the states HasNextButton allows
    // apart from Login.
    if (state < PromptInsertFlowcell || state > PromptForMontageReport || state == SampleBeingCollected ||
        state == RunComplete || state == RunSummary)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Script timers stop first so a countdown or pump watch cannot raise a second event after
    // Next; the banner text is cleared and controlsDirty is set for TakeControlsDirty.
    StopScriptTimersLocked();
    m_data.messageText.clear();
    m_data.controlsDirty = true;
    RaiseLocked("Next");
    m_repaint = true;
}

void CustomerUI::OnBack()
{
    const int32_t state = State();
    // Back is ignored in any state without a Back button.
    if (!HasBackButton(state))
        return;
    LogCustomerUIState("BackClicked", state, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    StopScriptTimersLocked();
    m_data.messageText.clear();
    m_data.controlsDirty = true;
    RaiseLocked("Back");
    m_repaint = true;
}

bool CustomerUI::OnLButtonDown(int32_t x, int32_t y)
{
    // Works on a snapshot and tests in the order Next, Back, actions, split band; the first hit
    // consumes the click.
    const CustomerUIData d = Snapshot();
    if (HasNextButton(d.state) && !d.nextHidden &&
        d.buttonRects[static_cast<size_t>(d.nextTextRect)].Contains(x, y)) {
        OnNext();
        return true;
    }
    if (HasBackButton(d.state) && !d.backHidden &&
        d.buttonRects[static_cast<size_t>(3 + d.backTextRect)].Contains(x, y)) {
        OnBack();
        return true;
    }
    if (d.state == SelectAction) {
        // Script-defined action lines raise their own text; without them only the first fixed rect
        // acts, raising "Live Cell Enrichment".
        if (!d.actionLines.empty()) {
            for (size_t i = 0; i < d.actionRects.size() && i < d.actionLines.size(); ++i) {
                if (d.actionRects[i].Contains(x, y)) {
                    RaiseEvent(d.actionLines[i]);
                    LogCustomerUIState("ActionSelected", d.state, d.actionLines[i].c_str());
                    return true;
                }
            }
        } else if (d.fixedActionRects[0].Contains(x, y)) {
            RaiseEvent("Live Cell Enrichment");
            LogCustomerUIState("ActionSelected", d.state, "Live Cell Enrichment");
            return true;
        }
    }
    if (d.showSplitLine && d.state == ShowVideo) {
        const ImageRect band = _flow_split.Get().hit_band;
        // A press on the split line's hit band only records the start row; moving and releasing do
        // the rest.
        if (band.left <= x && x <= band.right && band.top <= y && y <= band.bottom) {
            LogCustomerUIState("ChannelDividerMoveInitiated", d.state, nullptr);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_data.splitDragStartY = y;
            m_repaint = true;
            return true;
        }
    }
    return false;
}

bool CustomerUI::OnMouseMove(int32_t x, int32_t y, bool leftDown)
{
    // Hit tests use the rects as of this snapshot, while hover flags are written to the live data
    // under the lock.
    const CustomerUIData d = Snapshot();
    bool onSplitLine = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Hover flags are kept per state, so only states 0 to NumberOfStates - 1 index them.
        const int32_t state = m_data.state;
        if (state >= 0 && state < NumberOfStates) {
            const size_t si = static_cast<size_t>(state);
            const bool overNext =
                HasNextButton(state) && d.buttonRects[static_cast<size_t>(d.nextTextRect)].Contains(x, y);
            const bool overBack =
                HasBackButton(state) && d.buttonRects[static_cast<size_t>(3 + d.backTextRect)].Contains(x, y);
            // A repaint is requested only when a hover flag changes.
            if (m_data.nextHover[si] != overNext || m_data.backHover[si] != overBack)
                m_repaint = true;
            m_data.nextHover[si] = overNext;
            m_data.backHover[si] = overBack;
        }
        if (state == SelectAction) {
            // hoverAction is 1-based with 0 for none, and the first matching rect wins; unlike
            // clicks, all three fixed rects are tracked here.
            int32_t hover = 0;
            if (!d.actionLines.empty()) {
                for (size_t i = 0; i < d.actionRects.size() && hover == 0; ++i)
                    if (d.actionRects[i].Contains(x, y))
                        hover = static_cast<int32_t>(i) + 1;
            } else {
                for (size_t i = 0; i < d.fixedActionRects.size() && hover == 0; ++i)
                    if (d.fixedActionRects[i].Contains(x, y))
                        hover = static_cast<int32_t>(i) + 1;
            }
            if (hover != m_data.hoverAction) {
                m_data.hoverAction = hover;
                m_repaint = true;
            }
        }
        if (state == PromptForFilename) {
            for (size_t i = 0; i < m_data.browseRects.size() && i < m_data.browseHover.size(); ++i) {
                const bool over = m_data.browseRects[i].Contains(x, y);
                if (m_data.browseHover[i] != over) {
                    m_data.browseHover[i] = over;
                    m_repaint = true;
                }
            }
        }
    }
    // With the button up, the result says whether the pointer is over the band; with it down
    // during a drag, the split follows the pointer without committing.
    if (d.showSplitLine && d.state == ShowVideo) {
        if (!leftDown) {
            const ImageRect band = _flow_split.Get().hit_band;
            onSplitLine = band.left <= x && x <= band.right && band.top <= y && y <= band.bottom;
        } else if (d.splitDragStartY != 0) {
            onSplitLine = true;
            DragSplitLine(y, false);
        }
    }
    return onSplitLine;
}

int32_t CustomerUI::BrowseBoxAt(int32_t x, int32_t y) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns the 0-based index of the browse box hit, or -1 outside the filename prompt or
    // outside every box.
    if (m_data.state != PromptForFilename)
        return -1;
    for (size_t i = 0; i < m_data.browseRects.size(); ++i)
        if (m_data.browseRects[i].Contains(x, y))
            return static_cast<int32_t>(i);
    return -1;
}

void CustomerUI::SetBrowseRects(std::vector<CuiRect> rects)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count stays the one SetState fixed from the input labels: extra rects are dropped and
    // missing ones are left empty.
    rects.resize(m_data.browseRects.size());
    m_data.browseRects = std::move(rects);
}

void CustomerUI::OnLButtonUp(int32_t y)
{
    int32_t state = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A release only ends a split drag; otherwise it is ignored.
        if (m_data.splitDragStartY == 0)
            return;
        state = m_data.state;
    }
    DragSplitLine(y, true);
    LogCustomerUIState("FinishSplitMove", state, nullptr);
    // The committed split is announced to the script as "SplitChanged".
    RaiseEvent("SplitChanged");
}

bool CustomerUI::ShowTimedMessage(const std::string &text, int32_t seconds)
{
    // The banner's period is seconds x 50 ms; keep it to a period a timer can run.
    seconds = std::clamp(seconds, 1, kMaxBannerSeconds);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The banner counts 20 ticks down at seconds x 50 ms each, and the following tick removes the
    // timer: 5 s gives 250 ms ticks, 5 s of counting and removal at 5.25 s.
    m_data.messageTicks = 20;
    m_data.messageTicksTotal = 20;
    m_data.messageText = text;
    m_repaint = true;
    ArmLocked(CUI_TIMER_MESSAGE_BANNER, seconds * 50);
    return true;
}

void CustomerUI::ArmTimer(int32_t id, int32_t periodMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ArmLocked(id, periodMs);
}

// The caller holds m_mutex. The entry stores its period and first due time and repeats until
// erased, so each one-shot handler erases its own id.
void CustomerUI::ArmLocked(int32_t id, int32_t periodMs)
{
    // Arming a running timer replaces it.
    m_timers[id] = TimerEntry{periodMs, m_now() + std::chrono::milliseconds(periodMs)};
}

// Each due timer is returned once and rescheduled a full period from now, not from its old due
// time, so a late poll yields one firing instead of a burst. OnTimer's handlers lock m_mutex, so
// they must run after this lock is released.
std::vector<int32_t> CustomerUI::TakeDueTimers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_now();
    std::vector<int32_t> due;
    for (auto &[id, entry] : m_timers) {
        if (entry.due > now)
            continue;
        due.push_back(id);
        entry.due = now + std::chrono::milliseconds(entry.periodMs);
    }
    return due;
}

bool CustomerUI::TakeRepaint()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read-and-clear, like TakeControlsDirty.
    return std::exchange(m_repaint, false);
}

void CustomerUI::SetHost(CustomerUIHost host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Host callbacks are copied out under the lock and called only after releasing it.
    m_host = std::move(host);
}

void CustomerUI::SetVisible(bool visible)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // shown is true only on a hidden-to-visible change, so repeated calls do not push back the
    // watch's due time.
    const bool shown = visible && !m_data.visible;
    m_data.visible = visible;
    // The script watch runs whenever the screen is shown.
    if (shown)
        ArmLocked(CUI_TIMER_SCRIPT_WATCH, 1000);
}

void CustomerUI::KillTimer(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing an id that is not armed does nothing beyond the repaint request.
    m_timers.erase(id);
    m_repaint = true; // a stopped countdown leaves the screen
}

void CustomerUI::StopScriptTimers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StopScriptTimersLocked();
}

void CustomerUI::StopScriptTimersLocked()
{
    // These four timers act for the running script: the countdown, the pump watch and the two
    // button re-show timers. Other timers keep running.
    for (int32_t id :
         {CUI_TIMER_COUNTDOWN, CUI_TIMER_PUMP_WATCH, CUI_TIMER_UNHIDE_NEXT, CUI_TIMER_UNHIDE_BACK})
        m_timers.erase(id);
}

std::map<int32_t, int32_t> CustomerUI::Timers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<int32_t, int32_t> periods;
    // Returns id-to-period pairs only; due times stay internal.
    for (const auto &[id, entry] : m_timers)
        periods[id] = entry.periodMs;
    return periods;
}

void CustomerUI::OnTimer(int32_t id)
{
    // Unknown ids are ignored.
    switch (id) {
    case CUI_TIMER_MESSAGE_BANNER:
        OnMessageBannerTick();
        return;
    case CUI_TIMER_REPAINT:
        OnRepaintTick();
        return;
    case CUI_TIMER_START_LIVE_IMAGE:
    case CUI_TIMER_STOP_LIVE_IMAGE:
        OnLiveImageTick(id);
        return;
    case CUI_TIMER_APPLY_EXPOSURE1:
    case CUI_TIMER_APPLY_EXPOSURE2:
    case CUI_TIMER_APPLY_EXPOSURE3:
        OnApplyExposureTick(id);
        return;
    case CUI_TIMER_QUEUED_MESSAGE:
        OnQueuedMessageTick();
        return;
    case CUI_TIMER_COUNTDOWN:
        OnCountdownTick();
        return;
    case CUI_TIMER_DISPLAY_MODE:
        OnDisplayModeTick();
        return;
    case CUI_TIMER_UNHIDE_NEXT:
    case CUI_TIMER_UNHIDE_BACK:
        OnUnhideTick(id);
        return;
    case CUI_TIMER_SCRIPT_WATCH:
        OnScriptWatchTick();
        return;
    case CUI_TIMER_PUMP_WATCH:
        OnPumpWatchTick();
        return;
    default:
        return;
    }
}

void CustomerUI::OnMessageBannerTick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repaint = true;
    // ShowTimedMessage sets 20 ticks; the tick after they reach 0 removes the timer.
    if (m_data.messageTicks > 0)
        --m_data.messageTicks;
    else
        m_timers.erase(CUI_TIMER_MESSAGE_BANNER);
}

void CustomerUI::OnRepaintTick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One-shot, so each state change gets a single delayed repaint.
    m_timers.erase(CUI_TIMER_REPAINT);
    m_repaint = true;
}

void CustomerUI::OnLiveImageTick(int32_t id)
{
    CustomerUIHost host;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(id);
        host = m_host;
    }
    // Start live imaging only when it is off, stop it only when it is on.
    const bool pressed = host.liveImagePressed && host.liveImagePressed();
    // With no pressed callback imaging counts as off, so a start posts the command and a stop does
    // not; with no postCommand nothing is posted.
    if (host.postCommand && pressed == (id == CUI_TIMER_STOP_LIVE_IMAGE))
        host.postCommand(cmd::kLiveImage);
}

void CustomerUI::OnApplyExposureTick(int32_t id)
{
    // One-shot. The combo number is the id's offset from APPLY_EXPOSURE1 plus one, and the logged
    // value is empty when the text was rejected.
    KillTimer(id);
    const int32_t combo = id - CUI_TIMER_APPLY_EXPOSURE1 + 1;
    std::string applied;
    ApplyExposureCombo(combo, &applied);
    LogCustomerUIState(FormatText("OnChangeExposure%ld", static_cast<long>(combo)).c_str(), State(),
                       applied.c_str());
}

void CustomerUI::OnQueuedMessageTick()
{
    std::string text;
    int32_t seconds = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(CUI_TIMER_QUEUED_MESSAGE);
        // Takes and clears the queued message; a duration of 0 becomes 1 s in ShowTimedMessage.
        text = std::exchange(m_queuedMessage, std::string());
        seconds = std::exchange(m_queuedMessageSeconds, 0);
    }
    ShowTimedMessage(text, seconds);
}

void CustomerUI::OnCountdownTick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repaint = true;
    // Measured on the monotonic clock: a change of the wall clock neither ends nor stretches it.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - m_countdownStart).count();
    // A countdown that was never started counts as run out. The comparison is strict, so a tick
    // landing exactly on the duration does not end it. Stopping the script timers removes this
    // timer, so TimerExpired is raised once.
    if (!m_data.countdownStarted || elapsed > static_cast<int64_t>(m_data.countdownDurationMs)) {
        StopScriptTimersLocked();
        RaiseLocked("TimerExpired");
    }
}

void CustomerUI::OnDisplayModeTick()
{
    CustomerUIHost host;
    int32_t radio = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(CUI_TIMER_DISPLAY_MODE);
        host = m_host;
        radio = m_data.checkedRadio;
    }
    // Only radios 1 to 3 map to modes 0 to 2, and nothing changes when the toolbar already shows
    // the mode.
    if (radio < 1 || radio > 3)
        return;
    const int32_t mode = radio - 1;
    const int32_t shown = host.toolbarImageType ? host.toolbarImageType() : 0;
    if (shown == mode)
        return;
    if (host.selectToolbarImageType)
        host.selectToolbarImageType(mode);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.controlsDirty = true;
    m_repaint = true;
}

void CustomerUI::OnUnhideTick(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id == CUI_TIMER_UNHIDE_NEXT)
        m_data.nextHidden = false;
    else
        m_data.backHidden = false;
    // One-shot: the button comes back once and the timer ends.
    m_timers.erase(id);
    m_repaint = true;
}

void CustomerUI::OnScriptWatchTick()
{
    bool running = false;
    // Looks for the operator script at handle 1; a handle missing from the list counts as not
    // running. The list is read without m_mutex.
    for (const ScriptInstanceInfo &info : ScriptInstanceList())
        if (info.handle == 1)
            running = info.running;
    if (running)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // An ended script can take no more events: setting the event releases any wait, the watch
    // stops itself and the screen hides.
    m_eventSignalled = true;
    m_eventCv.notify_one();
    m_timers.erase(CUI_TIMER_SCRIPT_WATCH);
    m_data.visible = false;
    m_repaint = true;
}

void CustomerUI::OnPumpWatchTick()
{
    constexpr int32_t id = CUI_TIMER_PUMP_WATCH;
    int32_t pump = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns at once if the watch was stopped after this tick was taken.
        if (m_timers.count(id) == 0)
            return;
        // The timeout is checked before the query: with 10 s from t=0, the first tick after t=10 s
        // raises the timeout event instead of asking the pump.
        if (m_pumpWatchStart + std::chrono::seconds(m_pumpWatchTimeoutS) < m_now()) {
            StopScriptTimersLocked();
            RaiseLocked("TimeoutWaitingForPumpToStopMoving");
            m_repaint = true;
            return;
        }
        pump = m_watchedPump;
    }
    EString reply;
    EString error;
    // The pump query can block until its own timeout, so it runs without the lock and the watch is
    // checked again afterwards.
    const bool ok = QueryPump(pump, reply, error);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timers.count(id) == 0)
        return; // stopped while the pump answered
    if (!ok) {
        LogError(kSourceFile, __LINE__, error.c_str());
        StopScriptTimersLocked();
        RaiseLocked("ErrorReadingPumpState");
        m_repaint = true;
    } else if (strcasecmp(reply.c_str(), "0") == 0) {
        if (m_pumpMovingSeen) {
            StopScriptTimersLocked();
            RaiseLocked("PumpStoppedMoving");
            m_repaint = true;
        }
    } else if (!m_pumpMovingSeen) {
        m_pumpMovingSeen = 1;
        ArmLocked(id, 1000);
    }
}

// ---- pump watch ----

void CustomerUI::SetPumpQuery(PumpQuery query)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty query makes QueryPump fall back to the serial pump command.
    m_pumpQuery = std::move(query);
}

void CustomerUI::SetClock(std::function<Clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the time source for timers, countdowns and the pump timeout; entries already armed
    // keep due times taken from the old clock.
    m_now = std::move(now);
}

bool CustomerUI::QueryPump(int32_t pump, EString &reply, EString &error)
{
    PumpQuery query;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        query = m_pumpQuery;
    }
    // The query is copied under the lock and called without it.
    if (query)
        return query(pump, reply, error);
    return TecanCentris::SendCommand(theApp.m_pump_port, pump, "?29", TecanCentris::kQueryTimeoutMs, reply,
                                     error);
}

bool CustomerUI::TriggerEventWhenPumpStopsMoving(int32_t pump, int32_t timeoutSeconds, std::string &error)
{
    const char *name = "CustomerUI::TriggerEventWhenPumpStopsMoving";
    // Only pumps 1 and 2 and timeouts of 4 to 3600 s are accepted.
    if (pump != 1 && pump != 2) {
        error = FormatText("%s() - ipump=%ld, must be 1 or 2", name, static_cast<long>(pump));
        return false;
    }
    if (timeoutSeconds < 4 || timeoutSeconds > 3600) {
        error = FormatText("%s() - timeout_sec=%ld, must be between 4 and 3600", name,
                           static_cast<long>(timeoutSeconds));
        return false;
    }
    // Any earlier watch stops before the first query, so a failing query leaves no watch running.
    KillTimer(CUI_TIMER_PUMP_WATCH);
    EString reply;
    EString queryError;
    if (!QueryPump(pump, reply, queryError)) {
        error = queryError.c_str();
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchedPump = pump;
    m_pumpWatchStart = m_now();
    m_pumpWatchTimeoutS = timeoutSeconds;
    // The first reply sets the phase: a still pump starts at 500 ms waiting for movement, a moving
    // one at 1000 ms waiting for a stop.
    const bool still = strcasecmp(reply.c_str(), "0") == 0;
    ArmLocked(CUI_TIMER_PUMP_WATCH, still ? 500 : 1000);
    m_pumpMovingSeen = still ? 0 : 1;
    return true;
}

// ---- Next and Back hiding, layout and action style ----

void CustomerUI::HideButtonFor(bool next, int32_t periodMs)
{
    // One lock for both: a re-show tick between hiding and re-arming would leave the button shown
    // with no period running.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative period becomes 0, so the button comes back on the next poll of the timers;
    // re-arming restarts the period from now.
    ArmLocked(next ? CUI_TIMER_UNHIDE_NEXT : CUI_TIMER_UNHIDE_BACK, std::max(periodMs, 0));
    bool &hidden = next ? m_data.nextHidden : m_data.backHidden;
    if (!hidden) {
        hidden = true;
        m_repaint = true;
    }
}

void CustomerUI::ShowButtonNow(bool next)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cancels a pending re-show so that timer cannot act later.
    m_timers.erase(next ? CUI_TIMER_UNHIDE_NEXT : CUI_TIMER_UNHIDE_BACK);
    bool &hidden = next ? m_data.nextHidden : m_data.backHidden;
    if (hidden) {
        hidden = false;
        m_repaint = true;
    }
}

void CustomerUI::SetTopLinePos(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored as given; ClearStateDataLocked restores 0.01.
    m_data.topLinePos = fraction;
}

void CustomerUI::SetActionsTopLinePos(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.actionsTopLinePos = fraction;
}

bool CustomerUI::CanCreateFont(const std::string &face, int32_t height) const
{
    std::function<bool(const std::string &, int32_t)> canCreate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        canCreate = m_host.canCreateFont;
    }
    // Without a host check, every font counts as creatable.
    return !canCreate || canCreate(face, height);
}

CustomerUI &theCustomerUI()
{
    // Created on the first call under the language's thread-safe static initialisation, and
    // destroyed at program exit.
    static CustomerUI screen;
    return screen;
}
