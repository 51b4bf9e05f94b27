/*
 * Checks the counting parameter set files. FormatCountingParams must reproduce kDefaultSetText and
 * the shipped default file byte for byte. ReadCountingParamsFile reads tick boxes by two different
 * rules and fills keys that are absent with their defaults. WriteCountingParamsFile replaces a
 * file whole or leaves it untouched. Set names are listed from a folder and checked so they cannot
 * point outside it. Each test makes its files in its own TempDir.
 */
#include "tools/CountingParams.h"

#include "support/TempDir.h"

#include "platform/Files.h"
#include "support/SourcePaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantelis::test {
namespace {

using namespace counting_id;

// Every key in the order of the set files, with the values a fresh window loads.
const char *const kDefaultSetText = "[CountingAlgorithmDlg]\r\n"
                                    "EdgeProcessing=FALSE\r\n"
                                    "MFilter1=FALSE\r\n"
                                    "MFilter2=FALSE\r\n"
                                    "CFilter1=FALSE\r\n"
                                    "CFilter2=FALSE\r\n"
                                    "ObjectRadius1=13\r\n"
                                    "ObjectRadius2=4\r\n"
                                    "ObjectRadiusSweep1=0\r\n"
                                    "ObjectRadiusSweep2=0\r\n"
                                    "MFilterSamples1=12\r\n"
                                    "MFilterSamples2=8\r\n"
                                    "CFilterThreshold1=200\r\n"
                                    "CFilterThreshold2=100\r\n"
                                    "CFilterMinSize1=5\r\n"
                                    "CFilterMinSize2=1\r\n"
                                    "RestoreImage=FALSE\r\n"
                                    "MFilterThreshold1=250\r\n"
                                    "MFilterThreshold2=250\r\n"
                                    "UseInnerRing1=TRUE\r\n"
                                    "UseInnerRing2=TRUE\r\n"
                                    "ProximityFilteringWithinType1=TRUE\r\n"
                                    "ProximityFilteringWithinType2=TRUE\r\n"
                                    "ProximityFilteringBetweenType1_2=TRUE\r\n"
                                    "Left=100\r\n"
                                    "Right=1000\r\n"
                                    "Top=100\r\n"
                                    "Bottom=1000\r\n";

TEST(CountingParams, TheWriterPutsEveryKeyInOrderWithCrLf)
{
    // Default controls must give exactly kDefaultSetText, so any change to key order, spelling or
    // CRLF line ends fails here and in the shipped-file test below.
    EXPECT_EQ(FormatCountingParams(DefaultCountingControls()), kDefaultSetText);

    // Edit texts are stored unchanged, cut at a line end and at 1022 characters.
    CountingControls controls = DefaultCountingControls();
    // The leading space and the trailing letter survive, so the writer neither trims nor parses
    // edit texts.
    controls.edits[kObjectRadius1] = " 12.5x";
    // Only "7" may be written: the embedded CRLF would otherwise add a second Bottom= line to the
    // file.
    controls.edits[kLeft] = "7\r\nBottom=1";
    // 1100 nines are cut to 1022, and Bottom= must follow at once, so nothing of the cut text
    // spills onto a line of its own.
    controls.edits[kTop] = std::string(1100, '9');
    controls.boxes[kEdgeProcessing] = true;
    const std::string text = FormatCountingParams(controls);
    EXPECT_NE(text.find("\r\nEdgeProcessing=TRUE\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nObjectRadius1= 12.5x\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nLeft=7\r\nRight="), std::string::npos);
    EXPECT_NE(text.find("\r\nTop=" + std::string(1022, '9') + "\r\nBottom="), std::string::npos);
}

TEST(CountingParams, TheShippedDefaultSetIsWhatTheWriterWrites)
{
    std::string shipped;
    // Reads the default set shipped in the source tree; if it cannot be read, the comparison is
    // not attempted.
    ASSERT_TRUE(platform::ReadWholeFile(vantelis::test::SourceDir() + "/res/data/LIB/Default.counting_params",
                                        shipped));
    EXPECT_EQ(shipped, FormatCountingParams(DefaultCountingControls()));
}

TEST(CountingParams, ReadingFollowsTheRulesOfEachBox)
{
    TempDir dir;
    const std::string path = dir.file("Set.counting_params");
    // LF line ends and mixed-case values; the reader must accept both.
    WriteFileBytes(path, "[CountingAlgorithmDlg]\n"
                         "MFilter1=true\n"
                         "MFilter2=Yes\n"
                         "CFilter1=FALSE\n"
                         "UseInnerRing1=maybe\n"
                         "UseInnerRing2=false\n"
                         "ObjectRadius1=abc\n"
                         "Left=5\n");
    CountingControls controls;
    // Rule A, seen in these checks: only TRUE or FALSE changes the box, in any case ("true" ticks
    // MFilter1), and a missing key or another word leaves it as it was.
    controls.boxes[kEdgeProcessing] = true; // missing: A leaves it
    controls.boxes[kMFilter2] = true;       // not TRUE or FALSE: A leaves it
    controls.boxes[kCFilter1] = true;
    // CFilter2 starts unticked and has no key, so under rule A it stays unticked.
    controls.boxes[kCFilter2] = false;
    ReadCountingParamsFile(path, controls);
    EXPECT_TRUE(controls.Box(kEdgeProcessing));
    EXPECT_TRUE(controls.Box(kMFilter1));
    EXPECT_TRUE(controls.Box(kMFilter2));
    EXPECT_FALSE(controls.Box(kCFilter1));
    EXPECT_FALSE(controls.Box(kCFilter2));
    // Rule B, seen here: anything but false ticks the box, "maybe" and a missing key included.
    EXPECT_TRUE(controls.Box(kUseInnerRing1)); // B: anything else ticks
    EXPECT_FALSE(controls.Box(kUseInnerRing2));
    EXPECT_TRUE(controls.Box(kProximityBetween)); // B: a missing key ticks
    // A non-numeric edit is stored as written; missing edits such as Right and ObjectRadius2 take
    // their defaults.
    EXPECT_EQ(controls.Edit(kObjectRadius1), "abc");
    EXPECT_EQ(controls.Edit(kLeft), "5");
    EXPECT_EQ(controls.Edit(kRight), "1000");
    EXPECT_EQ(controls.Edit(kObjectRadius2), "4");

    // A missing file gives every default.
    CountingControls fresh;
    ReadCountingParamsFile(dir.file("missing.counting_params"), fresh);
    // With no file at all, fresh controls format exactly as the default set.
    EXPECT_EQ(FormatCountingParams(fresh), kDefaultSetText);
}

TEST(CountingParams, WritingAFileIsWholeOrNothing)
{
    TempDir dir;
    const std::string path = dir.file("Set.counting_params");
    WriteFileBytes(path, "old");
    std::string error;
    // The next file replacement fails at its write step. The old bytes "old" must remain and an
    // error text must be set.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Write);
    EXPECT_FALSE(WriteCountingParamsFile(path, DefaultCountingControls(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileBytes(path), "old");
    // The forced failure applies only once, so the retry writes the whole default set.
    EXPECT_TRUE(WriteCountingParamsFile(path, DefaultCountingControls(), error));
    EXPECT_EQ(ReadFileBytes(path), kDefaultSetText);
    EXPECT_FALSE(WriteCountingParamsFile(dir.file("no/such/folder/x.counting_params"),
                                         DefaultCountingControls(), error));
}

TEST(CountingParams, SetNamesAreCutAtTheLastDotAndSorted)
{
    TempDir dir;
    // The extension matches in any case ("x.y.COUNTING_PARAMS" gives "x.y"). A longer extension
    // that only ends the same way, and other files, are not listed.
    for (const char *name : {"b.counting_params", "A.counting_params", "x.y.COUNTING_PARAMS",
                             "c.epi_counting_params", "notes.txt"})
        WriteFileBytes(dir.file(name), "");
    // A folder with the set extension is not a set and must not be listed.
    std::filesystem::create_directories(dir.file("folder.counting_params"));
    EXPECT_EQ(CountingParamSetNames(dir.str()), (std::vector<std::string>{"A", "b", "x.y"}));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(CountingParamSetNames(dir.file("missing")).empty());
}

TEST(CountingParams, SetNamesStayInTheirFolder)
{
    // Valid names may contain spaces, digits, dashes, underscores and inner dots. Empty and blank
    // names, path steps, slashes of either kind, the characters : * ? | " and a tab are refused.
    const struct
    {
        const char *name;
        bool valid;
    } cases[] = {
        {"Default", true}, {"my set 2", true}, {"a-b_c.d", true}, {"", false},     {"  ", false},
        {"../x", false},   {"..", false},      {"a/b", false},    {"a\\b", false}, {"a:b", false},
        {"a*", false},     {"a?", false},      {"a|b", false},    {"a\"b", false}, {"tab\there", false},
    };
    for (const auto &c : cases) {
        std::string message;
        EXPECT_EQ(ValidateSetName(c.name, message), c.valid) << '"' << c.name << '"';
        if (!c.valid) {
            // The check uses rfind at position 0, so the message must start with the quoted name
            // followed by ": ".
            EXPECT_EQ(message.rfind(std::string("Invalid name \"") + c.name + "\": ", 0), 0u) << message;
        }
    }
}

} // namespace
} // namespace vantelis::test
