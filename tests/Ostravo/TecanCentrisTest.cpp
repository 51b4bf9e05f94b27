/*
 * Drives the Centris pump commands, and the reply decoding under them, against the PumpTest
 * fixture's simulator on kPort. The free tests feed hand-built frames to DecodePumpReply and
 * PumpTraceReply. The fixture tests follow one pattern: set each simulated pump's state, inject a
 * fault such as a late, held, paced or refused reply, call a TecanCentris function or Aspirate_ul
 * and Dispense_ul, then compare the returned data and error text, the requests the simulator heard
 * and the fields of LastTrace. The expectations fix the retry pattern: up to four attempts with 1
 * s pauses between them, a port reset after all four fail, and no retry once a reply decodes, even
 * as an error.
 */
#include "PumpFixture.h"

#include "platform/Clock.h"
#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vantelis::test;

namespace {

using PumpFault = PumpSimulator::Fault;
using TecanCentrisTest = PumpTest;

// Builds a well-formed reply: 0xFF, "/0", the status character, the data, ETX and CR LF, so
// Frame('`', "12.5") ends in "12.5" followed by ETX, CR and LF.
std::string Frame(char status, const std::string &data)
{
    return std::string("\xFF/0") + status + data + '\x03' + "\r\n";
}

// The success statuses '`', '@', 'b', 'c' and 'g' hand their data on unchanged. Each error letter
// gives false and its fixed text in out, and letters with no text of their own, such as 'X' and
// 'a', give "Unknown error". Malformed frames give false and leave out as it was.
TEST(DecodePumpReplyTest, StatusesAndFrames)
{
    const struct
    {
        std::string reply;
        bool ok;
        const char *out; // null: out untouched
    } cases[] = {
        {Frame('`', "12.5"), true, "12.5"},
        {Frame('@', ""), true, ""},
        {Frame('b', "x"), true, "x"},
        {Frame('c', "0"), true, "0"},
        {Frame('g', "CENTRIS"), true, "CENTRIS"},
        {Frame('A', ""), false, "Initialization error"},
        {Frame('B', ""), false, "Invalid command"},
        {Frame('C', "9"), false, "Invalid parameter"},
        {Frame('G', ""), false, "Device not yet initialized"},
        {Frame('H', ""), false, "Valve not configured"},
        {Frame('J', ""), false, "Valve overload"},
        {Frame('M', ""), false, "FRAM access error"},
        {Frame('O', ""), false, "Command overflow"},
        {Frame('P', ""), false, "Command not implemented"},
        {Frame('Q', ""), false, "FRAM or boot code checksum failure"},
        {Frame('R', ""), false, "Too many loops or loop comand nestiner error"},
        {Frame('S', ""), false, "Internal command execution error"},
        {Frame('T', ""), false, "Power-on self test fail"},
        {Frame('U', ""), false, "Watchdog reset"},
        {Frame('V', ""), false, "Low voltage"},
        {Frame('W', ""), false, "Boot code checksum failure"},
        {Frame('h', ""), false, "Valve move terminated"},
        {Frame('i', ""), false, "No valve steps detected"},
        {Frame('j', ""), false, "Step loss detected"},
        {Frame('k', ""), false, "Valve Index slot error"},
        {Frame('l', ""), false, "Valve drive reference voltage check failure"},
        {Frame('m', ""), false, "Valve diagnostic error"},
        {Frame('X', ""), false, "Unknown error"},
        {Frame('a', ""), false, "Unknown error"},
        // Malformed: out stays as it was.
        {std::string("\xFF/0`0\r\n"), false, nullptr},               // no ETX
        {std::string("/0`0") + '\x03' + "\r\n", false, nullptr},     // no 0xFF
        {std::string("\xFF/1`0") + '\x03' + "\r\n", false, nullptr}, // not the master address
        {std::string("\xFF/0`0") + '\x03' + "\n", false, nullptr},   // LF alone
        {std::string("\xFF/") + '\x03' + "\r\n", false, nullptr},    // too short
        // A frame in which a second one starts is not one.
        {Frame('`', "LATE") + Frame('A', ""), false, nullptr},
        {Frame('`', "12") + Frame('`', "13"), false, nullptr},
        {std::string("\xFF/0`LA") + Frame('`', "13"), false, nullptr},
        {Frame('`', "1\r2"), false, nullptr},
        {Frame('`', "1\n2"), false, nullptr},
        {std::string(""), false, nullptr},
    };
    // Each reply is decoded into out, preset to "untouched" so a frame that must not write it can
    // be told apart, and once more with a null out, which must give the same result.
    for (const auto &c : cases) {
        EString out("untouched");
        EXPECT_EQ(DecodePumpReply(c.reply.c_str(), &out), c.ok) << c.reply;
        EXPECT_STREQ(out.c_str(), c.out ? c.out : "untouched") << c.reply;
        EXPECT_EQ(DecodePumpReply(c.reply.c_str(), nullptr), c.ok) << c.reply;
    }
}

// The expected traces show what survives. From Frame('`', "12.5") the frame bytes, '/', '.', the
// address '0' and the status '`' go, leaving "125". In "-3, +4" the signs, the comma and the blank
// go too, while a tab between letters stays.
TEST(PumpTraceReplyTest, FrameCharactersAddressAndStatusAreDropped)
{
    const struct
    {
        std::string reply;
        const char *trace;
    } cases[] = {
        {Frame('`', "12.5"), "125"},
        {Frame('`', "-3, +4"), "34"},
        {Frame('`', "a\tb"), "a\tb"},
        {Frame('`', ""), ""},                                           // "0`" alone: two characters remain
        {Frame('`', "7"), "7"},                                         // three remain
        {std::string("\xFF/0") + '\xE9' + "ok" + '\x03' + "\r\n", "k"}, // bytes above 0x7F go too
        {"", ""},
    };
    // In the high-byte case the expected "k" shows that the 0xE9 byte goes before address and
    // status are cut, so 'o' falls in the status's place and is cut with it.
    for (const auto &c : cases)
        EXPECT_EQ(PumpTraceReply(c.reply.c_str()), c.trace) << c.reply;
}

// A refused status gives false and an error text built from port, pump and command plus the status
// text; data carries the bare status text.
TEST_F(TecanCentrisTest, EveryErrorStatusReachesTheCallerAsItsText)
{
    const struct
    {
        char status;
        const char *text;
    } cases[] = {{'A', "Initialization error"},       {'C', "Invalid parameter"},
                 {'G', "Device not yet initialized"}, {'O', "Command overflow"},
                 {'j', "Step loss detected"},         {'X', "Unknown error"}};
    for (const auto &c : cases) {
        sim.InjectFault(PumpFault::Status, 1, c.status);
        EString data, error;
        EXPECT_FALSE(TecanCentris::SendCommand(kPort, 2, "ZR", 2000, data, error));
        EXPECT_EQ(std::string(error.c_str()),
                  std::string("TecanCentris::SendCommand () : com_port=7 pump=2 command=ZR error: ") +
                      c.text);
        EXPECT_STREQ(data.c_str(), c.text);
        const auto trace = LastTrace();
        // Each trace row holds kTraceFields fields, and kAttempts and kError pick the attempt
        // count and the error text out of it.
        ASSERT_EQ(trace.size(), static_cast<size_t>(kTraceFields));
        EXPECT_EQ(trace[kAttempts], "1"); // an answer, though an error, is not retried
        EXPECT_EQ(trace[kError], error.c_str());
    }
    // The five statuses that DecodePumpReply takes as success succeed through SendCommand as well,
    // each leaving the error empty.
    for (char status : {'b', 'c', 'g', '@', '`'}) {
        sim.InjectFault(PumpFault::Status, 1, status);
        EString data, error;
        EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?29", 200, data, error)) << status;
        EXPECT_STREQ(error.c_str(), "");
    }
}

// A frame without ETX, without the leading 0xFF or from another address reads as no answer.
// SendCommand gives the time-out text naming the 200 ms budget, leaves data as "kept", and the
// trace counts one attempt, not four.
TEST_F(TecanCentrisTest, MalformedAnswersGiveTheTimeOutText)
{
    for (PumpFault fault : {PumpFault::NoEtx, PumpFault::NoFF, PumpFault::OtherAddress}) {
        sim.InjectFault(fault);
        EString data("kept"), error;
        EXPECT_FALSE(TecanCentris::SendCommand(kPort, 1, "?29", 200, data, error));
        EXPECT_STREQ(error.c_str(),
                     "TecanCentris::SendCommand () : com_port=7 pump=1 command=?29 command sent but no "
                     "valid response received before timeout of 200 ms");
        EXPECT_STREQ(data.c_str(), "kept");
        EXPECT_EQ(LastTrace()[kAttempts], "1");
    }
}

TEST_F(TecanCentrisTest, FourFailedAttemptsReopenThePortAndLateAnswersNeverCorruptTheNext)
{
    SerialPortFailureCallback = &CountFailure;
    sim.SetPump(1, Idle(12.5));
    // Every attempt's answer comes after its 200 ms budget, during the pause before the next.
    sim.InjectFault(PumpFault::Late, 4, 0, 350);
    int32_t capacity = -1;
    EString error;
    EXPECT_FALSE(TecanCentris::QueryLong(kPort, 1, "?17", capacity, error));
    EXPECT_EQ(capacity, -1);
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand () : error sending command to com port: 7");
    EXPECT_EQ(failures.load(), 4);
    const auto trace = LastTrace();
    ASSERT_EQ(trace.size(), static_cast<size_t>(kTraceFields));
    EXPECT_EQ(trace[kAttempts], "4");
    EXPECT_EQ(trace[kPortReset], "1");
    EXPECT_EQ(trace[kCommand], "?17");
    EXPECT_EQ(trace[kReply], "");
    // Three 1 s pauses and four 200 ms budgets at least.
    EXPECT_GE(std::strtoull(trace[kSendTime].c_str(), nullptr, 10), 3700u);
    // After the reset the port stands open again for the next command.
    EXPECT_TRUE(IsSerialPortOpen(kPort));
    // The failure went to the error log too.
    const platform::LocalTime now = platform::Now();
    char name[64];
    std::snprintf(name, sizeof name, "LOG/Err_%04d_%02d_%02d.log", now.year, now.month, now.day);
    EXPECT_NE(ReadFileBytes(dir.file(name)).find("error sending command to com port: 7"), std::string::npos);

    // The next command goes out at once, on the port set up again: the last late answer ("1000")
    // is still on its way, and the command's own answer comes later than that. It reads its own.
    sim.InjectFault(PumpFault::Late, 1, 0, 350);
    EString data;
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?18", 2000, data, error)) << error.c_str();
    EXPECT_STREQ(data.c_str(), "12.5");
    // One attempt with the right value shows the late "1000" was set aside rather than taken, and
    // the last request the simulator heard is this command's own.
    EXPECT_EQ(LastTrace()[kAttempts], "1");
    EXPECT_EQ(sim.Requests().back(), "1?18");

    // A late answer already waiting in the port when the next command goes out.
    sim.InjectFault(PumpFault::Late, 4, 0, 350);
    EXPECT_FALSE(TecanCentris::QueryLong(kPort, 1, "?17", capacity, error));
    // By now there are nine late answers in all: four from the first QueryLong's fault, one from
    // the "?18" command's and four from this one. Waiting for all nine, plus 50 ms, leaves the
    // last ones sitting in the port's input queue when the next query goes out.
    ASSERT_TRUE(sim.WaitForLateAnswers(9, 5000));
    platform::SleepMs(50);
    double held = 0.0;
    EXPECT_TRUE(TecanCentris::QueryDouble(kPort, 1, "?18", held, error)) << error.c_str();
    EXPECT_DOUBLE_EQ(held, 12.5);
    // The trace keeps the reply as PumpTraceReply gives it, so 12.5 appears without its point.
    EXPECT_EQ(LastTrace()[kReply], "125");
}

// A query the pump answers 700 ms after each request, four times over its 200 ms time-out.
class LateReplyTest : public TecanCentrisTest
{
  protected:
    void FailALateQuery()
    {
        // Pump 1's report text "LATE700" makes its late answer to "?76" recognizable in the error
        // log. Pump 2 holds 250, so its answers can't pass for pump 1's 12.5. With each of four
        // answers coming 700 ms after its request against a 200 ms budget, SendCommand must fail
        // after four attempts.
        PumpSimulator::PumpState pump = Idle(12.5);
        pump.configuration = "LATE700";
        sim.SetPump(1, pump);
        sim.SetPump(2, Idle(250.0));
        sim.InjectFault(PumpFault::Late, 4, 0, 700);
        EString data, error;
        ASSERT_FALSE(TecanCentris::SendCommand(kPort, 1, "?76", 200, data, error));
        ASSERT_EQ(LastTrace()[kAttempts], "4");
    }
    // The pump's answer to a query (by default the volume it holds), as the next command reads it.
    void ExpectOwnAnswer(int32_t pump, double expected, const char *query = "?18")
    {
        double value = 0.0;
        EString error;
        // QueryDouble must succeed on its own answer and give exactly the value the simulated pump
        // holds for that query.
        EXPECT_TRUE(TecanCentris::QueryDouble(kPort, pump, query, value, error)) << error.c_str();
        EXPECT_DOUBLE_EQ(value, expected) << query;
    }
};

TEST_F(LateReplyTest, TheLateReplyNeverAnswersTheNextCommand)
{
    // Right after the four failed attempts the pump answers ZX with status 'A'. SendCommand must
    // take that refusal, in one attempt, and not the "LATE700" report still on its way.
    FailALateQuery();
    // The pump refuses the next command at once, after the late answer still on its way.
    sim.InjectFault(PumpFault::Status, 1, 'A');
    EString data, error;
    EXPECT_FALSE(TecanCentris::SendCommand(kPort, 1, "ZX", 2000, data, error));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand () : com_port=7 pump=1 command=ZX error: "
                                "Initialization error");
    EXPECT_STREQ(data.c_str(), "Initialization error");
    EXPECT_EQ(LastTrace()[kAttempts], "1");
    ExpectOwnAnswer(1, 12.5);
    // The late answer went to the error log as such.
    const platform::LocalTime now = platform::Now();
    char name[64];
    std::snprintf(name, sizeof name, "LOG/Err_%04d_%02d_%02d.log", now.year, now.month, now.day);
    // The log writes bytes outside printable text as \x escapes, so the expected string holds a
    // literal backslash before "xFF".
    EXPECT_NE(ReadFileBytes(dir.file(name)).find("late reply discarded: \\xFF/0`LATE700"), std::string::npos);
}

TEST_F(LateReplyTest, AReplyLaterThanItsOwnTimeOutIsNotTakenByTheNextCommand)
{
    FailALateQuery();
    // The state is read back before the change, so everything else FailALateQuery set for pump 1
    // stays.
    PumpSimulator::PumpState pump = sim.Pump(1);
    pump.temperatureF = 98.6;
    sim.SetPump(1, pump);
    // The pump refuses ZX 2.5 s after the request, past its 2 s time-out, and takes the retry.
    sim.InjectFault(PumpFault::Status, 1, 'A', 2500);
    EString data("before"), error;
    // The first ZX is refused only after its 2 s budget, so SendCommand retries. The retry's
    // answer carries no data and replaces "before" with an empty text, and the trace counts two
    // attempts.
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "ZX", 2000, data, error)) << error.c_str();
    EXPECT_STREQ(data.c_str(), "");
    EXPECT_EQ(LastTrace()[kAttempts], "2");
    // The retry was taken: the plunger now runs home, so the volume it holds depends on when it is
    // asked. Its temperature does not, however long the next command takes to come.
    ExpectOwnAnswer(1, 98.6, "?53");
}

TEST_F(LateReplyTest, TheTwoPumpsOnOnePortNeverTakeEachOthersLateReplies)
{
    FailALateQuery();
    // Pump 2 answers at once, before pump 1's late answer arrives; pump 1 answers after it.
    ExpectOwnAnswer(2, 250.0);
    ExpectOwnAnswer(1, 12.5);
    // Pump 1's own answer came at the first attempt, even though its late reply arrived in
    // between.
    EXPECT_EQ(LastTrace()[kAttempts], "1");
    ExpectOwnAnswer(2, 250.0);
}

TEST_F(TecanCentrisTest, TwoFramesInOneBufferAnswerWithTheLast)
{
    // Four answers to "?18" are held back and arrive in one read with the answer to "?17".
    sim.SetPump(1, Idle(12.5));
    // The next four "?18" answers are held back, so QueryDouble fails after its four attempts.
    // They arrive together with the answer to "?17", and the last frame in that buffer, 1000, is
    // the one taken.
    sim.InjectFault(PumpFault::Held, 4);
    double held = 0.0;
    EString error;
    EXPECT_FALSE(TecanCentris::QueryDouble(kPort, 1, "?18", held, error));
    int32_t capacity = 0;
    EXPECT_TRUE(TecanCentris::QueryLong(kPort, 1, "?17", capacity, error)) << error.c_str();
    EXPECT_EQ(capacity, 1000);
    EXPECT_EQ(LastTrace()[kReply], "1000");
}

TEST_F(TecanCentrisTest, TheWorstCaseOfOneCommandIsFourTimeOutsAndThreePauses)
{
    // Four 2 s time-outs and three 1 s pauses are 11 s, whether the line is silent or carries
    // noise all the while.
    for (const bool noisy : {false, true}) {
        SCOPED_TRACE(noisy ? "noisy line" : "silent line");
        sim.ClearRequests();
        // Every attempt meets silence. On the noisy pass the noise runs for 14000 ms, longer than
        // the whole 11 s of attempts and pauses.
        sim.InjectFault(PumpFault::Silence, 4);
        if (noisy)
            sim.StartNoise(14000, 5);
        EString data, error;
        const uint64_t start = platform::TickMs();
        EXPECT_FALSE(TecanCentris::SendCommand(kPort, 1, "ZR", 2000, data, error));
        const uint64_t elapsed = platform::TickMs() - start;
        EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand () : error sending command to com port: 7");
        EXPECT_EQ(LastTrace()[kAttempts], "4");
        // Four requests on either pass show that noise never makes an attempt send twice.
        EXPECT_EQ(sim.Requests().size(), 4u);
        // 10900 leaves 100 ms below the computed 11000 (4 × 2000 + 3 × 1000), and 13000 caps how
        // far past it the command may run.
        EXPECT_GE(elapsed, 10900u);
        EXPECT_LT(elapsed, 13000u);
    }
}

TEST_F(TecanCentrisTest, ALongReportHandedOverAByteAtATimeIsOneAttempt)
{
    // The configuration report is 57 bytes on the wire; at a 9600-baud pace it takes about 60 ms
    // of its 200.
    PumpSimulator::PumpState pump = Idle(0.0);
    pump.configuration = "CENTRIS 5000 UL, VALVE 3 PORT DISTRIBUTION, FW 1.2";
    ASSERT_EQ(pump.configuration.size(), 50u);
    sim.SetPump(1, pump);
    sim.InjectFault(PumpFault::Paced);
    EString data, error;
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?76", 200, data, error)) << error.c_str();
    EXPECT_EQ(std::string(data.c_str()), pump.configuration);
    // One attempt and no call of the failure callback: a reply still arriving within its budget
    // counts as no failure.
    EXPECT_EQ(LastTrace()[kAttempts], "1");
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(TecanCentrisTest, TheMinimumGapIsKeptFromTheEndOfTheLastCommand)
{
    EString data, error;
    ASSERT_TRUE(TecanCentris::SetMinimumTimeBetweenCommands(500, error));
    // The first command of the process has nothing to keep a gap from.
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?29", 200, data, error)) << error.c_str();
    EXPECT_EQ(LastTrace()[kImposedSleep], "0");
    const uint64_t before = platform::TickMs();
    platform::SleepMs(200);
    const uint64_t idle = platform::TickMs() - before;
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?29", 200, data, error)) << error.c_str();
    const uint64_t imposed = std::strtoull(LastTrace()[kImposedSleep].c_str(), nullptr, 10);
    // 300 ms when the 200 ms pause is exact. A loaded machine stretches the pause and shortens the
    // sleep by as much; the gap itself counts from the end of the transmission, a little before.
    if (idle < 500) {
        // With an idle of 210 ms, the imposed sleep must lie between 500 − 210 − 150 = 140 and 500
        // − 210 = 290 ms. The 150 ms slack covers the gap counting from the end of transmission.
        EXPECT_LE(imposed, 500 - idle);
        EXPECT_GE(imposed + idle + 150, 500u);
    } else {
        // An idle of 500 ms or more already covers the gap, so nothing is imposed.
        EXPECT_EQ(imposed, 0u);
    }

    // A setting of 0 turns the gap off, so the next command sleeps 0 even though it follows at
    // once.
    ASSERT_TRUE(TecanCentris::SetMinimumTimeBetweenCommands(0, error));
    EXPECT_TRUE(TecanCentris::SendCommand(kPort, 1, "?29", 200, data, error)) << error.c_str();
    EXPECT_EQ(LastTrace()[kImposedSleep], "0");
}

TEST_F(TecanCentrisTest, CommandsOfManyThreadsTakeTurns)
{
    sim.SetPump(1, Idle(0.0, 1000));
    sim.SetPump(2, Idle(0.0, 5000));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 and 2 ask pump 1 and threads 1 and 3 ask pump 2. The capacities differ,
            // 1000 against 5000, so an answer that reaches the wrong thread shows up as wrong.
            const int32_t pump = 1 + t % 2;
            for (int i = 0; i < 10; ++i) {
                int32_t capacity = 0;
                EString error;
                if (!TecanCentris::QueryLong(kPort, pump, "?17", capacity, error) ||
                    capacity != (pump == 1 ? 1000 : 5000))
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Traces is read under TraceMutex. Four threads times ten queries give 40 rows, one per
    // command.
    std::lock_guard<std::mutex> lock(TraceMutex());
    EXPECT_EQ(Traces().size(), 40u);
}

TEST_F(TecanCentrisTest, MinimumGapAcceptsUpTo1000)
{
    EString error;
    EXPECT_TRUE(TecanCentris::SetMinimumTimeBetweenCommands(1000, error));
    EXPECT_EQ(TecanCentris::MinTimeBetweenCommandsMs.load(), 1000);
    // 1001 is refused with its value named in the error, and the setting keeps the 1000 set
    // before.
    EXPECT_FALSE(TecanCentris::SetMinimumTimeBetweenCommands(1001, error));
    EXPECT_STREQ(error.c_str(),
                 "TecanCentris::SetMinimumTimeBetweenCommands (1001) maximum delay is 1000 ms");
    EXPECT_EQ(TecanCentris::MinTimeBetweenCommandsMs.load(), 1000);
    // A negative setting arrives as a large 16-bit number.
    EXPECT_FALSE(TecanCentris::SetMinimumTimeBetweenCommands(static_cast<uint16_t>(-1), error));
    // -1 cast to uint16_t is 65535, the value the message names.
    EXPECT_STREQ(error.c_str(),
                 "TecanCentris::SetMinimumTimeBetweenCommands (65535) maximum delay is 1000 ms");
    EXPECT_EQ(TecanCentris::MinTimeBetweenCommandsMs.load(), 1000);
}

TEST_F(TecanCentrisTest, BadAddressesAreRefusedWithATraceOfNoAttempts)
{
    const struct
    {
        int32_t port, pump;
        const char *error;
    } cases[] = {
        {kPort, 3, "TecanCentris::SendCommand () : Invalid ipump=3 : must be 1 or 2"},
        {kPort, 0, "TecanCentris::SendCommand () : Invalid ipump=0 : must be 1 or 2"},
        // Port 0 is what every operation gets while no pumps were found (always in analysis mode).
        {0, 1, "TecanCentris::SendCommand () : Invalid com_port=0 : must be 1 and 100"},
        {101, 1, "TecanCentris::SendCommand () : Invalid com_port=101 : must be 1 and 100"},
    };
    // Each bad address is refused before anything is sent; the trace records zero attempts and
    // carries the error text itself.
    for (const auto &c : cases) {
        EString data, error;
        EXPECT_FALSE(TecanCentris::SendCommand(c.port, c.pump, "?29", 200, data, error));
        EXPECT_STREQ(error.c_str(), c.error);
        const auto trace = LastTrace();
        ASSERT_EQ(trace.size(), static_cast<size_t>(kTraceFields));
        EXPECT_EQ(trace[kAttempts], "0");
        EXPECT_EQ(trace[kError], c.error);
    }
    EString error;
    // Aspirate_ul on port 0 fails with SendCommand's text, opens no port 0 and leaves the
    // simulator without a request.
    EXPECT_FALSE(Aspirate_ul(0, 1, 10.0, error, false));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand () : Invalid com_port=0 : must be 1 and 100");
    EXPECT_FALSE(IsSerialPortOpen(0));
    EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(TecanCentrisTest, FramesLongerThan127CharactersAreRefused)
{
    const std::string longest(124, 'k'); // "/1" + 124 + CR = 127
    EString data, error;
    // The 124-character command frames to exactly 127 characters and is sent. The simulator
    // refuses it as an invalid command, so only the error text is checked here, not the result.
    TecanCentris::SendCommand(kPort, 1, longest.c_str(), 200, data, error);
    EXPECT_STREQ(error.c_str(), ("TecanCentris::SendCommand () : com_port=7 pump=1 command=" + longest +
                                 " error: Invalid command")
                                    .c_str());
    const std::string tooLong(125, 'k');
    EXPECT_FALSE(TecanCentris::SendCommand(kPort, 1, tooLong.c_str(), 200, data, error));
    EXPECT_STREQ(error.c_str(), ("TecanCentris::SendCommand () : com_port=7 pump=1 command=" + tooLong +
                                 " is longer than 127 characters when framed")
                                    .c_str());
    EXPECT_EQ(LastTrace()[kAttempts], "0");
    // The simulator records a request without its leading '/' and CR. So the longest command
    // appears as "1" plus its text, and the too-long one never reached it.
    EXPECT_EQ(sim.Requests(), std::vector<std::string>{"1" + longest});
}

TEST_F(TecanCentrisTest, AspirateAndDispenseLimits)
{
    const struct
    {
        const char *name;
        bool aspirate;
        double heldUl, volumeUl;
        bool validateOnly, ok;
        const char *error;
        // The simulator's record, in order, of what each call sent.
        std::vector<std::string> requests;
    } cases[] = {
        {"aspirate up to the capacity", true, 400, 600, false, true, "", {"1?17", "1?18", "1P600,1R"}},
        {"aspirate a fraction", true, 0, 12.5, false, true, "", {"1?17", "1?18", "1P12.5,1R"}},
        {"aspirate past the capacity",
         true,
         400,
         600.5,
         false,
         false,
         "Aspirate_ul (600.5) : Invalid aspirate, will exceed syringe capacity : 1000 ul",
         {"1?17", "1?18"}},
        {"aspirate more than the syringe",
         true,
         0,
         1001,
         false,
         false,
         "Aspirate_ul (1001) : Invalid aspirate, will exceed syringe capacity : 1000 ul",
         {"1?17"}},
        {"check more than the syringe",
         true,
         0,
         1001,
         true,
         false,
         "Aspirate_ul (1001) : Invalid aspirate, will exceed syringe capacity : 1000 ul",
         {"1?17"}},
        {"check ignores the held volume", true, 400, 900, true, true, "", {"1?17"}},
        {"dispense all held", false, 400, 400, false, true, "", {"1?18", "1D400.000,1R"}},
        {"dispense more than held",
         false,
         400,
         400.5,
         false,
         false,
         "Dispense_ul (400.5) : Invalid dispense, current aspirated volume is too small : 400 ul",
         {"1?18"}},
        {"check a dispense", false, 0, 400, true, true, "", {}},
    };
    for (const auto &c : cases) {
        // Each case starts from its own held volume and an empty request list.
        sim.SetPump(1, Idle(c.heldUl));
        sim.ClearRequests();
        EString error;
        // An aspirate asks ?17 for the capacity, then ?18 for the held volume, then moves. 400
        // held plus 600 is exactly the 1000 capacity and passes, while 600.5 fails after both
        // queries. 1001 alone exceeds 1000 and fails after ?17. With validateOnly only the
        // capacity is checked, so 900 passes with 400 held, and a dispense check sends nothing.
        const bool ok = c.aspirate ? Aspirate_ul(kPort, 1, c.volumeUl, error, c.validateOnly)
                                   : Dispense_ul(kPort, 1, c.volumeUl, error, c.validateOnly);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_STREQ(error.c_str(), c.error) << c.name;
        EXPECT_EQ(sim.Requests(), c.requests) << c.name;
    }
}

TEST_F(TecanCentrisTest, AnAspirateMovesThePlungerAtTheSetSpeed)
{
    EString error;
    sim.SetPump(2, Idle(0.0));
    // 6000 µl/min is 100 µl/s, so the 50 µl aspirate below takes half a second. That is long
    // enough for the busy query to find the plunger still moving.
    ASSERT_TRUE(TecanCentris::SetTopSpeed_ulpmin(kPort, 2, 6000.0, error)) << error.c_str(); // 100 µl/s
    ASSERT_TRUE(Aspirate_ul(kPort, 2, 50.0, error, false)) << error.c_str();
    EString busy;
    ASSERT_TRUE(TecanCentris::SendCommand(kPort, 2, "?29", 200, busy, error)) << error.c_str();
    EXPECT_STREQ(busy.c_str(), "1"); // half a second of travel
    EXPECT_TRUE(TecanCentris::TerminateBusyPumps(kPort, error)) << error.c_str();
    EXPECT_FALSE(sim.Pump(2).moving);
    EXPECT_LT(sim.Pump(2).positionUl, 50.0); // stopped on the way
}

TEST_F(TecanCentrisTest, TerminateBusyPumpsStopsOnlyTheBusyOnes)
{
    PumpSimulator::PumpState moving = Idle(0.0);
    moving.moving = true;
    moving.targetUl = 900;
    moving.topSpeedUlPerSec = 1.0;
    // startMs is the present steady_clock time in ms. At 1 µl/s toward 900 µl the move lasts far
    // longer than the test.
    moving.startMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
    sim.SetPump(2, moving);
    EString error("old");
    // Each pump is asked ?29, and only pump 2, found busy, gets "T". Success clears the "old"
    // error text.
    EXPECT_TRUE(TecanCentris::TerminateBusyPumps(kPort, error));
    EXPECT_STREQ(error.c_str(), "");
    EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"1?29", "2?29", "2T"}));
    EXPECT_FALSE(sim.Pump(2).moving);

    // Pump 1 cannot be read: it gets no "T", and its text is the result.
    sim.ClearRequests();
    sim.InjectFault(PumpFault::Status, 1, 'S');
    EXPECT_FALSE(TecanCentris::TerminateBusyPumps(kPort, error));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand () : com_port=7 pump=1 command=?29 error: "
                                "Internal command execution error");
    // Pump 2 is still asked after pump 1's refusal. It gets no "T" because it was stopped above.
    EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"1?29", "2?29"}));
}

TEST_F(TecanCentrisTest, TemperaturesAreReadInFahrenheitAndGivenInCelsius)
{
    PumpSimulator::PumpState one = Idle(0), two = Idle(0);
    one.temperatureF = 98.6;
    two.temperatureF = 77.0;
    sim.SetPump(1, one);
    sim.SetPump(2, two);
    double c1 = 0, c2 = 0;
    EString error;
    ASSERT_TRUE(TecanCentris::GetTemperature(kPort, c1, c2, error)) << error.c_str();
    // (98.6 − 32) × 5 / 9 = 37 and (77 − 32) × 5 / 9 = 25.
    EXPECT_DOUBLE_EQ(c1, 37.0);
    EXPECT_DOUBLE_EQ(c2, 25.0);

    // A failure on pump 1 asks pump 2 nothing.
    sim.ClearRequests();
    sim.InjectFault(PumpFault::Status, 1, 'B');
    EXPECT_FALSE(TecanCentris::GetTemperature(kPort, c1, c2, error));
    EXPECT_STREQ(error.c_str(),
                 "TecanCentris::SendCommand () : com_port=7 pump=1 command=?53 error: Invalid command");
    EXPECT_EQ(sim.Requests(), std::vector<std::string>{"1?53"});
}

TEST_F(TecanCentrisTest, UnreadableAnswersOfQueries)
{
    int32_t value = 5;
    double number = 5.0;
    EString error;
    // The simulated report "CENTRIS SIM" is no number, so both queries fail with that text in the
    // error and leave value and number as they were. QueryReport with 76 takes the same answer as
    // text.
    EXPECT_FALSE(TecanCentris::QueryLong(kPort, 1, "?76", value, error));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand(?76) : invalid resonse : CENTRIS SIM");
    EXPECT_FALSE(TecanCentris::QueryDouble(kPort, 1, "?76", number, error));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SendCommand(?76) : invalid resonse : CENTRIS SIM");
    EXPECT_EQ(value, 5);
    EXPECT_EQ(number, 5.0);
    EString report;
    EXPECT_TRUE(TecanCentris::QueryReport(kPort, 2, 76, report, error));
    EXPECT_STREQ(report.c_str(), "CENTRIS SIM");
}

TEST_F(TecanCentrisTest, CommandTextsAndRememberedSettings)
{
    EString error;
    ASSERT_TRUE(TecanCentris::SetTopSpeed_ulpmin(kPort, 1, 600.0, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetTopSpeed_ulpmin(kPort, 2, 30.0, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetValveOutput(kPort, 1, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetValveBypass(kPort, 2, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::MoveToVolume_ul(kPort, 1, 100.0, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetSyringeVolume(kPort, 2, 5000, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::Initialize(kPort, 2, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::ResetPump(kPort, 2, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetBacklash(kPort, 2, 5, error)) << error.c_str();
    // 600 µl/min goes out as 10.000 µl/s and 30 µl/min as 0.500, both with three decimals. Each
    // valve command sends its letter and then "R". SetBacklash sends "K5R" followed by "iR" and
    // "!R".
    EXPECT_EQ(sim.Requests(),
              (std::vector<std::string>{"1V10.000,1R", "2V0.500,1R", "1O", "1R", "2B", "2R", "1A100.000,1R",
                                        "2U92", "2ZR", "2!R", "2K5R", "2iR", "2!R"}));
    // Settings are remembered per pump: index 0 for pump 1, index 1 for pump 2.
    EXPECT_EQ(TecanCentris::LastTopSpeed_ulpmin[0].load(), 600.0);
    EXPECT_EQ(TecanCentris::LastTopSpeed_ulpmin[1].load(), 30.0);
    EXPECT_EQ(TecanCentris::LastValvePosition[0].load(), 'O');
    EXPECT_EQ(TecanCentris::LastValvePosition[1].load(), 'B');
    EXPECT_EQ(sim.Pump(1).valve, 'O');
    EXPECT_EQ(sim.Pump(2).capacityUl, 5000);
    EXPECT_EQ(sim.Pump(2).backlash, 5);

    // A refused valve command leaves the remembered letter.
    sim.InjectFault(PumpFault::Status, 1, 'J');
    EXPECT_FALSE(TecanCentris::SetValveInput(kPort, 1, error));
    EXPECT_EQ(TecanCentris::LastValvePosition[0].load(), 'O');

    sim.ClearRequests();
    // 750 is not a syringe volume the function knows, so it is refused before any request is sent.
    EXPECT_FALSE(TecanCentris::SetSyringeVolume(kPort, 1, 750, error));
    EXPECT_STREQ(error.c_str(), "TecanCentris::SetSyringeVolume () Unknown volume value: 750");
    EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(TecanCentrisTest, AccelerationIsCheckedByReadingItBack)
{
    EString error;
    EXPECT_TRUE(TecanCentris::SetAccelerationRate(kPort, 1, 10, 12, error)) << error.c_str();
    EXPECT_EQ(sim.Pump(1).rampUp, 10);
    EXPECT_EQ(sim.Pump(1).rampDown, 12);
    // The pump refuses 50; the read-back shows what it kept.
    EXPECT_FALSE(TecanCentris::SetAccelerationRate(kPort, 1, 50, 12, error));
    EXPECT_STREQ(error.c_str(),
                 "TecanCentris::SetAccelerationRate() : assigned ramp_up=50 read back ramp_up=10");
    // Each call sends L with both rates and R, then "iR" and "!R", and reads ?9 and ?10 back. The
    // second call returns false because ?9 still reads 10.
    EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"1L10,12R", "1iR", "1!R", "1?9", "1?10", "1L50,12R",
                                                        "1iR", "1!R", "1?9", "1?10"}));
}

} // namespace
