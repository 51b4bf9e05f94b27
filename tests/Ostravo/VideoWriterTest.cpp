// The pixel maths of the video writers (checked directly: the codecs are lossy) and videos of
// generated image folders decoded back.
#include "Ostravo/VideoWriter.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThreads.h"
#include "support/EndedProcess.h"
#include "support/FileSizeLimit.h"
#include "support/HeaderOnlyPng.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

TEST(VideoWriterMaths, ChannelValueThroughWindow)
{
    const int32_t window[2] = {1000, 2000};
    const int32_t reversed[2] = {2000, 1000};
    const int32_t flat[2] = {100, 100};
    struct Case
    {
        const char *what;
        uint16_t sample;
        const int32_t *window;
        int value;
    } cases[] = {
        {"inside the window", 1500, window, 64},
        {"above the window", 3000, window, 127},
        {"below the window", 500, window, 0},
        {"no window", 40000, nullptr, 78},
        {"no window, full scale", 65535, nullptr, 127},
        // A window without width or reversed is read as 0..65535 instead of a gain <= 0 or infinite.
        {"reversed window", 40000, reversed, 78},
        {"empty window", 40000, flat, 78},
        {"empty window, zero", 0, flat, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ostravo::CompositeChannelValue(c.sample, c.window), c.value);
    }
}

TEST(VideoWriterMaths, StretchIntensityRange)
{
    cv::Mat frame = (cv::Mat_<uint16_t>(1, 4) << 0, 20000, 40000, 65535);
    const cv::Mat before = frame.clone();
    EXPECT_FALSE(Ostravo::StretchIntensityRange(frame, 100, 100));
    EXPECT_FALSE(Ostravo::StretchIntensityRange(frame, 200, 100));
    EXPECT_EQ(cv::countNonZero(frame != before), 0);

    ASSERT_TRUE(Ostravo::StretchIntensityRange(frame, 0, 32768));
    EXPECT_EQ(frame.at<uint16_t>(0, 0), 0);
    EXPECT_EQ(frame.at<uint16_t>(0, 1), 40000);
    EXPECT_EQ(frame.at<uint16_t>(0, 2), 65535);
    EXPECT_EQ(frame.at<uint16_t>(0, 3), 65535);

    cv::Mat shifted = (cv::Mat_<uint16_t>(1, 3) << 50, 100, 1100);
    ASSERT_TRUE(Ostravo::StretchIntensityRange(shifted, 100, 1100));
    EXPECT_EQ(shifted.at<uint16_t>(0, 0), 0);     // below the window
    EXPECT_EQ(shifted.at<uint16_t>(0, 1), 0);     // the lower level
    EXPECT_EQ(shifted.at<uint16_t>(0, 2), 65535); // 65536 capped
}

// A folder of 16-bit images of one grey level each.
class VideoFolder : public ::testing::Test
{
  protected:
    // Ten frames s_0.png … s_9.png of one level, listed in names.
    void WriteTenFrames(Ostravo::ImageNameList &names)
    {
        for (int i = 0; i < 10; ++i) {
            const std::string name = "s_" + std::to_string(i) + ".png";
            Write(name, 3000);
            names.Add(new EString(name.c_str()));
        }
    }
    void Write(const std::string &name, uint16_t level, int width = 64, int height = 48)
    {
        cv::Mat image(height, width, CV_16U, cv::Scalar(level));
        ASSERT_TRUE(cv::imwrite(dir.file(name), image));
    }
    static void Fill(Ostravo::ImageNameList &list, std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            list.Add(new EString(name));
    }
    static int FrameCount(const std::string &path, cv::Size &size)
    {
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        if (!capture.isOpened())
            return -1;
        int count = 0;
        cv::Mat frame;
        while (capture.read(frame)) {
            size = frame.size();
            ++count;
        }
        return count;
    }
    TempDir dir;
    Ostravo::ImageNameList empty;
};

TEST_F(VideoFolder, MonochromeVideoOfTenImages)
{
    Ostravo::ImageNameList names;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "m_" + std::to_string(i) + ".png";
        Write(name, static_cast<uint16_t>(1000 * i));
        names.Add(new EString(name.c_str()));
    }
    std::vector<std::string> progress;
    EString error;
    const std::string out = dir.file("mono.avi");
    ASSERT_TRUE(Ostravo::CreateVideo(
        out.c_str(), dir.str().c_str(), names, 5.0, [&](const std::string &t) { progress.push_back(t); },
        nullptr, error, 0, 10000))
        << error.c_str();
    cv::Size size;
    EXPECT_EQ(FrameCount(out, size), 10);
    EXPECT_EQ(size, cv::Size(64, 48));
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_EQ(progress.front(), "1 of 10");
    EXPECT_EQ(progress[8], "9 of 10");
    EXPECT_EQ(progress.back(), "");
}

TEST_F(VideoFolder, ColourVideoSkipsMissingChannelFiles)
{
    Ostravo::ImageNameList bf, red, green;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        Write("a_BF_" + n + ".png", 20000);
        Write("a_Red_" + n + ".png", 30000);
        if (i != 4)
            Write("a_Green_" + n + ".png", 30000);
        bf.Add(new EString(("a_BF_" + n + ".png").c_str()));
        if (i < 3)
            red.Add(new EString(("a_Red_" + n + ".png").c_str())); // shorter list
        green.Add(new EString(("a_Green_" + n + ".png").c_str()));
    }
    EString error;
    const std::string out = dir.file("colour.avi");
    const std::vector<int32_t> windows = {0, 65535, 0, 65535, 0, 65535, 0, 65535};
    ASSERT_TRUE(Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), bf, red, green, empty, 5.0, nullptr,
                                          nullptr, error, &windows))
        << error.c_str();
    cv::Size size;
    EXPECT_EQ(FrameCount(out, size), 10);
    EXPECT_EQ(size, cv::Size(64, 48));

    // The frames themselves, composed directly: grey 39, red adds 58 while the list lasts, green
    // adds 58 except where its file is missing.
    cv::Mat frame(48, 64, CV_8UC3);
    struct Case
    {
        int index;
        cv::Vec3b bgr;
    } cases[] = {{0, {39, 97, 97}}, {4, {39, 39, 39}}, {5, {39, 97, 39}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(Ostravo::assign_composite_intensity(dir.str().c_str(), bf, red, green, empty, c.index,
                                                        frame, error, &windows));
        EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), c.bgr);
    }
}

TEST_F(VideoFolder, StopLeavesShorterValidVideo)
{
    Ostravo::ImageNameList names;
    WriteTenFrames(names);
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        std::atomic<bool> stop{false};
        int calls = 0;
        auto status = [&](const std::string &) {
            if (++calls == 3)
                stop = true; // set while frame 3 is being made
        };
        EString error;
        const std::string out = dir.file(colour ? "c.avi" : "m.avi");
        const bool ok = colour ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), names, empty,
                                                           empty, empty, 5.0, status, &stop, error, nullptr)
                               : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), names, 5.0, status,
                                                      &stop, error, 0, 65535);
        ASSERT_TRUE(ok) << error.c_str();
        cv::Size size;
        EXPECT_EQ(FrameCount(out, size), 4);
    }
}

// Abandoning (the program ends) is not a stop: the cut video is not published, the earlier video
// of the name stays as it was, and the error text names the video.
TEST_F(VideoFolder, AnAbandonedVideoIsNotPublished)
{
    Ostravo::ImageNameList names;
    WriteTenFrames(names);
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const std::string out = dir.file(colour ? "c.avi" : "m.avi");
        WriteFileBytes(out, "an earlier video");
        std::atomic<bool> stop{false}, abandon{false};
        int calls = 0;
        auto status = [&](const std::string &) {
            if (++calls == 3)
                abandon = true; // set while frame 3 is being made: 4 frames are written
        };
        EString error;
        const bool ok = colour
                            ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), names, empty, empty,
                                                        empty, 5.0, status, &stop, error, nullptr, &abandon)
                            : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), names, 5.0, status, &stop,
                                                   error, 0, 65535, &abandon);
        EXPECT_FALSE(ok);
        EXPECT_THAT(error.c_str(), HasSubstr("the video " + out + " was abandoned after 4 of its 10 frames"));
        EXPECT_TRUE(ReadFileBytes(out) == "an earlier video") << "the abandoned video was published";
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == platform::kResultFolderLockName ||
                        entry.path().filename().string().front() != '.')
                << entry.path();
    }
}

TEST_F(VideoFolder, FailuresNameTheFile)
{
    Write("b_0.png", 100);
    Write("b_2.png", 100);
    Write("small.png", 100, 32, 32);
    Ostravo::ImageNameList gap, odd, none, one;
    Fill(gap, {"b_0.png", "b_1.png", "b_2.png"});
    Fill(odd, {"b_0.png", "small.png"});
    Fill(one, {"b_0.png"});
    const std::string out = dir.file("f.avi");
    const std::string folder = dir.str();
    EString error;
    // An earlier video of the name: every failed run below leaves it whole.
    ASSERT_TRUE(
        Ostravo::CreateVideo(out.c_str(), folder.c_str(), one, 5.0, nullptr, nullptr, error, 0, 65535))
        << error.c_str();
    const std::string earlier = ReadFileBytes(out);
    ASSERT_FALSE(earlier.empty());

    EXPECT_FALSE(Ostravo::CreateVideo4Chan(out.c_str(), folder.c_str(), gap, empty, empty, empty, 5.0,
                                           nullptr, nullptr, error, nullptr));
    EXPECT_THAT(error.c_str(), StartsWith("Ostravo::assign_composite_intensity("));
    EXPECT_THAT(error.c_str(), HasSubstr(") : Image does not exist: "));
    EXPECT_THAT(error.c_str(), HasSubstr("b_1.png"));

    // An image of another size: the file, its size and the video's, which its first image gave it.
    const std::string otherSize = "Image has unexpected size: " + dir.file("small.png") +
                                  " is 32 x 32 pixels, not 64 x 48 as the video's first image b_0.png is";
    EXPECT_FALSE(Ostravo::CreateVideo4Chan(out.c_str(), folder.c_str(), odd, empty, empty, empty, 5.0,
                                           nullptr, nullptr, error, nullptr));
    EXPECT_THAT(error.c_str(), EndsWith(otherSize));

    EXPECT_FALSE(
        Ostravo::CreateVideo(out.c_str(), folder.c_str(), gap, 5.0, nullptr, nullptr, error, 0, 65535));
    EXPECT_THAT(error.c_str(), HasSubstr("image file does not exist: "));
    EXPECT_THAT(error.c_str(), HasSubstr("b_1.png"));
    EXPECT_EQ(ReadFileBytes(out), earlier) << "a failed video replaces nothing";

    EXPECT_FALSE(
        Ostravo::CreateVideo(out.c_str(), folder.c_str(), odd, 5.0, nullptr, nullptr, error, 0, 65535));
    EXPECT_THAT(error.c_str(), EndsWith(otherSize));

    // A frame whose header claims a huge image is refused from its header, never decoded.
    WriteFileBytes(dir.file("huge.png"), vantelis::test::HeaderOnlyPng(32000, 32000));
    Ostravo::ImageNameList huge;
    Fill(huge, {"b_0.png", "huge.png"});
    static std::vector<std::string> decoded;
    decoded.clear();
    platform::SetImageDecodeObserver([](const std::string &path) { decoded.push_back(path); });
    const bool made =
        Ostravo::CreateVideo(out.c_str(), folder.c_str(), huge, 5.0, nullptr, nullptr, error, 0, 65535);
    EString colourError;
    const bool colourMade = Ostravo::CreateVideo4Chan(out.c_str(), folder.c_str(), huge, empty, empty, empty,
                                                      5.0, nullptr, nullptr, colourError, nullptr);
    platform::SetImageDecodeObserver(nullptr);
    EXPECT_FALSE(made);
    EXPECT_THAT(error.c_str(), HasSubstr("Image has unexpected size: " + dir.file("huge.png") +
                                         " is 32000 x 32000 pixels, not 64 x 48 as"));
    EXPECT_FALSE(colourMade);
    EXPECT_THAT(colourError.c_str(), HasSubstr("Image has unexpected size: " + dir.file("huge.png") +
                                               " is 32000 x 32000 pixels, not 64 x 48 as"));
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), dir.file("huge.png")), 0);
    EXPECT_EQ(ReadFileBytes(out), earlier);
    std::filesystem::remove(dir.file("huge.png"));

    EXPECT_FALSE(
        Ostravo::CreateVideo(out.c_str(), folder.c_str(), none, 5.0, nullptr, nullptr, error, 0, 65535));
    EXPECT_THAT(error.c_str(), HasSubstr("image_names must have one or more images."));
    EXPECT_FALSE(Ostravo::CreateVideo4Chan(out.c_str(), folder.c_str(), none, empty, empty, empty, 5.0,
                                           nullptr, nullptr, error, nullptr));
    EXPECT_THAT(error.c_str(), HasSubstr("brightfield_fnames must have one or more images."));

    const std::string nowhere = dir.file("missing/f.avi");
    EXPECT_FALSE(
        Ostravo::CreateVideo(nowhere.c_str(), folder.c_str(), one, 5.0, nullptr, nullptr, error, 0, 65535));
    EXPECT_THAT(error.c_str(), HasSubstr("unable to create file: " + nowhere));
    EXPECT_FALSE(Ostravo::CreateVideo4Chan(nowhere.c_str(), folder.c_str(), one, empty, empty, empty, 5.0,
                                           nullptr, nullptr, error, nullptr));
    EXPECT_THAT(error.c_str(), HasSubstr("Can't open VideoWriter object."));
    EXPECT_EQ(ReadFileBytes(out), earlier);
    // Nothing half-written or temporary is left beside it.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != platform::kResultFolderLockName)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b_0.png", "b_2.png", "f.avi", "small.png"}));

    std::vector<std::string> progress;
    ASSERT_TRUE(Ostravo::CreateVideo(
        out.c_str(), folder.c_str(), one, 5.0, [&](const std::string &t) { progress.push_back(t); }, nullptr,
        error, 0, 65535));
    EXPECT_EQ(progress, std::vector<std::string>{""});
}

TEST_F(VideoFolder, AVideoStagedByAnEarlierVersionsKilledRunNeverHoldsUpTheNextVideo)
{
    // The staging folder a run that was killed mid-write leaves beside its video: its writer's
    // process id is that of a child that has ended.
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string staged = dir.file(".clip.avi.tmp" + std::to_string(gone) + "_0");
    std::filesystem::create_directory(staged);
    vantelis::test::WriteFileBytes(staged + "/clip.avi", "half a video");

    Write("a.png", 1000);
    Write("b.png", 2000);
    Ostravo::ImageNameList names;
    Fill(names, {"a.png", "b.png"});
    EString error;
    const std::string out = dir.file("clip.avi");
    ASSERT_TRUE(
        Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), names, 5.0, nullptr, nullptr, error, 0, 10000))
        << error.c_str();
    cv::Size size;
    EXPECT_EQ(FrameCount(out, size), 2);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.str()))
        if (entry.path().filename() != platform::kResultFolderLockName)
            left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The earlier version's staging folder held no lock file of its writer's, by which alone a
    // folder at such a name is told from a folder of the user's renamed there: it stays.
    EXPECT_EQ(left, (std::vector<std::string>{".clip.avi.tmp" + std::to_string(gone) + "_0", "a.png", "b.png",
                                              "clip.avi"}));
}

// The folder of the video is opened once and never through a link at its name: a link there (to a
// folder holding a user's file of the video's name) is refused by name, for both writers, and
// nothing is written through it.
TEST_F(VideoFolder, AVideoIsNeverWrittenThroughALinkAsItsFolder)
{
    Write("a.png", 1000);
    Ostravo::ImageNameList one;
    Fill(one, {"a.png"});
    vantelis::test::TempDir elsewhere;
    WriteFileBytes(elsewhere.file("clip.avi"), "a user's own file");
    const std::string linked = dir.file("Video");
    std::filesystem::create_symlink(elsewhere.str(), linked);
    const std::string out = linked + "/clip.avi";
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        EString error;
        const bool made = colour
                              ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), one, empty, empty,
                                                          empty, 5.0, nullptr, nullptr, error, nullptr)
                              : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), one, 5.0, nullptr,
                                                     nullptr, error, 0, 65535);
        EXPECT_FALSE(made);
        EXPECT_THAT(error.c_str(), HasSubstr(out + ": cannot write '" + out + "': '" + linked +
                                             "' is a symbolic link, not a folder"));
        std::vector<std::string> there;
        for (const auto &entry : std::filesystem::directory_iterator(elsewhere.str()))
            there.push_back(entry.path().filename().string());
        EXPECT_EQ(there, std::vector<std::string>{"clip.avi"});
        EXPECT_EQ(ReadFileBytes(elsewhere.file("clip.avi")), "a user's own file");
    }
}

using vantelis::test::FileSizeLimit;

// A folder of noisy frames, which the encoder cannot squeeze: each frame takes room on the disk.
class VideoOnAFullDisk : public VideoFolder
{
  protected:
    static constexpr int kFrames = 20;
    VideoOnAFullDisk()
    {
        cv::RNG random(7);
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat image(240, 320, CV_16U);
            random.fill(image, cv::RNG::UNIFORM, 0, 65535);
            const std::string name = "n_" + std::to_string(i) + ".png";
            EXPECT_TRUE(cv::imwrite(dir.file(name), image));
            names.Add(new EString(name.c_str()));
        }
        one.Add(new EString("n_0.png"));
    }
    bool Make(bool colour, const std::string &out, const Ostravo::ImageNameList &list, EString &error)
    {
        return colour ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), list, empty, empty, empty,
                                                  5.0, nullptr, nullptr, error, nullptr)
                      : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), list, 5.0, nullptr, nullptr,
                                             error, 0, 65535);
    }
    static std::vector<std::string> Entries(const std::string &folder)
    {
        std::vector<std::string> entries;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename() != platform::kResultFolderLockName)
                entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    // A video that cannot be written whole: the run fails naming the file and the frames lost, the
    // earlier video of the name stays byte for byte, and nothing is left beside it.
    void ExpectRefusedWhole(bool ok, const EString &error, const std::string &out, const std::string &earlier)
    {
        EXPECT_FALSE(ok) << "a video that lost frames was reported as made";
        EXPECT_THAT(error.c_str(), HasSubstr("unable to write file: " + out));
        EXPECT_THAT(error.c_str(), HasSubstr("of its " + std::to_string(kFrames) + " frames"));
        EXPECT_TRUE(ReadFileBytes(out) == earlier) << "the earlier video was changed";
        EXPECT_EQ(Entries(std::filesystem::path(out).parent_path().string()),
                  std::vector<std::string>{std::filesystem::path(out).filename().string()});
    }
    Ostravo::ImageNameList names, one;
};

TEST_F(VideoOnAFullDisk, AVideoCutByTheFileSizeLimitIsNotPublished)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const std::string folder = dir.file(colour ? "colour" : "mono");
        std::filesystem::create_directory(folder);
        const std::string out = folder + "/clip.avi";
        EString error;
        // How much room the whole video takes, then the earlier video of one frame.
        ASSERT_TRUE(Make(colour, out, names, error)) << error.c_str();
        const auto whole = std::filesystem::file_size(out);
        ASSERT_TRUE(Make(colour, out, one, error)) << error.c_str();
        const std::string earlier = ReadFileBytes(out);
        bool ok = false;
        {
            FileSizeLimit limit(whole / 2);
            ASSERT_TRUE(limit.Set());
            ok = Make(colour, out, names, error);
        }
        ExpectRefusedWhole(ok, error, out, earlier);
    }
}

TEST_F(VideoOnAFullDisk, AVideoThatFillsTheFileSystemIsNotPublished)
{
    const std::string mount = dir.file("small-disk");
    std::filesystem::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const std::string out = mount + "/clip.avi";
        EString error;
        ASSERT_TRUE(Make(colour, out, names, error)) << error.c_str();
        const auto whole = std::filesystem::file_size(out);
        ASSERT_TRUE(Make(colour, out, one, error)) << error.c_str();
        const std::string earlier = ReadFileBytes(out);
        // The disk is filled up to half of what the new video needs.
        struct statvfs room;
        ASSERT_EQ(::statvfs(mount.c_str(), &room), 0);
        const uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
        ASSERT_GT(free, whole / 2);
        WriteFileBytes(mount + "/.filler", std::string(free - whole / 2, 'x'));
        const bool ok = Make(colour, out, names, error);
        std::filesystem::remove(mount + "/.filler");
        ExpectRefusedWhole(ok, error, out, earlier);
    }
}

// The name of an earlier video decides what a new one may do to it, as for every result file: a
// read-only video is refused where the system does not let the user write it (root it lets), a folder is
// refused, and a symbolic link is replaced by the video while the file it points to stays as it was.
TEST_F(VideoFolder, TheEarlierVideoNameIsReplacedOnlyWhereTheRulesAllow)
{
    Write("a.png", 1000);
    Ostravo::ImageNameList one;
    Fill(one, {"a.png"});
    const std::string outside = dir.file("outside.txt");
    WriteFileBytes(outside, "not a video");
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const auto make = [&](const std::string &out, EString &error) {
            return colour ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), one, empty, empty,
                                                      empty, 5.0, nullptr, nullptr, error, nullptr)
                          : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), one, 5.0, nullptr, nullptr,
                                                 error, 0, 65535);
        };
        EString error;
        const std::string readOnly = dir.file("read-only.avi");
        WriteFileBytes(readOnly, "earlier");
        ::chmod(readOnly.c_str(), 0444);
        const bool mayWrite = ::geteuid() == 0;
        EXPECT_EQ(make(readOnly, error), mayWrite) << error.c_str();
        if (!mayWrite) {
            EXPECT_THAT(error.c_str(), HasSubstr(readOnly + ": its mode or owner does not allow it"));
        }
        EXPECT_EQ(ReadFileBytes(readOnly) == "earlier", !mayWrite) << "root replaces it, no one else";
        std::filesystem::remove(readOnly);

        const std::string folder = dir.file("folder.avi");
        std::filesystem::create_directory(folder);
        EXPECT_FALSE(make(folder, error));
        EXPECT_THAT(error.c_str(), HasSubstr(folder + ": it is a folder"));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        std::filesystem::remove(folder);

        const std::string link = dir.file("link.avi");
        std::filesystem::create_symlink(outside, link);
        ASSERT_TRUE(make(link, error)) << error.c_str();
        EXPECT_TRUE(ReadFileBytes(outside) == "not a video") << "the link's target was written";
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        cv::Size size;
        EXPECT_EQ(FrameCount(link, size), 1);
        std::filesystem::remove(link);

        // A group-writable earlier video keeps its permissions.
        const std::string shared = dir.file("shared.avi");
        WriteFileBytes(shared, "earlier");
        ::chmod(shared.c_str(), 0664);
        ASSERT_TRUE(make(shared, error)) << error.c_str();
        struct stat info;
        ASSERT_EQ(::stat(shared.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        std::filesystem::remove(shared);
    }
}

} // namespace

namespace {

// The frame whose start the check hook spoils (-1: none), counted from 0.
int g_spoiledFrame = -1;

// Spoils frame g_spoiledFrame of a motion-JPEG video: its image, from its start marker to its end
// marker, is overwritten with zeros, so that the frame no longer decodes while every other frame and
// the file's index stay as written.
void SpoilFrame(const std::string &staged)
{
    if (g_spoiledFrame < 0)
        return;
    std::string bytes = ReadFileBytes(staged);
    const std::string start("\xFF\xD8\xFF", 3);
    size_t at = bytes.find(start);
    for (int k = 0; k < g_spoiledFrame && at != std::string::npos; ++k)
        at = bytes.find(start, at + 3);
    ASSERT_NE(at, std::string::npos) << "frame " << g_spoiledFrame << " not found";
    const size_t end = bytes.find("\xFF\xD9", at);
    ASSERT_NE(end, std::string::npos);
    bytes.replace(at, end + 2 - at, std::string(end + 2 - at, '\0'));
    WriteFileBytes(staged, bytes);
}

} // namespace

// Every frame of a staged motion-JPEG video is read back before it is published, however the check
// is split: a frame that does not decode, at the start, in the middle or at the end, keeps the video
// from being published, and the message says how many frames a reader gets from it.
TEST_F(VideoFolder, AStagedVideoWithAFrameThatDoesNotDecodeIsNotPublished)
{
    constexpr int kFrames = 12;
    Ostravo::SetStagedVideoCheckHook(SpoilFrame);
    struct Unhook
    {
        ~Unhook()
        {
            Ostravo::SetStagedVideoCheckHook(nullptr);
            g_spoiledFrame = -1;
        }
    } unhook;
    for (const int spoiled : {-1, 0, 3, 5, 6, 7, 11}) {
        SCOPED_TRACE("frame " + std::to_string(spoiled) + " spoiled");
        g_spoiledFrame = spoiled;
        const std::string out = dir.file("clip" + std::to_string(spoiled + 1) + ".avi");
        Ostravo::StagedVideo video(out);
        std::string why;
        ASSERT_TRUE(video.Prepare(why)) << why;
        ASSERT_TRUE(video.Open(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, cv::Size(64, 48)));
        for (int i = 0; i < kFrames; ++i)
            video.Write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * i, 100, 200 - 10 * i)));
        const bool published = video.Publish(why);
        if (spoiled < 0) {
            ASSERT_TRUE(published) << why;
            cv::Size size;
            EXPECT_EQ(FrameCount(out, size), kFrames);
        } else {
            EXPECT_FALSE(published);
            // The reader stops at the frame that does not decode.
            EXPECT_EQ(why, "the written video holds " + std::to_string(spoiled) +
                               " of its 12 frames (the disk may be full)");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

namespace {

// The frames are made ahead of the writer on a thread of their own, and a colour video's frames are
// checked on two threads. Without those threads the same video is made; without memory in the
// frame maker's work the video fails with that and the earlier video stays.
TEST_F(VideoFolder, WithoutItsThreadsTheSameVideoIsMadeAndWithoutMemoryNoneIs)
{
    Ostravo::ImageNameList names;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "t_" + std::to_string(i) + ".png";
        Write(name, static_cast<uint16_t>(5000 * i));
        names.Add(new EString(name.c_str()));
    }
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const auto make = [&](const std::string &out, EString &error) {
            return colour ? Ostravo::CreateVideo4Chan(out.c_str(), dir.str().c_str(), names, empty, empty,
                                                      empty, 5.0, nullptr, nullptr, error, nullptr)
                          : Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), names, 5.0, nullptr, nullptr,
                                                 error, 0, 65535);
        };
        EString error;
        const std::string base = dir.file(colour ? "base-c.avi" : "base-m.avi");
        ASSERT_TRUE(make(base, error)) << error.c_str();

        for (platform::WorkerFault fault :
             {platform::WorkerFault::kStartFails, platform::WorkerFault::kNoMemoryAtStart}) {
            SCOPED_TRACE(static_cast<int>(fault));
            platform::ClearWorkerFaults();
            platform::InjectWorkerFault("", fault);
            const std::string out = dir.file("without.avi");
            const bool made = make(out, error);
            const int ahead = platform::WorkerStartsTried("video frames ahead");
            const int check = platform::WorkerStartsTried("video check");
            platform::ClearWorkerFaults();
            ASSERT_TRUE(made) << error.c_str();
            EXPECT_EQ(ahead, 1);
            if (colour && platform::UsableProcessorCount() > 1) {
                EXPECT_EQ(check, 1);
            }
            EXPECT_TRUE(ReadFileBytes(out) == ReadFileBytes(base))
                << "the video differs from the one made with threads";
        }

        for (const char *place : {"video frames ahead", "video check"}) {
            if (!colour && std::string(place) == "video check")
                continue; // checked so only for frames that stand alone
            SCOPED_TRACE(place);
            const std::string out = dir.file("oom.avi");
            WriteFileBytes(out, "an earlier video");
            platform::ClearWorkerFaults();
            platform::InjectWorkerFault(place, platform::WorkerFault::kNoMemoryInWork);
            error = "";
            const bool made = make(out, error);
            const int tried = platform::WorkerStartsTried(place);
            platform::ClearWorkerFaults();
            if (tried == 0)
                continue; // one core: no check beside
            EXPECT_FALSE(made);
            EXPECT_THAT(error.c_str(), HasSubstr("out of memory"));
            EXPECT_TRUE(ReadFileBytes(out) == "an earlier video");
            for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
                EXPECT_TRUE(entry.path().filename() == platform::kResultFolderLockName ||
                            entry.path().filename().string().front() != '.')
                    << entry.path();
        }
    }
}

} // namespace

// Root makes a video in another user's open folder (0777), and right after its writer's folder is
// made, before it is opened, that user renames a folder of his own there, holding the video's name as
// a link to a root-only file. The video is staged under another name and published whole; the linked
// file and his folder stay byte for byte.
TEST_F(VideoFolder, AFolderAnotherUserPutsAtTheWritersFolderIsNeverWrittenInto)
{
    if (const std::string reason = vantelis::test::CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string secret = dir.file("root-only");
    WriteFileBytes(secret, "root's own bytes");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string folder = dir.file("Video"), ready = folder + "/ready";
    ASSERT_TRUE(platform::MakeFolder(folder));
    ASSERT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const auto asHim = [&](const std::function<int()> &work) {
        return vantelis::test::ChildStatusWithin(vantelis::test::StartAsUser(users.first, users.first, work),
                                                 std::chrono::seconds(60));
    };
    ASSERT_EQ(asHim([&] {
                  return ::mkdir(ready.c_str(), 0755) == 0 &&
                                 ::symlink(secret.c_str(), (ready + "/run1.avi").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    std::string taken;
    int swapped = -1;
    platform::SetFolderMadeHook([&](const std::string &name, bool proven) {
        if (proven)
            return;
        if (!taken.empty())
            return;
        taken = name;
        swapped = asHim([&] { return ::rename(ready.c_str(), (folder + "/" + name).c_str()) == 0 ? 0 : 1; });
    });
    Ostravo::ImageNameList names;
    WriteTenFrames(names);
    EString error;
    const std::string out = folder + "/run1.avi";
    const bool made =
        Ostravo::CreateVideo(out.c_str(), dir.str().c_str(), names, 5.0, nullptr, nullptr, error, 0, 65535);
    platform::SetFolderMadeHook(nullptr);
    ASSERT_EQ(swapped, 0) << "the other user could not put his folder there";
    EXPECT_TRUE(made) << error.c_str();
    EXPECT_EQ(ReadFileBytes(secret), "root's own bytes");
    char target[4096] = {};
    EXPECT_GT(::readlink((folder + "/" + taken + "/run1.avi").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), secret);
    cv::Size size;
    EXPECT_EQ(FrameCount(out, size), 10);
    struct stat video;
    ASSERT_EQ(::lstat(out.c_str(), &video), 0);
    EXPECT_TRUE(S_ISREG(video.st_mode));
    EXPECT_EQ(video.st_uid, 0u);
}
