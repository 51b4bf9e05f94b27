/*
 * Tests the cached log. Writers add lines to in-memory records in a shared list guarded by
 * _CachedLog_semaphore, and a sweep, called directly here under that lock, writes each due record
 * to disk. The cases cover when records are saved or dropped, where header lines are inserted,
 * lock timeouts, Release, the default log, daily and script file names, and what happens when a
 * link, FIFO, folder or another user's file stands at a log's name. Each test runs against the
 * fixture's fake clock and log folder, starting and ending with an empty list.
 */
#include "LogFixture.h"

#include "Ostravo/CachedLog.h"
#include "Ostravo/EString.h"
#include "support/FakeUi.h"
#include "support/FifoGuard.h"
#include "support/LabFolder.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantelis::test;

namespace {

// Clears the shared list before and after each test and puts the default interval back to 30 s, so
// no record or interval from one test reaches the next.
class CachedLogTest : public LogFolderTest
{
  protected:
    void SetUp() override
    {
        LogFolderTest::SetUp();
        ResetList();
    }
    void TearDown() override
    {
        ResetList();
        // Undoes the lock-wait cap that the timeout test sets to 20, so the cap never carries over
        // to later tests.
        SetCachedLogWaitCapForTesting(0);
        LogFolderTest::TearDown();
    }
    // Waits at most 1000 ms for the lock, so a lock left held fails the test instead of hanging
    // it. The method is static so the link test can call it between its cases.
    static void ResetList()
    {
        ASSERT_TRUE(_CachedLog_semaphore.Wait(1000));
        CachedLogList.clear();
        CachedLogLastHit = -1;
        DefaultCachedLogInterval = 30;
        _CachedLog_semaphore.Release();
    }

    // One sweep of the worker; tickMs stands for the time that saving takes.
    static bool Sweep(const std::function<uint64_t()> &tickMs = platform::TickMs)
    {
        EXPECT_TRUE(_CachedLog_semaphore.Wait(1000));
        // Called with the same lock that writers take. It returns false when a save failed, as the
        // retry test shows.
        const bool ok = SweepCachedLogs(tickMs);
        _CachedLog_semaphore.Release();
        return ok;
    }
    // Counts records, not lines: one record per log path after case and separator folding.
    static size_t Records()
    {
        EXPECT_TRUE(_CachedLog_semaphore.Wait(1000));
        const size_t count = CachedLogList.size();
        _CachedLog_semaphore.Release();
        return count;
    }
    // With mark true, the insert position for header lines is set just before this line. The last
    // argument, false, leaves out the timestamp prefix that TimeStampPrefix turns on.
    void Add(const std::string &path, const char *line, bool mark = false)
    {
        EString error;
        ASSERT_TRUE(AddALine(path.c_str(), line, error, mark, false)) << error.c_str();
    }
    void AddHeader(const std::string &path, const char *line)
    {
        EString error;
        ASSERT_TRUE(AddAHeaderLine(path.c_str(), line, error)) << error.c_str();
    }
    // The header row that the daily script log writes at the start of each new block of lines.
    static const char *ScriptHeader() { return "version\ttime\tScript\tline\r\n"; }
};

// A save writes every line pending since the last save, in order. A record is due again only once
// more than its 30 s interval has passed: at 30000 ms it is not due, at 31000 ms it is.
TEST_F(CachedLogTest, LinesReachTheFileOncePerIntervalInTheirOrder)
{
    const std::string path = Log("Pump/PumpLog_2024_03_07.log"); // the folder is made by the save
    Add(path, "one");
    Add(path, "two");
    EXPECT_FALSE(platform::FileExists(path)) << "writers never touch the disk";
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "one\r\ntwo\r\n");

    Add(path, "three");
    platform::AdvanceFakeClock(30000); // exactly one interval: not yet due
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "one\r\ntwo\r\n");
    Add(path, "four");
    platform::AdvanceFakeClock(1000);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

// The record lookup ignores case and treats '\\' like '/', so all three spellings reach one
// record. The file takes the spelling of the first one, Run.log.
TEST_F(CachedLogTest, PathsThatDifferInCaseOrSeparatorShareOneRecord)
{
    Add(Log("Run.log"), "a");
    Add(dir.file("log/RUN.LOG"), "b");
    std::string backslashed = Log("run.log");
    for (char &c : backslashed)
        if (c == '/')
            c = '\\';
    Add(backslashed, "c");
    EXPECT_EQ(Records(), 1u);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(Log("Run.log")), "a\r\nb\r\nc\r\n");
}

TEST_F(CachedLogTest, TimeStampPrefix)
{
    EString error;
    // The fifth argument true puts the fake clock's date and time, down to milliseconds, and a tab
    // in front of the line.
    ASSERT_TRUE(AddALine(Log("t.log").c_str(), "line", error, false, true));
    ASSERT_TRUE(_CachedLog_semaphore.Wait(1000));
    ASSERT_EQ(CachedLogList.size(), 1u);
    EXPECT_EQ(CachedLogList[0].m_lines, std::vector<std::string>{"2024/03/07 09:05:03.042\tline"});
    _CachedLog_semaphore.Release();
}

// A record idle for exactly three intervals (90 s) is kept, and one more second drops it. The next
// line then makes a new record, which writes the script header again. Its time, 09:06:34, is 91 s
// after 09:05:03.
TEST_F(CachedLogTest, ALogIdleForMoreThanThreeIntervalsIsDroppedAndItsNextLineStartsANewBlock)
{
    AddScriptLogLine("Prime.scr", "x = 1");
    EXPECT_TRUE(Sweep());
    platform::AdvanceFakeClock(90000); // three intervals: kept
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(Records(), 1u);
    platform::AdvanceFakeClock(1000);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(Records(), 0u);

    AddScriptLogLine("Prime.scr", "x = 2");
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07.log")),
              std::string(ScriptHeader()) + "1.2.3.4\t09:05:03\tPrime.scr\tx = 1\r\n" + ScriptHeader() +
                  "1.2.3.4\t09:06:34\tPrime.scr\tx = 2\r\n");
}

TEST_F(CachedLogTest, ARecordThatNeverHeldALineIsDroppedAtTheNextSweep)
{
    EString error;
    // GetNLines on an unknown path makes a record with no lines and returns 0. The sweep then
    // drops the record without making the file.
    EXPECT_EQ(GetNLines(Log("empty.log").c_str(), error), 0);
    EXPECT_EQ(Records(), 1u);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(Records(), 0u);
    EXPECT_FALSE(platform::FileExists(Log("empty.log")));
}

TEST_F(CachedLogTest, ASweepEndsOnceSavingTookMoreThan500Ms)
{
    const std::string paths[] = {Log("a.log"), Log("b.log"), Log("c.log")};
    for (const std::string &path : paths)
        Add(path, "line");
    // Every reading of the tick is 300 ms after the previous one, as if each save took that long.
    uint64_t tick = 0;
    // Returns 0, 300, 600 and so on. The sweep reads 0 at its start and a new value after each
    // save: after a, 300 ms is within the 500 ms budget; after b, 600 ms is past it, so c waits.
    auto slowSaves = [&tick] {
        const uint64_t now = tick;
        tick += 300;
        return now;
    };
    EXPECT_TRUE(Sweep(slowSaves)); // a at 300 ms goes on, b at 600 ms ends the sweep
    EXPECT_TRUE(platform::FileExists(paths[0]));
    EXPECT_TRUE(platform::FileExists(paths[1]));
    EXPECT_FALSE(platform::FileExists(paths[2]));
    // Rewinding the tick gives the second sweep a fresh budget. The fake clock has not moved, so a
    // and b are not due.
    tick = 0;
    EXPECT_TRUE(Sweep(slowSaves)); // a and b are not due: c is saved
    EXPECT_EQ(ReadFileBytes(paths[2]), "line\r\n");
}

// With the lock held by the test and a 20 ms wait cap, each entry point times out with its own
// text. AddAHeaderLine reports AddALine's text, and AddScriptLogLine reports nothing and adds no
// record.
TEST_F(CachedLogTest, LockTimeOutsFailWithTheirTexts)
{
    SetCachedLogWaitCapForTesting(20);
    // Wait(0) takes the free semaphore at once, so every call below finds it held.
    ASSERT_TRUE(_CachedLog_semaphore.Wait(0));
    const std::string path = Log("x.log");
    struct Case
    {
        std::function<bool(EString &)> call;
        const char *text;
    } cases[] = {
        {[&](EString &e) { return AddALine(path.c_str(), "l", e); },
         "AddALine () - timeout waiting for _CachedLog_semaphore."},
        {[&](EString &e) { return AddAHeaderLine(path.c_str(), "h", e); },
         "AddALine () - timeout waiting for _CachedLog_semaphore."},
        {[&](EString &e) { return GetNLines(path.c_str(), e) >= 0; },
         "GetNLines () - timeout waiting for _CachedLog_semaphore."},
        {[&](EString &e) { return CachedLogging::Release(path.c_str(), e); },
         "Release () - timeout waiting for _CachedLog_semaphore."},
        {[&](EString &e) { return AddALine_ToDefaultLog("l", e); },
         "AddALine_ToDefaultLog () - timeout waiting for _CachedLog_semaphore."},
    };
    for (const Case &c : cases) {
        EString error;
        EXPECT_FALSE(c.call(error));
        EXPECT_STREQ(error.c_str(), c.text);
    }
    AddScriptLogLine("Prime.scr", "dropped"); // silently dropped
    // Read directly, since this test already holds the semaphore.
    EXPECT_TRUE(CachedLogList.empty());
    _CachedLog_semaphore.Release();
}

// A marked Add sets the insert position before its own line: after a and b that position is 2, so
// headers go between b and c. Later headers on the same record go to that same place, after the
// earlier ones (H3 after H2), while plain lines are appended.
TEST_F(CachedLogTest, HeaderLinesAreInsertedAfterTheMarkedLineAndFollowEachOther)
{
    const std::string path = Log("Experiment.log");
    Add(path, "a");
    Add(path, "b");
    Add(path, "c", true); // marks two lines: the headers go between b and c
    AddHeader(path, "H1");
    AddHeader(path, "H2");
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "a\r\nb\r\nH1\r\nH2\r\nc\r\n");

    Add(path, "d");
    AddHeader(path, "H3");
    platform::AdvanceFakeClock(31000);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "a\r\nb\r\nH1\r\nH2\r\nH3\r\nc\r\nd\r\n");
}

// Marking the first line gives position 0, so the header goes before every line of the file.
TEST_F(CachedLogTest, AnInsertPositionOfZeroIsTheStartOfTheFile)
{
    const std::string path = Log("Experiment.log");
    Add(path, "first", true);
    AddHeader(path, "H");
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "H\r\nfirst\r\n");
}

// Header lines with no marked position are never written, and they keep the record alive past 200
// s, far beyond the three-interval idle limit.
TEST_F(CachedLogTest, HeaderLinesWithoutAMarkStayPendingAndKeepTheLogAlive)
{
    const std::string path = Log("x.log");
    Add(path, "x");
    AddHeader(path, "H");
    EXPECT_TRUE(Sweep());
    platform::AdvanceFakeClock(200000);
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "x\r\n");
    ASSERT_TRUE(_CachedLog_semaphore.Wait(1000));
    ASSERT_EQ(CachedLogList.size(), 1u);
    EXPECT_EQ(CachedLogList[0].m_header_lines, std::vector<std::string>{"H"});
    _CachedLog_semaphore.Release();
}

TEST_F(CachedLogTest, AFailedHeaderInsertIsRetriedWithoutWritingTheLinesTwice)
{
    ScopedFakeUi ui;
    const std::string path = Log("Experiment.log");
    Add(path, "a");
    // Marking b sets the insert position to 1, so H belongs between a and b.
    Add(path, "b", true);
    AddHeader(path, "H");
    // The next file replacement fails at its rename step. The sweep fails, the user sees one
    // message, the error log gets the same text, the appended lines stay written and the header
    // stays pending.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Rename);
    EXPECT_FALSE(Sweep());
    EXPECT_EQ(ReadFileBytes(path), "a\r\nb\r\n");
    ASSERT_EQ(ui->Messages().size(), 1u);
    EXPECT_EQ(ui->Messages()[0].text, "Problem writing to file: " + path);
    EXPECT_NE(ReadFileBytes(Log("Err_2024_03_07.log")).find("Problem writing to file: " + path),
              std::string::npos);

    EXPECT_TRUE(Sweep()); // still due: the header goes in, the lines are not appended again
    EXPECT_EQ(ReadFileBytes(path), "a\r\nH\r\nb\r\n");
}

TEST_F(CachedLogTest, AnInsertPositionPastTheFileFailsWithItsText)
{
    const std::string path = Log("Experiment.log");
    Add(path, "a");
    AddHeader(path, "H");
    ASSERT_TRUE(_CachedLog_semaphore.Wait(1000));
    // Called with the lock held. The position is set by hand to force a value the file cannot
    // reach.
    CachedLog *log = GetCachedLogObj(path.c_str());
    log->m_header_insert_pos = 5;
    EString error;
    // Save appends the pending line a first, then fails at the header step and keeps the header.
    EXPECT_FALSE(log->Save(error));
    EXPECT_STREQ(error.c_str(), "CachedLog::SaveHeaderLines() Did not find the insert line position.");
    EXPECT_EQ(log->m_header_lines.size(), 1u);
    _CachedLog_semaphore.Release();
    EXPECT_EQ(ReadFileBytes(path), "a\r\n");
}

// Release on a path with no record makes one and removes it again, without creating the file. On a
// live record it saves the pending lines at once, without waiting for the interval, and removes
// the record.
TEST_F(CachedLogTest, ReleaseWritesAtOnceAndRemovesTheRecord)
{
    EString error;
    EXPECT_TRUE(CachedLogging::Release(Log("none.log").c_str(), error));
    EXPECT_EQ(Records(), 0u) << "a record made by Release itself is removed again";
    EXPECT_FALSE(platform::FileExists(Log("none.log")));

    const std::string path = Log("Experiment.log");
    Add(path, "one");
    EXPECT_TRUE(Sweep());
    Add(path, "late");
    EXPECT_TRUE(CachedLogging::Release(path.c_str(), error));
    EXPECT_EQ(ReadFileBytes(path), "one\r\nlate\r\n");
    EXPECT_EQ(Records(), 0u);
}

TEST_F(CachedLogTest, AReleaseThatCannotSaveKeepsTheLinesForTheWorker)
{
    // A regular file where a folder of the path must be makes the folder creation fail.
    WriteFileBytes(dir.file("blocker"), "a file where a folder should be");
    const std::string path = dir.file("blocker/sub/run.log");
    Add(path, "precious");
    EString error;
    // Release still returns true. It writes the failure to the error log and keeps the record and
    // its line for a later sweep.
    EXPECT_TRUE(CachedLogging::Release(path.c_str(), error));
    EXPECT_NE(ReadFileBytes(Log("Err_2024_03_07.log"))
                  .find("CachedLogging::Release() : Can't create directory: " + dir.file("blocker/sub/")),
              std::string::npos);
    ASSERT_TRUE(_CachedLog_semaphore.Wait(1000));
    ASSERT_EQ(CachedLogList.size(), 1u);
    EXPECT_EQ(CachedLogList[0].m_lines, std::vector<std::string>{"precious"});
    _CachedLog_semaphore.Release();
}

TEST_F(CachedLogTest, ALogWhoseNameIsALinkOrSpecialFileIsNeitherFollowedNorWaitedForAndItsLinesGoBesideIt)
{
    // A script's log (SaveTextToLogFile) or a daily log in the shared data folder: a link placed at
    // its name must not make the lines land in the file it names, and a FIFO must not stop the
    // worker that saves every log; the lines go to this user's own file beside it, once each.
    const std::string path = Log("run.log");
    // The file beside the log carries the effective user id before the extension; for uid 1000 it
    // would be run.u1000.log.
    const std::string own = Log("run.u" + std::to_string(::geteuid()) + ".log");
    const std::string outside = dir.file("outside.txt");
    struct Case
    {
        const char *name;
        std::function<void()> make;
        const char *what;
    };
    // Each case puts a different kind of entry at the log's name: a FIFO, a link to a file, a
    // dangling link or a folder.
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a FIFO"},
        {"link to a file", [&] { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); },
         "a symbolic link"},
        {"link to nothing", [&] { ASSERT_EQ(::symlink(dir.file("made.txt").c_str(), path.c_str()), 0); },
         "a symbolic link"},
        {"folder", [&] { ASSERT_TRUE(platform::MakeFolder(path)); }, "a folder"},
    };
    ScopedFakeUi ui;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no record and restores outside.txt, so every case checks the same
        // starting bytes.
        ResetList();
        WriteFileBytes(outside, "not a log\n");
        c.make();
        Add(path, "one");
        Add(path, "two", true);
        AddHeader(path, "H");
        // Captures stderr so the test can check that the sweeps print nothing there.
        testing::internal::CaptureStderr();
        bool swept = false;
        // The sweep must come back even with a FIFO at the name, where a blocking open would stop
        // it.
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { swept = Sweep(); }, {path}));
        Add(path, "three");
        platform::AdvanceFakeClock(31000);
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { swept = Sweep() && swept; }, {path}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(swept);
        EXPECT_EQ(ReadFileBytes(outside), "not a log\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("made.txt")));
        // H goes in at the mark (position 1, between one and two). three is appended by the second
        // sweep, 31 s later.
        EXPECT_EQ(ReadFileBytes(own), "one\r\nH\r\ntwo\r\nthree\r\n");
        // One row of the error log says where the lines went.
        const std::string errors = ReadFileBytes(Log("Err_2024_03_07.log"));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
        EXPECT_NE(errors.find("the log " + path + " is " + c.what + "; its rows are written to " + own + "\r\n"),
                  std::string::npos)
            << errors;
        // Removes the entry, the file beside it and the error log, so the next case starts with
        // none of them.
        std::filesystem::remove(path);
        std::filesystem::remove(own);
        std::filesystem::remove(Log("Err_2024_03_07.log"));
    }
    EXPECT_TRUE(ui->Messages().empty());
}

// A lab's LOG folder (2770 or sticky 3770, umask 002) where a member put a file of its own, shared
// with the group and holding forged rows, at the name of the owner's next log: the owner's lines and
// header lines, root's too, land in a file of the owner's own beside it; the member's file keeps its
// bytes.
TEST_F(CachedLogTest, AMembersSharedFileAtTheLogsNameKeepsItsBytesAndTheLinesAndHeadersGoBesideIt)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string forged = "forged row\r\n";
    // Covers the setgid mode 2770 and the setgid-and-sticky mode 3770, each written once as root
    // and once as a lab user.
    for (const mode_t mode : {02770, 03770}) {
        for (const bool asRoot : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (asRoot ? " root" : " a user"));
            TempDir data;
            LabFolder lab;
            ASSERT_TRUE(lab.Make(data, "LOG"));
            ASSERT_EQ(::chmod(lab.lab.c_str(), mode), 0);
            const std::string path = lab.lab + "/PumpLog_2024_03_08.log";
            ASSERT_TRUE(lab.MemberPlantsSharedFile(path, forged));
            SetLogDataDirectory(data.str().c_str());
            ResetList();
            const uid_t writer = asRoot ? ::geteuid() : lab.users.first;
            const auto write = [&] {
                LabUmask umask;
                Add(path, "header", true);
                Add(path, "row 1");
                AddHeader(path, "H1");
                const bool first = Sweep();
                Add(path, "row 2");
                AddHeader(path, "H2");
                platform::AdvanceFakeClock(31000);
                return first && Sweep();
            };
            if (asRoot)
                EXPECT_TRUE(write());
            else
                EXPECT_EQ(RunAsUser(writer, lab.users.group, [&] { return write() ? 0 : 1; }), 0);
            struct stat info;
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            // The planted file still belongs to the member (users.second) and holds only the
            // forged bytes.
            EXPECT_EQ(info.st_uid, lab.users.second);
            EXPECT_EQ(ReadFileBytes(path), forged);
            const std::string own = lab.lab + "/PumpLog_2024_03_08.u" + std::to_string(writer) + ".log";
            ASSERT_EQ(::lstat(own.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, writer);
            // The headers come first because header was marked at position 0, so H1 and then H2
            // are inserted before every line.
            EXPECT_EQ(ReadFileBytes(own), "H1\r\nH2\r\nheader\r\nrow 1\r\nrow 2\r\n");
            const std::string errors = ReadFileBytes(lab.lab + "/Err_2024_03_07.log");
            EXPECT_NE(errors.find("the log " + path + " is another user's file; its rows are written to " + own),
                      std::string::npos)
                << errors;
            EXPECT_TRUE(lab.SecretUnchanged());
        }
    }
}

// With no records, AddALine_ToDefaultLog fails with its text and makes no record. Once records
// exist, it writes to the first one added, first.log.
TEST_F(CachedLogTest, DefaultLogIsTheFirstRecord)
{
    EString error;
    EXPECT_FALSE(AddALine_ToDefaultLog("reading", error));
    EXPECT_STREQ(error.c_str(), "AddALine_ToDefaultLog () - there are no active cached log objects.");
    EXPECT_EQ(Records(), 0u);

    Add(Log("first.log"), "1");
    Add(Log("second.log"), "2");
    EXPECT_TRUE(AddALine_ToDefaultLog("reading", error));
    EXPECT_TRUE(Sweep());
    EXPECT_EQ(ReadFileBytes(Log("first.log")), "1\r\nreading\r\n");
    EXPECT_EQ(ReadFileBytes(Log("second.log")), "2\r\n");
}

TEST_F(CachedLogTest, DailyLogsChangeFileAtMidnight)
{
    // The clock starts 100 ms before midnight, and 200 ms later the next line goes to the next
    // day's file. Each new daily file begins with the header, and a null info argument leaves the
    // last field empty.
    platform::SetFakeClock(MakeTime(2024, 12, 31, 23, 59, 59, 900));
    AddCustomerUILogLine("Start", "Idle", nullptr);
    platform::AdvanceFakeClock(200);
    AddCustomerUILogLine("Load", "Ready", "cartridge 7");
    EXPECT_TRUE(Sweep());
    const std::string header = "version\ttime\tAction\tStateName\tInfo\r\n";
    EXPECT_EQ(ReadFileBytes(Log("CustomerUI_2024_12_31.log")),
              header + "1.2.3.4\t23:59:59\tStart\tIdle\t\r\n");
    EXPECT_EQ(ReadFileBytes(Log("CustomerUI_2025_01_01.log")),
              header + "1.2.3.4\t00:00:00\tLoad\tReady\tcartridge 7\r\n");
}

// Copies go into a folder named after the fake clock's second. A second copy of the same name in
// that second is not made, so the first run's text stays, and the next second gets its own folder.
TEST_F(CachedLogTest, EveryScriptStartedInASecondIsCopiedAndNoneIsOverwritten)
{
    ASSERT_TRUE(platform::MakeFolder(dir.file("Scripts")));
    WriteFileBytes(dir.file("Scripts/Prime.scr"), "Prime ()\r\n{\r\n}\r\n");
    WriteFileBytes(dir.file("Scripts/Other.scr"), "Other");
    CopyScriptToLog("Prime.scr");
    CopyScriptToLog("Other.scr");
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07_09_05_03/Prime.scr")), "Prime ()\r\n{\r\n}\r\n");
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07_09_05_03/Other.scr")), "Other");
    // The same name again in that second (the script edited meanwhile): the copy of the first run
    // stays as it ran.
    WriteFileBytes(dir.file("Scripts/Prime.scr"), "changed");
    CopyScriptToLog("Prime.scr");
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07_09_05_03/Prime.scr")), "Prime ()\r\n{\r\n}\r\n");
    EXPECT_EQ(platform::ListFolder(Log("Script_2024_03_07_09_05_03")).size(), 2u);

    platform::AdvanceFakeClock(1000);
    CopyScriptToLog("Other.scr");
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07_09_05_04/Other.scr")), "Other");
}

// A log folder shared with a lab group: the header rewrite never reads or writes through a member's
// link at the log's name, and a script is never copied into a member's folder at the copy's name.
TEST_F(CachedLogTest, AMembersLinkOrFolderNeverTakesTheHeadersOrTheScriptCopy)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    LabFolder lab;
    lab.secretBytes = "a\r\nb\r\n"; // lines the insert position can be found in
    ASSERT_TRUE(lab.Make(dir, "Experiment"));
    // A record built by hand with a path, insert position 1 and one pending header, so that
    // SaveHeaderLines runs directly, without the list or a sweep.
    CachedLog log;
    log.m_path = lab.lab + "/Experiment.log";
    log.m_header_insert_pos = 1;
    log.m_header_lines = {"H"};
    ASSERT_TRUE(lab.MemberLinksSecret(log.m_path));
    EString error;
    // With the member's link at the name, the read step does not open it, and the secret keeps its
    // bytes.
    EXPECT_FALSE(log.SaveHeaderLines(error));
    EXPECT_EQ(std::string(error.c_str()), "Can't open file for reading: " + log.m_path);
    EXPECT_TRUE(lab.SecretUnchanged());
    // The owner's own log gets them.
    ASSERT_TRUE(std::filesystem::remove(log.m_path));
    // The owner's own file of two lines replaces the link, and H goes in at position 1.
    WriteFileBytes(log.m_path, "a\r\nb\r\n");
    EXPECT_TRUE(log.SaveHeaderLines(error)) << error.c_str();
    EXPECT_EQ(ReadFileBytes(log.m_path), "a\r\nH\r\nb\r\n");

    ASSERT_TRUE(platform::MakeFolder(dir.file("Scripts")));
    WriteFileBytes(dir.file("Scripts/Prime.scr"), "Prime ()\r\n{\r\n}\r\n");
    // Makes the log folder setgid and writable for the lab group, so that a member can make a
    // folder in it.
    ASSERT_EQ(::chmod(Log("").c_str(), 02770), 0);
    ASSERT_EQ(::chown(Log("").c_str(), ::geteuid(), lab.users.group), 0);
    const std::string copies = Log("Script_2024_03_07_09_05_03");
    // The member's folder, mode 0777, stands at the copy folder's name for this second, and
    // CopyScriptToLog must put nothing in it.
    ASSERT_TRUE(lab.AsMember(
        [&] { return ::mkdir(copies.c_str(), 0777) == 0 && ::chmod(copies.c_str(), 0777) == 0; }));
    CopyScriptToLog("Prime.scr");
    EXPECT_TRUE(platform::ListFolder(copies).empty());
}

// In a child process: start the worker with the settings in folder, add lines to the log there and
// leave through a normal exit. The exit code tells what went wrong before the exit.
void AddLinesAndExit(const std::string &folder, int lines)
{
    SetLogDataDirectory(folder.c_str());
    SetLogMainSettingsPath((folder + "/Plexorin.ini").c_str());
    EString error;
    // The exit codes mean: 2, the first initialization failed; 3, a second call did not fail with
    // the already-called text; 4, the 7 s interval was not read from the settings file.
    if (!InitializeCachedLogging(error))
        std::_Exit(2);
    EString again;
    if (InitializeCachedLogging(again) ||
        std::strcmp(again.c_str(), "InitializeCachedLogging () - has already been called.") != 0)
        std::_Exit(3);
    if (DefaultCachedLogInterval != 7)
        std::_Exit(4);
    for (int i = 0; i < lines; ++i)
        AddScriptLogLine("Prime.scr", ("line " + std::to_string(i)).c_str());
    // std::exit runs the normal exit path, which must save all 500 lines; the _Exit calls above
    // leave without that path.
    std::exit(0);
}

TEST_F(CachedLogTest, NothingAddedBeforeANormalExitIsLost)
{
    // The child is a fresh start of this test, not a copy of this process: a copy lacks the threads
    // that other tests left running here, and the leak check at its exit takes their memory for
    // leaks. It works in this run's folder, which the environment names to it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *named = std::getenv("VANTELIS_CACHED_LOG_FOLDER");
    // A child started afresh finds the parent's folder in the environment and uses it instead of
    // its own temporary folder.
    const std::string folder = named ? named : dir.str();
    ScopedEnv env("VANTELIS_CACHED_LOG_FOLDER", folder.c_str());
    WriteFileBytes(folder + "/Plexorin.ini",
                   "[ExperimentSettings]\r\ndefault_cached_log_save_interval_sec=7\r\n");
    const int lines = 500;
    EXPECT_EXIT(AddLinesAndExit(folder, lines), ::testing::ExitedWithCode(0), "");
    // Puts the style back so later death tests run as before.
    GTEST_FLAG_SET(death_test_style, style);

    std::string expected = ScriptHeader();
    for (int i = 0; i < lines; ++i)
        expected += "1.2.3.4\t09:05:03\tPrime.scr\tline " + std::to_string(i) + "\r\n";
    // All 500 lines reached the script log under one header, all stamped with the fake clock's
    // second.
    EXPECT_EQ(ReadFileBytes(Log("Script_2024_03_07.log")), expected);
}

} // namespace
