/*
 * Tests LogError, which appends tab-separated rows to a per-day Err_YYYY_MM_DD.log in the LOG
 * folder under the data folder, writing the header first whenever it starts a file. The fixture
 * fixes the clock, and the expected rows show it at 2024-03-07 09:05:03. The tests cover the
 * change of day, a file deleted between calls, how the data folder is trimmed, how line breaks in
 * a row are flattened, and a caller's own FILE. When the day's name is a link, a FIFO, a folder or
 * another user's file, the rows go instead to this user's own file beside it. Rows written by
 * concurrent threads must stay whole.
 */
#include "LogFixture.h"

#include "support/FifoGuard.h"
#include "support/LabFolder.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantelis::test;

namespace {

// Adds nothing to LogFolderTest, which supplies dir, Log(), Header() and the fake clock used
// below.
class ErrorLog : public LogFolderTest
{
};

TEST_F(ErrorLog, FirstEntryOfTheDayStartsTheFileAndLaterEntriesAddOneRowEach)
{
    // Each row holds the fixed first field, the time as HH:MM:SS, the source file, the line number
    // (a negative one is kept as written), the message, and a CRLF; the header comes only before
    // the first row.
    LogError("Counting.cpp", 42, "CountCells () : no image");
    LogError("View.cpp", -7, "second");
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_07.log")),
              Header() + "1.2.3.4\t09:05:03\tCounting.cpp\t42\tCountCells () : no image\r\n"
                         "1.2.3.4\t09:05:03\tView.cpp\t-7\tsecond\r\n");
}

TEST_F(ErrorLog, AnEntryAfterMidnightGoesToTheNewDaysFileWithItsOwnHeader)
{
    // The clock starts 100 ms before midnight on a leap day; advancing 200 ms reaches 00:00:00.100
    // on March 1, so the second row opens a new file with its own header.
    platform::SetFakeClock(MakeTime(2024, 2, 29, 23, 59, 59, 900));
    LogError("a.cpp", 1, "before");
    platform::AdvanceFakeClock(200);
    LogError("a.cpp", 2, "after");
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_02_29.log")), Header() + "1.2.3.4\t23:59:59\ta.cpp\t1\tbefore\r\n");
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_01.log")), Header() + "1.2.3.4\t00:00:00\ta.cpp\t2\tafter\r\n");
}

TEST_F(ErrorLog, ADeletedFileIsStartedAgainWithBothHeaderLines)
{
    LogError("a.cpp", 1, "one");
    // Deleting the file between calls shows that LogError checks on each call whether the file
    // exists, instead of remembering that it already wrote the header.
    ASSERT_TRUE(platform::DeleteFile(Log("Err_2024_03_07.log")));
    LogError("a.cpp", 2, "two");
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_07.log")), Header() + "1.2.3.4\t09:05:03\ta.cpp\t2\ttwo\r\n");
}

TEST_F(ErrorLog, DataFolderIsTrimmedAndGetsOneSeparator)
{
    // Every spelling must resolve to the same path. A trailing slash or backslash is not doubled,
    // surrounding blanks and tabs are trimmed, and text after a line break is dropped.
    const std::string folders[] = {dir.str(), dir.str() + "/", "  " + dir.str() + " \t",
                                   dir.str() + "\r\nrest", dir.str() + "\\"};
    for (const std::string &folder : folders) {
        SetLogDataDirectory(folder.c_str());
        LogError("a.cpp", 1, "x");
        EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_07.log")), Header() + "1.2.3.4\t09:05:03\ta.cpp\t1\tx\r\n")
            << "data folder '" << folder << "'";
        // Removing the file makes each spelling's check start from a fresh header.
        ASSERT_TRUE(platform::DeleteFile(Log("Err_2024_03_07.log")));
    }
}

TEST_F(ErrorLog, WithoutDataFolderTheLogFolderOfTheCurrentFolderIsUsedWhenItExists)
{
    TempDir cwd;
    const std::string previous = std::filesystem::current_path().string();
    // An empty or blank data folder falls back to LOG in the current directory, so the test moves
    // into a fresh temporary directory.
    ASSERT_EQ(::chdir(cwd.str().c_str()), 0);
    for (const char *folder : {"", "  \t"}) {
        SetLogDataDirectory(folder);
        LogError("a.cpp", 1, "lost");
        // While LOG is missing, the entry is dropped without creating anything.
        EXPECT_FALSE(platform::FolderExists(cwd.file("LOG"))) << "LogError never creates folders";
    }
    ASSERT_TRUE(platform::MakeFolder(cwd.file("LOG")));
    LogError("a.cpp", 2, "kept");
    EXPECT_EQ(ReadFileBytes(cwd.file("LOG/Err_2024_03_07.log")),
              Header() + "1.2.3.4\t09:05:03\ta.cpp\t2\tkept\r\n");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

TEST_F(ErrorLog, EachRowStaysOneLineAndNamesItsSourceFileAlone)
{
    // Tabs stay (extra columns); line breaks, as OpenCV's texts carry them, become blanks.
    LogError("a.cpp", 3, "col1\tcol2\n");
    // Only the last path component is kept, whether the separators are / or \. Each \r or \n
    // becomes one blank, so the trailing "\r\n" leaves two blanks before the row's own CRLF.
    LogError("/home/build/src/app/RenderList.cpp", 4, "imwrite failed:\n> unknown extension\r\n");
    LogError("src/app/LineDetection.cpp", 5, "\rx");
    // An empty message leaves an empty last column.
    LogError("C:\\work\\src\\View.cpp", 6, "");
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_07.log")),
              Header() + "1.2.3.4\t09:05:03\ta.cpp\t3\tcol1\tcol2 \r\n"
                         "1.2.3.4\t09:05:03\tRenderList.cpp\t4\timwrite failed: > unknown extension  \r\n"
                         "1.2.3.4\t09:05:03\tLineDetection.cpp\t5\t x\r\n"
                         "1.2.3.4\t09:05:03\tView.cpp\t6\t\r\n");
}

TEST_F(ErrorLog, APassedFileGetsTheRowAndStaysOpenWhileTheDaysLogIsLeftAlone)
{
    const std::string devicePath = dir.file("devices.log");
    FILE *device = std::fopen(devicePath.c_str(), "wb");
    ASSERT_NE(device, nullptr);
    // With no day's log yet, the passed file gets the header and then the row, and the day's log
    // is not created.
    LogError("Serial.cpp", 10, "no answer", device);
    EXPECT_FALSE(platform::FileExists(Log("Err_2024_03_07.log")));
    // Writing through the FILE after the call proves that LogError left it open.
    ASSERT_GE(std::fputs("owner goes on\r\n", device), 0) << "the file stays open for its owner";

    // Once the day's log exists, the passed file gets the row alone.
    LogError("a.cpp", 1, "start the day's log");
    const std::string dayLog = ReadFileBytes(Log("Err_2024_03_07.log"));
    LogError("Serial.cpp", 11, "again", device);
    std::fclose(device);

    EXPECT_EQ(ReadFileBytes(devicePath), Header() + "1.2.3.4\t09:05:03\tSerial.cpp\t10\tno answer\r\n"
                                                    "owner goes on\r\n"
                                                    "1.2.3.4\t09:05:03\tSerial.cpp\t11\tagain\r\n");
    // The day's log is compared with its snapshot from before the second call, so a row sent to a
    // passed file never reaches it.
    EXPECT_EQ(ReadFileBytes(Log("Err_2024_03_07.log")), dayLog);
}

TEST_F(ErrorLog, ComputerNameLine)
{
    WriteComputerNameLine(nullptr); // nothing to write to: nothing happens
    const std::string path = dir.file("result.xls");
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    WriteComputerNameLine(file);
    std::fclose(file);
    EXPECT_EQ(ReadFileBytes(path), "# ComputerName=" + platform::ComputerName() + "\r\n");
}

// The notice row of a log whose rows went beside it, whatever line it comes from.
bool IsNoticeRow(const std::string &row, const std::string &log, const std::string &kind, const std::string &own)
{
    // The source must be LogError.cpp with any line number, hence the prefix and find checks. The
    // single CRLF at the very end proves the notice is one row.
    return row.rfind("1.2.3.4\t09:05:03\tLogError.cpp\t", 0) == 0 &&
           row.find("\tthe error log " + log + " is " + kind + "; its rows are written to " + own + "\r\n") !=
               std::string::npos &&
           row.find("\r\n") == row.size() - 2;
}

// This user's own file beside the log name, where its rows go when the name is not this user's.
std::string Beside(const std::string &log, uid_t uid)
{
    // Inserts ".u<uid>" before the last dot; for example, ".../Err_2024_03_07.log" with uid 1000
    // becomes ".../Err_2024_03_07.u1000.log".
    return log.substr(0, log.rfind('.')) + ".u" + std::to_string(uid) + log.substr(log.rfind('.'));
}

TEST_F(ErrorLog, ALinkOrSpecialFileAtTheDaysNameIsNeitherFollowedNorWaitedForAndTheRowsGoBesideIt)
{
    // Anyone who can write the data folder can put these at tomorrow's name: the entry must not
    // reach a file outside it, nor hang the program on a FIFO that nobody reads, nor be lost.
    const std::string day = Log("Err_2024_03_07.log");
    const std::string own = Beside(day, ::geteuid());
    const std::string outside = dir.file("outside.txt");
    struct Case
    {
        const char *name;
        std::function<void()> make;
        const char *what;
    };
    // Each case puts something at the day's name that LogError must not open as its log; the last
    // field is the word the notice row uses for it.
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0); }, "a FIFO"},
        {"link to a file", [&] { ASSERT_EQ(::symlink(outside.c_str(), day.c_str()), 0); }, "a symbolic link"},
        {"link to nothing", [&] { ASSERT_EQ(::symlink(dir.file("made.txt").c_str(), day.c_str()), 0); },
         "a symbolic link"},
        {"link to a device", [&] { ASSERT_EQ(::symlink("/dev/null", day.c_str()), 0); }, "a symbolic link"},
        {"folder", [&] { ASSERT_TRUE(platform::MakeFolder(day)); }, "a folder"},
        {"second name of a file of this user's",
         [&] { ASSERT_EQ(::link(outside.c_str(), day.c_str()), 0); }, "a file with another name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outside file is rewritten every round, so a write that followed a link would show at
        // the check below. The dangling-link case also checks that made.txt was never created.
        WriteFileBytes(outside, "not the error log\n");
        c.make();
        testing::internal::CaptureStderr();
        // Two calls are made. Only one notice is expected, so the second call must append to the
        // same file beside the day's name without adding another notice.
        EXPECT_TRUE(ReturnsWithoutBlocking([] { LogError("a.cpp", 1, "entry"); }, {day}));
        EXPECT_TRUE(ReturnsWithoutBlocking([] { LogError("a.cpp", 2, "next"); }, {day}));
        const std::string said = testing::internal::GetCapturedStderr();
        // Standard error stays empty because no row was lost.
        EXPECT_EQ(said, "");
        EXPECT_EQ(ReadFileBytes(outside), "not the error log\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("made.txt")));
        // Header, one row saying where the rows go, then the rows themselves.
        const std::string rows = ReadFileBytes(own);
        const std::string entries = "1.2.3.4\t09:05:03\ta.cpp\t1\tentry\r\n1.2.3.4\t09:05:03\ta.cpp\t2\tnext\r\n";
        ASSERT_GT(rows.size(), Header().size() + entries.size()) << rows;
        EXPECT_EQ(rows.substr(0, Header().size()), Header());
        // The notice is whatever lies between the header and the two entries; taking it by
        // subtraction means its line number need not be known.
        EXPECT_TRUE(IsNoticeRow(rows.substr(Header().size(), rows.size() - Header().size() - entries.size()), day,
                                c.what, own))
            << rows;
        EXPECT_EQ(rows.substr(rows.size() - entries.size()), entries);
        // Both names are freed so that the next case starts clean.
        std::filesystem::remove(day);
        std::filesystem::remove(own);
    }
    // With the name free again the day's log is written as before.
    LogError("a.cpp", 2, "kept");
    EXPECT_EQ(ReadFileBytes(day), Header() + "1.2.3.4\t09:05:03\ta.cpp\t2\tkept\r\n");
    // Once the day's name is free again, no file beside it is made.
    EXPECT_FALSE(std::filesystem::exists(own));
}

// In a LOG folder shared with a lab group (2770, or sticky 3770, umask 002) a member can put a file
// of its own at tomorrow's name, shared with the group and holding forged rows: the owner's rows,
// root's too, go only into a file of the owner's own beside it, which says why in its first row; the
// member's file keeps its bytes.
TEST_F(ErrorLog, EntriesGoOnlyIntoAFileOfThisUsersOwnBesideAMembersFileAtTheDaysName)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string forged = "1.2.3.4\t09:00:00\tforged.cpp\t1\ta row the owner never wrote\r\n";
    // Two folder modes times root or a group member gives four runs, each with a fresh folder and
    // planted file.
    for (const mode_t mode : {02770, 03770}) {
        for (const bool asRoot : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (asRoot ? " root" : " a user"));
            TempDir data;
            LabFolder lab;
            ASSERT_TRUE(lab.Make(data, "LOG"));
            ASSERT_EQ(::chmod(lab.lab.c_str(), mode), 0);
            const std::string day = lab.lab + "/Err_2024_03_07.log";
            ASSERT_TRUE(lab.MemberPlantsSharedFile(day, forged));
            SetLogDataDirectory(data.str().c_str());
            // Root writes as the test's own effective uid. Otherwise the first lab user writes in
            // a separate run with the lab group, and that run returns 0 only if standard error
            // stayed empty.
            const uid_t writer = asRoot ? ::geteuid() : lab.users.first;
            const auto write = [&] {
                LabUmask umask;
                testing::internal::CaptureStderr();
                LogError("a.cpp", 1, "entry");
                LogError("a.cpp", 2, "next");
                return testing::internal::GetCapturedStderr().empty();
            };
            if (asRoot)
                EXPECT_TRUE(write());
            else
                EXPECT_EQ(RunAsUser(writer, lab.users.group, [&] { return write() ? 0 : 1; }), 0);

            struct stat info;
            ASSERT_EQ(::lstat(day.c_str(), &info), 0);
            // The planted file still belongs to the second user and holds only the forged row.
            EXPECT_EQ(info.st_uid, lab.users.second);
            EXPECT_EQ(ReadFileBytes(day), forged);
            const std::string own = Beside(day, writer);
            ASSERT_EQ(::lstat(own.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, writer);
            const std::string rows = ReadFileBytes(own);
            const std::string entries =
                "1.2.3.4\t09:05:03\ta.cpp\t1\tentry\r\n1.2.3.4\t09:05:03\ta.cpp\t2\tnext\r\n";
            ASSERT_GT(rows.size(), Header().size() + entries.size()) << rows;
            EXPECT_EQ(rows.substr(0, Header().size()), Header());
            EXPECT_TRUE(IsNoticeRow(rows.substr(Header().size(), rows.size() - Header().size() - entries.size()),
                                    day, "another user's file", own))
                << rows;
            EXPECT_EQ(rows.substr(rows.size() - entries.size()), entries);
            EXPECT_TRUE(lab.SecretUnchanged());
        }
    }
}

// Where the names beside it are taken too, the next free one of this user's serves; only where every
// one is taken are the rows lost, and standard error says so.
TEST_F(ErrorLog, NamesBesideTakenByOthersPassToTheNextAndNoneLeftIsSaid)
{
    const std::string day = Log("Err_2024_03_07.log");
    // A FIFO at the day's name forces the rows beside it. The first name beside it is a folder and
    // ".2.log" is a symbolic link, so ".3.log" is the first usable name.
    ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
    const std::string stem = Log("Err_2024_03_07.u" + std::to_string(::geteuid()));
    ASSERT_TRUE(platform::MakeFolder(stem + ".log"));
    ASSERT_EQ(::symlink(day.c_str(), (stem + ".2.log").c_str()), 0);
    LogError("a.cpp", 1, "entry");
    EXPECT_NE(ReadFileBytes(stem + ".3.log").find("\ta.cpp\t1\tentry\r\n"), std::string::npos);
    LogError("a.cpp", 2, "next");
    // The second entry lands in ".3.log" again, rather than moving on to a later name.
    EXPECT_NE(ReadFileBytes(stem + ".3.log").find("\ta.cpp\t2\tnext\r\n"), std::string::npos);

    ASSERT_TRUE(std::filesystem::remove(stem + ".3.log"));
    // With ".3.log" removed, FIFOs at ".3" through kLogNamesBeside fill every remaining name, so
    // the row is lost and one line on standard error says why.
    for (unsigned k = 3; k <= platform::kLogNamesBeside; ++k)
        ASSERT_EQ(::mkfifo((stem + "." + std::to_string(k) + ".log").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReturnsWithoutBlocking([] { LogError("a.cpp", 3, "lost"); }, {day}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Vantelis: the error log " + day + " is a FIFO; it is not written.\n");
}

TEST_F(ErrorLog, AFifoWithAReaderAtTheDaysNameGetsNothing)
{
    const std::string day = Log("Err_2024_03_07.log");
    ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
    // Opening the read end without blocking gives the FIFO a reader, so opening it for writing
    // would not block; the test checks that the row still goes elsewhere.
    const int reader = ::open(day.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    testing::internal::CaptureStderr();
    LogError("a.cpp", 1, "entry");
    const std::string said = testing::internal::GetCapturedStderr();
    char buffer[256];
    // A result of 0, or -1 with nothing to read, both mean that no bytes arrived.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the row went into the FIFO";
    ::close(reader);
    EXPECT_EQ(said, "");
    EXPECT_NE(ReadFileBytes(Beside(day, ::geteuid())).find("\ta.cpp\t1\tentry\r\n"), std::string::npos);
}

TEST_F(ErrorLog, RowsOfConcurrentThreadsStayWhole)
{
    LogError("a.cpp", 0, "first"); // the header is written once, before the threads start
    const int threads = 8;
    const int perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                LogError("w.cpp", t, ("message " + std::to_string(t) + "-" + std::to_string(i)).c_str());
        });
    for (std::thread &worker : workers)
        worker.join();

    // Splitting on CRLF turns a row torn by another thread's write into a row that is missing or
    // does not match, which the count checks catch.
    std::string content = ReadFileBytes(Log("Err_2024_03_07.log"));
    std::set<std::string> rows;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        // The content must end with a CRLF; trailing bytes without one mean a row was cut.
        ASSERT_NE(end, std::string::npos);
        rows.insert(content.substr(start, end - start));
        start = end + 2;
    }
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(rows.count("1.2.3.4\t09:05:03\tw.cpp\t" + std::to_string(t) + "\tmessage " +
                                 std::to_string(t) + "-" + std::to_string(i)),
                      1u);
    // The 3 counts the two header lines and the "first" row, so 3 + 8 × 50 = 403 distinct rows
    // means none was duplicated or merged.
    EXPECT_EQ(rows.size(), 3u + threads * perThread);
}

} // namespace
