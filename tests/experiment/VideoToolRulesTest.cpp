// Channel words of image names, the video file path, the fps and range texts of the video tool,
// and what it tells the user when a video fails.
#include "experiment/VideoToolRules.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoToolRules, ChannelWordOfName)
{
    struct Case
    {
        const char *name;
        bool found;
        const char *word;
    } cases[] = {
        {"Exp1_Red_0012.png", true, "Red"},
        {"Exp1_Red_0012.PNG", true, "Red"},
        {"S_Green_Pos0003_1_2_3.png", true, "Green"},
        {"Green_Pos0003_1_2_3.png", true, "Green"},
        {"Pos0003_1_2_3.png", true, "2"}, // no underscore before "Pos": the second field
        {"x_pos_1_2_3.png", true, "2"},   // "_Pos" is case-sensitive
        {"nounderscore.png", false, ""},
        {"Exp1_Red_0012.tif", false, ""},
        {"G_Pos1_2_3.png", false, ""}, // too few fields for the fifth from the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string word;
        EXPECT_EQ(ChannelWordOf(c.name, word), c.found);
        if (c.found) {
            EXPECT_EQ(word, c.word);
        }
    }
}

TEST(VideoToolRules, ReplaceAndBuildChannelLists)
{
    struct Case
    {
        const char *channel, *name, *result;
    } cases[] = {
        {"Red", "A_Brightfield_0001.png", "A_Red_0001.png"},
        {"red", "A_Red_0001.png", "A_Red_0001.png"}, // equal ignoring case: unchanged
        {"Blue", "S_Green_Pos0003_1_2_3.png", "S_Blue_Pos0003_1_2_3.png"},
        {"Blue", "plain.png", "plain.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        ReplaceChannelInName(c.channel, name);
        EXPECT_EQ(name, c.result);
    }

    const std::vector<std::string> selected = {"A_Brightfield_0001.png", "A_Red_0001.png"};
    EXPECT_EQ(BuildChannelList("Brightfield", selected), std::vector<std::string>{"A_Brightfield_0001.png"});
    EXPECT_EQ(BuildChannelList("Red", selected), std::vector<std::string>{"A_Red_0001.png"});
    EXPECT_TRUE(BuildChannelList("", selected).empty());
}

TEST(VideoToolRules, CollectsAtMostFourDistinctWords)
{
    const std::vector<std::string> names = {
        "a_Brightfield_0001.png", "a_Red_0001.png",  "a_Red_0002.png",  "noword.png",
        "a_Green_0001.png",       "a_Blue_0001.png", "a_Extra_0001.png"};
    EXPECT_EQ(CollectChannelWords(names), (std::vector<std::string>{"Brightfield", "Red", "Green", "Blue"}));
    EXPECT_TRUE(CollectChannelWords({"one.png", "two.png"}).empty());
}

TEST(VideoToolRules, VideoFilePath)
{
    struct Case
    {
        const char *file, *folder, *path;
    } cases[] = {
        {"clip.mp4", "/data/img", "/data/img/clip.avi"},
        {"clip.mp4", "/data/img/", "/data/img/clip.avi"},
        {"/data/v/x.avi", "/data/img", "/data/v/x.avi"},
        {"sub/x", "/data/img", "/data/img/x.avi"},
        {"sub\\x", "/data/img", "/data/img/x.avi"},
        {"D:\\v\\x.avi", "/data/img", "D:\\v\\x.avi"},
        {"\\v\\x.mp4", "/data/img", "\\v\\x.avi"},
        {"clip", "", "clip.avi"},
        {"my.clip.mp4", "/d", "/d/my.clip.avi"},
        {"/d.x/clip", "/img", "/d.x/clip.avi"}, // a dot in the folder is no extension
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(VideoFilePath(c.file, c.folder), c.path);
    }
}

TEST(VideoToolRules, FpsAndRangeTexts)
{
    struct FpsCase
    {
        const char *text;
        bool ok;
    } fps_cases[] = {{"0.5", false}, {"31", false}, {"abc", false}, {"", false},
                     {"1", true},    {"30", true},  {"12.5", true}, {"nan", false}};
    for (const FpsCase &c : fps_cases) {
        SCOPED_TRACE(c.text);
        double fps = -1;
        EXPECT_EQ(ParseVideoFps(c.text, fps), c.ok);
        if (c.ok)
            EXPECT_DOUBLE_EQ(fps, std::stod(c.text));
        else
            EXPECT_EQ(fps, -1);
    }

    struct RangeCase
    {
        const char *text;
        int32_t lower, upper;
    } range_cases[] = {
        {"1000:2000", 1000, 2000}, {"-5:70000", 0, 65535}, {"100", 0, 65535}, {"", 0, 65535},
        {"a:b", 0, 65535},
    };
    for (const RangeCase &c : range_cases) {
        SCOPED_TRACE(c.text);
        int32_t lower = -1, upper = -1;
        ParseRangeText(c.text, lower, upper);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
}

// The writer's messages as the error log keeps them, and what the box says: the video not made and
// why, without the routine and source line, the video named once.
TEST(VideoToolRules, AWriterFailureIsSaidInAUsersWords)
{
    const std::string v = "/data/img/clip.avi";
    const struct
    {
        std::string writer, box; // box: after "The video <v> was not made: "
    } cases[] = {
        {"Ostravo::CreateVideo(667) : Image has unexpected size: /data/img/b_4.png is 40 x 30 pixels, not 80 "
         "x "
         "60 as the video's first image b_1.png is",
         "the image /data/img/b_4.png is 40 x 30 pixels, not 80 x 60 as the video's first image b_1.png is. "
         "Every image of a video must have the size of its first image."},
        {"Ostravo::CreateVideo(690) : image file does not exist: /data/img/b_2.png",
         "the image /data/img/b_2.png does not exist."},
        {"Ostravo::assign_composite_intensity(601) : Image does not exist: /data/img/b_2.png",
         "the image /data/img/b_2.png does not exist."},
        {"Ostravo::CreateVideo(694) : Can't open image: /data/img/b_2.png",
         "the image /data/img/b_2.png cannot be read."},
        {"Ostravo::assign_composite_intensity(614) : Can't read image: /data/img/r_2.png",
         "the image /data/img/r_2.png cannot be read."},
        {"Ostravo::CreateVideo(671) : unable to create file: " + v + ": its mode or owner does not allow it",
         "it cannot be written: its mode or owner does not allow it."},
        {"Ostravo::CreateVideo4Chan(380) : unable to write file: " + v +
             ": the written video holds 3 of its 10 frames (the disk may be full)",
         "it cannot be written: the written video holds 3 of its 10 frames (the disk may be full)."},
        {"Ostravo::CreateVideo4Chan(731) : Can't open VideoWriter object. Cannot write " + v +
             ": cannot open '/data/img': No such file or directory",
         "it cannot be written: cannot open '/data/img': No such file or directory."},
        {"Ostravo::CreateVideo(330) : Can't open VideoWriter object. The video writer cannot write " + v +
             ".",
         "the video writer cannot write it."},
        {"Can't make the video frame: out of memory", "a frame cannot be made: out of memory."},
        {"VideoDlg::OnCreateVideo() - the video cannot be made: out of memory", "out of memory."},
        {"Ostravo::assign_composite_intensity(597) : Internal error #1", "Internal error #1."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer);
        EXPECT_EQ(VideoFailureText(c.writer, v), "The video " + v + " was not made: " + c.box);
    }
}

// The progress line once a video failed names the image the writer could not use, counted from 1 as
// the user counts the images: the writer shows "i of n" as it takes image i counted from 0. A video
// that could not be written once its frames were made failed at no image.
TEST(VideoToolRules, TheFailedLineNamesTheImageTheWriterCouldNotUse)
{
    const struct
    {
        std::string progress, writer, status;
    } cases[] = {
        {"29 of 50", "Ostravo::CreateVideo(690) : Can't open image: /d/x_0030.png",
         "Failed at image 30 of 50: the video was not made"},
        {"1 of 2", "Ostravo::assign_composite_intensity(597) : Image does not exist: /d/b.png",
         "Failed at image 2 of 2: the video was not made"},
        {"3 of 10", "", "Failed at image 4 of 10: the video was not made"},
        {"", "Ostravo::CreateVideo(690) : Can't open image: /d/x_0001.png", "Failed: the video was not made"},
        {"49 of 50",
         "Ostravo::CreateVideo4Chan(380) : unable to write file: /d/v.avi: No space left on device",
         "Failed: the video was not made"},
        {"something else", "", "Failed at something else: the video was not made"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(VideoFailedStatus(c.progress, c.writer), c.status);
    }
}

} // namespace
