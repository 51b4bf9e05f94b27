// Stage, focus-stack and temperature commands of the script language: thin checks in front of the
// stage driver, a focus series written as PNG files, and the instrument's temperatures.
#include "script/commands/StageCommands.h"

#include "Ostravo/CachedLog.h"
#include "Ostravo/Profile.h"
#include "Ostravo/TecanCentris.h"
#include "Ostravo/TextFormat.h"
#include "app/AppGlobals.h"
#include "app/DeviceServices.h"
#include "app/PlexorinApp.h"
#include "devices/ImageCapture.h"
#include "devices/Zaber.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "script/Arguments.h"
#include "script/CommandTable.h"
#include "script/ParseHelpers.h"
#include "script/ScriptRuntime.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using script_parse::SetError;

// "X" is axis 0, "Z" the focus axis; nothing else.
bool AxisFromText(const char *name, const EString &text, ZaberAxis &axis, EString &error)
{
    // The match is exact and case-sensitive, so "x", " X" or "Z1" all fall through to the error.
    if (std::strcmp(text.c_str(), "X") == 0) {
        axis = kZaberXAxis;
        return true;
    }
    if (std::strcmp(text.c_str(), "Z") == 0) {
        axis = kZaberFocusAxis;
        return true;
    }
    SetError(error, FormatText("%s() axis must have value \"X\" or \"Z\"", name));
    return false;
}

// The stage driver's start-up; a failure always carries a text.
bool StageReady(const char *name, EString &error)
{
    EString driverError;
    if (Zaber::Initialize(driverError))
        return true;
    // The driver's own text is kept; the generic text is only used when the driver failed without
    // one.
    if (driverError.IsNonEmpty())
        error = driverError;
    else
        SetError(error, FormatText("%s() - the stage is not available.", name));
    return false;
}

// A failed stage operation always reaches the script with a text.
bool StageResult(const char *name, bool ok, EString &error)
{
    // An existing text is never overwritten, which is why callers clear error before the driver
    // call: otherwise a text left by an earlier step would be reported as the stage's failure.
    if (!ok && !error.IsNonEmpty())
        SetError(error, FormatText("%s() - the stage did not answer.", name));
    return ok;
}

bool MoveCommand(const char *name, bool relative, const char *arguments, VariableList &variables,
                 bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    EString axisText;
    ZaberAxis axis = 0;
    double mm = 0.0;
    if (!args.Start() || !args.Text(axisText))
        return false;
    // An absolute move checks the axis while the script loads, but a relative move defers the
    // check until it runs, so a bad axis in ZB_MoveRelative_mm loads and fails only when it runs.
    if (!relative && !AxisFromText(name, axisText, axis, error))
        return false;
    if (!args.Double(mm))
        return false;
    if (checkOnly)
        return true;
    if (relative && !AxisFromText(name, axisText, axis, error))
        return false;
    // The negated in-range test also refuses NaN, which fails every comparison; 200.0 passes,
    // 200.1 fails. The range is checked before the driver is started, so a refused move never
    // touches the stage.
    if (!(mm >= -200.0 && mm <= 200.0)) {
        SetError(error, FormatText("%s() position must be between -200 and +200 mm", name));
        return false;
    }
    if (!StageReady(name, error))
        return false;
    error.Assign("");
    return StageResult(
        name, relative ? Zaber::MoveRelative_mm(axis, mm, error) : Zaber::MoveToPosition_mm(axis, mm, error),
        error);
}

bool Home(Script &, const char *arguments, VariableList &variables, bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    EString axisText;
    ZaberAxis axis = 0;
    if (!args.Start() || !args.Text(axisText))
        return false;
    if (checkOnly)
        return true;
    // Unlike ZB_GetPosition_mm, the axis text is checked only when the command runs, so a bad axis
    // still loads.
    if (!AxisFromText("ZB_Home", axisText, axis, error) || !StageReady("ZB_Home", error))
        return false;
    error.Assign("");
    return StageResult("ZB_Home", Zaber::Home(axis, error), error);
}

bool GetPosition(Script &, const char *arguments, VariableList &variables, bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    EString axisText;
    ZaberAxis axis = 0;
    Variable *result = nullptr;
    if (!args.Start() || !args.Text(axisText) || !AxisFromText("ZB_GetPosition_mm", axisText, axis, error) ||
        !args.DoubleResult(result))
        return false;
    if (checkOnly)
        return true;
    if (!StageReady("ZB_GetPosition_mm", error))
        return false;
    double mm = 0.0;
    error.Assign("");
    // On a failed read, the result variable keeps its previous value.
    if (!StageResult("ZB_GetPosition_mm", Zaber::GetPosition_mm_s(axis, mm, error), error))
        return false;
    // A literal in place of the variable: nowhere to write.
    if (result && result->type == kVariableDouble)
        result->number = mm;
    return true;
}

// The pause between the stage's status polls for a script thread: false once the run is stopped
// or the program exits, and stopped is then set.
std::function<bool(uint32_t)> StagePollPause(const Script &instance, bool &stopped)
{
    // Both captures are references, so the returned function may only be called while the Script
    // and the caller's stopped flag are alive; both callers pass it straight into
    // WaitForMoveToFinish.
    return [&instance, &stopped](uint32_t ms) {
        // A false from ScriptWaitMs (program exit) and a cleared m_running both count as stopped;
        // the flag is read after each pause.
        stopped = !ScriptWaitMs(ms) || !instance.m_running.load();
        return !stopped;
    };
}

bool WaitForMove(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                 EString &error)
{
    ArgumentReader args(arguments, variables, error);
    EString axisText;
    ZaberAxis axis = 0;
    if (!args.Start() || !args.Text(axisText) ||
        !AxisFromText("ZB_WaitForMoveToFinish", axisText, axis, error))
        return false;
    EString ignored;
    // Unlike the other stage commands, the driver is started even while the script only loads, and
    // the driver's own error text is dropped in favour of a fixed one.
    if (!Zaber::Initialize(ignored)) {
        SetError(error, "ZB_WaitForMoveToFinish() Zaber is not initialized.");
        return false;
    }
    if (checkOnly)
        return true;
    error.Assign("");
    bool stopped = false;
    const bool idle = WaitForMoveToFinish(axis, error, StagePollPause(instance, stopped));
    // A stop or the exit ends the wait quietly; the run ends before the next line.
    if (stopped) {
        error.Assign("");
        return true;
    }
    return StageResult("ZB_WaitForMoveToFinish", idle, error);
}

std::string ReadExperimentSetting(const char *key)
{
    // A failed read gives the empty text. A missing DataDirectory is then refused by
    // MakeFocusStackFolder, and a missing ImageTypeName gives an empty part in the file names.
    char buffer[1024] = {};
    if (!Ostravo::E_GetPrivateProfileString("ExperimentSettings", key, "", buffer, sizeof buffer,
                                            _settings_ini_path.c_str()))
        return {};
    return buffer;
}

bool CollectFocusStack(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                       EString &error)
{
    static const char *const kName = "CollectFocusStack";
    ArgumentReader args(arguments, variables, error);
    EString axisText;
    ZaberAxis axis = 0;
    double start = 0.0;
    double step = 0.0;
    int32_t nsteps = 0;
    if (!args.Start() || !args.Text(axisText) || !AxisFromText(kName, axisText, axis, error) ||
        !args.Double(start))
        return false;
    const bool isX = axis == kZaberXAxis;
    // The upper start limit depends on the axis: 100 mm on X and 25 mm on Z. The negated test also
    // refuses NaN.
    if (!(start >= 0.0 && start <= (isX ? 100.0 : 25.0))) {
        SetError(error,
                 isX ? "CollectFocusStack() start_mm must have a value between 0 and 100 for the X axis"
                     : "CollectFocusStack() start_mm must have a value between 0 and 25 for the Z axis");
        return false;
    }
    if (!args.Double(step))
        return false;
    if (!(step >= -10.0 && step <= 10.0)) {
        SetError(error, "CollectFocusStack() step_mm must have a value between -10.0 and +10.0");
        return false;
    }
    if (!args.Int(nsteps))
        return false;
    if (nsteps < 1 || nsteps > 500) {
        SetError(error, "CollectFocusStack() nsteps must be a value between 1 and 500");
        return false;
    }
    // These checks all run before checkOnly, so a script using this command fails to load when the
    // stage cannot start, no camera is present, analysis mode is on or a workflow runs.
    if (!StageReady(kName, error))
        return false;
    if (theApp.m_analysis_mode) {
        SetError(error, "CollectFocusStack() - this function not available when in analysis mode");
        return false;
    }
    if (!theApp.m_camera) {
        SetError(error, "CollectFocusStack() - no camera");
        return false;
    }
    if (theApp.m_workflow_running) {
        SetError(error, "CollectFocusStack() - Can't capture image while image workflow is active.");
        return false;
    }
    if (checkOnly)
        return true;

    std::string folder;
    platform::ClosingFd stack;
    if (!MakeFocusStackFolder(ReadExperimentSetting("DataDirectory"), axisText.c_str(), platform::Now(),
                              folder, error, &stack))
        return false;
    std::string typeNames[4];
    for (int n = 0; n < 4; ++n) {
        EString name(ReadExperimentSetting(FormatText("ImageTypeName%d", n + 1).c_str()).c_str());
        name.SanitizeFileName();
        typeNames[n] = name.c_str();
    }
    // nsteps counts steps, so nsteps + 1 positions are imaged: k 0 moves to start, and each later
    // k moves on by step. For example, start 5, step 0.5 and nsteps 2 give 5.0, 5.5 and 6.0 mm.
    for (int32_t k = 0; k <= nsteps; ++k) {
        error.Assign("");
        const bool moved =
            k == 0 ? Zaber::MoveToPosition_mm(axis, start, error) : Zaber::MoveRelative_mm(axis, step, error);
        bool stopped = false;
        const bool idle = moved && WaitForMoveToFinish(axis, error, StagePollPause(instance, stopped));
        // A stop during any wait ends the collection with success; the images already written stay
        // in the folder.
        if (stopped) {
            error.Assign("");
            return true;
        }
        if (!StageResult(kName, idle, error))
            return false;
        cv::Mat *images[4] = {nullptr, nullptr, nullptr, nullptr};
        const bool captured = CaptureSingleImageSet(error, nullptr, images);
        // Taken into unique_ptrs right after the call, so every image handed back is freed on each
        // return path, the failure path included; slots left null are skipped below.
        std::unique_ptr<cv::Mat> owned[4];
        for (int n = 0; n < 4; ++n)
            owned[n].reset(images[n]);
        if (!captured) {
            if (!error.IsNonEmpty())
                SetError(error, "CollectFocusStack() - the image capture failed.");
            return false;
        }
        for (int n = 0; n < 4; ++n) {
            if (!owned[n])
                continue;
            // Named by the planned position k * step + start, not by one read back from the stage.
            // For example, k 3, step 0.25 and start 10 give 10.75 mm, named Z010750.
            const std::string file =
                FocusStackFileName(folder, typeNames[n], axisText.c_str(), k * step + start);
            // Written through the stack folder's own descriptor: whatever someone else put in the folder
            // or at its name is never written through.
            std::vector<unsigned char> bytes;
            bool written = false;
            try {
                // imencode can throw on an image it cannot encode as PNG; that is treated like a
                // false return.
                written = cv::imencode(".png", *owned[n], bytes);
            } catch (const cv::Exception &) {
                written = false;
            }
            // The file is created under the stack folder's descriptor, using only the last part of
            // file as its name.
            written =
                written &&
                platform::WriteFileInFolder(
                    stack.get(), platform::FileNameOf(file, platform::kSlashOnly), file,
                    std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), false);
            // One failed image ends the whole collection, and the files already written remain.
            if (!written) {
                SetError(error, FormatText("CollectFocusStack() - unable to write file: %s", file.c_str()));
                return false;
            }
        }
    }
    return true;
}

bool GetTemperatures(Script &, const char *arguments, VariableList &variables, bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    double values[4] = {};
    Variable *results[4] = {};
    int32_t writeLog = 0;
    if (!args.Start())
        return false;
    // Each argument is read both as its current value and, when it is a variable, as where the
    // reading goes, so an absent or silent device leaves that slot at the value passed in.
    for (int i = 0; i < 4; ++i)
        if (!args.Double(values[i], results[i]))
            return false;
    if (!args.Int(writeLog))
        return false;
    if (checkOnly)
        return true;
    EString ignored;
    double degrees = 0.0;
    // A zero port skips that device. The stage, the pumps and the camera are tried independently,
    // and their error texts are dropped.
    if (theApp.m_stage_port != 0 && Zaber::GetTemperature(degrees, ignored))
        values[0] = degrees;
    double pump1 = 0.0;
    double pump2 = 0.0;
    if (theApp.m_pump_port != 0 && TecanCentris::GetTemperature(theApp.m_pump_port, pump1, pump2, ignored)) {
        values[1] = pump1;
        values[2] = pump2;
    }
    if (theApp.m_camera && theApp.m_camera->GetTemperature(degrees, ignored))
        values[3] = degrees;
    for (int i = 0; i < 4; ++i)
        if (results[i] && results[i]->type == kVariableDouble)
            results[i]->number = values[i];
    // Each value prints as %5.2lf, so 23.456 becomes 23.46. A failed log write is ignored and
    // never fails the command.
    if (writeLog != 0) {
        const std::string line =
            FormatText("T_ZStageDriver=%5.2lf\tT_Pump1=%5.2lf\tT_Pump2=%5.2lf\tT_Camera=%5.2lf", values[0],
                       values[1], values[2], values[3]);
        AddALine_ToDefaultLog(line.c_str(), ignored);
    }
    return true;
}

} // namespace

bool MakeFocusStackFolder(const std::string &dataDirectory, const char *axis, const platform::LocalTime &now,
                          std::string &folder, EString &error, platform::ClosingFd *made)
{
    std::string base = dataDirectory.substr(0, dataDirectory.find_first_of("\r\n"));
    const size_t first = base.find_first_not_of(" \t");
    const size_t last = base.find_last_not_of(" \t");
    // When first is found, last is found too and is at or after it, so the length never
    // underflows.
    base = first == std::string::npos ? std::string() : base.substr(first, last - first + 1);
    for (char &c : base)
        if (c == '\\')
            c = '/';
    if (base.empty()) {
        // Never fall back on the filesystem's root.
        SetError(error, "CollectFocusStack() - no DataDirectory is set in [ExperimentSettings].");
        return false;
    }
    if (base.back() != '/')
        base += '/';
    const std::string day =
        base + FormatText("%u%02u%02u", static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                          static_cast<unsigned>(now.day));
    if (!platform::MakeFolder(day)) {
        SetError(error, FormatText("CollectFocusStack() - unable to create directory: %s", day.c_str()));
        return false;
    }
    // The name has a resolution of one second, so a second stack on the same axis started within
    // the same second gets the same name and is refused.
    const std::string stack =
        day + "/" +
        FormatText("Stack%s_%04u%02u%02u-%02u%02u%02u", axis, static_cast<unsigned>(now.year),
                   static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
                   static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                   static_cast<unsigned>(now.second));
    platform::ClosingFd stackFd(platform::MakeOwnFolder(stack));
    // A negative descriptor means the stack folder was not made as a new folder of its own.
    if (stackFd.get() < 0) {
        SetError(error, FormatText("CollectFocusStack() - unable to create directory: %s", stack.c_str()));
        return false;
    }
    // folder is set only on success. When made is null, the descriptor stays in stackFd and goes
    // with it on return.
    folder = stack;
    if (made)
        *made = std::move(stackFd);
    return true;
}

std::string FocusStackFileName(const std::string &folder, const std::string &typeName, const char *axis,
                               double positionMm)
{
    const std::string name = platform::FileNameOf(folder, platform::kSlashOnly);
    // Rounded to whole micrometres and zero-padded to six places, so 12.3456 mm gives 012346 and
    // -0.5 mm gives -00500.
    const long micrometres = std::lround(positionMm * 1000.0);
    return FormatText("%s/%s_%s_%s%06ld.png", folder.c_str(), name.c_str(), typeName.c_str(), axis,
                      micrometres);
}

void RegisterStageCommands()
{
    // Both move commands share MoveCommand; the lambdas only add the name used in messages and
    // whether the move is relative.
    RegisterCommandHandler(cmd::ZB_MoveToPosition_mm,
                           [](Script &, const char *a, VariableList &v, bool c, EString &e) {
                               return MoveCommand("ZB_MoveToPosition_mm", false, a, v, c, e);
                           });
    RegisterCommandHandler(cmd::ZB_MoveRelative_mm,
                           [](Script &, const char *a, VariableList &v, bool c, EString &e) {
                               return MoveCommand("ZB_MoveRelative_mm", true, a, v, c, e);
                           });
    RegisterCommandHandler(cmd::ZB_Home, Home);
    RegisterCommandHandler(cmd::ZB_GetPosition_mm, GetPosition);
    RegisterCommandHandler(cmd::ZB_WaitForMoveToFinish, WaitForMove);
    RegisterCommandHandler(cmd::CollectFocusStack, CollectFocusStack);
    RegisterCommandHandler(cmd::GetTemperatures, GetTemperatures);
}
