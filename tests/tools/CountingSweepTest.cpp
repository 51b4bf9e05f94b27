// The counting sweep's request check, its level count and its output folder and log.
#include "support/LabFolder.h"
#include "support/TempDir.h"

#include "platform/Files.h"
#include "tools/CountingParams.h"
#include "tools/CountingSweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace vantelis::test {
namespace {

class CountingSweepTest : public ::testing::Test
{
  protected:
    CountingSweepTest()
    {
        std::filesystem::create_directories(m_dir.file("LIB"));
        std::string error;
        EXPECT_TRUE(WriteCountingParamsFile(m_dir.file("LIB/Discs.counting_params"),
                                            DefaultCountingControls(), error));
        WriteFileBytes(m_dir.file("LIB/Odd.counting_params"),
                       "[CountingAlgorithmDlg]\r\nObjectRadius1=TRUE\r\nObjectRadius2=-1e100\r\n");
    }

    static CountingSweepTexts Texts(const char *start, const char *stop, const char *step,
                                    bool withFile = true)
    {
        CountingSweepTexts texts;
        texts.set_name = "Discs";
        texts.param_name = "ObjectRadius1";
        texts.start = start;
        texts.stop = stop;
        texts.step = step;
        texts.directory = "/images";
        if (withFile)
            texts.files = {"a.png"};
        return texts;
    }

    // When the sweeps of these tests end: 2026-12-11 01:02:03.
    static platform::LocalTime SweepEnd()
    {
        return {.year = 2026, .month = 12, .day = 11, .hour = 1, .minute = 2, .second = 3};
    }

    TempDir m_dir;
};

// Each row runs the check on its own texts: refusal messages must come back in the listed order,
// and only when there are none is the level count compared.
TEST_F(CountingSweepTest, EveryRefusalIsListedInItsOrder)
{
    // The rows expect the level count to be the whole part of (stop − start) / step plus one. For
    // 0 to 1 by 0.3 the quotient is 3.33, so the levels are 0, 0.3, 0.6 and 0.9, which makes 4.
    // For 0 to 100.09 by 0.1 the quotient is 1000.9, which gives 1000 steps and 1001 levels. A
    // quotient of 1000 steps is the most accepted, so 0 to 1000 by 1 gives 1001 levels, while 0 to
    // 100.1 by 0.1 (1001 steps) and an infinite stop are refused.
    const struct
    {
        const char *what;
        CountingSweepTexts texts;
        std::vector<std::string> expected;
        int32_t levels;
    } cases[] = {
        {"stop below start, step 0, no file",
         Texts("10", "5", "0", false),
         {"StopLevel1 must be greater than StartLevel1", "StepLevel1 must be greater than zero.",
          "You must select at least one file."},
         0},
        {"1000 steps", Texts("0", "1000", "1"), {}, 1001},
        {"2000 steps", Texts("0", "2000", "1"), {"Number of steps must be less than or equal to 1000."}, 0},
        {"unbounded steps",
         Texts("0", "inf", "1"),
         {"Number of steps must be less than or equal to 1000."},
         0},
        {"texts that are no numbers keep the values before them",
         Texts("abc", "x", "1"),
         {"StartLevel1 must be a valid floating point number.",
          "StopLevel1 must be a valid floating point number.", "StopLevel1 must be greater than StartLevel1"},
         0},
        {"five to ten", Texts("5", "10", "1"), {}, 6},
        {"a step that does not end on stop", Texts("0", "1", "0.3"), {}, 4},
        // Quotients a rounding error below a whole number keep the stop value.
        {"0 to 0.3 by 0.1", Texts("0", "0.3", "0.1"), {}, 4},
        {"0.1 to 0.7 by 0.2", Texts("0.1", "0.7", "0.2"), {}, 4},
        {"0 to 100 by 0.1", Texts("0", "100", "0.1"), {}, 1001},
        {"0 to 100.09 by 0.1", Texts("0", "100.09", "0.1"), {}, 1001},
        {"0 to 100.1 by 0.1: 1001 steps",
         Texts("0", "100.1", "0.1"),
         {"Number of steps must be less than or equal to 1000."},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request for each row, so that values parsed for one row cannot carry into the
        // next.
        CountingSweepRequest request;
        EXPECT_EQ(CheckCountingSweep(c.texts, m_dir.str(), request), c.expected);
        // Levels and the set path are read only from accepted requests. The rows give nothing for
        // what a refused request holds.
        if (c.expected.empty()) {
            EXPECT_EQ(CountingSweepLevels(request), c.levels);
            // The set name resolves under the root passed to the check: root, then LIB, then the
            // name with the .counting_params extension.
            EXPECT_EQ(request.param_set_path, m_dir.str() + "/LIB/Discs.counting_params");
        }
    }
}

TEST_F(CountingSweepTest, TheSweptOptionMustBeANumberOfTheSet)
{
    // The set and parameter are swapped into otherwise valid texts, so each row's single message
    // comes only from them. A missing key, a non-numeric value (TRUE), an out-of-range value
    // (-1e100), an empty set name and a set with no file all give the same "does not have
    // parameter" refusal. A name with a path separator is refused by name instead.
    const struct
    {
        const char *set;
        const char *param;
        std::string expected;
    } cases[] = {
        {"Discs", "Bogus", "Params file does not have parameter: Bogus"},
        {"Odd", "ObjectRadius1", "Params file does not have parameter: ObjectRadius1"}, // TRUE
        {"Odd", "ObjectRadius2", "Params file does not have parameter: ObjectRadius2"}, // -1e100
        {"", "ObjectRadius1", "Params file does not have parameter: ObjectRadius1"},    // no set
        {"Nowhere", "ObjectRadius1", "Params file does not have parameter: ObjectRadius1"},
        {"../Discs", "ObjectRadius1", "Invalid name \"../Discs\": it holds a path separator."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.param);
        // Numbers 1 to 2 by 1 and one file are valid, so no other refusal can join the expected
        // message.
        CountingSweepTexts texts = Texts("1", "2", "1");
        texts.set_name = c.set;
        texts.param_name = c.param;
        CountingSweepRequest request;
        EXPECT_EQ(CheckCountingSweep(texts, m_dir.str(), request), std::vector<std::string>{c.expected});
    }
}

// Two logs stamped with the same end time must not share a folder. The second gets a "_2" suffix
// on the name the first already took.
TEST_F(CountingSweepTest, SweepsEndingInTheSameSecondKeepTheirOwnFoldersAndLogs)
{
    const platform::LocalTime end = SweepEnd();
    std::string first, second, error;
    ASSERT_TRUE(WriteCountingSweepLog(m_dir.str(), end, "BENCH", {"one"}, first, error)) << error;
    // The root is given here with a trailing slash. The expected path still has a single
    // separator, so the separator is not doubled.
    ASSERT_TRUE(WriteCountingSweepLog(m_dir.str() + "/", end, "BENCH", {"two", "2"}, second, error)) << error;
    EXPECT_EQ(first, m_dir.str() + "/AlgoIterTool_20261211_010203/AlgoIteratorTool.log");
    EXPECT_EQ(second, m_dir.str() + "/AlgoIterTool_20261211_010203_2/AlgoIteratorTool.log");
    // The log starts with a ComputerName header and then holds one line per given text, every line
    // ending in CR LF.
    EXPECT_EQ(ReadFileBytes(first), "# ComputerName=BENCH\r\none\r\n");
    EXPECT_EQ(ReadFileBytes(second), "# ComputerName=BENCH\r\ntwo\r\n2\r\n");

    // A folder that cannot be made at all.
    EXPECT_FALSE(WriteCountingSweepLog(m_dir.file("missing/deeper"), end, "BENCH", {}, first, error));
    // Folder creation does not make missing parents, so the error names the timestamped folder
    // under a parent that is absent.
    EXPECT_EQ(error, "Can't create output directory: " + m_dir.file("missing/deeper") +
                         "/AlgoIterTool_20261211_010203");
}

// In a lab folder shared with a group (setgid, umask 002) the sweep's new folder is open to the
// members: whatever a member does there, or at its name, right after it is made never reaches the
// owner's private file, and the log is the sweep's own new file.
TEST_F(CountingSweepTest, AMembersLinkOrFolderAtTheNewFolderNeverLeadsTheLogElsewhere)
{
    // The helper returns an empty string when the test can act as another user, and otherwise the
    // reason to skip.
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const platform::LocalTime end = SweepEnd();
    const std::string text = "# ComputerName=BENCH\r\none\r\n";
    const std::string log = "AlgoIteratorTool.log";
    // Each row holds a member action run from the folder-made hook, and the folder name the
    // finished log is expected in.
    const struct
    {
        const char *what;
        std::function<bool(const LabFolder &lab, const std::string &folder)> member;
        const char *used; // the folder the log is found in afterwards
    } cases[] = {
        {"a link in the new folder",
         [&](const LabFolder &lab, const std::string &folder) {
             // A link at the log's name inside the fresh folder points at the owner's secret file.
             // The log is still expected as a regular file in that same folder, with the secret
             // left untouched.
             return lab.MemberLinksSecret(folder + "/" + log);
         },
         "AlgoIterTool_20261211_010203"},
        {"the new folder moved aside and the member's own, holding a link, put at its name",
         [&](const LabFolder &lab, const std::string &folder) {
             // The fresh folder is moved aside and the member's own folder, holding a link, takes
             // its name. The log is expected in the moved folder, so the writer keeps using the
             // folder it made, not whatever is now at that name.
             return lab.AsMember([&] {
                 return std::rename(folder.c_str(), (folder + ".moved").c_str()) == 0 &&
                        ::mkdir(folder.c_str(), 0775) == 0 &&
                        ::symlink(lab.secret.c_str(), (folder + "/" + log).c_str()) == 0;
             });
         },
         "AlgoIterTool_20261211_010203.moved"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        LabFolder lab;
        ASSERT_TRUE(lab.Make(dir));
        bool acted = false;
        // The hook receives each folder the writer makes, with a proven flag. The member acts only
        // on proven calls, and acted is checked below so a row whose action never ran cannot pass.
        platform::SetFolderMadeHook([&](const std::string &folder, bool proven) {
            if (proven)
                acted = c.member(lab, folder);
        });
        std::string path, error;
        bool written = false;
        {
            // The group-friendly umask applies only within this block, around the write itself.
            LabUmask umask;
            written = WriteCountingSweepLog(lab.lab, end, "BENCH", {"one"}, path, error);
        }
        // The hook is cleared before the lambda's captured locals go out of scope, so later folder
        // creation cannot call into them.
        platform::SetFolderMadeHook(nullptr);
        EXPECT_TRUE(acted);
        ASSERT_TRUE(written) << error;
        EXPECT_TRUE(lab.SecretUnchanged());
        EXPECT_TRUE(RegularFileHolding(lab.lab + "/" + c.used + "/" + log, text));
    }

    // A member's folder at the name beforehand, holding a link, is left as it is: the next name is used.
    TempDir dir;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir));
    // This is the first name the sweep would choose for this end time.
    const std::string taken = lab.lab + "/AlgoIterTool_20261211_010203";
    ASSERT_TRUE(lab.AsMember([&] { return ::mkdir(taken.c_str(), 0775) == 0; }));
    ASSERT_TRUE(lab.MemberLinksSecret(taken + "/" + log));
    std::string path, error;
    {
        LabUmask umask;
        ASSERT_TRUE(WriteCountingSweepLog(lab.lab, end, "BENCH", {"one"}, path, error)) << error;
    }
    // The member's folder already held the first name, so the log goes to the next one.
    EXPECT_EQ(path, taken + "_2/" + log);
    EXPECT_TRUE(RegularFileHolding(path, text));
    EXPECT_TRUE(lab.SecretUnchanged());
    // lstat is used, not stat, so the link itself is inspected: still being a symbolic link shows
    // the sweep left it as it was.
    struct stat info;
    EXPECT_EQ(::lstat((taken + "/" + log).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

} // namespace
} // namespace vantelis::test
