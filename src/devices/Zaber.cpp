/*
 * Drives the motion stage over the serial port that detection left in the app object. Requests
 * take the form "/DD A command", and a reply counts only when it starts with "@DD A OK ".
 * Initialize copies axis addresses and steps per millimetre from the settings file into a store
 * guarded by a mutex. Each operation takes a copy through CurrentSettings, maps its axis to
 * device, axis and scale with Address, and sends one request through Transact. Moves turn
 * millimetres into steps, and WaitForMoveToFinish polls CheckStatus until the axis reports IDLE.
 */
#include "devices/Zaber.h"

#include "app/AppGlobals.h"
#include "app/PlexorinApp.h"

#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/SerialPort.h"
#include "Ostravo/TextFormat.h"
#include "platform/Sync.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

// With 80 polls there are at most 79 pauses, about 19.75 s at the default 250 ms, plus reply time.
constexpr uint32_t kDefaultPollPauseMs = 250;
constexpr int kMaxStatusPolls = 80;

std::mutex &SettingsMutex()
{
    static std::mutex mutex;
    return mutex;
}
Zaber::Settings &StoredSettings()
{
    static Zaber::Settings settings;
    return settings;
}
std::atomic<uint32_t> &PollPauseMs()
{
    // Atomic, so it can be set and read from different threads without the settings lock.
    static std::atomic<uint32_t> pause{kDefaultPollPauseMs};
    return pause;
}

long L(int32_t value)
{
    return static_cast<long>(value);
}

double ReadDoubleKey(const char *key, double fallback, const char *file)
{
    char text[30];
    Ostravo::E_GetPrivateProfileString("Zaber", key, "", text, sizeof text, file);
    double value = 0.0;
    // An empty or non-numeric value gives the fallback; "12.5abc" reads as 12.5.
    return std::sscanf(text, "%lf", &value) == 1 ? value : fallback;
}

// Device and axis number and steps per millimetre of an axis (0 or 1).
struct AxisAddress
{
    int32_t device;
    int32_t axis;
    double stepsPerMm;
};

AxisAddress Address(const Zaber::Settings &settings, ZaberAxis axis)
{
    // Any axis other than focus maps to X; the callers shown check the axis with CheckAxis first.
    if (axis == kZaberFocusAxis)
        return {settings.focusDevice, settings.focusAxis, settings.stepsPerMmZ};
    return {settings.xDevice, settings.xAxis, settings.stepsPerMmX};
}

enum class Outcome
{
    Ok,
    NoAnswer,
    Invalid,
};

// One request and its reply on the stage port; the reply comes back without its line end.
Outcome Transact(int32_t device, int32_t axis, const std::string &request, std::string &reply)
{
    EString received;
    // The reply is stripped even when no answer came, so callers can show what partly arrived.
    const bool answered =
        SerialSendReceive(theApp.m_stage_port, request.c_str(), '\n', received, Zaber::kTimeoutMs);
    reply = zaber::StripLineEnd(received.c_str() ? received.c_str() : "");
    if (!answered)
        return Outcome::NoAnswer;
    // Example: device 1, axis 2 and reply "@01 2 OK IDLE -- 0" match the prefix "@01 2 OK ".
    return zaber::HasOkPrefix(reply, device, axis) ? Outcome::Ok : Outcome::Invalid;
}

std::string Request(int32_t device, int32_t axis, const char *command)
{
    // Device 1, axis 2 and "get pos" give "/01 2 get pos\n"; an empty command gives "/01 2\n", the
    // bare status poll.
    if (!command || !*command)
        return FormatText("/%02ld %ld\n", L(device), L(axis));
    return FormatText("/%02ld %ld %s\n", L(device), L(axis), command);
}

std::string BadStepsText(const char *function, ZaberAxis axis)
{
    return FormatText("Zaber::%s() - ZaberStepsPerMM_%s gives no valid step count.", function,
                      axis == kZaberFocusAxis ? "Z" : "X");
}

// Refuses a use before Zaber::Initialize() has read the step counts.
bool CheckInitialized(const Zaber::Settings &settings, const char *function, EString &error)
{
    // A nonzero Z step count marks the settings as stored, so a Z value of 0 read from the file is
    // refused as well.
    if (settings.stepsPerMmZ != 0.0)
        return true;
    error.Assign(FormatText("Zaber::%s() - must call Zaber::Initialize() first.", function).c_str());
    return false;
}

bool CheckAxis(ZaberAxis axis, EString &error)
{
    if (axis == kZaberXAxis || axis == kZaberFocusAxis)
        return true;
    error.Assign("Invalid axis specified.");
    return false;
}

// Sends command to an axis and takes its OK reply; on failure error names label (a bare status
// poll has an empty label and names no command).
bool SendCommand(const AxisAddress &address, const char *command, const char *label, std::string &reply,
                 EString &error)
{
    // label names the command in the error text; command itself goes into the request.
    switch (Transact(address.device, address.axis, Request(address.device, address.axis, command), reply)) {
    case Outcome::NoAnswer:
        error.Assign(*label ? FormatText("Zaber fails to respond to \"%s\" command", label).c_str()
                            : "Zaber fails to respond");
        return false;
    case Outcome::Invalid:
        error.Assign(*label
                         ? FormatText("Zaber provides invalid response to \"%s\" command #1", label).c_str()
                         : "Zaber provides invalid response");
        return false;
    case Outcome::Ok:
        break;
    }
    return true;
}

// The shared path of the absolute and relative moves.
bool Move(ZaberAxis axis, double millimetres, const char *function, const char *verb, const char *rangeText,
          EString &error)
{
    // Works on a copy, so the settings lock is not held during serial I/O.
    const Zaber::Settings settings = Zaber::CurrentSettings();
    if (!CheckInitialized(settings, function, error))
        return false;
    // Written so that a NaN target is refused too.
    if (!(millimetres >= -100.0 && millimetres <= 100.0)) {
        error.Assign(rangeText);
        return false;
    }
    if (!CheckAxis(axis, error))
        return false;
    const AxisAddress address = Address(settings, axis);
    int32_t steps = 0;
    // A zero X value would send every target as step 0.
    if (address.stepsPerMm == 0.0 || !zaber::MillimetresToSteps(millimetres, address.stepsPerMm, steps)) {
        error.Assign(BadStepsText(function, axis).c_str());
        return false;
    }
    const std::string command = FormatText("%s %ld", verb, L(steps));
    std::string reply;
    return SendCommand(address, command.c_str(), verb, reply, error);
}

} // namespace

namespace zaber {

std::string StripLineEnd(const std::string &reply)
{
    std::string text = reply;
    // Removes any number of trailing CR and LF characters, in any order.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

bool HasOkPrefix(const std::string &reply, int32_t device, int32_t axis)
{
    const std::string prefix = FormatText("@%02ld %ld OK ", L(device), L(axis));
    // compare returns 0 only when the whole prefix is present, so a shorter reply fails.
    return reply.compare(0, prefix.size(), prefix) == 0;
}

std::string LastField(const std::string &reply)
{
    // "@01 1 OK IDLE -- 12345" gives "12345"; a reply with no blank is returned whole.
    const size_t blank = reply.rfind(' ');
    return blank == std::string::npos ? reply : reply.substr(blank + 1);
}

bool MillimetresToSteps(double millimetres, double stepsPerMm, int32_t &steps)
{
    // round sends halves away from zero. NaN, infinity or a result outside int32 gives false and
    // leaves steps unchanged; 0.0004 mm at 1000 steps/mm gives 0 steps.
    const double product = std::round(millimetres * stepsPerMm);
    if (!std::isfinite(product) || product < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        product > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return false;
    steps = static_cast<int32_t>(product);
    return true;
}

} // namespace zaber

Zaber::Settings Zaber::CurrentSettings()
{
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return StoredSettings();
}

void Zaber::ResetForTesting()
{
    std::lock_guard<std::mutex> lock(SettingsMutex());
    StoredSettings() = Settings{};
}

void Zaber::SetPollPauseForTesting(uint32_t ms)
{
    // A value of 0 restores the default pause.
    PollPauseMs() = ms ? ms : kDefaultPollPauseMs;
}

bool Zaber::Initialize(EString &error)
{
    // The error text tells a stage that is disabled in the settings file from one that was enabled
    // but not found.
    if (theApp.m_stage_port == 0) {
        char value[8];
        Ostravo::E_GetPrivateProfileString("Zaber", "InitializeZaberOnStartup", "", value, sizeof value,
                                           _settings_ini_path.c_str());
        if (!CompareText(value, "TRUE", 0, 0))
            error.Assign(
                "Zaber::Initialize() - the Zaber stage is not enabled. Set InitializeZaberOnStartup=TRUE "
                "in section [Zaber] of Plexorin.ini and restart the program.");
        else
            // A stage that was asked for but not found still gets a reason.
            error.Assign("Zaber::Initialize() - Zaber stage is not connected.");
        return false;
    }
    // Read without the lock and stored under it, so readers see either the old set or the new one.
    const Settings settings = ReadSettings(_settings_ini_path.c_str());
    std::lock_guard<std::mutex> lock(SettingsMutex());
    StoredSettings() = settings;
    return true;
}

Zaber::Settings Zaber::ReadSettings(const char *file)
{
    Settings settings;
    settings.focusDevice = Ostravo::ReadProfileInt("Zaber", "ZaberFocusDeviceIndex", 1, file, 30);
    settings.xDevice = Ostravo::ReadProfileInt("Zaber", "ZaberXAxisDeviceIndex", 1, file, 30);
    settings.focusAxis = Ostravo::ReadProfileInt("Zaber", "ZaberFocusAxisIndex", 1, file, 30);
    settings.xAxis = Ostravo::ReadProfileInt("Zaber", "ZaberXAxisIndex", 2, file, 30);
    settings.stepsPerMmZ = ReadDoubleKey("ZaberStepsPerMM_Z", kDefaultStepsPerMm, file);
    settings.stepsPerMmX = ReadDoubleKey("ZaberStepsPerMM_X", kDefaultStepsPerMm, file);
    return settings;
}

bool Zaber::CheckStatus(ZaberAxis axis, EString &status, EString &error)
{
    status.Assign("");
    const Settings settings = CurrentSettings();
    if (!CheckInitialized(settings, "CheckStatus", error) || !CheckAxis(axis, error))
        return false;
    const AxisAddress address = Address(settings, axis);
    std::string reply;
    if (!SendCommand(address, "", "", reply, error))
        return false;
    // The status is the word right after the OK prefix: "@01 1 OK BUSY -- 0" gives "BUSY".
    const size_t start = FormatText("@%02ld %ld OK ", L(address.device), L(address.axis)).size();
    const size_t end = reply.find(' ', start);
    status.Assign(reply.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
    return true;
}

// A null pause sleeps for the poll pause; a pause that returns false stops the wait with
// "stopped". No pause follows the last poll.
bool WaitForMoveToFinish(ZaberAxis axis, EString &error, const std::function<bool(uint32_t ms)> &pause)
{
    for (int poll = 1; poll <= kMaxStatusPolls; ++poll) {
        EString status;
        if (!Zaber::CheckStatus(axis, status, error))
            return false;
        if (CompareText(status.c_str(), "IDLE", 0, 0))
            return true;
        if (poll == kMaxStatusPolls)
            break;
        if (!pause) {
            // Reads the atomic each time, so a change takes effect at the next pause.
            platform::SleepMs(PollPauseMs());
        } else if (!pause(PollPauseMs())) {
            error.Assign("WaitForMoveToFinish() - stopped");
            return false;
        }
    }
    error.Assign("WaitForMoveToFinish() - timeout");
    return false;
}

bool Zaber::MoveToPosition_mm(ZaberAxis axis, double millimetres, EString &error)
{
    return Move(axis, millimetres, "MoveToPosition_mm", "move abs",
                "Absolute position setting must be betwen -100.0 and 100.0 mm", error);
}

bool Zaber::MoveRelative_mm(ZaberAxis axis, double millimetres, EString &error)
{
    return Move(axis, millimetres, "MoveRelative_mm", "move rel",
                "Relative position setting must be betwen -100.0 and 100.0 mm", error);
}

bool Zaber::Home(ZaberAxis axis, EString &error)
{
    if (!CheckAxis(axis, error))
        return false;
    std::string reply;
    // Sends "home" to the axis as addressed by the currently stored settings.
    return SendCommand(Address(CurrentSettings(), axis), "home", "home", reply, error);
}

bool Zaber::GetPosition_mm_s(ZaberAxis axis, double &millimetres, EString &error)
{
    const Settings settings = CurrentSettings();
    if (!CheckInitialized(settings, "GetPosition_mm_s", error) || !CheckAxis(axis, error))
        return false;
    const AxisAddress address = Address(settings, axis);
    std::string reply;
    if (!SendCommand(address, "get pos", "get pos", reply, error))
        return false;
    long steps = 0;
    // The position is the last field of the reply, e.g. 2500 in "@01 1 OK IDLE -- 2500".
    if (std::sscanf(zaber::LastField(reply).c_str(), "%ld", &steps) != 1) {
        error.Assign("Zaber provides invalid response to \"get pos\" command #2");
        return false;
    }
    // A zero X value would turn every position into infinity.
    if (address.stepsPerMm == 0.0 || !std::isfinite(address.stepsPerMm)) {
        error.Assign(BadStepsText("GetPosition_mm_s", axis).c_str());
        return false;
    }
    // 2500 steps at 1000 steps/mm gives 2.5 mm.
    millimetres = static_cast<double>(static_cast<int32_t>(steps)) / address.stepsPerMm;
    return true;
}

bool Zaber::GetTemperature(double &degrees, EString &error)
{
    if (theApp.m_stage_port == 0) {
        error.Assign("Zaber::GetTemperature() - Zaber stage is not connected.");
        return false;
    }
    // Always asks device 1, axis 1, whatever the stored addresses are; shown is the request
    // without its line end, for messages.
    const std::string request = Request(1, 1, "get driver.temperature");
    const std::string shown = zaber::StripLineEnd(request);
    std::string reply;
    switch (Transact(1, 1, request, reply)) {
    case Outcome::NoAnswer:
        error.Assign(FormatText("Zaber fails to respond to \"%s\" command", shown.c_str()).c_str());
        return false;
    case Outcome::Invalid:
        error.Assign(FormatText("Zaber provides invalid to respond  #1 \"%s\" to \"%s\" command",
                                reply.c_str(), shown.c_str())
                         .c_str());
        return false;
    case Outcome::Ok:
        break;
    }
    double value = 0.0;
    // Parses the reply's last field as the temperature in degrees.
    if (std::sscanf(zaber::LastField(reply).c_str(), "%lf", &value) != 1) {
        error.Assign(FormatText("Zaber provides invalid to respond #3 \"%s\" to \"%s\" command",
                                reply.c_str(), shown.c_str())
                         .c_str());
        return false;
    }
    degrees = value;
    return true;
}
