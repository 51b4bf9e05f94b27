#include "Ostravo/SerialPort.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/TextFormat.h"

#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

SortedPtrArray<SerialPort, SerialPortOrder> SerialPortTable;
std::mutex SerialPortTableMutex;
std::atomic<SerialPortFailureFn> SerialPortFailureCallback{nullptr};

namespace {

constexpr int32_t kPollIntervalMs = 10;
constexpr int32_t kReplyBufferSize = 1023;
// A request of the sizes the drivers send goes out in well under this.
constexpr int kWriteTimeoutMs = 2000;

// Pauses between reads of a discarding wait, so a release of the port waits no longer than this.
constexpr uint32_t kPauseSliceMs = 20;
// Bytes that came this recently before a request may belong to a frame still arriving; a 9600-baud
// line hands a byte over every millisecond, a USB adapter every few.
constexpr uint64_t kInFlightMs = 50;
// Late replies one transaction or pause writes to the error log at most; a line full of frames
// does not flood it.
constexpr size_t kLateRepliesLogged = 8;

// Monotonic milliseconds for read deadlines: the program's clock can be stopped by tests, the line
// cannot.
uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Storage position of the record for comNumber; -1 when absent. The caller holds the table lock.
int32_t FindPort(int32_t comNumber)
{
    SerialPort probe;
    probe.m_com_number = comNumber;
    bool found = false;
    const int32_t position = SerialPortTable.FindInsertPos(&probe, found);
    return found ? SerialPortTable.GetSortedIndex(position - 1) : -1;
}

// A frame as the error log shows it: printable ASCII as it is, every other byte as \\xNN.
std::string Visible(const std::string &frame)
{
    std::string shown;
    for (const char c : frame) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            shown += c;
        else
            shown += FormatText("\\x%02X", static_cast<unsigned>(byte));
    }
    return shown;
}

void LogLateReplies(int32_t comNumber, const std::vector<std::string> &late)
{
    for (const std::string &frame : late)
        LogError(__FILE_NAME__, __LINE__,
                 FormatText("SerialSendReceive () : COM%ld late reply discarded: %s",
                            static_cast<long>(comNumber), Visible(frame).c_str()));
}

} // namespace

std::string SerialPortDevicePath(uint32_t comNumber)
{
    if (comNumber == 0)
        return {};
    const std::string settings = GetLogSettings().mainSettingsPath;
    if (!settings.empty()) {
        char value[260];
        const std::string key = "PortDevice" + std::to_string(comNumber);
        if (Ostravo::E_GetPrivateProfileString("Serial", key.c_str(), "", value, sizeof value,
                                               settings.c_str())) {
            EString device(value);
            device.Trim();
            if (device.IsNonEmpty())
                return device.c_str();
        }
    }
    static const char *const families[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
    const uint32_t family = (comNumber - 1) / 32;
    if (family >= 3)
        return {};
    return families[family] + std::to_string((comNumber - 1) % 32);
}

namespace {

// Opens the port and adds its record; the caller holds the table lock and has made sure the
// number is free. The new record is handed back in added.
bool OpenIntoTable(uint32_t comNumber, int32_t baud, EString &error, SerialPort **added)
{
    auto port = std::make_unique<SerialPort>();
    port->m_com_number = static_cast<int32_t>(comNumber);
    port->m_baud = baud;
    const std::string path = SerialPortDevicePath(comNumber);
    std::string reason;
    if (path.empty() || !port->m_device.Open(path, baud, reason)) {
        error.Assign(FormatText("SetupSerialPort () : COM%lu problem trying to setup serial port resource.",
                                static_cast<unsigned long>(comNumber))
                         .c_str());
        return false;
    }
    port->m_poll_interval_ms = kPollIntervalMs;
    if (added)
        *added = port.get();
    SerialPortTable.Add(port.release());
    return true;
}

} // namespace

bool SetupSerialPort(uint32_t comNumber, int32_t baud, EString &error)
{
    std::lock_guard<std::mutex> table(SerialPortTableMutex);
    if (FindPort(static_cast<int32_t>(comNumber)) >= 0) {
        error.Assign(
            FormatText(
                "SetupSerialPort () - Port %ld is already being used - call ReleaseSerialPort () first.",
                static_cast<long>(static_cast<int32_t>(comNumber)))
                .c_str());
        return false;
    }
    return OpenIntoTable(comNumber, baud, error, nullptr);
}

bool ReleaseSerialPort(int32_t comNumber)
{
    std::lock_guard<std::mutex> table(SerialPortTableMutex);
    const int32_t position = FindPort(comNumber);
    if (position < 0)
        return false;
    // Let a transaction still running on the port finish; none can start while the table is held.
    {
        std::lock_guard<std::mutex> wait(SerialPortTable.GetAt(position)->m_mutex);
    }
    SerialPortTable.RemoveAt(position);
    return true;
}

bool IsSerialPortOpen(int32_t comNumber)
{
    std::lock_guard<std::mutex> table(SerialPortTableMutex);
    return FindPort(comNumber) >= 0;
}

bool ReopenSerialPort(uint32_t comNumber, int32_t baud, EString &error)
{
    std::lock_guard<std::mutex> table(SerialPortTableMutex);
    std::deque<uint64_t> owed;
    char terminator = '\n', secondTerminator = 0, lastByte = 0;
    uint64_t lastInput = 0;
    std::string openFrame;
    const int32_t position = FindPort(static_cast<int32_t>(comNumber));
    if (position >= 0) {
        SerialPort *old = SerialPortTable.GetAt(position);
        {
            std::lock_guard<std::mutex> wait(old->m_mutex);
            owed.swap(old->m_owed_until);
            terminator = old->m_terminator;
            secondTerminator = old->m_second_terminator;
            openFrame.swap(old->m_open_frame);
            lastByte = old->m_last_byte;
            lastInput = old->m_last_input_ms;
        }
        SerialPortTable.RemoveAt(position);
    }
    SerialPort *port = nullptr;
    if (!OpenIntoTable(comNumber, baud, error, &port))
        return false;
    std::lock_guard<std::mutex> lock(port->m_mutex);
    port->m_owed_until.swap(owed);
    port->m_terminator = terminator;
    port->m_second_terminator = secondTerminator;
    port->m_open_frame.swap(openFrame);
    port->m_last_byte = lastByte;
    port->m_last_input_ms = lastInput;
    return true;
}

namespace {

// Runs step(port) with the port's record locked, or returns false when it is not open; the late
// replies the step read go to the error log after the lock is let go.
template <class Step> bool WithOpenPort(int32_t comNumber, Step step)
{
    std::unique_lock<std::mutex> portLock;
    SerialPort *port = nullptr;
    {
        std::lock_guard<std::mutex> table(SerialPortTableMutex);
        const int32_t position = FindPort(comNumber);
        if (position < 0)
            return false;
        port = SerialPortTable.GetAt(position);
        portLock = std::unique_lock<std::mutex>(port->m_mutex);
    }
    if (!port->m_device.IsOpen())
        return false;
    const bool more = step(*port);
    std::vector<std::string> late;
    late.swap(port->m_late_replies);
    portLock.unlock();
    LogLateReplies(comNumber, late);
    return more;
}

// Reads input for at most ms and discards it; false when the device failed.
bool DiscardFor(SerialPort &port, uint32_t ms)
{
    char scratch[256];
    const int n = port.m_device.ReadSome(scratch, sizeof scratch, static_cast<int>(ms));
    if (n > 0)
        port.Discard(scratch, static_cast<size_t>(n));
    return n >= 0;
}

} // namespace

void SerialPauseDiscardingInput(int32_t comNumber, uint32_t ms)
{
    const uint64_t end = SteadyMs() + ms;
    for (uint64_t now = SteadyMs(); now < end; now = SteadyMs()) {
        const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(end - now, kPauseSliceMs));
        // A failed line has nothing to say (the next transaction reports it): the rest of the
        // slice is a plain wait, as it is for a port that is not open.
        if (!WithOpenPort(comNumber, [&](SerialPort &port) { return DiscardFor(port, slice); })) {
            const uint64_t after = SteadyMs();
            if (after < end)
                platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - after, slice)));
        }
    }
}

bool SerialSendReceive(int32_t comNumber, const char *request, char terminator, EString &reply,
                       uint32_t timeoutMs, char secondTerminator, int *errorCode)
{
    std::unique_lock<std::mutex> portLock;
    SerialPort *port = nullptr;
    {
        std::lock_guard<std::mutex> table(SerialPortTableMutex);
        const int32_t position = FindPort(comNumber);
        if (position < 0) {
            if (errorCode)
                *errorCode = kSerialNoSuchPort;
            return false;
        }
        port = SerialPortTable.GetAt(position);
        portLock = std::unique_lock<std::mutex>(port->m_mutex);
    }
    const bool ok = port->Transact(request, terminator, reply, timeoutMs, secondTerminator, errorCode);
    std::vector<std::string> late;
    late.swap(port->m_late_replies);
    portLock.unlock();
    LogLateReplies(comNumber, late);
    if (!ok)
        if (SerialPortFailureFn callback = SerialPortFailureCallback.load())
            callback(comNumber);
    return ok;
}

bool SerialPort::EndsFrame(char previous, char byte) const
{
    return m_second_terminator != 0 ? byte == m_second_terminator && previous == m_terminator
                                    : byte == m_terminator;
}

void SerialPort::Discard(const char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char byte = bytes[i];
        if (m_open_frame.size() < static_cast<size_t>(kReplyBufferSize))
            m_open_frame += byte;
        const bool ends = EndsFrame(m_last_byte, byte);
        m_last_byte = byte;
        m_last_input_ms = SteadyMs();
        if (!ends)
            continue;
        DropExpiredDebts();
        if (!m_owed_until.empty())
            m_owed_until.pop_front();
        NoteLateReply(m_open_frame);
        m_open_frame.clear();
    }
}

bool SerialPort::AwaitOwedReplies()
{
    char scratch[256];
    for (DropExpiredDebts(); !m_owed_until.empty(); DropExpiredDebts()) {
        const uint64_t now = SteadyMs();
        const uint64_t last = m_owed_until.back();
        const int n =
            m_device.ReadSome(scratch, sizeof scratch, static_cast<int>(last > now ? last - now : 0));
        if (n < 0)
            return false;
        Discard(scratch, static_cast<size_t>(n));
    }
    return true;
}

bool SerialPort::DiscardWaitingInput()
{
    char scratch[256];
    int n;
    while ((n = m_device.ReadSome(scratch, sizeof scratch, 0)) > 0)
        Discard(scratch, static_cast<size_t>(n));
    return n == 0;
}

void SerialPort::DropExpiredDebts()
{
    const uint64_t now = SteadyMs();
    while (!m_owed_until.empty() && m_owed_until.front() <= now)
        m_owed_until.pop_front();
}

void SerialPort::Owe()
{
    m_owed_until.push_back(SteadyMs() + SerialOwedReplyLifetimeMs);
}

void SerialPort::NoteLateReply(const std::string &frame)
{
    if (m_late_replies.size() < kLateRepliesLogged)
        m_late_replies.push_back(frame);
}

bool SerialPort::Transact(const char *request, char terminator, EString &reply, uint32_t timeoutMs,
                          char secondTerminator, int *errorCode)
{
    auto finish = [&](int code) {
        m_last_error = code;
        if (errorCode)
            *errorCode = code;
        return code == kSerialOk;
    };
    reply.Assign("");
    finish(kSerialOk);
    if (!m_device.IsOpen())
        return finish(kSerialNotOpen);
    const int32_t interval = m_poll_interval_ms > 0 ? m_poll_interval_ms : kPollIntervalMs;
    const uint32_t budget = std::max<uint32_t>(timeoutMs, static_cast<uint32_t>(interval));
    // Input that came before the request is no answer to it: read away, its frames paying the
    // replies owed. So is the rest of a frame still arriving when the request goes out, which
    // ends in the read; bytes that stopped coming before are left behind.
    // While a reply is owed the request waits for it: the device that owes it may not be the one
    // asked now, and devices answer in order only their own requests.
    m_terminator = terminator;
    m_second_terminator = secondTerminator;
    AwaitOwedReplies();
    DiscardWaitingInput();
    DropExpiredDebts();
    std::string before;
    before.swap(m_open_frame);
    if (SteadyMs() - m_last_input_ms > kInFlightMs) {
        before.clear();
        m_last_byte = 0;
    }
    const size_t length = request ? std::strlen(request) : 0;
    if (!m_device.WriteAll(request ? request : "", length, kWriteTimeoutMs)) {
        // Nothing went out, so nothing more is owed.
        m_open_frame.swap(before);
        return finish(kSerialWriteFailed);
    }

    // The budget is time since the write, however the reply is cut into reads: a slow line hands
    // a reply over a byte at a time.
    const uint64_t deadline = SteadyMs() + budget;
    char buffer[kReplyBufferSize + 1] = {};
    int32_t received = 0;
    int32_t frameStart = 0;   // where the frame being received began
    int32_t answerStart = -1; // the last frame that may be the answer
    int32_t answerEnd = -1;
    bool beganBefore = !before.empty();
    // Ends a frame at buffer[at]: it pays an owed reply, or is the answer until a later one comes.
    auto endFrame = [&](int32_t at) {
        if (beganBefore || !m_owed_until.empty()) {
            if (!m_owed_until.empty())
                m_owed_until.pop_front();
            NoteLateReply((beganBefore ? before : std::string()) +
                          std::string(buffer + frameStart, static_cast<size_t>(at + 1 - frameStart)));
            beganBefore = false;
        } else {
            if (answerStart >= 0)
                NoteLateReply(
                    std::string(buffer + answerStart, static_cast<size_t>(answerEnd - answerStart)));
            answerStart = frameStart;
            answerEnd = at + 1;
        }
        frameStart = at + 1;
    };
    auto failed = [&](int code) {
        reply.Assign(buffer);
        // What follows the last frame may be the start of a late one.
        m_open_frame = (beganBefore ? before : std::string()) +
                       std::string(buffer + frameStart, static_cast<size_t>(received - frameStart));
        if (m_open_frame.size() > static_cast<size_t>(kReplyBufferSize))
            m_open_frame.resize(static_cast<size_t>(kReplyBufferSize));
        if (answerStart < 0)
            Owe();
        return finish(code);
    };
    for (uint64_t now = SteadyMs(); now < deadline && received < kReplyBufferSize; now = SteadyMs()) {
        const int n = m_device.ReadSome(buffer + received, static_cast<size_t>(kReplyBufferSize - received),
                                        static_cast<int>(deadline - now));
        if (n < 0)
            return failed(kSerialReadFailed);
        for (int32_t i = received; i < received + n; ++i) {
            const bool ends = EndsFrame(m_last_byte, buffer[i]);
            m_last_byte = buffer[i];
            m_last_input_ms = SteadyMs();
            if (ends)
                endFrame(i);
        }
        received += n;
        if (answerStart >= 0 && answerEnd == received) {
            reply.Assign(
                std::string(buffer + answerStart, static_cast<size_t>(answerEnd - answerStart)).c_str());
            return finish(kSerialOk);
        }
    }
    return failed(kSerialNoReply);
}
