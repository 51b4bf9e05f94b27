// The headless analysis and its result files: a failed or interrupted write never spoils an earlier
// result and leaves no half-written or temporary file; a FIFO in place of a frame or of the capture
// log is refused at once instead of holding the run for ever.
#include "ExperimentTestSupport.h"
#include "experiment/CellFractionation.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/MeniscusFrames.h"
#include "experiment/Montage.h"
#include "platform/Files.h"
#include "support/EndedProcess.h"
#include "support/FifoGuard.h"
#include "support/ReadOnlyFile.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <memory>
#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using vantelis::test::ReadFileBytes;
using vantelis::test::ReturnsWithoutBlocking;

const vantelis::test::SyntheticExperimentTruth &ResultsExperiment()
{
    static vantelis::test::TempDir dir;
    static const vantelis::test::SyntheticExperimentTruth truth =
        vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", ClearFlowParams());
    return truth;
}

// Every entry of folder (hidden ones too) with its bytes.
std::map<std::string, std::string> Contents(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != platform::kResultFolderLockName) // the folder's, no result
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : "<not a file>";
    return files;
}

class ResultFilesTest : public ExperimentTest
{
  protected:
    ResultFilesTest() { theApp.m_data_directory = ResultsExperiment().data_folder; }
    ~ResultFilesTest() override
    {
        platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
    }
    // A copy of the experiment that the test may change.
    std::string CopyOfExperiment(const std::string &name)
    {
        const std::string folder = m_dir.str() + "/" + name;
        fs::copy(ResultsExperiment().folder, folder, fs::copy_options::recursive);
        fs::remove_all(folder + "/Fractionation");
        fs::remove_all(folder + "/Montage");
        return folder;
    }
};

TEST_F(ResultFilesTest, AFailedRunKeepsTheEarlierResultsWholeAndLeavesNoTemporaryFile)
{
    const std::string folder = CopyOfExperiment("e");
    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "run1", error))
        << error;
    const std::string out = folder + "/Fractionation";
    const std::map<std::string, std::string> good = Contents(out);
    ASSERT_EQ(good.size(), 3u);
    ASSERT_GT(good.at("run1.png").size(), 1000u);

    // A full disk (half the bytes written) or a failing rename, at the montage's first file and
    // at the report: the earlier run's files stay as they were and nothing else is left.
    const struct
    {
        platform::ReplaceFailurePoint point;
        bool reportOnly; // the report's own run, whose one file is the report
        const char *message;
    } cases[] = {
        {platform::ReplaceFailurePoint::Write, false, "Function Create Montage: cannot write "},
        {platform::ReplaceFailurePoint::Rename, false, "Function Create Montage: cannot write "},
        {platform::ReplaceFailurePoint::Write, true, "Unable to write file: "},
        {platform::ReplaceFailurePoint::Flush, true, "Unable to write file: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point) * 10 + c.reportOnly);
        error.clear();
        platform::FailNextReplaceAt(c.point);
        if (c.reportOnly) {
            double top = 0.0, bottom = 0.0;
            EXPECT_FALSE(CreateFractionationReport(folder, "Fractionation/run1", top, bottom, error));
        } else {
            EXPECT_FALSE(
                RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "run1", error));
        }
        EXPECT_THAT(error, ::testing::StartsWith(c.message));
        EXPECT_EQ(Contents(out), good);
        platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
    }

    // A new name whose first file fails leaves no file at all: no small image without its montage.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Write);
    EXPECT_FALSE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "run2", error));
    EXPECT_EQ(Contents(out), good);
}

// The montage of a fractionation run is written before its report: when the report then fails
// (here a folder stands where it goes), the montage files go back to what they were, for an
// earlier run's name and for a new one.
TEST_F(ResultFilesTest, AReportThatFailsAfterItsMontageTakesTheMontageBack)
{
    const std::string folder = CopyOfExperiment("m");
    const std::string out = folder + "/Fractionation";
    ASSERT_TRUE(fs::create_directories(out + "/run1.txt"));
    ASSERT_TRUE(fs::create_directories(out + "/new1.txt"));
    vantelis::test::WriteFileBytes(out + "/run1.png", "earlier montage");
    vantelis::test::WriteFileBytes(out + "/run1.small.png", "earlier small");
    const std::map<std::string, std::string> earlier = Contents(out);
    for (const char *name : {"run1", "new1"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, name, error));
        EXPECT_THAT(error, ::testing::StartsWith("Unable to "));
        EXPECT_EQ(Contents(out), earlier);
    }
}

// A run that fails at any file of its set (the montage pair; for a fractionation the pair and the
// report) changes none of them: the new files are renamed into place only once all are written.
// The earlier files hold other bytes than the new run would write, so a replacement shows.
TEST_F(ResultFilesTest, ARunThatFailsAtItsSecondOrLastFileChangesNoFileOfItsSet)
{
    using platform::ReplaceFailurePoint;
    const std::string folder = CopyOfExperiment("set");
    const struct
    {
        int type;
        const char *sub;
        std::vector<std::string> files; // in the order the run writes them
    } analyses[] = {
        {kAnalysisMontage, "Montage", {"p1.png", "p1.small.png"}},
        {kAnalysisFractionation, "Fractionation", {"p1.png", "p1.small.png", "p1.txt"}},
    };
    const struct
    {
        int type;
        size_t failing;            // the file of the set that fails
        ReplaceFailurePoint point; // None: that file is read-only
    } cases[] = {
        {kAnalysisMontage, 1, ReplaceFailurePoint::None},
        {kAnalysisMontage, 1, ReplaceFailurePoint::Write},
        {kAnalysisMontage, 1, ReplaceFailurePoint::Rename},
        {kAnalysisFractionation, 1, ReplaceFailurePoint::None},
        {kAnalysisFractionation, 1, ReplaceFailurePoint::Rename},
        {kAnalysisFractionation, 2, ReplaceFailurePoint::Flush},
        {kAnalysisFractionation, 2, ReplaceFailurePoint::Rename},
    };
    for (const auto &c : cases) {
        const auto &a = analyses[c.type == kAnalysisMontage ? 0 : 1];
        SCOPED_TRACE(std::string(a.sub) + " file " + std::to_string(c.failing) + " point " +
                     std::to_string(static_cast<int>(c.point)));
        const std::string out = folder + "/" + a.sub;
        fs::create_directories(out);
        for (const std::string &name : a.files) {
            fs::remove(out + "/" + name);
            vantelis::test::WriteFileBytes(out + "/" + name, "earlier " + name);
        }
        const std::string failing = out + "/" + a.files[c.failing];
        std::unique_ptr<vantelis::test::ReadOnlyFile> readOnly;
        if (c.point == ReplaceFailurePoint::None) {
            readOnly = std::make_unique<vantelis::test::ReadOnlyFile>(failing);
            if (!readOnly->Made())
                continue; // root on a file system without the immutable mark
        }
        const std::map<std::string, std::string> earlier = Contents(out);

        platform::FailNextReplaceAt(c.point, static_cast<unsigned>(c.failing));
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(c.type, folder, false, false, "p1", error));
        EXPECT_THAT(error, ::testing::HasSubstr(a.files[c.failing])) << error;
        EXPECT_EQ(Contents(out), earlier);
        platform::FailNextReplaceAt(ReplaceFailurePoint::None);
    }
}

// A result name that is a symbolic link (here to files outside the experiment, and one to no
// file) is replaced by the new result; the files the links point to stay as they were. The run
// also takes away what killed runs of other names left in the folder it writes.
TEST_F(ResultFilesTest, ResultNamesThatAreLinksAreReplacedAndTheirTargetsLeftAlone)
{
    const std::string folder = CopyOfExperiment("links");
    const std::string outside = m_dir.str() + "/outside";
    fs::create_directories(outside);
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string ended = std::to_string(gone);
    const struct
    {
        int type;
        const char *sub;
        std::vector<std::string> files;
    } analyses[] = {
        {kAnalysisMontage, "Montage", {"l1.png", "l1.small.png"}},
        {kAnalysisFractionation, "Fractionation", {"l1.png", "l1.small.png", "l1.txt"}},
    };
    for (const auto &a : analyses) {
        SCOPED_TRACE(a.sub);
        const std::string out = folder + "/" + a.sub;
        fs::create_directories(out);
        std::map<std::string, std::string> targets;
        for (const std::string &name : a.files) {
            const std::string target = outside + "/" + a.sub + "-" + name;
            if (name != a.files.front()) { // the first link points to no file
                vantelis::test::WriteFileBytes(target, "not a result: " + name);
                targets[target] = "not a result: " + name;
            }
            fs::create_symlink(target, out + "/" + name);
        }
        // A killed run of another name: its temporary file and a video staged in a folder of its own.
        const std::string staleFile = out + "/.old.png.tmp" + ended + "_0";
        const std::string staleFolder = out + "/.old.avi.tmp" + ended + "_1";
        vantelis::test::WriteFileBytes(staleFile, "half a montage");
        fs::create_directories(staleFolder);
        vantelis::test::WriteFileBytes(staleFolder + "/old.avi", "half a video");

        std::string error;
        EXPECT_TRUE(RunHeadlessExperimentAnalysis(a.type, folder, false, false, "l1", error)) << error;
        for (const std::string &name : a.files) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/" + name))) << name;
            EXPECT_GT(fs::file_size(out + "/" + name), 100u) << name;
        }
        for (const auto &[target, bytes] : targets)
            EXPECT_EQ(ReadFileBytes(target), bytes);
        EXPECT_FALSE(fs::exists(outside + "/" + a.sub + "-" + a.files.front()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(staleFile)));
        // The earlier version staged a video without a lock file of its writer's: its folder stays.
        EXPECT_EQ(ReadFileBytes(staleFolder + "/old.avi"), "half a video");
        EXPECT_EQ(Contents(out).size(), a.files.size() + 1);
    }
}

TEST_F(ResultFilesTest, AFifoInPlaceOfAFrameOrOfTheCaptureLogIsRefusedWithoutBlocking)
{
    const vantelis::test::SyntheticExperimentTruth &t = ResultsExperiment();
    {
        // One frame of the sample flow.
        const std::string folder = CopyOfExperiment("frame");
        const std::string frame = folder + "/Images/" + t.brightfield_files[t.run_first + 3];
        ASSERT_TRUE(fs::remove(frame));
        ASSERT_EQ(::mkfifo(frame.c_str(), 0600), 0);
        bool ok = true;
        std::string error;
        EXPECT_TRUE(ReturnsWithoutBlocking(
            [&] {
                ok = RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "r", error);
            },
            {frame}, 60000));
        EXPECT_FALSE(ok);
        EXPECT_THAT(error, ::testing::HasSubstr(fs::path(frame).filename().string())) << error;
    }
    {
        // The capture log.
        const std::string folder = CopyOfExperiment("log");
        const std::string log = folder + "/" + fs::relative(t.log_path, t.folder).string();
        ASSERT_TRUE(fs::remove(log));
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        bool ok = true;
        std::string error;
        EXPECT_TRUE(ReturnsWithoutBlocking(
            [&] { ok = RunHeadlessExperimentAnalysis(kAnalysisMontage, folder, false, false, "r", error); },
            {log}, 20000));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(fs::exists(folder + "/Montage/r.png"));
    }
}

} // namespace

// A result folder of the experiment that is a symbolic link (here to a folder holding a user's own
// files of the result's names) or no folder is refused with a message naming it and what it is,
// by every kind of run, and nothing is written through it. The montage written by the montage
// window's entry (a path inside the experiment) is refused the same way.
TEST_F(ResultFilesTest, AResultFolderThatIsALinkOrNoFolderIsRefusedAndNothingIsWritten)
{
    const std::string folder = CopyOfExperiment("linked");
    fs::remove_all(folder + "/Video");
    const std::string outside = m_dir.str() + "/outside";
    fs::create_directories(outside);
    for (const char *name : {"run1.txt", "run1.png", "run1.small.png", "run1.avi"})
        vantelis::test::WriteFileBytes(outside + "/" + name, std::string("a user's own ") + name);
    const std::map<std::string, std::string> theirs = Contents(outside);
    const struct
    {
        int type;
        const char *sub;
    } runs[] = {
        {kAnalysisVideo, "Video"}, {kAnalysisMontage, "Montage"}, {kAnalysisFractionation, "Fractionation"}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.sub);
        const std::string sub = folder + "/" + run.sub;
        fs::create_symlink(outside, sub);
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(run.type, folder, false, false, "run1", error));
        EXPECT_THAT(error, ::testing::StartsWith("Unable to create analysis directory: " + sub));
        EXPECT_THAT(error, ::testing::HasSubstr("'" + sub + "' is a symbolic link, not a folder"));
        EXPECT_EQ(Contents(outside), theirs);

        // The same folder as the place of a montage given a path inside the experiment (the
        // video writer's own refusal is tested with it).
        if (run.type != kAnalysisVideo) {
            error.clear();
            EXPECT_FALSE(CreateMontageImage(folder, false, false, std::string(run.sub) + "/run1", error));
            EXPECT_THAT(error, ::testing::HasSubstr("'" + sub + "' is a symbolic link, not a folder"));
            EXPECT_EQ(Contents(outside), theirs);
        }
        fs::remove(sub);

        // A file in place of the folder.
        vantelis::test::WriteFileBytes(sub, "a file");
        error.clear();
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(run.type, folder, false, false, "run1", error));
        EXPECT_THAT(error, ::testing::HasSubstr("'" + sub + "' is a file, not a folder"));
        EXPECT_EQ(ReadFileBytes(sub), "a file");
        fs::remove(sub);
    }
}

// An output name holding a tab, a line end or another control character is refused before
// anything is made, as a name with a folder part is.
TEST_F(ResultFilesTest, AnOutputNameWithAControlCharacterIsRefused)
{
    const std::string folder = CopyOfExperiment("names");
    for (const std::string &name : std::vector<std::string>{"x\ny", "x\ty", "x\ry", "x\x01y", "x\x7Fy"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(kAnalysisMontage, folder, false, false, name, error));
        EXPECT_THAT(error, ::testing::StartsWith("RunExperimentAnalysis() - the output name \"x"));
        EXPECT_THAT(error, ::testing::HasSubstr("without a tab, a line end or another control character."));
        EXPECT_EQ(error.find_first_of("\t\n\r\x01\x7F"), std::string::npos)
            << "the message shows the name on one line";
        EXPECT_FALSE(fs::exists(folder + "/Montage"));
    }
}

// A run that was killed left a part video staged in Video and a half-published fractionation set
// in Fractionation (its first file renamed, the earlier one kept aside, the others still staged):
// the next run of that experiment, whatever it writes, completes the set, deleting no earlier file
// while the set is half; the part video, staged by the earlier version without a lock file of its
// writer's, is left as it is.
TEST_F(ResultFilesTest, WhatAKilledRunLeftInAnyResultFolderIsClearedByTheNextRun)
{
    const std::string folder = CopyOfExperiment("killed");
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string video = folder + "/Video";
    const std::string staged = video + "/.clip.avi.tmp" + std::to_string(gone) + "_1";
    fs::create_directories(staged);
    vantelis::test::WriteFileBytes(staged + "/clip.avi", std::string(100000, 'v'));
    vantelis::test::WriteFileBytes(video + "/earlier.avi", "an earlier video");

    const std::string out = folder + "/Fractionation";
    fs::create_directories(out);
    const std::string suffix = std::to_string(gone) + "_2";
    vantelis::test::WriteFileBytes(out + "/.run1.png.was" + suffix, "earlier montage");
    vantelis::test::WriteFileBytes(out + "/run1.png", "new montage");
    vantelis::test::WriteFileBytes(out + "/run1.small.png", "earlier small");
    vantelis::test::WriteFileBytes(out + "/.run1.small.png.tmp" + suffix, "new small");
    vantelis::test::WriteFileBytes(out + "/run1.txt", "earlier report");
    vantelis::test::WriteFileBytes(out + "/.run1.txt.tmp" + suffix, "new report");
    // The set's journal names each file's new and earlier file by device and inode.
    const auto identity = [](const std::string &path, char between) {
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return std::to_string(info.st_dev) + between + std::to_string(info.st_ino);
    };
    const auto line = [&](const std::string &name, const std::string &now, const std::string &before) {
        return "file " + identity(now, ' ') + " " + identity(before, ':') + " " + name + "\n";
    };
    vantelis::test::WriteFileBytes(
        out + "/." + suffix + ".publishing",
        "vantelis result set 2\ndirection F\n" +
            line("run1.png", out + "/run1.png", out + "/.run1.png.was" + suffix) +
            line("run1.small.png", out + "/.run1.small.png.tmp" + suffix, out + "/run1.small.png") +
            line("run1.txt", out + "/.run1.txt.tmp" + suffix, out + "/run1.txt") + "end\n");

    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisMontage, folder, false, false, "m1", error)) << error;
    // The earlier version's staging folder holds no lock file of its writer's: it stays.
    EXPECT_EQ(Contents(video), (std::map<std::string, std::string>{
                                   {"earlier.avi", "an earlier video"},
                                   {".clip.avi.tmp" + std::to_string(gone) + "_1", "<not a file>"}}));
    EXPECT_EQ(Contents(out),
              (std::map<std::string, std::string>{
                  {"run1.png", "new montage"}, {"run1.small.png", "new small"}, {"run1.txt", "new report"}}));
    EXPECT_EQ(Contents(folder + "/Montage").size(), 2u);
}
