/*
 * Exercises EString and its free helper functions with GoogleTest, grouped into construction and
 * appending, in-place editing, splitting, path handling, comparison, and number formatting. Most
 * tests are table-driven: each case builds a fresh EString, calls one method, and checks both the
 * returned code and the stored text. The tests read the public fields m_text and m_error directly,
 * so they pin down the exact buffer contents rather than only the behaviour seen through
 * accessors. Both split tests share one static case table, so Split and SplitIntoVector are held
 * to the same field results.
 */
#include "Ostravo/EString.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the stored text into a std::string so EXPECT_EQ can compare it with std::string
// expectations and print both sides on failure.
std::string StoredText(const EString &s)
{
    // The copy stops at the first NUL, so only the C-string part of the buffer is compared.
    return std::string(s.m_text);
}

// ------------------------------------------------------------------------------------------------
// Construction, assignment, appending

TEST(EStringTest, ConstructionGivesTextAndClearErrorFlag)
{
    EString empty;
    EXPECT_STREQ(empty.m_text, "");
    EXPECT_EQ(empty.m_error, 0);
    EXPECT_FALSE(empty.IsNonEmpty());

    // A null pointer still has to yield an allocated empty buffer; the ASSERT stops the test
    // before EXPECT_STREQ would read through a null pointer.
    EString fromNull(static_cast<const char *>(nullptr));
    ASSERT_NE(fromNull.m_text, nullptr);
    EXPECT_STREQ(fromNull.m_text, "");

    EString text("abc");
    EXPECT_STREQ(text.m_text, "abc");
    EXPECT_TRUE(text.IsNonEmpty());
    EXPECT_EQ(text.GetLength(), 3);

    EString copy(text);
    EXPECT_STREQ(copy.m_text, "abc");
    // The copy must own its own buffer, so the two pointers differ even though the texts match.
    EXPECT_NE(copy.m_text, text.m_text);

    EXPECT_STREQ(EString(-42).m_text, "-42");
    EXPECT_STREQ(EString(2147483647).m_text, "2147483647");
    // A 64-bit value keeps the 32-bit semantics of the stored "%ld" text.
    EXPECT_STREQ(EString((int64_t{1} << 32) + 5).m_text, "5");
    // The double constructor drops a fractional part of zero, so 42.0 is stored as "42" and not
    // "42.0".
    EXPECT_STREQ(EString(0.5).m_text, "0.5");
    EXPECT_STREQ(EString(42.0).m_text, "42");
}

TEST(EStringTest, AssignmentRules)
{
    EString s("old");
    s = EString("");
    EXPECT_STREQ(s.m_text, "");

    s = EString("new");
    EXPECT_STREQ(s.m_text, "new");
    // Assigning through a const reference to itself must keep the text, so the operator cannot
    // release its buffer before copying from the source.
    const EString &self = s;
    s = self;
    EXPECT_STREQ(s.m_text, "new");

    s.Assign(nullptr);
    EXPECT_STREQ(s.m_text, "");
    // Assign returns the object, which allows chaining; assigning "" leaves an empty text.
    s.Assign("abc").Assign("");
    EXPECT_STREQ(s.m_text, "");

    // Assigning a part of its own text.
    s.Assign("abcdef");
    // The source points two bytes into the object's own buffer, so Assign must take the text
    // before it replaces or frees that buffer.
    s.Assign(s.m_text + 2);
    EXPECT_STREQ(s.m_text, "cdef");
}

// AssignN returns 1 when it copies text and 0 when it copies nothing; a count of zero or below, or
// a null source, keeps the previous text.
TEST(EStringTest, AssignNTakesAtMostNCharactersAndNeverEmpties)
{
    struct Case
    {
        const char *text;
        int n;
        int result;
        const char *expected;
    } cases[] = {
        {"abcdef", 3, 1, "abc"}, {"ab", 5, 1, "ab"},      {"abc", 0, 0, "keep"},
        {"abc", -2, 0, "keep"},  {nullptr, 3, 0, "keep"}, {"x", 1, 1, "x"},
    };
    for (const Case &c : cases) {
        // Starting every case from "keep" makes a refused assignment visible: the expected text
        // "keep" means nothing changed.
        EString s("keep");
        EXPECT_EQ(s.AssignN(c.text, c.n), c.result) << (c.text ? c.text : "null") << " " << c.n;
        EXPECT_STREQ(s.m_text, c.expected);
    }
}

TEST(EStringTest, AppendAndErrorFlag)
{
    EString s("ab");
    // Append returns 1 on success; a null argument returns 0 and leaves the text as it was.
    EXPECT_EQ(s.Append("cd"), 1);
    EXPECT_STREQ(s.m_text, "abcd");
    EXPECT_EQ(s.Append(nullptr), 0);
    EXPECT_STREQ(s.m_text, "abcd");
    // AppendUnsigned chains and writes the full unsigned range, so 4294967295 appears with no sign
    // and no truncation.
    s.AppendUnsigned(0).AppendUnsigned(4294967295u);
    EXPECT_STREQ(s.m_text, "abcd04294967295");

    s.Assign("x");
    // The argument is the object's own buffer, so Append must read it before any reallocation; "x"
    // doubled gives "xx".
    s.Append(s.m_text); // its own text
    EXPECT_STREQ(s.m_text, "xx");

    // Once the flag is set every append is refused.
    s.m_error = 1;
    EXPECT_EQ(s.Append("y"), 0);
    s.AppendUnsigned(7);
    EXPECT_STREQ(s.m_text, "xx");
}

// ------------------------------------------------------------------------------------------------
// Editing

TEST(EStringTest, Trim)
{
    // Trim drops leading and trailing blanks and tabs and cuts the text at the first CR or LF. For
    // example, "\r\nab" becomes "" because the line end comes before any text, and "  ab  \r\nxy"
    // becomes "ab".
    struct Case
    {
        const char *text;
        const char *expected;
    } cases[] = {
        {"  ab  \r\nxy", "ab"}, {"\t\t", ""},   {" a b ", "a b"}, {"x\ny", "x"}, {"", ""},
        {"\tab\t ", "ab"},      {"\r\nab", ""}, {"ab", "ab"},
    };
    for (const Case &c : cases) {
        EString s(c.text);
        s.Trim();
        EXPECT_STREQ(s.m_text, c.expected) << '"' << c.text << '"';
    }
}

// Erase returns 0 only for a negative position. A position at or past the end, or a negative
// count, returns 1 and changes nothing. A count that runs past the end is clamped: (4,5) on
// "abcdef" leaves "abcd".
TEST(EStringTest, Erase)
{
    struct Case
    {
        int pos;
        int n;
        int result;
        const char *expected;
    } cases[] = {
        {-1, 2, 0, "abcdef"}, {6, 1, 1, "abcdef"}, {9, 1, 1, "abcdef"},
        {4, 5, 1, "abcd"},    {4, 2, 1, "abcd"},   {1, 2, 1, "adef"},
        {0, 6, 1, ""},        {0, 0, 1, "abcdef"}, {2, -3, 1, "abcdef"},
    };
    for (const Case &c : cases) {
        EString s("abcdef");
        EXPECT_EQ(s.Erase(c.pos, c.n), c.result) << c.pos << "," << c.n;
        EXPECT_STREQ(s.m_text, c.expected) << c.pos << "," << c.n;
    }
}

// Extract removes the range from the string and returns it as a newly allocated EString that the
// caller deletes. A count of -1 or one past the end takes everything to the end. A position past
// the end, or a negative one, returns an empty string and leaves the original whole.
TEST(EStringTest, Extract)
{
    struct Case
    {
        int pos;
        int n;
        const char *taken;
        const char *kept;
    } cases[] = {
        {2, 2, "cd", "abef"},  {6, 1, "", "abcdef"}, {3, -1, "def", "abc"},
        {3, 10, "def", "abc"}, {3, 3, "def", "abc"}, {0, 6, "abcdef", ""},
        {0, 1, "a", "bcdef"},  {2, 0, "", "abcdef"}, {-1, 2, "", "abcdef"},
    };
    for (const Case &c : cases) {
        EString s("abcdef");
        EString *taken = s.Extract(c.pos, c.n);
        ASSERT_NE(taken, nullptr);
        EXPECT_STREQ(taken->m_text, c.taken) << c.pos << "," << c.n;
        EXPECT_STREQ(s.m_text, c.kept) << c.pos << "," << c.n;
        delete taken;
    }
}

// InsertAtColumn returns 1 in every case here, including when there is nothing to insert.
TEST(EStringTest, InsertAtColumn)
{
    struct Case
    {
        const char *held;
        int column;
        const char *text;
        int n;
        const char *expected;
    } cases[] = {
        // Inside the text: n characters go in, blanks standing in for missing ones.
        {"abcd", 2, "XY", -1, "abXYcd"},
        {"abcd", 0, "XYZ", 2, "XYabcd"},
        {"abcd", 1, "X", 3, "aX  bcd"},
        {"abcd", 3, "  ", -1, "abc  d"},
        // At or past the end: the gap is blank-filled, trailing blanks of the text are dropped,
        // measured over the whole text and not only over n characters.
        {"ab", 5, "xy", -1, "ab   xy"},
        {"ab", 2, "x  ", -1, "abx"},
        {"ab", 4, "   ", -1, "ab"},
        {"ab", 2, "", -1, "ab"},
        {"ab", 3, "x  y", 2, "ab x "},
        {"ab", 2, "x\t ", -1, "abx\t"},
        {"", 0, "abc", 2, "ab"},
        // Nothing to insert.
        {"ab", 1, nullptr, 3, "ab"},
        {"ab", 1, "xyz", 0, "ab"},
    };
    // Worked case: "ab" at column 3 with "x  y" and n=2 first pads one blank to reach column 3,
    // giving "ab ", then inserts "x ". Trailing-blank trimming looks at the whole "x  y", which
    // ends in 'y', so nothing is dropped and the result is "ab x ".
    for (const Case &c : cases) {
        EString s(c.held);
        EXPECT_EQ(s.InsertAtColumn(c.column, c.text, c.n), 1);
        EXPECT_STREQ(s.m_text, c.expected) << c.held << " @" << c.column << " " << (c.text ? c.text : "null");
    }
}

// Replace returns the number of substitutions made. A max of zero or below still allows one
// replacement. Matching resumes after the inserted text, so "aaa" with a→aa makes three
// replacements and not an endless loop. A null replacement deletes each match. An empty or null
// search string replaces nothing.
TEST(EStringTest, Replace)
{
    struct Case
    {
        const char *held;
        const char *find;
        const char *with;
        int max;
        int count;
        const char *expected;
    } cases[] = {
        {"aXbXc", "X", "YY", 10, 2, "aYYbYYc"},
        {"aaa", "a", "aa", 100, 3, "aaaaaa"}, // never searches inside a replacement
        {"xx", "x", "xx", 5, 2, "xxxx"},
        {"abab", "ab", "x", 1, 1, "xab"},
        {"abab", "ab", "x", 0, 1, "xab"}, // a match is always replaced once
        {"a.b.c", ".", "/", -1, 1, "a/b.c"},
        {"a.b.c", ".", "/", 9, 2, "a/b/c"},
        {"abc", "", "x", 5, 0, "abc"},
        {"abc", nullptr, "x", 5, 0, "abc"},
        {"abc", "b", nullptr, 5, 1, "ac"},
        {"abc", "B", "x", 5, 0, "abc"}, // exact case
        {"abcc", "cc", "d  ", 5, 1, "abd  "},
        {"tab\t", "\t", "  ", 5, 1, "tab  "},
        {"one two", "one", "", 5, 1, " two"},
    };
    for (const Case &c : cases) {
        EString s(c.held);
        EXPECT_EQ(s.Replace(c.find, c.with, c.max), c.count) << c.held;
        EXPECT_STREQ(s.m_text, c.expected) << c.held;
    }
}

// ------------------------------------------------------------------------------------------------
// Splitting

struct SplitCase
{
    // One row of the shared split table: input line, delimiter, and the expected field texts in
    // order.
    const char *text;
    char delimiter;
    std::vector<std::string> fields;
};

const std::vector<SplitCase> &SplitCases()
{
    // Built once on first use and shared by both split tests, so Split and SplitIntoVector are
    // checked against identical expectations.
    static const std::vector<SplitCase> cases = {
        {"a\tb\t\tc", '\t', {"a", "b", "", "c"}},
        {"a,\"b,c\",d", ',', {"a", "b,c", "d"}},
        {"\"x\ty\"\tz", '\t', {"x\ty", "z"}},
        {"  a , b  ", ',', {"a ", "b"}}, // blanks before a field go, before a delimiter stay
        {"a,b,", ',', {"a", "b"}},       // no empty last field
        {"", ',', {}},
        {"   ", ',', {}},
        {"a,\"unclosed", ',', {"a"}},
        {",a", ',', {"", "a"}},
        {"\"\",x", ',', {"", "x"}},
        {"\" q \";2", ';', {" q ", "2"}},
        {"a;b;c", ';', {"a", "b", "c"}},
        {"x\r\n", '\t', {"x\r\n"}}, // the line end stays part of the last field
        {"\ta", ',', {"\ta"}},      // only blanks are skipped
        // Text between a closing quote and its delimiter makes a field of its own; there are more
        // fields than delimiters + 1 here.
        {"\"ab\" ,x", ',', {"ab", "", "x"}},
        {"\"ab\"cd,e", ',', {"ab", "cd", "e"}},
    };
    return cases;
}

TEST(EStringTest, SplitFields)
{
    // Split allocates the field array with new[] and hands it back through the out-pointer, so the
    // test releases it with delete[].
    for (const SplitCase &c : SplitCases()) {
        EString s(c.text);
        EString *fields = nullptr;
        int count = s.Split(&fields, c.delimiter);
        // The array is expected even when the count is zero, as for "" and "   ", so delete[] is
        // always given a real allocation.
        ASSERT_NE(fields, nullptr) << c.text;
        ASSERT_EQ(count, static_cast<int>(c.fields.size())) << '"' << c.text << '"';
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(StoredText(fields[i]), c.fields[i]) << '"' << c.text << "\" field " << i;
        delete[] fields;
    }
}

TEST(EStringTest, SplitIntoVectorMatchesSplitAndLeavesSpareFieldsEmpty)
{
    for (const SplitCase &c : SplitCases()) {
        // The vector starts with seven "stale" entries, so any entry the function does not
        // overwrite or clear shows up as a mismatch.
        std::vector<EString> fields(7, EString("stale"));
        int count = SplitIntoVector(c.text, fields, c.delimiter);
        ASSERT_EQ(count, static_cast<int>(c.fields.size())) << '"' << c.text << '"';
        size_t delimiters = std::count(c.text, c.text + std::strlen(c.text), c.delimiter);
        // The resulting size is the larger of the delimiter count plus one and the field count,
        // with delimiters counted over the whole text, including those inside quotes. For example,
        // "a,\"b,c\",d" has three commas, so the size is 4: three fields and one empty spare.
        EXPECT_EQ(fields.size(), std::max(delimiters + 1, c.fields.size())) << c.text;
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(StoredText(fields[i]), i < c.fields.size() ? c.fields[i] : "")
                << c.text << " field " << i;
    }
    std::vector<EString> fields;
    // A null input returns zero fields.
    EXPECT_EQ(SplitIntoVector(nullptr, fields, ','), 0);
}

// ------------------------------------------------------------------------------------------------
// Paths

TEST(EStringTest, SplitPath)
{
    // The three flags select which parts of the path are written into the string, in path order. A
    // result of 0 leaves the existing text "keep" untouched.
    struct Case
    {
        const char *path;
        int folder, name, extension;
        int result;
        const char *expected; // "keep" = unchanged
    } cases[] = {
        {"C:\\dir\\name.ext", 1, 0, 0, 1, "C:\\dir\\"},
        {"C:\\dir\\name.ext", 0, 1, 0, 1, "name"},
        {"C:\\dir\\name.ext", 0, 1, 1, 1, "name.ext"},
        {"C:\\dir\\name.ext", 0, 0, 1, 1, ".ext"},
        {"C:\\dir\\name.ext", 1, 1, 0, 1, "C:\\dir\\name"},
        // Forward slashes and mixed separators.
        {"/home/u/name.ext", 1, 0, 0, 1, "/home/u/"},
        {"/home/u/name.ext", 1, 1, 0, 1, "/home/u/name"},
        {"C:/dir\\sub/file.txt", 1, 0, 0, 1, "C:/dir\\sub/"},
        {"C:/dir\\sub/file.txt", 0, 1, 1, 1, "file.txt"},
        // No folder: the folder request empties the string and succeeds.
        {"name.ext", 1, 0, 0, 1, ""},
        {"Prime.scr", 0, 1, 0, 1, "Prime"},
        // A path that ends with a separator has no name.
        {"C:\\dir\\", 0, 1, 1, 0, "keep"},
        {"C:\\dir\\", 0, 1, 0, 0, "keep"},
        {"/dir/", 1, 0, 0, 1, "/dir/"},
        // A blank or tab ends the extension.
        {"C:\\dir\\file.tar gz", 0, 0, 1, 1, ".tar"},
        {"C:\\dir\\file.tar gz", 0, 1, 1, 1, "file.tar"},
        {"C:\\dir\\file.tar\tgz", 0, 1, 1, 1, "file.tar"},
        // A drive colon without a separator.
        {"C:name.ext", 1, 0, 0, 1, "C:"},
        {"C:name.ext", 0, 1, 0, 1, "name"},
        // Leading blanks and tabs are skipped; nothing else gives 0.
        {"  \tC:\\d\\n.e", 1, 0, 0, 1, "C:\\d\\"},
        {" \t ", 0, 1, 1, 0, "keep"},
        {nullptr, 0, 1, 1, 0, "keep"},
        // Without an extension.
        {"C:\\dir\\name", 1, 1, 0, 0, "keep"},
        {"C:\\dir\\name", 0, 0, 1, 1, ""},
        {"C:\\dir\\name", 0, 1, 0, 1, "name"},
        {".bashrc", 0, 1, 0, 1, ".bashrc"},
        {".bashrc", 0, 0, 1, 1, ""},
        {"dir/.cfg.bak", 0, 1, 0, 1, ".cfg"},
        {"dir/.cfg.bak", 0, 0, 1, 1, ".bak"},
        // A '.' in a folder name is not an extension.
        {"C:\\a.b\\name", 0, 1, 0, 1, "name"},
        {"C:\\a.b\\name", 1, 0, 0, 1, "C:\\a.b\\"},
        {"C:\\a.b\\name", 0, 0, 1, 1, ""},
        {"a.b/name", 0, 1, 1, 1, "name"},
    };
    for (const Case &c : cases) {
        // Each case starts from "keep" so that a 0 result can be told apart from a successful
        // result that produced an empty text.
        EString s("keep");
        EXPECT_EQ(s.SplitPath(c.path, c.folder, c.name, c.extension), c.result)
            << (c.path ? c.path : "null") << " " << c.folder << c.name << c.extension;
        EXPECT_STREQ(s.m_text, c.expected)
            << (c.path ? c.path : "null") << " " << c.folder << c.name << c.extension;
    }
}

// RemoveExtension strips only the last extension ("a.tar.gz" becomes "a.tar") and returns false
// when there is none, with the text unchanged.
TEST(EStringTest, RemoveExtension)
{
    struct Case
    {
        const char *held;
        bool result;
        const char *expected;
    } cases[] = {
        {"C:\\dir\\name.ext", true, "C:\\dir\\name"},
        {"/d/a.tar.gz", true, "/d/a.tar"},
        {"C:\\dir\\name", false, "C:\\dir\\name"},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        EString s(c.held);
        EXPECT_EQ(s.RemoveExtension(), c.result) << c.held;
        EXPECT_STREQ(s.m_text, c.expected);
    }
}

// ChangeDirectory keeps the name and extension and replaces the folder part. The new folder is
// trimmed of blanks and tabs and gets a separator if it lacks one, and a blank folder leaves the
// bare name. It returns false, with the text unchanged, when the path has no name or the folder is
// null.
TEST(EStringTest, ChangeDirectory)
{
    struct Case
    {
        const char *held;
        const char *folder;
        bool result;
        const char *expected;
    } cases[] = {
        {"C:\\old\\img.png", "/data/new", true, "/data/new/img.png"},
        {"C:\\old\\img.png", "/data/new/", true, "/data/new/img.png"},
        {"/old/img.png", "D:\\x\\", true, "D:\\x\\img.png"},
        {"C:\\old\\img.png", "  ", true, "img.png"},
        {"C:\\old\\img.png", "", true, "img.png"},
        {"C:\\old\\img.png", "  /d\t ", true, "/d/img.png"},
        {"img", "/d", true, "/d/img"},
        {"C:\\old\\", "/d", false, "C:\\old\\"},
        {"img.png", nullptr, false, "img.png"},
    };
    for (const Case &c : cases) {
        EString s(c.held);
        EXPECT_EQ(s.ChangeDirectory(c.folder), c.result)
            << c.held << " -> " << (c.folder ? c.folder : "null");
        EXPECT_STREQ(s.m_text, c.expected);
    }
}

TEST(EStringTest, JoinPathAndAppendPathPart)
{
    struct JoinCase
    {
        const char *folder;
        const char *name;
        const char *expected;
    } joins[] = {
        {"/a", "b", "/a/b"},           {"/a/", "b", "/a/b"},
        {"C:\\a\\", "b", "C:\\a\\b"},  {"", "x", "x"},
        {nullptr, "x", "x"},           {"  \t", "x", "x"},
        {" /a \r\nrest", "b", "/a/b"}, {"a", "b/c.txt", "a/b/c.txt"},
    };
    // JoinPath returns 1 in every case. The folder is trimmed and cut at a line end (" /a
    // \r\nrest" gives "/a"), and an empty, blank or null folder yields just the name.
    for (const JoinCase &c : joins) {
        EString s("old");
        EXPECT_EQ(s.JoinPath(c.folder, c.name), 1);
        EXPECT_STREQ(s.m_text, c.expected) << (c.folder ? c.folder : "null");
    }
    EString self("/a");
    // The folder argument is the object's own buffer, so JoinPath must read it before it
    // overwrites the text.
    self.JoinPath(self.m_text, "b");
    EXPECT_STREQ(self.m_text, "/a/b");

    struct AppendCase
    {
        const char *held;
        const char *part;
        const char *expected;
    } appends[] = {
        {"", "x", "/x"}, // an empty text also receives a separator
        {"/a", "x", "/a/x"},    {"/a/", "x", "/a/x"}, {" /a \t", "x", "/a/x"}, {"C:\\a\\", "x", "C:\\a\\x"},
        {"/a", nullptr, "/a/"},
    };
    // AppendPathPart trims the held text, adds a separator unless one already ends it, and then
    // appends the part. A null part still leaves the trailing separator, and an empty text becomes
    // "/x".
    for (const AppendCase &c : appends) {
        EString s(c.held);
        EXPECT_EQ(s.AppendPathPart(c.part), 1);
        EXPECT_STREQ(s.m_text, c.expected) << '"' << c.held << '"';
    }
}

// SanitizeFileName replaces each byte that is not allowed with '_' and returns 1. Texts up to 256
// bytes are processed; at 257 bytes it returns 0 and leaves the text as it was.
TEST(EStringTest, SanitizeFileName)
{
    struct Case
    {
        // std::string fields are used so that the 256- and 257-byte cases can be built with a
        // repeat count.
        std::string held;
        int result;
        std::string expected;
    } cases[] = {
        {"a:b/c?.txt", 1, "a_b_c_.txt"},
        {"<x> [1] {2} (3) ~!#$%+,-.;=@^_", 1, "<x> [1] {2} (3) ~!#$%+,-.;=@^_"},
        {"a\"&'*\\`|b", 1, "a_______b"},
        {"tab\there\x7f", 1, "tab_here_"},
        {"caf\xe9", 1, "caf_"},
        {std::string(256, '?'), 1, std::string(256, '_')},
        {std::string(257, '?'), 0, std::string(257, '?')},
    };
    for (const Case &c : cases) {
        EString s(c.held.c_str());
        EXPECT_EQ(s.SanitizeFileName(), c.result) << c.held;
        EXPECT_EQ(StoredText(s), c.expected);
    }
}

TEST(EStringTest, IsValidFileNameCharOverEveryByte)
{
    const std::string punctuationAllowed = " !#$%()+,-.;<=>@[]^_{}~";
    // Checks all 256 byte values against the rule: ASCII letters, digits and the listed
    // punctuation are valid, and every other byte is not, including all bytes above 127.
    for (int b = 0; b < 256; ++b) {
        bool letterOrDigit = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        bool expected =
            letterOrDigit || (b != 0 && punctuationAllowed.find(static_cast<char>(b)) != std::string::npos);
        EXPECT_EQ(IsValidFileNameChar(static_cast<char>(b)), expected) << "byte " << b;
    }
}

// ------------------------------------------------------------------------------------------------
// Comparison and search

TEST(EStringTest, CompareText)
{
    // CompareText returns whether the texts are equal. With exact=0, only ASCII letters fold case,
    // so "[" and "{" differ and bytes above 127 such as 0xE9 and 0xC9 differ. A positive maxLen
    // limits the comparison: "ab" equals "abc" over 2 characters but not over 3. Two nulls are
    // equal; a null and a non-null text are not.
    struct Case
    {
        const char *a;
        const char *b;
        int exact;
        int maxLen;
        bool equal;
    } cases[] = {
        {"abc", "ABD", 0, 2, true},  {"abc", "ABD", 0, 0, false},    {"abc", "ABC", 0, 0, true},
        {"abc", "ABC", 1, 0, false}, {nullptr, nullptr, 1, 0, true}, {nullptr, "a", 1, 0, false},
        {"a", nullptr, 0, 0, false}, {"ab", "abc", 1, 0, false},     {"ab", "abc", 1, 2, true},
        {"ab", "ab", 1, 5, true},    {"ab", "abc", 1, 3, false},     {"\xe9", "\xc9", 0, 0, false},
        {"[", "{", 0, 0, false},     {"@", "`", 0, 0, false},        {"TRUE", "true", 0, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CompareText(c.a, c.b, c.exact, c.maxLen), c.equal)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " exact " << c.exact << " max "
            << c.maxLen;
}

TEST(EStringTest, CountCharsAndFindSubstring)
{
    EXPECT_EQ(CountChars(nullptr, 0), 0);
    // With the second argument 1, only non-blank characters count: "a b\tc " has 6 bytes but 3 of
    // them are neither a blank nor a tab.
    EXPECT_EQ(CountChars("a b\tc ", 0), 6);
    EXPECT_EQ(CountChars("a b\tc ", 1), 3);

    const char *text = "Hello World";
    // A flag of 0 makes the search case-insensitive. The result is a pointer into the searched
    // text, not a copy.
    EXPECT_EQ(FindSubstring(text, "world", 0), text + 6);
    EXPECT_EQ(FindSubstring(text, "world", 1), nullptr);
    EXPECT_EQ(FindSubstring(text, "World", 1), text + 6);
    EXPECT_EQ(FindSubstring(text, "d", 1), text + 10);
    EXPECT_EQ(FindSubstring("ab", "abc", 1), nullptr);
    EXPECT_EQ(FindSubstring(static_cast<const char *>(nullptr), "a", 1), nullptr);
    EXPECT_EQ(FindSubstring(text, nullptr, 1), nullptr);
    const char *repeated = "xaaa";
    // The leftmost match wins: "aa" in "xaaa" is found at offset 1, not 2.
    EXPECT_EQ(FindSubstring(repeated, "aa", 1), repeated + 1);
}

TEST(EStringTest, KeyOrders)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool exact;
        int sign;
    } cases[] = {
        {"abc", "abc", true, 0},     {"ABC", "abc", true, -1}, {"ABC", "abc", false, 0},
        {"ab", "abc", true, -1},     {"abc", "ab", false, 1},  {nullptr, "", true, -1},
        {nullptr, nullptr, true, 0}, {"\xe9", "A", true, -1}, // bytes above 127 are negative
        {"ROIA", "ROI_2", true, -1}, {"B", "a", true, -1},     {"b", "A", false, 1},
        {"a_", "A[", false, 1}, // '_' (95) after '[' (91); letters fold, punctuation does not
    };
    for (const Case &c : cases) {
        // Only the sign of the result is checked, so the magnitude CompareKeyText returns is free.
        // A null text sorts before "".
        int r = CompareKeyText(c.a, c.b, c.exact);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
    // The case-insensitive ordering helpers return false for both directions when the texts differ
    // only in case.
    EXPECT_TRUE(EStringLessNoCase(EString("abc"), EString("ABD")));
    EXPECT_FALSE(EStringLessNoCase(EString("abc"), EString("ABC")));
    EXPECT_TRUE(EStringGreaterNoCase(EString("Zeta"), EString("alpha")));
    EXPECT_FALSE(EStringGreaterNoCase(EString("ABC"), EString("abc")));
}

// ------------------------------------------------------------------------------------------------
// Numbers

std::string Format(double value)
{
    // Eleven bytes hold ten characters plus the terminator. Prefilling with 'Z' and bounding the
    // read with strnlen means a missing terminator reads as an 11-character text, which the size
    // checks reject.
    char out[11];
    std::memset(out, 'Z', sizeof out);
    FormatDouble(value, out);
    return std::string(out, strnlen(out, sizeof out));
}

TEST(EStringTest, FormatDouble)
{
    // Values inside the plain-notation range are rounded, so 1.23456789e-5 gives "1.23457e-5".
    // Outside that range, digits are cut, so 1.234567891234e-7 gives "1.23456e-7" rather than
    // "1.23457e-7". A minus sign uses one of the ten places, which is why -1/3 keeps one fewer 3
    // than 1/3.
    struct Case
    {
        double value;
        const char *expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {42.0, "42"},
        {-7.0, "-7"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {1e6, "1000000"},
        {-1e6, "-1000000"},
        {1234567.0, "1234567"},
        // 9 significant digits, then fewer until the text fits.
        {123456.789, "123456.789"},
        {1.0 / 3.0, "0.33333333"},
        {-1.0 / 3.0, "-0.3333333"},
        {0.000123456789, "0.00012346"},
        {1e-6, "1e-6"},
        {1.5e-5, "1.5e-5"},
        {1.23456789e-5, "1.23457e-5"},
        // Outside [1e-6, 1e6]: 10 significant digits, cut without carrying.
        {2.5e-7, "2.5e-7"},
        {-2.5e-7, "-2.5e-7"},
        {1.234567891234e-7, "1.23456e-7"},
        {-1.234567891234e-7, "-1.2345e-7"},
        {1.2345678912e20, "1.2345e+20"},
        {1e20, "1e+20"},
        {1e-300, "1e-300"},
        {1234567.891, "1234567.89"},
        {-1234567.891, "-1234567.8"},
        {9876543210.0, "9876543210"},
        // Cutting must not drop digits before the '.' (that would change the magnitude).
        {-9876543210.0, "-9.8765e+9"},
        {-123456789.5, "-123456789"},
        {123456789.5, "123456789"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Format(c.value), c.expected) << "value " << c.value;
}

TEST(EStringTest, FormatDoubleFitsAndReadsBackClose)
{
    // Mantissas with many digits over the whole range of exponents, both signs.
    const double mantissas[] = {1.0, 1.5, 1.23456789012345, 9.99999999999, 3.14159265358979, 7.0000001};
    // Exponents from -310 to 308 reach subnormal values near the bottom and values near the top of
    // the double range. Products that become zero or infinite are skipped.
    for (int exponent = -310; exponent <= 308; ++exponent) {
        for (double m : mantissas) {
            for (int sign = -1; sign <= 1; sign += 2) {
                double value = sign * m * std::pow(10.0, exponent);
                if (value == 0.0 || !std::isfinite(value))
                    continue;
                std::string text = Format(value);
                ASSERT_LE(text.size(), 10u) << value;
                double back = std::strtod(text.c_str(), nullptr);
                // The shortest texts keep three significant digits (cut, not rounded).
                ASSERT_LE(std::fabs(back - value), 1e-2 * std::fabs(value)) << value << " -> " << text;
            }
        }
    }
    // NaN and infinities only have to fit the ten-character limit; their exact text is not
    // checked.
    EXPECT_LE(Format(std::nan("")).size(), 10u);
    EXPECT_LE(Format(-INFINITY).size(), 10u);
}

TEST(EStringTest, TidyNumberText)
{
    // TidyNumberText edits in place. It drops trailing zeros after the '.' but leaves one digit
    // ("1.00" becomes "1.0"), drops a bare '.' ("1." becomes "1"), removes leading zeros from the
    // exponent ("e+05" becomes "e+5"), and leaves mantissa zeros that come before an exponent
    // ("2.50e-03" becomes "2.50e-3").
    struct Case
    {
        const char *text;
        const char *expected;
    } cases[] = {
        {"1.", "1"},           {"1.500", "1.5"},    {"1.00", "1.0"},
        {"100", "100"},        {"10", "10"},        {"0.0", "0.0"},
        {"1.5e+05", "1.5e+5"}, {"1.e-05", "1e-5"},  {"2.50e-03", "2.50e-3"},
        {"1e+100", "1e+100"},  {"-3.2000", "-3.2"},
    };
    for (const Case &c : cases) {
        // The input is copied into a writable 32-byte buffer because the function modifies the
        // text in place.
        char buffer[32];
        std::strcpy(buffer, c.text);
        TidyNumberText(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
}

// ------------------------------------------------------------------------------------------------
// Folders

std::vector<std::string> Entries(const fs::path &folder)
{
    // Collects every entry under the folder, at any depth, as a path relative to the folder with
    // forward slashes, sorted so that the comparison does not depend on directory iteration order.
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace
