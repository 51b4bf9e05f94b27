// A line the profile reader cannot parse ends the search of its section, as it always has; the read
// says so once, naming the file, the section and the line.
#include "LogFixture.h"

#include "Ostravo/Profile.h"
#include "platform/Files.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;

// Notes the reader hands to Hear pile up here. Each case clears it first, so its size counts only
// that file's notes.
std::vector<std::string> g_heard;

void Hear(const std::string &note)
{
    g_heard.push_back(note);
}

class ProfileUnreadableLineTest : public LogFolderTest
{
  protected:
    // Reads one item with "<default>" as the fallback, so a key the reader never reaches reads as
    // that text.
    std::string Read(const std::string &file, const char *section, const char *item)
    {
        char value[64];
        Ostravo::E_GetPrivateProfileString(section, item, "<default>", value, sizeof value, file.c_str());
        return value;
    }
    // The whole text of the log file that Log names, so each case can check that its note reached
    // the error log as well as the listener.
    std::string ErrorLog() const
    {
        std::string text;
        platform::ReadWholeFile(Log("Err_2024_03_07.log"), text);
        return text;
    }
};

TEST_F(ProfileUnreadableLineTest, EachIsSaidOnceWithItsFileSectionAndLineAndLaterKeysReadAsBefore)
{
    struct Case
    {
        const char *name;
        std::string text;
        const char *section;
        int line;
        const char *why;
    };
    const std::string megabyteName(1 << 20, 'x');
    const Case cases[] = {
        {"a byte that is not ASCII in a key name", "[S]\r\na=1\r\nk\xC3\xA9y=2\r\nb=3\r\n", "S", 3,
         "holds a byte that is not ASCII"},
        {"a 1 MB line", "[S]\r\na=1\r\n" + megabyteName + "=v\r\nb=3\r\n", "S", 3,
         "longer than 128 characters"},
        {"a header without ']'", "[S]\r\na=1\r\n[T\r\nb=3\r\n", "S", 3, "a section header without ']'"},
        {"the section's own header without ']'", "[S]\r\na=1\r\n[T\r\nb=3\r\n", "T", 3, "header has no ']'"},
        {"something behind the header's ']'", "[S] x\r\na=1\r\nb=3\r\n", "S", 1,
         "section header cannot be parsed"},
        {"a single slash", "[S]\na=1\n/ note\nb=3\n", "S", 3, "a single '/'"},
        {"an ampersand in a key name", "[Q]\r\n[S]\r\na=1\r\nx&y=2\r\nb=3\r\n", "S", 4,
         "a character a key name cannot hold"},
    };
    // Every read below runs with Hear set as the listener through this scope.
    const Ostravo::ProfileNoteScope listening(Hear);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        g_heard.clear();
        const std::string file = dir.file("case" + std::to_string(i) + ".ini");
        WriteFileBytes(file, c.text);
        // The reader's answers stay what they were: what stands behind the line reads as missing.
        EXPECT_EQ(Read(file, c.section, "b"), "<default>");
        // Three lookups in all, yet the check below allows one note, so further reads of the same
        // file must not report the line again.
        EXPECT_EQ(Read(file, c.section, "b"), "<default>");
        EXPECT_EQ(Read(file, c.section, "c"), "<default>");
        ASSERT_EQ(g_heard.size(), 1u) << "once, not at every lookup";
        const std::string where =
            "line " + std::to_string(c.line) + " of " + file + " (section [" + c.section + "])";
        EXPECT_THAT(g_heard[0], HasSubstr(where));
        EXPECT_THAT(g_heard[0], HasSubstr(c.why));
        EXPECT_THAT(ErrorLog(), HasSubstr(where));
    }
}

TEST_F(ProfileUnreadableLineTest, AFileTheReaderReadsWholeSaysNothing)
{
    const Ostravo::ProfileNoteScope listening(Hear);
    g_heard.clear();
    const std::string file = dir.file("fine.ini");
    // Comment lines starting with '#' or '//', a key named "1" and a second section are all
    // readable, so none of these reads reports anything.
    WriteFileBytes(file, "[S]\r\n# note\r\n// note\r\n1=x\r\na=1\r\n[T]\r\nb=2\r\n");
    EXPECT_EQ(Read(file, "S", "a"), "1");
    EXPECT_EQ(Read(file, "S", "missing"), "<default>");
    EXPECT_EQ(Read(file, "T", "b"), "2");
    // A section the file lacks reads as the default, also without a note.
    EXPECT_EQ(Read(file, "U", "b"), "<default>");
    // A key found before an unreadable line is read without a word.
    WriteFileBytes(file, "[S]\r\na=1\r\n/x\r\n");
    EXPECT_EQ(Read(file, "S", "a"), "1");
    EXPECT_TRUE(g_heard.empty());
}

} // namespace
} // namespace vantelis::test
