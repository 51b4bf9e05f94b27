// The video tool driven through its controls: settings, the checks before a run, monochrome and
// colour videos written by its worker and decoded again, Stop, and the exchange with the contrast
// tool.
#include "VideoToolFixture.h"

#include "experiment/gui/MontageDlg.h"
#include "platform/WorkerThreads.h"
#include "platform/gui/QtUserInterface.h"
#include "support/ShotFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;

class VideoDlgTest : public VideoToolFixture
{
  protected:
    // Ten brightfield images of level 20000; green images of level 60000 except at position 5.
    void WriteTenPositions()
    {
        for (int p = 1; p <= 10; ++p) {
            WriteLevel(Name("Brightfield", p), 20000);
            if (p != 5)
                WriteLevel(Name("Green", p), 60000);
        }
    }
    // Points the window at the image folder and refills its list at once.
    void ShowFolder(VideoDlg &dialog)
    {
        dialog.SetControlText(VideoDlg::kFolder, m_dir.file("img"));
        dialog.OnTimer(VideoDlg::kFillListTimer);
    }
    void Create(VideoDlg &dialog) { dialog.ControlAs<QPushButton>(VideoDlg::kCreate)->click(); }
    bool WaitForEnd(VideoDlg &dialog)
    {
        return RunEventLoopUntil([&] { return !dialog.IsRunning(); });
    }
    std::vector<std::string> BrightfieldNames(int from, int to)
    {
        std::vector<std::string> names;
        for (int p = from; p <= to; ++p)
            names.push_back(Name("Brightfield", p));
        return names;
    }
};

TEST_F(VideoDlgTest, ControlsCarryTheirIdsCaptionsAndSettings)
{
    WriteSettings(
        "[VideoDlg]\r\nDirectory=" + m_dir.file("img") +
        "\r\nMonochrome=true\r\nfps=12\r\nRed=Ex560\r\nRange1=100:900\r\nTrimToCustomerView=TRUE\r\n");
    WriteLevel("a_Red_0001.png", 1);
    VideoDlg &dialog = Video();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Video");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFilter), "*.png");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFps), "12");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kBrightfield + 1), "Ex560");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kRange0 + 1), "100:900");
    // "true" in small letters checks the box, and a checked box disables the channel combos.
    EXPECT_TRUE(dialog.IsChecked(VideoDlg::kMonochrome));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kBrightfield));
    EXPECT_TRUE(dialog.IsChecked(VideoDlg::kTrimToCustomerView));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kTrimToCustomerView));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kStop));
    EXPECT_EQ(ListTexts(dialog, VideoDlg::kFileList), (std::vector<std::string>{"a_Red_0001.png"}));
    EXPECT_EQ(dialog.ChannelSuffixes(), (std::vector<std::string>{"Red"}));
    const std::vector<std::pair<int, std::string>> captions = {
        {VideoDlg::kBrowse, "..."},
        {VideoDlg::kMonochrome, "Monochrome"},
        {VideoDlg::kPreview, "Preview"},
        {VideoDlg::kContrast, "Contrast"},
        {VideoDlg::kCreate, "Create"},
        {VideoDlg::kStop, "Stop"},
        {VideoDlg::kTrimToCustomerView, "Trim to customer view"}};
    for (const auto &[id, caption] : captions)
        EXPECT_EQ(dialog.ControlText(id), caption) << id;
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(VideoDlg::kCreate)->isDefault());
    bool brighfield = false;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        brighfield = brighfield || label->text() == "Brighfield";
    EXPECT_TRUE(brighfield);

    // Clearing the box enables the combos when the settings are saved, and saves every key.
    dialog.ControlAs<QCheckBox>(VideoDlg::kMonochrome)->click();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !dialog.TimerActive(VideoDlg::kSaveTimer); }));
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kBrightfield));
    EXPECT_EQ(Setting("VideoDlg", "Monochrome"), "FALSE");
    EXPECT_EQ(Setting("VideoDlg", "TrimToCustomerView"), "TRUE");
    EXPECT_EQ(Setting("VideoDlg", "Range1"), "100:900");
    EXPECT_EQ(Setting("VideoDlg", "Filter"), "*.png");

    // The window is hidden, never destroyed.
    Experiment().VideoTool().Show(false);
    EXPECT_FALSE(Experiment().VideoTool().IsVisible());
    EXPECT_EQ(m_services->VideoDialog(), &dialog);
}

TEST_F(VideoDlgTest, RunChecksRefuseBeforeAnythingStarts)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\n");
    WriteLevel(Name("Brightfield", 1), 1000);
    VideoDlg &dialog = Video();
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, {Name("Brightfield", 1)});
    dialog.SetControlText(VideoDlg::kVideoFile, "clip");
    for (const char *fps : {"0.5", "31", "abc"}) {
        m_ui->Clear();
        dialog.SetControlText(VideoDlg::kFps, fps);
        Create(dialog);
        EXPECT_EQ(Messages(), (std::vector<std::string>{"fps must be between 1.0 and 30.0"})) << fps;
        EXPECT_FALSE(dialog.IsRunning());
    }
    EXPECT_THAT(ErrorLog(), HasSubstr("fps must be between 1.0 and 30.0"));

    dialog.SetControlText(VideoDlg::kFps, "30");
    for (const char *name : {"", ".", " ", "..", ".avi", "sub/ .avi"}) {
        m_ui->Clear();
        dialog.SetControlText(VideoDlg::kVideoFile, name);
        Create(dialog);
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{"You must provide the name of the video file to create."}))
            << '"' << name << '"';
        EXPECT_FALSE(dialog.IsRunning());
    }

    // A relative name lands in the image folder as .avi; an existing file is only replaced on Yes.
    const std::string existing = Image("clip.avi");
    WriteFileBytes(existing, "keep");
    m_ui->Clear();
    dialog.SetControlText(VideoDlg::kVideoFile, "sub/clip.mp4");
    Create(dialog); // the box answers No
    EXPECT_EQ(Messages(), (std::vector<std::string>{"File already exists: " + existing +
                                                    "\n\nDo you want to overwrite it?"}));
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_EQ(ReadFileBytes(existing), "keep");

    // Trimming needs the folder's experiment settings file.
    std::filesystem::remove(existing);
    dialog.SetChecked(VideoDlg::kTrimToCustomerView, true);
    m_ui->Clear();
    Create(dialog);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Trim to customer view option is invalid because file " +
                                                    Image("ExperimentSettings.ini") + " is missing"}));
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_FALSE(std::filesystem::exists(existing));
}

// With no folder chosen the list shows nothing, not the PNG files of the program's working folder;
// and a Create while the list still shows the files of a folder whose name was just cleared makes
// no video from the working folder but asks for a folder.
TEST_F(VideoDlgTest, WithNoFolderChosenNothingIsListedNorMade)
{
    WriteLevel(Name("Brightfield", 1), 1000);
    WriteLevel(Name("Brightfield", 2), 2000);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.file("img"));
    VideoDlg &dialog = Video();
    dialog.SetControlText(VideoDlg::kFps, "10");
    dialog.SetControlText(VideoDlg::kVideoFile, "clip");
    for (const char *folder : {"", "  "}) {
        dialog.SetControlText(VideoDlg::kFolder, folder);
        dialog.OnTimer(VideoDlg::kFillListTimer);
        EXPECT_EQ(dialog.ControlAs<QListWidget>(VideoDlg::kFileList)->count(), 0) << '"' << folder << '"';
    }
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(vantelis::test::ShotPath("video_tool_no_folder"))));

    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, {Name("Brightfield", 1), Name("Brightfield", 2)});
    dialog.SetChecked(VideoDlg::kMonochrome, true);
    dialog.SetControlText(VideoDlg::kFolder, "");
    m_ui->Clear();
    Create(dialog);
    dialog.WaitForWorker();
    QCoreApplication::processEvents();
    std::filesystem::current_path(previous);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"No image folder is chosen: choose the folder of the images first."}));
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_FALSE(std::filesystem::exists(Image("clip.avi")));
}

// Create with no file selected tells the user what Preview tells them, in both modes; the
// writer's own wording stays in the error log, and nothing is started or written.
TEST_F(VideoDlgTest, CreateWithNothingSelectedSaysWhatPreviewSays)
{
    WriteLevel(Name("Brightfield", 1), 1000);
    const struct
    {
        bool monochrome;
        const char *logged;
    } cases[] = {{true, "image_names must have one or more images."},
                 {false, "brightfield_fnames must have one or more images."}};
    VideoDlg &dialog = Video();
    ShowFolder(dialog);
    dialog.SetControlText(VideoDlg::kVideoFile, "clip");
    dialog.SetControlText(VideoDlg::kFps, "10");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.monochrome ? "monochrome" : "colour");
        m_ui->Clear();
        dialog.SetChecked(VideoDlg::kMonochrome, c.monochrome);
        Create(dialog);
        dialog.WaitForWorker();
        QCoreApplication::processEvents();
        EXPECT_EQ(Messages(), (std::vector<std::string>{"You must select at least one file from the list."}));
        EXPECT_FALSE(dialog.IsRunning());
        EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kCreate));
        EXPECT_THAT(ErrorLog(), HasSubstr(c.logged));
        EXPECT_FALSE(std::filesystem::exists(Image("clip.avi")));
    }
}

TEST_F(VideoDlgTest, MonochromeVideoOfTenImagesDecodesFrameByFrame)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\nRange0=0:40000\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 10));
    dialog.SetControlText(VideoDlg::kVideoFile, "mono");
    dialog.SetControlText(VideoDlg::kFps, "5");
    Create(dialog);
    for (int id : {VideoDlg::kFolder, VideoDlg::kBrowse, VideoDlg::kFilter, VideoDlg::kVideoFile,
                   VideoDlg::kFps, VideoDlg::kFileList, VideoDlg::kMonochrome, VideoDlg::kCreate})
        EXPECT_FALSE(dialog.IsControlEnabled(id)) << id;
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kStop));
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty());
    for (int id : {VideoDlg::kFolder, VideoDlg::kBrowse, VideoDlg::kCreate})
        EXPECT_TRUE(dialog.IsControlEnabled(id)) << id;
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kStop));
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "");
    EXPECT_DOUBLE_EQ(dialog.Fps(), 5.0);

    const std::vector<cv::Mat> frames = DecodeFrames(Image("mono.avi"));
    ASSERT_EQ(frames.size(), 10u);
    // 20000 through the window 0..40000 is about half the range: a grey near 128.
    for (const cv::Mat &frame : frames) {
        EXPECT_EQ(frame.size(), cv::Size(kWidth, kHeight));
        EXPECT_NEAR(cv::mean(frame)[1], 128, 6);
    }
}

// Without a thread for its worker the window makes the video itself, the same video; a worker
// whose work finds no memory says so, and the window can make the next video.
TEST_F(VideoDlgTest, WithoutAWorkerThreadTheVideoIsStillMadeAndWithoutMemoryTheWindowSaysSo)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\nRange0=0:40000\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 6));
    dialog.SetControlText(VideoDlg::kFps, "5");
    dialog.SetControlText(VideoDlg::kVideoFile, "threaded");
    Create(dialog);
    ASSERT_TRUE(WaitForEnd(dialog));

    struct Case
    {
        platform::WorkerFault fault;
        const char *name;
    } cases[] = {{platform::WorkerFault::kStartFails, "unthreaded"},
                 {platform::WorkerFault::kNoMemoryAtStart, "unthreaded2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::ClearWorkerFaults();
        platform::InjectWorkerFault("video tool", c.fault);
        dialog.SetControlText(VideoDlg::kVideoFile, c.name);
        Create(dialog);
        ASSERT_TRUE(WaitForEnd(dialog));
        EXPECT_EQ(platform::WorkerStartsTried("video tool"), 1);
        platform::ClearWorkerFaults();
        EXPECT_TRUE(Messages().empty());
        EXPECT_TRUE(ReadFileBytes(Image(std::string(c.name) + ".avi")) ==
                    ReadFileBytes(Image("threaded.avi")));
        EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kCreate));
    }

    platform::InjectWorkerFault("video tool", platform::WorkerFault::kNoMemoryInWork);
    dialog.SetControlText(VideoDlg::kVideoFile, "no-memory");
    Create(dialog);
    ASSERT_TRUE(WaitForEnd(dialog));
    platform::ClearWorkerFaults();
    EXPECT_THAT(Messages(), ::testing::ElementsAre("The video " + Image("no-memory.avi") +
                                                   " was not made: out of memory."));
    EXPECT_THAT(ErrorLog(), HasSubstr("VideoDlg::OnCreateVideo() - the video cannot be made: out of memory"));
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "Failed: the video was not made");
    EXPECT_FALSE(std::filesystem::exists(Image("no-memory.avi")));
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kCreate));
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kBrowse));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kStop));
}

// Enter in the "Video file" field presses Create, the default button: the video is made and the
// window stays open.
TEST_F(VideoDlgTest, EnterInTheVideoFileFieldMakesTheVideoAsCreateDoes)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\nRange0=0:40000\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video(true);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 4));
    dialog.SetControlText(VideoDlg::kVideoFile, "entered");
    auto *field = dialog.ControlAs<QLineEdit>(VideoDlg::kVideoFile);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(DecodeFrames(Image("entered.avi")).size(), 4u);
}

TEST_F(VideoDlgTest, StopEndsTheVideoEarlyAndLeavesAValidFile)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 10));
    dialog.SetControlText(VideoDlg::kVideoFile, "stopped.avi");
    // The worker waits after its third progress report ("3 of 10"), while frame 3 is pending.
    m_ui->HoldAfterPost(3);
    Create(dialog);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_ui->Held(); }));
    ASSERT_TRUE(RunEventLoopUntil([&] { return dialog.ControlText(VideoDlg::kStatus) == "3 of 10"; }));
    dialog.ControlAs<QPushButton>(VideoDlg::kStop)->click();
    m_ui->Release();
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "");
    const std::vector<cv::Mat> frames = DecodeFrames(Image("stopped.avi"));
    EXPECT_EQ(frames.size(), 4u);
}

// A folder chosen while a video is written would swap the folder field and the list under the run,
// and its end would show a folder the video was not made from: "..." waits with the other run
// controls and is given back when the run ends, here by Stop (a finished and a failed run are
// looked at above).
TEST_F(VideoDlgTest, TheFolderPickerWaitsWhileAVideoIsWritten)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\n");
    WriteTenPositions();
    const std::string other = m_dir.file("other");
    std::filesystem::create_directories(other);
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    const std::vector<std::string> listed = ListTexts(dialog, VideoDlg::kFileList);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 10));
    dialog.SetControlText(VideoDlg::kVideoFile, "picked");
    m_ui->HoldAfterPost(3);
    Create(dialog);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_ui->Held(); }));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kBrowse));
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(vantelis::test::ShotPath("video_tool_running"))));

    // A click on it asks nothing and changes nothing while the run goes.
    m_ui->QueueAnswer(true, other);
    dialog.ControlAs<QPushButton>(VideoDlg::kBrowse)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_ui->Requests().empty());
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFolder), m_dir.file("img"));
    EXPECT_EQ(ListTexts(dialog, VideoDlg::kFileList), listed);

    dialog.ControlAs<QPushButton>(VideoDlg::kStop)->click();
    m_ui->Release();
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFolder), m_dir.file("img"));
    EXPECT_EQ(DecodeFrames(Image("picked.avi")).size(), 4u);

    // Once it has ended the picker works again.
    ASSERT_TRUE(dialog.IsControlEnabled(VideoDlg::kBrowse));
    dialog.ControlAs<QPushButton>(VideoDlg::kBrowse)->click();
    ASSERT_EQ(m_ui->Requests().size(), 1u);
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFolder), other);
}

// The program's exit is not the user's Stop: a video cut by it is not published. The earlier video
// of the name stays as it was, nothing is left beside it, no message box waits for an answer at
// the exit, and the error log says which video was abandoned.
TEST_F(VideoDlgTest, ExitWhileAVideoIsWrittenAbandonsItAndLogsWhich)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\n");
    WriteTenPositions();
    const std::string out = Image("exit-test.avi");
    WriteFileBytes(out, "an earlier video");
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 10));
    dialog.SetControlText(VideoDlg::kVideoFile, "exit-test.avi");
    m_ui->QueueMessageAnswer(platform::ui::IdYes); // overwrite the earlier video
    // The worker waits after its third progress report, while frame 3 is pending.
    m_ui->HoldAfterPost(3);
    Create(dialog);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_ui->Held(); }));
    const size_t messages = Messages().size();
    // The exit takes the tool's window down; the worker goes on only once the exit has begun.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_ui->Release();
    });
    InstallExperimentServices(nullptr);
    m_services.reset();
    release.join();

    EXPECT_TRUE(ReadFileBytes(out) == "an earlier video") << "the cut video was published";
    std::vector<std::string> videos;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.file("img")))
        if (entry.path().extension() != ".png")
            videos.push_back(entry.path().filename().string());
    EXPECT_EQ(videos, std::vector<std::string>{"exit-test.avi"});
    EXPECT_EQ(Messages().size(), messages);
    EXPECT_THAT(ErrorLog(), HasSubstr("the video " + out + " was abandoned after "));
}

TEST_F(VideoDlgTest, ColourVideoSkipsAMissingGreenImageAndStopsAtAMissingBrightfield)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=FALSE\r\nBrightfield=Brightfield\r\nGreen=Green\r\n"
                  "Range0=0:65535\r\nRange2=0:65535\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    // Selecting brightfield and green names of the same positions lists each position once.
    std::vector<std::string> selected = BrightfieldNames(1, 10);
    selected.push_back(Name("Green", 1));
    Select(dialog, VideoDlg::kFileList, selected);
    dialog.SetControlText(VideoDlg::kVideoFile, "colour");
    Create(dialog);
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(dialog.BrightfieldNames().GetCount(), 10);
    EXPECT_EQ(dialog.ChannelNames(1).GetCount(), 0);
    EXPECT_EQ(dialog.ChannelNames(3).GetCount(), 0);
    ASSERT_EQ(dialog.ChannelNames(2).GetCount(), 10);
    EXPECT_STREQ(dialog.ChannelNames(2).GetAt(0)->c_str(), Name("Green", 1).c_str());

    const std::vector<cv::Mat> frames = DecodeFrames(Image("colour.avi"));
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), cv::Size(kWidth, kHeight));
        const cv::Scalar bgr = cv::mean(frames[i]);
        // Brightfield 20000 gives 39 in every channel; green 60000 adds 117 to green.
        EXPECT_NEAR(bgr[0], 39, 8) << i;
        EXPECT_NEAR(bgr[2], 39, 8) << i;
        EXPECT_NEAR(bgr[1], i == 4 ? 39 : 156, 8) << i;
    }

    // A brightfield image missing at a later position ends the video with the writer's message.
    std::filesystem::remove(Image(Name("Brightfield", 3)));
    dialog.SetControlText(VideoDlg::kVideoFile, "broken");
    Select(dialog, VideoDlg::kFileList,
           {Name("Green", 1), Name("Green", 2), Name("Green", 3), Name("Green", 4)});
    Create(dialog);
    ASSERT_TRUE(WaitForEnd(dialog));
    // The box says it in a user's words; the error log keeps the writer's message.
    EXPECT_THAT(Messages(),
                ::testing::ElementsAre("The video " + Image("broken.avi") + " was not made: the image " +
                                       Image(Name("Brightfield", 3)) + " does not exist."));
    EXPECT_THAT(ErrorLog(), HasSubstr("Ostravo::assign_composite_intensity("));
    EXPECT_THAT(ErrorLog(), HasSubstr("Image does not exist: " + Image(Name("Brightfield", 3))));
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "Failed at image 3 of 4: the video was not made");
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kCreate));
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kBrowse));
    // A failed video is not published: no file under its name, nothing temporary beside it.
    EXPECT_FALSE(std::filesystem::exists(Image("broken.avi")));
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::path(Image("broken.avi")).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("broken"), std::string::npos) << entry.path();
}

// Shows text as the program's own message box shows a writer failure and saves its screenshot.
void ShotOfTheErrorBox(const std::string &text, const std::string &shot)
{
    platform::gui::QtUserInterface real;
    QTimer poll;
    bool grabbed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        grabbed = box->grab().save(QString::fromStdString(ShotPath(shot)));
        box->reject();
    });
    poll.start(20);
    QTimer::singleShot(10000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close(); // never waits beyond its deadline
    });
    real.MessageBox(text, "Video", platform::ui::MbOk | platform::ui::MbIconError);
    poll.stop();
    EXPECT_TRUE(grabbed);
}

// An image of another size among the selected ones ends the video. The box says which image, its
// size and the video's (its first image's) in a user's words, with no routine or source line; the
// progress line shows the failure in place of the count it had reached; nothing is published.
TEST_F(VideoDlgTest, AnImageOfAnotherSizeEndsTheVideoAndTheWindowSaysWhichInAUsersWords)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=TRUE\r\n");
    WriteTenPositions();
    WriteLevel(Name("Brightfield", 4), 20000, kWidth / 2, kHeight / 2);
    VideoDlg &dialog = Video(false);
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 10));
    dialog.SetControlText(VideoDlg::kVideoFile, "odd");
    Create(dialog);
    ASSERT_TRUE(WaitForEnd(dialog));

    const std::string said =
        "The video " + Image("odd.avi") + " was not made: the image " + Image(Name("Brightfield", 4)) +
        " is 40 x 30 pixels, not 80 x 60 as the video's first image " + Name("Brightfield", 1) +
        " is. Every image of a video must have the size of its first image.";
    EXPECT_THAT(Messages(), ::testing::ElementsAre(said));
    // "3 of 10" was shown while the fourth image was read: the line names that image.
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "Failed at image 4 of 10: the video was not made");
    EXPECT_THAT(ErrorLog(), HasSubstr("Ostravo::CreateVideo("));
    EXPECT_FALSE(std::filesystem::exists(Image("odd.avi")));
    EXPECT_TRUE(dialog.IsControlEnabled(VideoDlg::kCreate));
    EXPECT_FALSE(dialog.IsControlEnabled(VideoDlg::kStop));
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(ShotPath("video_tool_failed"))));
    ShotOfTheErrorBox(said, "video_tool_failure_box");

    // The next run starts with an empty line, not the last run's failure (the worker's progress
    // reaches the line only through the event loop), and ends with it empty.
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 3));
    Create(dialog);
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "");
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(dialog.ControlText(VideoDlg::kStatus), "");
    EXPECT_EQ(DecodeFrames(Image("odd.avi")).size(), 3u);
}

TEST_F(VideoDlgTest, ContrastButtonHandsOverTheFolderAndRangesAndReadsTheMarkersBack)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=FALSE\r\nBrightfield=Brightfield\r\nRed=Red\r\n"
                  "Range0=100:5000\r\nRange1=-5:70000\r\nRange3=7:9\r\n");
    VideoDlg &dialog = Video();
    dialog.SetControlText(VideoDlg::kFolder, m_dir.file("img"));
    dialog.ControlAs<QPushButton>(VideoDlg::kContrast)->click();
    ContrastDlg *contrast = m_services->ContrastDialog();
    ASSERT_NE(contrast, nullptr);
    EXPECT_TRUE(contrast->isVisible());
    EXPECT_EQ(contrast->ControlText(ContrastDlg::kFolder), m_dir.file("img"));
    EXPECT_EQ(contrast->ControlText(ContrastDlg::kFilter), "*.png");
    EXPECT_EQ(contrast->ControlText(ContrastDlg::kBrightfield + 1), "Red");
    EXPECT_EQ(contrast->Pane(0).m_lower_intensity, 100);
    EXPECT_EQ(contrast->Pane(0).m_upper_intensity, 5000);
    // A range outside 0..65535 is not a window the pane takes.
    EXPECT_EQ(contrast->Pane(1).m_lower_intensity, 0);
    EXPECT_EQ(contrast->Pane(1).m_upper_intensity, 65535);
    EXPECT_EQ(dialog.TimerInterval(VideoDlg::kContrastTimer), 1000);

    // Each second the panes' windows come back into the range fields of the named channels.
    ASSERT_TRUE(contrast->SetLowerAndUpperIntensities(1, 200, 3000));
    dialog.OnTimer(VideoDlg::kContrastTimer);
    EXPECT_EQ(dialog.ControlText(VideoDlg::kRange0), "100:5000");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kRange0 + 1), "200:3000");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kRange0 + 3), ""); // its combo is blank
    EXPECT_EQ(dialog.TimerInterval(VideoDlg::kSaveTimer), 1000);
    EXPECT_EQ(dialog.TimerInterval(VideoDlg::kContrastTimer), 1000);
    // Once the contrast tool is hidden the copying ends.
    contrast->hide();
    dialog.OnTimer(VideoDlg::kContrastTimer);
    EXPECT_FALSE(dialog.TimerActive(VideoDlg::kContrastTimer));
}

TEST_F(VideoDlgTest, BrowseAndPreviewWorkOnTheFolderAndTheSelection)
{
    WriteLevel(Name("Brightfield", 1), 1);
    WriteLevel(Name("Brightfield", 2), 1);
    VideoDlg &dialog = Video();
    dialog.SetControlText(VideoDlg::kFolder, "/start");
    // A cancelled picker keeps the folder and still refreshes the list at once.
    dialog.ControlAs<QPushButton>(VideoDlg::kBrowse)->click();
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFolder), "/start");
    EXPECT_EQ(dialog.TimerInterval(VideoDlg::kFillListTimer), 0);
    m_ui->QueueAnswer(true, m_dir.file("img"));
    dialog.ControlAs<QPushButton>(VideoDlg::kBrowse)->click();
    ASSERT_EQ(m_ui->Requests().size(), 2u);
    EXPECT_EQ(m_ui->Requests()[1].title, "Select a directory with image files...");
    EXPECT_EQ(m_ui->Requests()[1].start, "/start");
    EXPECT_EQ(dialog.ControlText(VideoDlg::kFolder), m_dir.file("img"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !dialog.TimerActive(VideoDlg::kFillListTimer); }));
    EXPECT_EQ(ListTexts(dialog, VideoDlg::kFileList).size(), 2u);

    std::vector<std::string> shown;
    dialog.m_run_selection_grid = [&](ImageFileItemArray &items) {
        for (int32_t i = 0; i < items.GetCount(); ++i)
            shown.push_back(items.GetAt(i)->m_name.c_str());
        return true;
    };
    dialog.ControlAs<QPushButton>(VideoDlg::kPreview)->click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"You must select at least one file from the list."}));
    EXPECT_TRUE(shown.empty());
    Select(dialog, VideoDlg::kFileList, {Name("Brightfield", 2)});
    dialog.ControlAs<QPushButton>(VideoDlg::kPreview)->click();
    EXPECT_EQ(shown, (std::vector<std::string>{Image(Name("Brightfield", 2))}));
}

// The program's installation gives the menu command and the idle handler real windows.
TEST_F(VideoDlgTest, TheProgramInstallsBothTools)
{
    InstallExperimentWindows();
    ASSERT_NE(&Experiment(), m_services.get());
    EXPECT_FALSE(Experiment().VideoTool().HasWindow());
    EXPECT_TRUE(Experiment().VideoTool().Create(false));
    EXPECT_TRUE(Experiment().VideoTool().HasWindow());
    EXPECT_FALSE(Experiment().VideoTool().IsVisible());
    ContrastDlg *contrast = TheContrastDlg();
    ASSERT_NE(contrast, nullptr);
    EXPECT_TRUE(Experiment().ContrastTool().HasWindow());
    EXPECT_EQ(TheContrastDlg(), contrast);
}

TEST_F(VideoDlgTest, InstrumentNamesShowTheirPositionDigits)
{
    for (int p = 1; p <= 12; ++p)
        for (const char *channel : {"Brightfield", "Ex474Em524", "Ex560Em628"})
            WriteLevel(InstrumentName(channel, p), 20000);
    VideoDlg &dialog = Video();
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, {InstrumentName("Brightfield", 3)});
    EXPECT_TRUE(
        dialog.grab().save(QString::fromStdString(vantelis::test::ShotPath("video_tool_instrument_names"))));
    EXPECT_TRUE(EveryNameFits(dialog, VideoDlg::kFileList));
    // A longer name than the instrument's usual ones keeps its end and loses its middle.
    WriteLevel("20240315-0930-05_Cartridge417-LongExperimentName_Brightfield_0013.png", 20000);
    ShowFolder(dialog);
    EXPECT_TRUE(dialog.grab().save(
        QString::fromStdString(vantelis::test::ShotPath("video_tool_instrument_names_narrow"))));
    EXPECT_FALSE(EveryNameFits(dialog, VideoDlg::kFileList));
    EXPECT_TRUE(LongNamesLoseTheirMiddle(dialog, VideoDlg::kFileList));
}

TEST_F(VideoDlgTest, Screenshot)
{
    WriteSettings("[VideoDlg]\r\nMonochrome=FALSE\r\nBrightfield=Brightfield\r\nGreen=Green\r\n"
                  "Range0=0:40000\r\nRange2=1000:60000\r\nVideoFile=clip\r\n");
    WriteTenPositions();
    VideoDlg &dialog = Video();
    ShowFolder(dialog);
    Select(dialog, VideoDlg::kFileList, BrightfieldNames(1, 3));
    dialog.SetControlText(VideoDlg::kStatus, "3 of 10");
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(vantelis::test::ShotPath("video_tool"))));
    // Labels, the list and the buttons keep the style's margin from the window's edges.
    EXPECT_EQ(ControlsAtTheEdge(dialog), std::vector<std::string>{});
}

} // namespace
} // namespace vantelis::test
