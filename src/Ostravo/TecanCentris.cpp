/*
 * Drives the two pumps at addresses 1 and 2 on a serial port with text commands. Every command
 * passes through SendCommand. It takes a process-wide lock and keeps a configurable minimum gap
 * since the previous command. It frames the command, tries the send-and-receive up to four times,
 * and decodes the reply frame into data or an error text. The query helpers parse that data as
 * numbers, and the setters build command strings, some followed by "iR", "!R" and a settle pause
 * or a read-back check. Static atomics hold the gap, the last command time, an optional trace
 * callback, and per pump the last valve position and top speed set.
 */
#include "Ostravo/TecanCentris.h"

#include "Ostravo/LogError.h"
#include "Ostravo/SerialPort.h"
#include "Ostravo/TextFormat.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Zero means no gap is kept; SetMinimumTimeBetweenCommands refuses anything above 1000.
std::atomic<uint16_t> TecanCentris::MinTimeBetweenCommandsMs{0};
// Tick time at which the last send loop ended; 0 means no command yet, which is why SendCommand
// stores 1 in place of a real 0.
std::atomic<uint64_t> TecanCentris::LastCommandTime{0};
// When set, called once per SendCommand with one tab-separated line, also when the lock could not
// be had.
std::atomic<TecanCentris::TraceFn> TecanCentris::TraceCallback{nullptr};
// Indexed by pump - 1; stays ' ' until SendValve succeeds for that pump, then holds 'B', 'I' or
// 'O'.
std::atomic<char> TecanCentris::LastValvePosition[2] = {' ', ' '};
// Indexed by pump - 1; the microlitres per minute last accepted by SetTopSpeed_ulpmin, 0 until
// then.
std::atomic<double> TecanCentris::LastTopSpeed_ulpmin[2] = {0.0, 0.0};

namespace {

// Send-and-receive attempts per command: the first and three retries.
constexpr int kAttempts = 4;
constexpr uint32_t kLockWaitMs = 30000;
constexpr uint32_t kRetryPauseMs = 1000;
// Waited after configuration commands before the next command is sent.
constexpr uint32_t kSettlePauseMs = 300;
// Rate used when the port is reopened after every attempt failed.
constexpr int32_t kReopenBaud = 9600;
constexpr char kEtx = 0x03;

// Pause between attempts; SetRetryPauseForTesting changes it, and 0 there restores kRetryPauseMs.
std::atomic<uint32_t> g_retryPauseMs{kRetryPauseMs};

// Serialises every pump command of every thread. Made once with the program, so two threads
// sending their first command together cannot make two locks.
platform::BinarySemaphore &PumpLock()
{
    static platform::BinarySemaphore lock(true);
    return lock;
}

long L(int32_t v)
{
    return static_cast<long>(v);
}
// The bits are taken as unsigned 32-bit before widening, so -1 prints as 4294967295 under %lu.
unsigned long UL(int32_t v)
{
    return static_cast<unsigned long>(static_cast<uint32_t>(v));
}

std::string Fd(double value)
{
    char text[32];
    return FormatDouble(value, text);
}

bool Valid(int32_t pump)
{
    return pump == 1 || pump == 2;
}

// Sends the valve letter, then "R" to run it. The position is recorded only after both succeed,
// and it stops at the first failure with that command's error.
bool SendValve(int32_t port, int32_t pump, const char *letter, char position, EString &error)
{
    EString data;
    if (!TecanCentris::SendCommand(port, pump, letter, TecanCentris::kCommandTimeoutMs, data, error))
        return false;
    EString data2;
    if (!TecanCentris::SendCommand(port, pump, "R", TecanCentris::kCommandTimeoutMs, data2, error))
        return false;
    if (Valid(pump))
        TecanCentris::LastValvePosition[pump - 1] = position;
    return true;
}

// The reply data are dropped; only success or the error text matter.
bool SendSimple(int32_t port, int32_t pump, const char *command, EString &error)
{
    EString data;
    return TecanCentris::SendCommand(port, pump, command, TecanCentris::kCommandTimeoutMs, data, error);
}

// 0xFF '/' '0' status, data, ETX CR LF, and no second frame begun or ended within: between the
// address and the ETX no 0xFF, ETX, CR or LF.
bool WellFramed(const char *reply)
{
    if (!reply)
        return false;
    const size_t n = std::strlen(reply);
    // Six bytes is the shortest frame accepted; there the ETX sits where the status would be, so
    // it passes here and decodes as "Unknown error".
    if (n < 6 || static_cast<unsigned char>(reply[0]) != 0xFF || reply[1] != '/' || reply[2] != '0' ||
        reply[n - 3] != kEtx || reply[n - 2] != '\r' || reply[n - 1] != '\n')
        return false;
    // Covers the status and data bytes, indices 3 to n - 4.
    for (size_t i = 3; i + 3 < n; ++i) {
        const char c = reply[i];
        if (static_cast<unsigned char>(c) == 0xFF || c == kEtx || c == '\r' || c == '\n')
            return false;
    }
    return true;
}

} // namespace

// Any status not listed, including an ETX in the status place, gives "Unknown error".
const char *PumpErrorText(char status)
{
    switch (status) {
    case 'A':
        return "Initialization error";
    case 'B':
        return "Invalid command";
    case 'C':
        return "Invalid parameter";
    case 'G':
        return "Device not yet initialized";
    case 'H':
        return "Valve not configured";
    case 'J':
        return "Valve overload";
    case 'M':
        return "FRAM access error";
    case 'O':
        return "Command overflow";
    case 'P':
        return "Command not implemented";
    case 'Q':
        return "FRAM or boot code checksum failure";
    case 'R':
        return "Too many loops or loop comand nestiner error";
    case 'S':
        return "Internal command execution error";
    case 'T':
        return "Power-on self test fail";
    case 'U':
        return "Watchdog reset";
    case 'V':
        return "Low voltage";
    case 'W':
        return "Boot code checksum failure";
    case 'h':
        return "Valve move terminated";
    case 'i':
        return "No valve steps detected";
    case 'j':
        return "Step loss detected";
    case 'k':
        return "Valve Index slot error";
    case 'l':
        return "Valve drive reference voltage check failure";
    case 'm':
        return "Valve diagnostic error";
    default:
        return "Unknown error";
    }
}

bool DecodePumpReply(const char *reply, EString *out)
{
    if (!WellFramed(reply))
        return false;
    const size_t n = std::strlen(reply);
    const char status = reply[3];
    // On success the data are the bytes between the status and the ETX: for "\xFF/0`3000\x03\r\n",
    // n = 11 and n - 7 = 4 bytes give "3000".
    if (status == '@' || status == '`' || status == 'b' || status == 'c' || status == 'g') {
        if (out)
            out->Assign(std::string(reply + 4, n - 7).c_str());
        return true;
    }
    // A framed error status puts its text in out and still returns false; out may be null.
    if (out)
        out->Assign(PumpErrorText(status));
    return false;
}

// Keeps bytes from '0' upward and tabs, then drops the first two kept, the address '0' and the
// status. "\xFF/0`3000\x03\r\n" keeps "0`3000" and gives "3000"; fewer than three kept bytes give
// an empty string.
std::string PumpTraceReply(const char *reply)
{
    std::string kept;
    for (const char *p = reply ? reply : ""; *p; ++p) {
        // Compared as signed bytes whatever the platform's char, so 0xFF and every byte above 0x7F
        // go with the frame characters.
        const signed char c = static_cast<signed char>(*p);
        if (c >= '0' || c == '\t')
            kept += *p;
    }
    return kept.size() >= 3 ? kept.substr(2) : std::string();
}

void TecanCentris::SetRetryPauseForTesting(uint32_t ms)
{
    g_retryPauseMs = ms == 0 ? kRetryPauseMs : ms;
}

// Returns true only for a well-framed reply with a success status, and data then holds its
// payload. A well-framed error reply also puts its error text in data. A malformed reply, a send
// failure or a lock timeout leaves data as it was. error is written only on failure.
bool TecanCentris::SendCommand(int32_t port, int32_t pump, const char *command, int32_t timeoutMs,
                               EString &data, EString &error)
{
    // A null command is sent as an empty one.
    if (!command)
        command = "";
    const uint64_t t0 = platform::TickMs();
    uint64_t lockWait = 0, imposedSleep = 0, sendTime = 0;
    int32_t attempts = 0, portReset = 0;
    bool result = false;
    EString reply;

    // On timeout nothing is sent, but the trace below still runs.
    if (!PumpLock().Wait(kLockWaitMs)) {
        error.Assign("TecanCentris::SendCommand() : Timeout after waiting 30 seconds to send a command.");
    } else {
        const uint64_t locked = platform::TickMs();
        lockWait = locked - t0;
        const uint64_t last = LastCommandTime.load();
        const uint64_t gap = MinTimeBetweenCommandsMs.load();
        // The gap counts from the last command of any thread; with gap 50, last 1000 and locked
        // 1020, it sleeps 30 ms.
        if (last != 0 && gap > 0 && locked - last < gap) {
            imposedSleep = gap - (locked - last);
            platform::SleepMs(static_cast<uint32_t>(imposedSleep));
        }
        // Built before the checks so the length limit applies to what would be sent: pump 1 with
        // "ZR" gives "/1ZR\r".
        const std::string framed = FormatText("/%ld%s\r", L(pump), command);
        if (!Valid(pump)) {
            error.Assign(
                FormatText("TecanCentris::SendCommand () : Invalid ipump=%lu : must be 1 or 2", UL(pump))
                    .c_str());
        } else if (port < 1 || port > 100) {
            // Ports 1 to 100 are accepted.
            error.Assign(FormatText("TecanCentris::SendCommand () : Invalid com_port=%lu : must be 1 and 100",
                                    UL(port))
                             .c_str());
        } else if (framed.size() > static_cast<size_t>(kMaxFramedLength)) {
            // The pumps take no longer frame; refused rather than cut short.
            error.Assign(
                FormatText("TecanCentris::SendCommand () : com_port=%ld pump=%ld command=%s is longer than "
                           "%ld characters when framed",
                           L(port), L(pump), command, L(kMaxFramedLength))
                    .c_str());
        } else {
            // A timeout of zero or below is passed on as 0; each attempt is given the whole
            // budget.
            const uint32_t budget = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
            const uint64_t t2 = platform::TickMs();
            bool sent = false;
            while (!sent && attempts < kAttempts) {
                // The pause reads away a late reply to the failed attempt.
                if (attempts > 0)
                    SerialPauseDiscardingInput(port, g_retryPauseMs.load());
                ++attempts;
                sent = SerialSendReceive(port, framed.c_str(), '\r', reply, budget, '\n');
            }
            const uint64_t t3 = platform::TickMs();
            sendTime = t3 - t2;
            // Stored also after a failed send, so the next command's gap counts from here.
            LastCommandTime = t3 != 0 ? t3 : 1;
            if (!sent) {
                error.Assign(
                    FormatText("TecanCentris::SendCommand () : error sending command to com port: %lu",
                               UL(port))
                        .c_str());
                LogError(__FILE_NAME__, __LINE__, error.c_str());
                // Re-opened, the port still knows the reply the last attempt is owed.
                EString ignored;
                // Reopened at kReopenBaud; its error is dropped, and portReset records the reopen
                // for the trace.
                ReopenSerialPort(static_cast<uint32_t>(port), kReopenBaud, ignored);
                portReset = 1;
            } else {
                // Decoded apart from data, so a malformed frame cannot pass off what the caller
                // had in data as the pump's error.
                EString decoded;
                const bool framed_ok = WellFramed(reply.c_str());
                result = DecodePumpReply(reply.c_str(), &decoded);
                // A malformed frame leaves data untouched; a framed error status passes its text
                // on.
                if (result || framed_ok)
                    data = decoded;
                if (!result) {
                    if (framed_ok)
                        error.Assign(
                            FormatText("TecanCentris::SendCommand () : com_port=%ld pump=%ld command=%s "
                                       "error: %s",
                                       L(port), L(pump), command, decoded.c_str())
                                .c_str());
                    else
                        error.Assign(
                            FormatText("TecanCentris::SendCommand () : com_port=%ld pump=%ld command=%s "
                                       "command sent but no valid response received before timeout of %ld ms",
                                       L(port), L(pump), command, L(timeoutMs))
                                .c_str());
                }
            }
        }
        // Released on every path that took it and before the trace callback, so the callback does
        // not hold up other threads.
        PumpLock().Release();
    }

    // Fields in order: total ms, lock wait, imposed sleep, send time, attempts, port reset,
    // command, port, pump, trimmed reply, error.
    if (TraceFn trace = TraceCallback.load()) {
        const std::string line = FormatText(
            "%llu\t%llu\t%llu\t%llu\t%ld\t%ld\t%s\t%ld\t%ld\t%s\t%s",
            static_cast<unsigned long long>(platform::TickMs() - t0),
            static_cast<unsigned long long>(lockWait), static_cast<unsigned long long>(imposedSleep),
            static_cast<unsigned long long>(sendTime), L(attempts), L(portReset), command, L(port), L(pump),
            PumpTraceReply(reply.c_str()).c_str(), error.c_str());
        trace(line.c_str());
    }
    return result;
}

// Uses the query timeout and takes the leading integer of the data, so "3000abc" gives 3000. value
// is changed only on success.
bool TecanCentris::QueryLong(int32_t port, int32_t pump, const char *query, int32_t &value, EString &error)
{
    EString data;
    if (!SendCommand(port, pump, query, kQueryTimeoutMs, data, error))
        return false;
    long parsed = 0;
    if (std::sscanf(data.c_str(), "%ld", &parsed) != 1) {
        error.Assign((std::string("TecanCentris::SendCommand(") + (query ? query : "") +
                      ") : invalid resonse : " + data.c_str())
                         .c_str());
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool TecanCentris::QueryDouble(int32_t port, int32_t pump, const char *query, double &value, EString &error)
{
    EString data;
    if (!SendCommand(port, pump, query, kQueryTimeoutMs, data, error))
        return false;
    double parsed = 0.0;
    if (std::sscanf(data.c_str(), "%lf", &parsed) != 1) {
        error.Assign((std::string("TecanCentris::SendCommand(") + (query ? query : "") +
                      ") : invalid resonse : " + data.c_str())
                         .c_str());
        return false;
    }
    value = parsed;
    return true;
}

// The report number follows "?", so 29 sends "?29"; reply is set only on success.
bool TecanCentris::QueryReport(int32_t port, int32_t pump, uint32_t number, EString &reply, EString &error)
{
    const std::string query = FormatText("?%lu", static_cast<unsigned long>(number));
    EString data;
    if (!SendCommand(port, pump, query.c_str(), kQueryTimeoutMs, data, error))
        return false;
    reply = data;
    return true;
}

bool TecanCentris::Initialize(int32_t port, int32_t pump, EString &error)
{
    return SendSimple(port, pump, "ZR", error);
}

// Stops at the first failing command with that command's error; the settle pause comes only after
// all three succeed.
bool TecanCentris::SetBacklash(int32_t port, int32_t pump, uint32_t steps, EString &error)
{
    const std::string command = FormatText("K%luR", static_cast<unsigned long>(steps));
    if (!SendSimple(port, pump, command.c_str(), error) || !SendSimple(port, pump, "iR", error) ||
        !SendSimple(port, pump, "!R", error))
        return false;
    // The pump stores the setting before it takes the next command.
    platform::SleepMs(kSettlePauseMs);
    return true;
}

bool TecanCentris::SetAccelerationRate(int32_t port, int32_t pump, uint32_t rampUp, uint32_t rampDown,
                                       EString &error)
{
    const std::string command =
        FormatText("L%ld,%ldR", static_cast<long>(rampUp), static_cast<long>(rampDown));
    EString ignored;
    // A failure here is not reported: whether the rates took is judged only by reading them back.
    SendSimple(port, pump, command.c_str(), ignored); // the read-back below decides
    if (!SendSimple(port, pump, "iR", error) || !SendSimple(port, pump, "!R", error))
        return false;
    platform::SleepMs(kSettlePauseMs);
    int32_t up = 0, down = 0;
    EString queryError;
    // Both read-backs share queryError, and its text is prefixed with this routine's name.
    if (!QueryLong(port, pump, "?9", up, queryError) || !QueryLong(port, pump, "?10", down, queryError)) {
        error.Assign((std::string("TecanCentris::SetAccelerationRate() :") + queryError.c_str()).c_str());
        return false;
    }
    if (static_cast<uint32_t>(up) != rampUp) {
        error.Assign(
            FormatText("TecanCentris::SetAccelerationRate() : assigned ramp_up=%lu read back ramp_up=%lu",
                       static_cast<unsigned long>(rampUp), UL(up))
                .c_str());
        return false;
    }
    if (static_cast<uint32_t>(down) != rampDown) {
        error.Assign(
            FormatText("TecanCentris::SetAccelerationRate() : assigned ramp_down=%lu read back ramp_down=%lu",
                       static_cast<unsigned long>(rampDown), UL(down))
                .c_str());
        return false;
    }
    return true;
}

bool TecanCentris::SetTopSpeed_ulpmin(int32_t port, int32_t pump, double ulPerMin, EString &error)
{
    // The microlitres per minute are divided by 60 and written with three decimals: 600 sends
    // "V10.000,1R".
    const std::string command = FormatText("V%5.3lf,1R", ulPerMin / 60.0);
    if (!SendSimple(port, pump, command.c_str(), error))
        return false;
    // Recorded only once the pump accepted the command.
    if (Valid(pump))
        LastTopSpeed_ulpmin[pump - 1] = ulPerMin;
    return true;
}

bool TecanCentris::SetValveBypass(int32_t port, int32_t pump, EString &error)
{
    return SendValve(port, pump, "B", 'B', error);
}

bool TecanCentris::SetValveInput(int32_t port, int32_t pump, EString &error)
{
    return SendValve(port, pump, "I", 'I', error);
}

bool TecanCentris::SetValveOutput(int32_t port, int32_t pump, EString &error)
{
    return SendValve(port, pump, "O", 'O', error);
}

bool TecanCentris::MoveToVolume_ul(int32_t port, int32_t pump, double ul, EString &error)
{
    // Three decimals: 12.5 sends "A12.500,1R".
    return SendSimple(port, pump, FormatText("A%5.3lf,1R", ul).c_str(), error);
}

bool TecanCentris::Terminate(int32_t port, int32_t pump, EString &error)
{
    return SendSimple(port, pump, "T", error);
}

bool TecanCentris::ResetPump(int32_t port, int32_t pump, EString &error)
{
    return SendSimple(port, pump, "!R", error);
}

// Only the listed volumes are accepted; any other fails with nothing sent.
bool TecanCentris::SetSyringeVolume(int32_t port, int32_t pump, int32_t ul, EString &error)
{
    static const struct
    {
        int32_t ul;
        int32_t code;
    } codes[] = {{50, 93},   {100, 94},  {250, 90},  {500, 95},  {1000, 96},
                 {1250, 91}, {2500, 97}, {5000, 92}, {12500, 98}};
    for (const auto &entry : codes)
        if (entry.ul == ul)
            return SendSimple(port, pump, FormatText("U%ld", L(entry.code)).c_str(), error);
    error.Assign(FormatText("TecanCentris::SetSyringeVolume () Unknown volume value: %lu", UL(ul)).c_str());
    return false;
}

bool TecanCentris::TerminateBusyPumps(int32_t port, EString &error)
{
    error.Assign("");
    EString texts[2];
    // Both pumps are always queried, even after the first fails. Each pump's error goes to its own
    // text, and a pump whose "?29" data is not exactly "0" is terminated.
    for (int32_t pump = 1; pump <= 2; ++pump) {
        EString data;
        if (SendCommand(port, pump, "?29", kQueryTimeoutMs, data, texts[pump - 1]) &&
            std::strcmp(data.c_str(), "0") != 0)
            Terminate(port, pump, texts[pump - 1]);
    }
    // The two texts are joined with " : "; the result is true only when both stayed empty.
    std::string combined = texts[0].c_str();
    if (texts[1].IsNonEmpty())
        combined += (combined.empty() ? "" : " : ") + std::string(texts[1].c_str());
    error.Assign(combined.c_str());
    return combined.empty();
}

// Stops at the first pump that fails. pump1C and pump2C are set only after both readings parse.
bool TecanCentris::GetTemperature(int32_t port, double &pump1C, double &pump2C, EString &error)
{
    double fahrenheit[2] = {0.0, 0.0};
    for (int32_t pump = 1; pump <= 2; ++pump) {
        EString data;
        if (!SendCommand(port, pump, "?53", kQueryTimeoutMs, data, error))
            return false;
        if (std::sscanf(data.c_str(), "%lf", &fahrenheit[pump - 1]) != 1) {
            error.Assign(
                FormatText("TecanCentris::GetTemperature() Invalid response to command: ?53 for pump%ld: %s",
                           L(pump), data.c_str())
                    .c_str());
            return false;
        }
    }
    // One decimal, halves away from zero.
    auto celsius = [](double f) { return std::round((f - 32.0) * 5.0 / 9.0 * 10.0) / 10.0; };
    // 100 F gives (100 - 32) * 5 / 9 = 37.78, times 10 rounds to 378, so 37.8.
    pump1C = celsius(fahrenheit[0]);
    pump2C = celsius(fahrenheit[1]);
    return true;
}

bool TecanCentris::SetMinimumTimeBetweenCommands(uint16_t gapMs, EString &error)
{
    // Above 1000 is refused and the stored gap stays as it was.
    if (gapMs > 1000) {
        error.Assign(FormatText("TecanCentris::SetMinimumTimeBetweenCommands (%lu) maximum delay is 1000 ms",
                                static_cast<unsigned long>(gapMs))
                         .c_str());
        return false;
    }
    MinTimeBetweenCommandsMs = gapMs;
    return true;
}

// With validateOnly set, nothing is queried or sent and the result is true. Otherwise the "?18"
// reading must be at least ul: 50 with 40 held is refused.
bool Dispense_ul(int32_t port, int32_t pump, double ul, EString &error, bool validateOnly)
{
    if (validateOnly)
        return true;
    double aspirated = 0.0;
    if (!TecanCentris::QueryDouble(port, pump, "?18", aspirated, error))
        return false;
    if (ul > aspirated) {
        error.Assign(("Dispense_ul (" + Fd(ul) +
                      ") : Invalid dispense, current aspirated volume is too small : " + Fd(aspirated) +
                      " ul")
                         .c_str());
        return false;
    }
    // Three decimals: 25 sends "D25.000,1R".
    return SendSimple(port, pump, FormatText("D%5.3lf,1R", ul).c_str(), error);
}

// The "?17" capacity is checked even when only validating. The sum with the "?18" reading is
// checked only before sending: capacity 1000, 900 held and 200 asked gives 1100 and is refused.
bool Aspirate_ul(int32_t port, int32_t pump, double ul, EString &error, bool validateOnly)
{
    int32_t capacity = 0;
    if (!TecanCentris::QueryLong(port, pump, "?17", capacity, error))
        return false;
    auto refuse = [&] {
        error.Assign(("Aspirate_ul (" + Fd(ul) + ") : Invalid aspirate, will exceed syringe capacity : " +
                      FormatText("%lu", UL(capacity)) + " ul")
                         .c_str());
        return false;
    };
    if (ul > capacity)
        return refuse();
    if (validateOnly)
        return true;
    double aspirated = 0.0;
    if (!TecanCentris::QueryDouble(port, pump, "?18", aspirated, error))
        return false;
    if (ul + aspirated > capacity)
        return refuse();
    return SendSimple(port, pump, ("P" + Fd(ul) + ",1R").c_str(), error);
}
