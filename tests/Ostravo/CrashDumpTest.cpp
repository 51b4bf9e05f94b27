/*
 * Tests crash reports. CreateDMP writes an info file and a dump, both named after the local
 * second, into DMP under the data folder, then tries to upload both; the handler installed by
 * InstallCrashDumpHandler does the same in a child that dies by a signal. The two upload failures
 * become one user message and one error-log row. Other cases put a file, a lab member's folder or
 * links at the report or error-log names and check that the report lands beside the settings file
 * or in a file of the writer's own, and that nothing is written through a link.
 */
#include "LogFixture.h"

#include "Ostravo/CrashDump.h"
#include "support/FakeUi.h"
#include "support/LabFolder.h"

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vantelis::test;

namespace {

// The default uploader's failure text. It appears once per file, so twice per report.
const char kNoConnection[] = "UploadFile () : ftp connection not established.";

// Splits on CRLF. A trailing CRLF adds no empty last element, so "a\r\nb\r\n" and "a\r\nb" both
// give {a, b}.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class CrashDump : public LogFolderTest
{
  protected:
    // An empty name gives the DMP folder itself; any other name gives a file inside it.
    std::string Dmp(const std::string &name = "") const
    {
        return dir.file("DMP") + (name.empty() ? "" : "/" + name);
    }
};

TEST_F(CrashDump, WritesTheInfoFileAndTheDumpNamedAfterTheTimeAndReportsTheUploads)
{
    ScopedFakeUi ui;
    // The code is written in hex without a prefix in the xc row. CreateDMP returns false because
    // both uploads fail.
    EXPECT_FALSE(CreateDMP("Quorvane Vantelis 1.2.3.4 (Mar  7 2024 09:00:00)", 0xC0000005u, nullptr));

    // The base name and the Date and Time rows use fields without zero padding.
    EXPECT_EQ(ReadFileBytes(Dmp("2024_3_7_9_5_3.txt")),
              "**** CreateDMP () ****\r\n"
              "Date: 2024-3-7\r\n"
              "Time: 9:5:3\r\n"
              "Comment: Quorvane Vantelis 1.2.3.4 (Mar  7 2024 09:00:00)\r\n"
              "Computer: " +
                  platform::ComputerName() +
                  "\r\n"
                  "dmp_directory: " +
                  Dmp() +
                  "\r\n"
                  "ftp_addr: \r\n"
                  "ftp_user: \r\n"
                  "ftp_directory: \r\n"
                  "xc: C0000005\r\n");
    const std::string dump = ReadFileBytes(Dmp("2024_3_7_9_5_3.dmp"));
    // The dump holds a signal line, a backtrace and the memory map even when no signal caused it.
    EXPECT_NE(dump.find("signal: none"), std::string::npos);
    EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos) << "the memory map";

    // The user gets one message with the two failures on separate lines; the error log gets one
    // row with them joined by a blank.
    const std::string both = std::string(kNoConnection) + "\n" + kNoConnection;
    ASSERT_EQ(ui->Messages().size(), 1u);
    EXPECT_EQ(ui->Messages()[0].text, both);
    EXPECT_NE(ReadFileBytes(Log("Err_2024_03_07.log"))
                  .find(std::string("\t") + kNoConnection + " " + kNoConnection + "\r\n"),
              std::string::npos);
}

// Same second, same names: the second call's files replace the first's. The info file has ten
// lines, with Comment at index 3 and xc at 9, and DMP holds only two files.
TEST_F(CrashDump, ASecondFaultInTheSameSecondReplacesTheFiles)
{
    ScopedFakeUi ui;
    CreateDMP("first", 1, nullptr);
    CreateDMP("second", 2, nullptr);
    const std::vector<std::string> lines = Lines(ReadFileBytes(Dmp("2024_3_7_9_5_3.txt")));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[3], "Comment: second");
    EXPECT_EQ(lines[9], "xc: 2");
    EXPECT_EQ(platform::ListFolder(Dmp()).size(), 2u);
}

TEST_F(CrashDump, AFileInPlaceOfTheFolderSendsTheReportBesideTheSettingsFile)
{
    ScopedFakeUi ui;
    // A regular file at DMP makes the folder creation fail. The report goes to the data folder,
    // the file at DMP keeps its bytes, and the folder message comes before the upload message.
    WriteFileBytes(Dmp(), "a file in the way");
    EXPECT_FALSE(CreateDMP("c", 1, nullptr));
    const std::string message = "CreateDMP () Unable to create directory: " + Dmp();
    ASSERT_EQ(ui->Messages().size(), 2u);
    EXPECT_EQ(ui->Messages()[0].text, message);
    EXPECT_EQ(ui->Messages()[1].text, std::string(kNoConnection) + "\n" + kNoConnection);
    EXPECT_NE(
        ReadFileBytes(Log("Err_2024_03_07.log")).find(message + " - the report is written to " + dir.str()),
        std::string::npos);
    EXPECT_EQ(ReadFileBytes(Dmp()), "a file in the way");
    const std::vector<std::string> info = Lines(ReadFileBytes(dir.file("2024_3_7_9_5_3.txt")));
    ASSERT_EQ(info.size(), 10u);
    EXPECT_EQ(info[5], "dmp_directory: " + dir.str());
    EXPECT_FALSE(ReadFileBytes(dir.file("2024_3_7_9_5_3.dmp")).empty());
}

// Records each path it is asked to upload and reports success, so every upload works for
// CreateDMP.
class RecordingUploader : public CrashUploader
{
  public:
    bool UpLoadFile(const char *path, char *, size_t) override
    {
        uploaded.push_back(path);
        return true;
    }
    std::vector<std::string> uploaded;
};

TEST_F(CrashDump, AWorkingUploadGetsTheDumpThenTheInfoFile)
{
    ScopedFakeUi ui;
    RecordingUploader uploader;
    SetCrashUploader(&uploader);
    EXPECT_TRUE(CreateDMP("c", 1, nullptr));
    SetCrashUploader(nullptr);
    // The dump is uploaded first, then the info file. With both uploads working, CreateDMP returns
    // true and shows no message.
    EXPECT_EQ(uploader.uploaded,
              (std::vector<std::string>{Dmp("2024_3_7_9_5_3.dmp"), Dmp("2024_3_7_9_5_3.txt")}));
    EXPECT_TRUE(ui->Messages().empty());

    EString error;
    EXPECT_FALSE(UpLoadFile(Dmp("2024_3_7_9_5_3.dmp").c_str(), error)) << "the default has no connection";
    EXPECT_STREQ(error.c_str(), kNoConnection);
}

// In a child process: install the handler and fault.
void InstallAndFault(int signal)
{
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore); // the test wants our dump, not the system's
    EString error;
    if (!InstallCrashDumpHandler("Quorvane Vantelis 1.2.3.4 (test)", error))
        std::_Exit(2);
    if (signal == SIGSEGV) {
        // Address 16 is why the test looks for the fault address 0x0000000000000010.
        volatile int *unmapped = reinterpret_cast<volatile int *>(16);
        // The write to an unmapped address is the point of this test: it raises SIGSEGV.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
        *unmapped = 1;
#pragma GCC diagnostic pop
    } else {
        std::abort();
    }
    // Exit code 3 means the fault did not kill the process.
    std::_Exit(3);
}

// Each signal runs in its own data folder. SIGSEGV must give xc B and SIGABRT xc 6.
TEST_F(CrashDump, AFatalSignalLeavesTheInfoFileAndTheDumpInDmp)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    platform::ClearFakeClock(); // the handler reads the system clock
    struct Case
    {
        int signal;
        const char *xc;
        const char *name;
    } cases[] = {{SIGSEGV, "xc: B", "signal: 11 (SIGSEGV)"}, {SIGABRT, "xc: 6", "signal: 6 (SIGABRT)"}};
    for (const Case &c : cases) {
        TempDir data;
        ASSERT_TRUE(platform::MakeFolder(data.file("LOG")));
        SetLogDataDirectory(data.str().c_str());
        SetLogMainSettingsPath(data.file("Plexorin.ini").c_str());
        EXPECT_EXIT(InstallAndFault(c.signal), ::testing::KilledBySignal(c.signal), "");

        const std::vector<platform::DirEntry> files = platform::ListFolder(data.file("DMP"));
        ASSERT_EQ(files.size(), 2u) << c.name;
        // Four digits, then five fields of one or two digits, each led by an underscore.
        const std::regex stem("[0-9]{4}(_[0-9]{1,2}){5}");
        // Drops the four-character extension. The test relies on the .dmp file being listed before
        // the .txt file.
        const std::string base = files[0].name.substr(0, files[0].name.size() - 4);
        EXPECT_TRUE(std::regex_match(base, stem)) << files[0].name;
        EXPECT_EQ(files[0].name, base + ".dmp");
        EXPECT_EQ(files[1].name, base + ".txt");

        const std::vector<std::string> info = Lines(ReadFileBytes(data.file("DMP/" + base + ".txt")));
        ASSERT_EQ(info.size(), 10u);
        EXPECT_EQ(info[0], "**** CreateDMP () ****");
        EXPECT_TRUE(std::regex_match(info[1], std::regex("Date: [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"))) << info[1];
        EXPECT_TRUE(std::regex_match(info[2], std::regex("Time: [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}")))
            << info[2];
        EXPECT_EQ(info[3], "Comment: Quorvane Vantelis 1.2.3.4 (test)");
        EXPECT_EQ(info[4], "Computer: " + platform::ComputerName());
        EXPECT_EQ(info[5], "dmp_directory: " + data.file("DMP"));
        EXPECT_EQ(info[6], "ftp_addr: ");
        EXPECT_EQ(info[9], c.xc);

        const std::string dump = ReadFileBytes(data.file("DMP/" + base + ".dmp"));
        EXPECT_NE(dump.find(c.name), std::string::npos) << dump.substr(0, 400);
        if (c.signal == SIGSEGV) {
            EXPECT_NE(dump.find("fault address: 0x0000000000000010"), std::string::npos);
        }
        const size_t trace = dump.find("backtrace:\n");
        const size_t map = dump.find("\nmemory map:\n");
        ASSERT_NE(trace, std::string::npos);
        ASSERT_NE(map, std::string::npos);
        // The text from the backtrace up to the memory map must hold at least four newlines of the
        // crashing thread's frames.
        const std::string frames = dump.substr(trace, map - trace);
        EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 4)
            << "the crashing thread's backtrace: " << frames;
        EXPECT_NE(dump.find("[stack]"), std::string::npos) << "the memory map";

        // The handler writes its upload failures to the day's error log in LOG.
        const std::vector<platform::DirEntry> logs = platform::ListFolder(data.file("LOG"), "Err_*.log");
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = ReadFileBytes(data.file("LOG/" + logs[0].name));
        // One row, its two messages joined by a blank.
        EXPECT_NE(log.find(std::string("\t") + kNoConnection + " " + kNoConnection + "\r\n"),
                  std::string::npos)
            << log;
    }
}

} // namespace

TEST_F(CrashDump, AFatalSignalWithAFileInPlaceOfDmpWritesBesideTheSettingsFile)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    platform::ClearFakeClock(); // the handler reads the system clock
    TempDir data;
    ASSERT_TRUE(platform::MakeFolder(data.file("LOG")));
    WriteFileBytes(data.file("DMP"), "a file in the way");
    SetLogDataDirectory(data.str().c_str());
    SetLogMainSettingsPath(data.file("Plexorin.ini").c_str());
    // The handler, like CreateDMP, falls back to the data folder, and its message on stderr names
    // the failed folder.
    EXPECT_EXIT(InstallAndFault(SIGABRT), ::testing::KilledBySignal(SIGABRT), "Unable to create directory");

    EXPECT_EQ(ReadFileBytes(data.file("DMP")), "a file in the way");
    // The pattern matches the report names, which begin with the year.
    const std::vector<platform::DirEntry> files = platform::ListFolder(data.str(), "2*");
    ASSERT_EQ(files.size(), 2u);
    const std::string base = files[0].name.substr(0, files[0].name.size() - 4);
    EXPECT_EQ(files[0].name, base + ".dmp");
    EXPECT_EQ(files[1].name, base + ".txt");
    const std::vector<std::string> info = Lines(ReadFileBytes(data.file(base + ".txt")));
    ASSERT_EQ(info.size(), 10u);
    EXPECT_EQ(info[5], "dmp_directory: " + data.str());

    const std::vector<platform::DirEntry> logs = platform::ListFolder(data.file("LOG"), "Err_*.log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadFileBytes(data.file("LOG/" + logs[0].name))
                  .find("CreateDMP () Unable to create directory: " + data.file("DMP") +
                        " - the report is written to " + data.str()),
              std::string::npos);
}

// Today's and tomorrow's error-log names in folder, so that midnight during a test changes nothing.
std::vector<std::string> ErrorLogNames(const std::string &folder)
{
    std::vector<std::string> names;
    // Covering both days lets a run that crosses midnight pass, whichever day the handler writes
    // in.
    for (int64_t offset : {0, 24 * 3600}) {
        const time_t when = std::time(nullptr) + offset;
        struct tm local;
        ::localtime_r(&when, &local);
        // These fields are zero-padded, unlike the report names.
        char name[64];
        std::snprintf(name, sizeof name, "/Err_%04d_%02d_%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
        names.push_back(folder + name);
    }
    return names;
}

// The rows the handler wrote for the day's name log: in this user's own file beside it (uid), the
// header, one row saying why (what stands at log) and the upload failure's row.
void ExpectRowsBeside(const std::string &log, uid_t uid, const std::string &kind)
{
    // Strips .log and adds .u<uid>.log; for uid 1000, Err_x.log would become Err_x.u1000.log.
    const std::string own = log.substr(0, log.size() - 4) + ".u" + std::to_string(uid) + ".log";
    struct stat info;
    ASSERT_EQ(::lstat(own.c_str(), &info), 0) << own;
    EXPECT_EQ(info.st_uid, uid);
    const std::vector<std::string> rows = Lines(ReadFileBytes(own));
    // rows[1] is not checked here.
    ASSERT_EQ(rows.size(), 4u) << ReadFileBytes(own);
    EXPECT_EQ(rows[0], "# ComputerName=" + platform::ComputerName());
    EXPECT_NE(rows[2].find("\tCrashDump.cpp\t"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("\tthe error log " + log + " is " + kind + "; its rows are written to " + own),
              std::string::npos)
        << rows[2];
    EXPECT_NE(rows[3].find(kNoConnection), std::string::npos) << rows[3];
}

TEST_F(CrashDump, AFatalSignalNeverWritesTheErrorLogThroughALinkAtItsNameAndItsRowsGoBesideIt)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    platform::ClearFakeClock(); // the handler reads the system clock
    TempDir data;
    ASSERT_TRUE(platform::MakeFolder(data.file("LOG")));
    WriteFileBytes(data.file("outside.txt"), "not the error log\n");
    const std::vector<std::string> logs = ErrorLogNames(data.file("LOG"));
    // Links at both days' names point to outside.txt, which must keep its bytes.
    for (const std::string &log : logs)
        ASSERT_EQ(::symlink(data.file("outside.txt").c_str(), log.c_str()), 0);
    SetLogDataDirectory(data.str().c_str());
    SetLogMainSettingsPath(data.file("Plexorin.ini").c_str());
    EXPECT_EXIT(InstallAndFault(SIGABRT), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(ReadFileBytes(data.file("outside.txt")), "not the error log\n");
    // Uses whichever day's own file exists.
    const size_t day = platform::FileExists(logs[0].substr(0, logs[0].size() - 4) + ".u" +
                                            std::to_string(::geteuid()) + ".log")
                           ? 0
                           : 1;
    ExpectRowsBeside(logs[day], ::geteuid(), "a symbolic link");
}

// A lab's sticky LOG folder (3770, umask 002) where a member put a file shared with the group, with a
// forged row, at the error log's name: the handler's rows, root's and a member's alike, go to a file of
// the writer's own beside it, and the member's file keeps its bytes.
TEST_F(CrashDump, AFatalSignalWritesItsRowsBesideAMembersFileAtTheErrorLogsName)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    ::testing::FLAGS_gtest_death_test_style = "fast";
    platform::ClearFakeClock(); // the handler reads the system clock
    const std::string forged = "forged row\r\n";
    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "root" : "a user");
        TempDir data;
        LabFolder lab;
        ASSERT_TRUE(lab.Make(data, "LOG"));
        ASSERT_EQ(::chmod(lab.lab.c_str(), 03770), 0);
        ASSERT_EQ(::chmod(data.str().c_str(), 0777), 0); // DMP may be made there by either
        const std::vector<std::string> logs = ErrorLogNames(lab.lab);
        for (const std::string &log : logs)
            ASSERT_TRUE(lab.MemberPlantsSharedFile(log, forged)) << log;
        SetLogDataDirectory(data.str().c_str());
        SetLogMainSettingsPath(data.file("Plexorin.ini").c_str());
        const uid_t writer = asRoot ? ::geteuid() : lab.users.first;
        const gid_t group = lab.users.group;
        // The child switches to the lab group and the member's user before installing the handler.
        // Code 125 means the switch failed.
        EXPECT_EXIT(
            {
                ::umask(002);
                if (!asRoot && (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(writer) != 0))
                    std::_Exit(125);
                InstallAndFault(SIGABRT);
            },
            ::testing::KilledBySignal(SIGABRT), "");
        for (const std::string &log : logs)
            EXPECT_EQ(ReadFileBytes(log), forged) << log;
        const size_t day = platform::FileExists(logs[0].substr(0, logs[0].size() - 4) + ".u" +
                                                std::to_string(writer) + ".log")
                               ? 0
                               : 1;
        ExpectRowsBeside(logs[day], writer, "another user's file");
        EXPECT_TRUE(lab.SecretUnchanged());
    }
}

// A DMP folder shared with a lab group (setgid, umask 002): a member's links at the report's names
// are replaced as names, never written through; a member's own folder at DMP is not written into.
TEST_F(CrashDump, AMembersLinksOrFolderAtTheReportsNamesNeverLeadItElsewhere)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    ScopedFakeUi ui;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir, "DMP"));
    // Links at both report names for the fake clock's second point to the secret.
    for (const char *name : {"2024_3_7_9_5_3.txt", "2024_3_7_9_5_3.dmp"})
        ASSERT_TRUE(lab.MemberLinksSecret(Dmp(name)));
    {
        LabUmask umask;
        CreateDMP("linked", 5, nullptr);
    }
    EXPECT_TRUE(lab.SecretUnchanged());
    struct stat info;
    for (const char *name : {"2024_3_7_9_5_3.txt", "2024_3_7_9_5_3.dmp"}) {
        // Regular files with mode 0644 now stand at both names in place of the links.
        ASSERT_EQ(::lstat(Dmp(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
    }
    const std::vector<std::string> report = Lines(ReadFileBytes(Dmp("2024_3_7_9_5_3.txt")));
    ASSERT_EQ(report.size(), 10u);
    EXPECT_EQ(report[3], "Comment: linked");
    // Nothing but the two reports is left: no temporary.
    EXPECT_EQ(platform::ListFolder(Dmp()).size(), 2u);

    // The member's own folder at DMP, holding links: the report goes beside the settings file.
    TempDir other;
    LabFolder shared;
    ASSERT_TRUE(shared.Make(other, "data"));
    const std::string dmp = shared.lab + "/DMP";
    // The member makes DMP inside a shared data folder and puts a link in it. CreateDMP does not
    // use that folder, reports it and writes beside the settings file.
    ASSERT_TRUE(shared.AsMember([&] { return ::mkdir(dmp.c_str(), 0775) == 0; }));
    ASSERT_TRUE(shared.MemberLinksSecret(dmp + "/2024_3_7_9_5_3.txt"));
    SetLogMainSettingsPath((shared.lab + "/Plexorin.ini").c_str());
    EXPECT_FALSE(CreateDMP("beside", 6, nullptr));
    EXPECT_TRUE(shared.SecretUnchanged());
    // The member's folder still holds only its link.
    EXPECT_EQ(platform::ListFolder(dmp).size(), 1u);
    const std::vector<std::string> beside = Lines(ReadFileBytes(shared.lab + "/2024_3_7_9_5_3.txt"));
    ASSERT_EQ(beside.size(), 10u);
    EXPECT_EQ(beside[3], "Comment: beside");
    // The folder message is second to last, before the upload message.
    ASSERT_GE(ui->Messages().size(), 2u);
    EXPECT_EQ(ui->Messages()[ui->Messages().size() - 2].text,
              "CreateDMP () Unable to create directory: " + dmp);
}

// The handler writes the same way: links a member put at the names of this and the next seconds'
// reports are never written through.
TEST_F(CrashDump, AFatalSignalNeverWritesItsReportThroughAMembersLink)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    ::testing::FLAGS_gtest_death_test_style = "fast";
    platform::ClearFakeClock(); // the handler reads the system clock
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir, "DMP"));
    // Links for twenty seconds from now cover the second in which the child faults.
    const time_t now = std::time(nullptr);
    for (time_t when = now; when < now + 20; ++when) {
        struct tm local;
        ::localtime_r(&when, &local);
        char base[64];
        std::snprintf(base, sizeof base, "%d_%d_%d_%d_%d_%d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        for (const char *extension : {".txt", ".dmp"})
            ASSERT_TRUE(lab.MemberLinksSecret(Dmp(std::string(base) + extension)));
    }
    EXPECT_EXIT(InstallAndFault(SIGABRT), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(lab.SecretUnchanged());
    size_t reports = 0;
    for (const platform::DirEntry &entry : platform::ListFolder(Dmp())) {
        struct stat info;
        ASSERT_EQ(::lstat(Dmp(entry.name).c_str(), &info), 0);
        // No hidden temporary file is left behind.
        EXPECT_NE(entry.name[0], '.') << entry.name;
        if (S_ISREG(info.st_mode))
            ++reports;
    }
    // Exactly two regular files, the report; every other entry is a member's link.
    EXPECT_EQ(reports, 2u);
}
