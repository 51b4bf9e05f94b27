/*
 * Finds the pump controller and the motion stage among the serial ports COM1 to COM99 and writes a
 * detection report to a log. DetectSerialPortDevices opens every port at the pump rate and takes
 * the ports held in the shared serial-port table as candidates. FindStage then probes them at the
 * stage rate, and FindPumps queries the rest. Every candidate that neither device kept is then
 * closed. Results go into the app object's pump and stage port fields, where 0 means none;
 * FindPumps reads the stage port to skip it, and WriteReport reads both to choose what to print. A
 * call without a log is a re-detection: it opens its own dated log, releases the ports in use and
 * clears both fields first.
 */
#include "devices/SerialDeviceDetection.h"

#include "app/PlexorinApp.h"
#include "devices/Zaber.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/PumpLog.h"
#include "Ostravo/SerialPort.h"
#include "Ostravo/TecanCentris.h"
#include "Ostravo/TextFormat.h"
#include "platform/Clock.h"
#include "platform/Ui.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int32_t kStageBaud = 115200;
constexpr int32_t kPumpBaud = 9600;
constexpr uint32_t kStageProbeTimeoutMs = 500;

// Widens to long to match the "%ld" conversions passed to FormatText.
long L(int32_t value)
{
    return static_cast<long>(value);
}

// A null log skips the write; the text is converted to CRLF line ends first.
void Write(FILE *log, const std::string &text)
{
    if (log)
        std::fputs(ToCrLfText(text).c_str(), log);
}

// An error row goes into the detection's own log, which stays open for the lines that follow.
void ErrorRow(FILE *log, int32_t line, const std::string &text)
{
    LogError(__FILE_NAME__, line, text.c_str(), log);
}

// Copies the COM numbers in the table's sorted order while holding its mutex, so the lock is not
// held during the probes.
std::vector<int32_t> OpenPorts()
{
    std::vector<int32_t> ports;
    std::lock_guard<std::mutex> lock(SerialPortTableMutex);
    for (int32_t i = 0; i < SerialPortTable.GetCount(); ++i)
        ports.push_back(SerialPortTable.GetSortedAt(i)->m_com_number);
    return ports;
}

// A port that cannot be reopened at the pump rate is only logged; the search goes on.
void RestorePumpBaud(FILE *log, int32_t port)
{
    EString error;
    if (!SetupSerialPort(static_cast<uint32_t>(port), kPumpBaud, error))
        Write(log, FormatText("Failed to restore COM%ld to 9600 baud\n", L(port)));
}

// Probes every candidate for the stage; the port where it answers stays open at 115200 baud.
void FindStage(CPlexorinApp &app, FILE *log, const std::vector<int32_t> &candidates, double &temperature)
{
    Write(log, "*************** BEGIN ZABER INITIALIZATION ************\n");
    for (int32_t port : candidates) {
        // Each candidate is open at 9600 from the scan, so it is released and set up afresh at
        // 115200.
        ReleaseSerialPort(port);
        Write(log, FormatText("ReInitializing COM%ld at 115200 baud to check for Zaber\n", L(port)));
        EString error;
        if (!SetupSerialPort(static_cast<uint32_t>(port), kStageBaud, error)) {
            Write(log, FormatText("Failed to reinitialize COM%ld to 115200 baud, returning to 9600 baud\n",
                                  L(port)));
            RestorePumpBaud(log, port);
            continue;
        }
        EString reply;
        int errorCode = 0;
        // The probe waits up to 500 ms for a reply ending in '\n'.
        const bool answered =
            SerialSendReceive(port, "/get deviceid\n", '\n', reply, kStageProbeTimeoutMs, 0, &errorCode);
        // The reply goes into one report line, so its own line end is left off.
        const std::string shown = zaber::StripLineEnd(reply.c_str() ? reply.c_str() : "");
        if (answered) {
            Write(log, FormatText(
                           "Zaber device on COM%ld successfully responded to the \"/get deviceid\" command\n",
                           L(port)));
            // Only a reply starting with '@' counts as the stage. The first such port is recorded
            // and the loop stops, so that port stays open at 115200 and later candidates are not
            // probed.
            if (!shown.empty() && shown[0] == '@') {
                app.m_stage_port = port;
                app.m_stage_baud = kStageBaud;
                Write(log, FormatText(
                               "Zaber good response on COM%ld to \"/get deviceid\" command at 115200 baud : "
                               "response: \"%s\" error_code: %ld\n",
                               L(port), shown.c_str(), static_cast<long>(errorCode)));
                break;
            }
            Write(log, FormatText("Zaber bad response on COM%ld \"%s\" error_code: %ld\n", L(port),
                                  shown.c_str(), static_cast<long>(errorCode)));
        } else {
            Write(log, FormatText(
                           "Zaber failed to respond on COM%ld to \"/get deviceid\" command at 115200 baud : "
                           "response: \"%s\" error_code: %ld\n",
                           L(port), shown.c_str(), static_cast<long>(errorCode)));
        }
        // Every port without a good answer goes back to 9600 so the pump search can use it.
        ReleaseSerialPort(port);
        Write(log,
              FormatText(
                  "ReInitializing COM%ld at 9600 baud after attempt to connect to Zaber at 115200 baud\n",
                  L(port)));
        RestorePumpBaud(log, port);
    }
    // Fails harmlessly when no stage was found.
    EString error;
    double degrees = 0.0;
    // The caller's temperature changes only on success and otherwise keeps its 0.0.
    if (Zaber::GetTemperature(degrees, error))
        temperature = degrees;
    Write(log, "*************** END ZABER INITIALIZATION ************\n");
}

// What the report shows of the two pumps (index 0 = pump 1).
struct PumpReport
{
    int32_t backlash[2] = {0, 0};
    int32_t backlashSetting = 0;
    // Row q holds both pumps' answers to kReportQueries[q]; WriteReport reads the rows by
    // position, so the two orders must stay in step.
    int32_t values[8][2] = {};
    std::string configuration[2];
    double temperature[2] = {0.0, 0.0};
};

// In WriteReport's terms: position, start speed, top speed, cutoff speed, ramp up, ramp down,
// range and total moves.
const char *const kReportQueries[8] = {"?1", "?6", "?7", "?8", "?9", "?10", "?16", "?45"};

// Brings one pump's backlash to the setting; returns the backlash it has afterwards.
int32_t ImposeBacklash(FILE *log, int32_t port, int32_t pump, int32_t current, int32_t setting)
{
    // Sends nothing when the pump already has the setting.
    if (current == setting)
        return current;
    EString error;
    if (!TecanCentris::SetBacklash(port, pump, static_cast<uint32_t>(setting), error)) {
        ErrorRow(log, __LINE__, error.c_str());
        // When the set command fails, the backlash read before it is reported.
        return current;
    }
    int32_t value = current;
    // Reads the value back with "?4", the same query SetUpPumps uses for backlash; a failed
    // read-back reports the old value.
    if (!TecanCentris::QueryLong(port, pump, "?4", value, error))
        ErrorRow(log, __LINE__, error.c_str());
    return value;
}

// Sets up the pumps found on port and reads what the report shows of them; false when pump 1's
// backlash cannot be read, so the search goes on.
bool SetUpPumps(CPlexorinApp &app, FILE *log, int32_t port, PumpReport &report)
{
    Write(log, FormatText("Successfully connected to Tecan via COM%ld at 9600 baud\n", L(port)));
    // Installs the pump-log trace for every later pump command, not only for this port.
    TecanCentris::TraceCallback = &PumpLogCallback;

    const int32_t gap = Ostravo::ReadProfileInt("TecanCentris", "min_time_between_commands_ms", 0,
                                                app.m_ini_path.c_str(), 30);
    EString error;
    if (!TecanCentris::SetMinimumTimeBetweenCommands(static_cast<uint16_t>(gap), error))
        ErrorRow(log, __LINE__, error.c_str());
    report.backlashSetting =
        Ostravo::ReadProfileInt("TecanCentris", "backlash_steps", 0, app.m_ini_path.c_str(), 30);

    int32_t backlash1 = 0;
    // Only pump 1's answer decides whether this port holds the pumps; the pump port is recorded
    // only after it answers.
    if (!TecanCentris::QueryLong(port, 1, "?4", backlash1, error))
        return false;
    app.m_pump_port = port;
    report.backlash[0] = ImposeBacklash(log, port, 1, backlash1, report.backlashSetting);
    int32_t backlash2 = 0;
    // When pump 2 does not answer, its backlash stays 0, so the mismatch row below is written
    // unless the setting is 0.
    if (TecanCentris::QueryLong(port, 2, "?4", backlash2, error))
        report.backlash[1] = ImposeBacklash(log, port, 2, backlash2, report.backlashSetting);
    else
        ErrorRow(log, __LINE__, error.c_str());
    // A mismatch is logged, but setup still counts as done and the function returns true.
    if (report.backlash[0] != report.backlashSetting || report.backlash[1] != report.backlashSetting)
        ErrorRow(
            log, __LINE__,
            FormatText(
                "Failed to set pump backlash to %ld steps : current setting is pump1=%ld and pump2=%ld steps",
                L(report.backlashSetting), L(report.backlash[0]), L(report.backlash[1])));

    for (int32_t pump = 1; pump <= 2; ++pump) {
        for (int q = 0; q < 8; ++q) {
            int32_t value = 0;
            // A failed query reports 0 for that value.
            report.values[q][pump - 1] =
                TecanCentris::QueryLong(port, pump, kReportQueries[q], value, error) ? value : 0;
        }
        EString data;
        if (TecanCentris::SendCommand(port, pump, "?76", TecanCentris::kQueryTimeoutMs, data, error))
            report.configuration[pump - 1] = data.c_str() ? data.c_str() : "";
    }
    double t1 = 0.0, t2 = 0.0;
    // One call gives both pumps' temperatures; on failure both stay 0.0.
    if (TecanCentris::GetTemperature(port, t1, t2, error)) {
        report.temperature[0] = t1;
        report.temperature[1] = t2;
    }
    return true;
}

// reDetection is true when the caller passed no log.
void FindPumps(CPlexorinApp &app, FILE *log, bool reDetection, const std::vector<int32_t> &candidates,
               PumpReport &report)
{
    Write(log, "*************** BEGIN TECAN INITIALIZATION ************\n");
    bool busy = false;
    for (int32_t port : candidates) {
        // The stage's port was left at 115200 and is not queried.
        if (port == app.m_stage_port)
            continue;
        Write(log, FormatText("Attempting to connect to Tecan via COM%ld at 9600 baud\n", L(port)));
        EString error;
        int32_t position = 0;
        // No answer to pump 1's "?1" means no pumps on this port, and the next candidate is tried.
        if (!TecanCentris::QueryLong(port, 1, "?1", position, error))
            continue;
        EString state1, state2;
        if (!TecanCentris::SendCommand(port, 1, "?29", TecanCentris::kQueryTimeoutMs, state1, error) ||
            !TecanCentris::SendCommand(port, 2, "?29", TecanCentris::kQueryTimeoutMs, state2, error))
            continue;
        // Both pumps must report state "0" before setup is tried.
        if (std::string(state1.c_str() ? state1.c_str() : "") == "0" &&
            std::string(state2.c_str() ? state2.c_str() : "") == "0") {
            // The first port whose setup succeeds ends the search; a failed setup moves on to the
            // next port.
            if (SetUpPumps(app, log, port, report))
                break;
            continue;
        }
        // Any other state shows the message and marks the pumps busy, and the search goes on over
        // the other ports.
        platform::ui::MessageBox(
            "Tecan pumps are not ready to be initialized.  Please close the software and "
            "restart it in two minutes.",
            app.m_product_name, platform::ui::MbOk);
        ErrorRow(log, __LINE__, "Tecan pumps are busy.");
        busy = true;
    }
    // When no port reported busy, the full message box appears only on the first detection; a
    // re-detection writes just an error row. Busy pumps already got their own message.
    if (app.m_pump_port == 0 && !busy) {
        if (!reDetection) {
            Write(log, "Tecan pumps not detected\n");
            const std::string text =
                "Failed to establish communication with KD4 pump.\n\nPlease close the application, power "
                "cycle the "
                "KD4 (and make sure it is on), wait for 30 seconds and then restart Plexorin.  \n\nIf "
                "problem "
                "persists, record the error message and contact support@quorvane.example.";
            LogError(__FILE_NAME__, __LINE__, text.c_str(), nullptr);
            platform::ui::MessageBox(text, app.m_product_name,
                                     platform::ui::MbOk | platform::ui::MbIconError);
        } else {
            ErrorRow(log, __LINE__, "Tecan pumps not detected\n");
        }
    }
    Write(log, "*************** END TECAN INITIALIZATION ************\n");
}

void WriteReport(CPlexorinApp &app, FILE *log, const PumpReport &report, double stageTemperature)
{
    // The computer-name line is written whether or not any device was found.
    WriteComputerNameLine(log);
    if (app.m_pump_port != 0) {
        std::string text =
            FormatText("Tecan pumps detected on COM%ld\n", L(app.m_pump_port)) + "Param\tPump1\tPump2\n";
        // Appends one tab-separated row holding both pumps' values.
        auto pair = [&](const char *name, const int32_t values[2]) {
            text += FormatText("%s\t%ld\t%ld\n", name, L(values[0]), L(values[1]));
        };
        pair("pump_position", report.values[0]);
        pair("pump_backlash", report.backlash);
        text += FormatText("pump_backlash_setting\t%ld\n", L(report.backlashSetting));
        pair("pump_start_speed", report.values[1]);
        pair("pump_top_speed", report.values[2]);
        pair("pump_cutoff_speed", report.values[3]);
        pair("pump_ramp_up_slope", report.values[4]);
        pair("pump_ramp_down_slope", report.values[5]);
        pair("pump_range", report.values[6]);
        pair("pump_total_moves", report.values[7]);
        text += FormatText("pump_configuration\t%s\t%s\n", report.configuration[0].c_str(),
                           report.configuration[1].c_str());
        // The two temperatures are printed with two and three decimals respectively.
        text += FormatText("pump TC\t%5.2lf\t%5.3lf\n", report.temperature[0], report.temperature[1]);
        Write(log, text);
    } else {
        Write(log, "Tecan pumps not detected\n");
    }
    if (app.m_stage_port != 0)
        Write(log, FormatText("zaber TC\t%5.2lf\n", stageTemperature));
}

} // namespace

// Returns true when every device that was asked for has a port; a device not asked for does not
// count. Example: pumps asked for and found on COM3 and the stage not asked for gives true.
bool DetectSerialPortDevices(CPlexorinApp &app, FILE *log)
{
    const platform::LocalTime now = platform::Now();
    FILE *out = log;
    bool ownLog = false;
    if (!log) {
        const std::string relative = FormatText(
            "LOG/ReInitializeSerialPortDevices_%04u_%02u_%02u.log", static_cast<unsigned>(now.year),
            static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
        // Without its log the detection still runs; its error rows then go to the error log.
        out = OpenLogFileForAppend(DataFolderPath(relative.c_str()), "the serial-device log");
        // ownLog is set only when the file opened, so only a log opened here is closed at the end;
        // a log passed in stays open.
        ownLog = out != nullptr;
        // The ports in use are released so that the scan sets them up again at 9600.
        if (app.m_pump_port != 0)
            ReleaseSerialPort(app.m_pump_port);
        if (app.m_stage_port != 0)
            ReleaseSerialPort(app.m_stage_port);
        app.m_pump_port = 0;
        app.m_stage_port = 0;
    }

    char value[8];
    Ostravo::E_GetPrivateProfileString("TecanCentris", "InitializeTecanPumpsOnStartup", "", value,
                                       sizeof value, app.m_ini_path.c_str());
    // Pumps are looked for unless the key reads FALSE, so a missing key enables them; the stage
    // needs an explicit TRUE.
    const bool lookForPumps = !CompareText(value, "FALSE", 0, 0);
    Ostravo::E_GetPrivateProfileString("Zaber", "InitializeZaberOnStartup", "", value, sizeof value,
                                       app.m_ini_path.c_str());
    const bool lookForStage = CompareText(value, "TRUE", 0, 0);

    Write(out, FormatText("Quorvane %s version %s\n", app.m_product_name.c_str(), app.m_version.c_str()));
    Write(out, FormatText("Time\t%04u/%02u/%02u %02u:%02u:%02u\n", static_cast<unsigned>(now.year),
                          static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
                          static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                          static_cast<unsigned>(now.second)));

    std::vector<int32_t> candidates;
    // In analysis mode, or with both searches off, nothing is scanned and the candidate list stays
    // empty.
    if (!app.m_analysis_mode && (lookForPumps || lookForStage)) {
        Write(out, "************ BEGIN COM Port detection ************\n");
        Write(out, "Finding active COM ports. COM1 -> COM99 will be checked.\n");
        // Every port that can be set up is logged; OpenPorts then takes the ports the table holds
        // as candidates.
        for (uint32_t port = 1; port <= 99; ++port) {
            EString error;
            if (SetupSerialPort(port, kPumpBaud, error))
                Write(out,
                      FormatText("COM%ld is active, initialized at 9600 baud\n", static_cast<long>(port)));
        }
        Write(out, "************ END COM Port detection ************\n");
        candidates = OpenPorts();
    }

    double stageTemperature = 0.0;
    // The stage is searched first so that FindPumps can skip its port.
    if (lookForStage && !app.m_analysis_mode)
        FindStage(app, out, candidates, stageTemperature);
    PumpReport report;
    if (lookForPumps && !app.m_analysis_mode)
        FindPumps(app, out, log == nullptr, candidates, report);

    // Closes every candidate port that neither device kept.
    for (int32_t port : candidates)
        if (port != app.m_pump_port && port != app.m_stage_port)
            ReleaseSerialPort(port);

    WriteReport(app, out, report, stageTemperature);
    if (ownLog)
        std::fclose(out);
    return (!lookForPumps || app.m_pump_port != 0) && (!lookForStage || app.m_stage_port != 0);
}

bool SerialDeviceServices::DetectSerialDevices(CPlexorinApp &app, FILE *log)
{
    // Forwards to DetectSerialPortDevices.
    return DetectSerialPortDevices(app, log);
}

std::shared_ptr<SerialDeviceServices> InstallSerialDeviceServices()
{
    // The created services are registered and the same shared object is also returned to the
    // caller.
    auto services = std::make_shared<SerialDeviceServices>();
    InstallSerialDetectionServices(services);
    return services;
}
