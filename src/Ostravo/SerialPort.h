#pragma once
// The serial-port layer: ports opened by COM number, kept in one table, and one request/reply
// transaction at a time on each. Numeric error codes exist only here; callers above report texts.
//
// COM numbers name device files: [Serial] PortDevice<n> of the main settings file when present,
// otherwise COM1-COM32 are /dev/ttyS0-ttyS31, COM33-COM64 /dev/ttyUSB0-ttyUSB31 and COM65-COM96
// /dev/ttyACM0-ttyACM31; higher numbers have a device only through the settings file.
#include "Ostravo/EString.h"
#include "Ostravo/SortedPtrArray.h"
#include "platform/Serial.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Error codes of a transaction.
enum SerialPortError : int
{
    kSerialOk = 0,
    kSerialNotOpen = 8,       // the record has no open device
    kSerialWriteFailed = 9,   // the request could not be written
    kSerialNoReply = 10,      // no complete reply within the read budget, or 1023 bytes without terminator
    kSerialReadFailed = 1010, // a read failed
    kSerialNoSuchPort = 2000, // no open port with that COM number
};

struct SerialPort
{
    int32_t m_poll_interval_ms = 0; // 10 once set up; the least read budget of a transaction
    int32_t m_com_number = 0;
    int32_t m_last_error = 0;
    int32_t m_baud = 0;
    int32_t m_data_bits = 8;
    int32_t m_parity = 0; // none
    int32_t m_stop_bits = 1;
    platform::SerialDevice m_device;
    // Held for a whole transaction and while the record is taken out of the table, so a port is
    // never closed or freed under a running transaction.
    std::mutex m_mutex;

    // A request whose transaction ended without a reply is still owed one: it may come late, and
    // must then not pass for the answer to a later request. Each owed reply keeps the time after
    // which it is no longer awaited, oldest first. Every frame the port reads (a run of bytes
    // ending in the terminator(s) of the last transaction) pays the oldest one, whether it comes
    // during a pause, while the next request waits, in the discarding of input before a request
    // or in a transaction's read; a transaction answers only with a frame beyond those owed.
    // Guarded by m_mutex; times are monotonic milliseconds.
    std::deque<uint64_t> m_owed_until;
    char m_terminator = '\n';
    char m_second_terminator = 0;
    // The bytes of a frame begun and not yet ended (at most a reply buffer's worth), the last byte
    // read and when, so that a frame split across reads is still one.
    std::string m_open_frame;
    char m_last_byte = 0;
    uint64_t m_last_input_ms = 0;
    // Frames read and not taken as an answer, for the error log once the port is let go.
    std::vector<std::string> m_late_replies;

    // One transaction on this port (see SerialSendReceive).
    bool Transact(const char *request, char terminator, EString &reply, uint32_t timeoutMs,
                  char secondTerminator, int *errorCode);
    // Whether byte, read after previous, ends a frame.
    bool EndsFrame(char previous, char byte) const;
    // Takes in bytes read that answer no request: each frame they end pays an owed reply.
    void Discard(const char *bytes, size_t size);
    // Reads input away, as Discard, until no reply is owed: each has come or its time is up.
    // False when the device failed.
    bool AwaitOwedReplies();
    // Reads away, as Discard, every byte already waiting; false when the device failed.
    bool DiscardWaitingInput();
    // Forgets the owed replies whose time is up.
    void DropExpiredDebts();
    // Notes one more reply owed, awaited from now on for a bounded time.
    void Owe();
    // Keeps a frame that answered no request for the error log.
    void NoteLateReply(const std::string &frame);
};

struct SerialPortOrder
{
    static int Compare(const SerialPort &a, const SerialPort &b)
    {
        return a.m_com_number < b.m_com_number ? -1 : (a.m_com_number > b.m_com_number ? 1 : 0);
    }
};

// Every open port, sorted by COM number; owns the records, and deleting one closes its device.
extern SortedPtrArray<SerialPort, SerialPortOrder> SerialPortTable;
// Guards SerialPortTable; taken before a port's own lock, never after it.
extern std::mutex SerialPortTableMutex;

// Called with the COM number when a transaction on an open port fails; null when nothing is
// installed (the application installs its handler, the device scan clears it).
using SerialPortFailureFn = int (*)(int comNumber);
extern std::atomic<SerialPortFailureFn> SerialPortFailureCallback;

// The device file behind a COM number (see above); empty when there is none.
std::string SerialPortDevicePath(uint32_t comNumber);

// Opens the port at baud, 8 data bits, no parity, one stop bit, and adds it to the table.
bool SetupSerialPort(uint32_t comNumber, int32_t baud, EString &error);
// Closes the port and drops its record; false when it is not open.
bool ReleaseSerialPort(int32_t comNumber);
// Closes the port and opens it again at baud, as ReleaseSerialPort and SetupSerialPort do, but
// keeps the replies the port is owed: the late reply of a request sent on the old handle can still
// arrive on the new one. A port that is not open is only set up.
bool ReopenSerialPort(uint32_t comNumber, int32_t baud, EString &error);
// Waits ms, reading input away meanwhile: frames that arrive pay the replies the port is owed. A
// port that is not open: a plain wait.
void SerialPauseDiscardingInput(int32_t comNumber, uint32_t ms);
// How long after its transaction failed a reply is still awaited: shorter than the pause a caller
// makes before a retry, so that the retry of a request the device never heard goes out at once.
constexpr uint32_t SerialOwedReplyLifetimeMs = 800;
// One transaction. While the port is owed replies of failed transactions (see SerialPort), it
// first reads input away until each has come or its time is up; then it reads away the input
// waiting, writes request whole, and reads until everything received ends with terminator (with
// secondTerminator non-zero: with terminator and secondTerminator) and holds a frame that began
// after the request went out and pays no owed reply; or until 1023 bytes came or timeoutMs (at
// least 10 ms) has passed since the write. True with the reply, the last such frame (up to a NUL
// byte), when complete: a device answers its requests in order, so frames before it are late
// replies. Frames read and not taken as an answer go to the error log. Otherwise false with the
// error code, the bytes received in reply, one more reply owed when no frame came, and the
// failure callback called (not for an unknown port).
bool SerialSendReceive(int32_t comNumber, const char *request, char terminator, EString &reply,
                       uint32_t timeoutMs, char secondTerminator = 0, int *errorCode = nullptr);
// Whether the COM number is in the table.
bool IsSerialPortOpen(int32_t comNumber);
