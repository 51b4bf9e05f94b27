// Capture and saving: the experiment's images with their XMP properties, the capture log, the image
// checks, the file names, the low-level capture with a fake camera, manual image sets and the
// capture workflow thread.
#include "DevicesFixture.h"

#include "support/LabFolder.h"
#include "support/ServiceFakes.h"

#include "Ostravo/SerialPort.h"
#include "Ostravo/TecanCentris.h"
#include "app/BackgroundImages.h"
#include "app/IdleQueues.h"
#include "app/ScriptServices.h"
#include "devices/CaptureDeviceServices.h"
#include "devices/ExperimentCreation.h"
#include "devices/ImageCapture.h"
#include "devices/XmpMetadata.h"
#include "platform/SystemInfo.h"
#include "support/FakeCamera.h"
#include "support/PumpSimulator.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <thread>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;

// A camera that hands out a given image per exposure and records when each capture started and
// ended on the (fake) clock.
FakeCamera CapturingCamera()
{
    // Model and serial are what the log's camera line and the XMP CameraModel and CameraSN
    // properties are expected to show.
    FakeCamera camera;
    camera.model = "FakeCam";
    camera.serial = "SN42";
    camera.temperature = 20;
    // Every exposure gets the same 8x10 16-bit image filled with 1000, whatever the argument.
    camera.image = [](int) { return cv::Mat(8, 10, CV_16UC1, cv::Scalar(1000)); };
    return camera;
}

cv::Mat Gradient(int rows, int cols)
{
    // Each pixel is r*1000 + c*7 + 3; for example, row 2 column 1 is 2010. Pixels differ, so a
    // shifted or transposed copy fails the comparison.
    cv::Mat image(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<uint16_t>(r, c) = static_cast<uint16_t>(r * 1000 + c * 7 + 3);
    return image;
}

// rows x 10 pixels: count pixels of value each in turn, the rest 100.
cv::Mat Pixels(std::initializer_list<std::pair<int, uint16_t>> runs)
{
    // The image has 100 pixels, so a run's count is its percentage of the image. Runs fill row by
    // row from the top left: {96, 0} makes 96% of the pixels 0.
    cv::Mat image(10, 10, CV_16UC1, cv::Scalar(100));
    int at = 0;
    for (const auto &[count, value] : runs)
        for (int i = 0; i < count; ++i, ++at)
            image.at<uint16_t>(at / 10, at % 10) = value;
    return image;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    // Only text ending in CRLF becomes a line; anything after the last CRLF is dropped.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::string> Columns(const std::string &line)
{
    std::vector<std::string> columns;
    std::stringstream stream(line);
    for (std::string column; std::getline(stream, column, '\t');)
        columns.push_back(column);
    // getline yields no field after a final tab, so one is added: "a\t" gives {"a", ""}.
    if (!line.empty() && line.back() == '\t')
        columns.emplace_back();
    return columns;
}

class ImageCaptureTest : public DevicesFixture
{
  protected:
    // Script and capture services, the standard cartridge plus Product (ID 101), a 100 ms minimum
    // spacing, no daily folder, and slot 1 active as BF at 3000.
    ImageCaptureTest()
    {
        InstallScriptServices(m_scripts);
        InstallCaptureServices(std::make_shared<CaptureDeviceServices>());
        WriteStandardCartridge();
        WriteCartridge("Product.ini", CartridgeIni("Product", "f01=###-###-####\r\n", "101"));
        LoadCartridges();
        theApp.m_cartridge_barcode.Assign("123-456-7890");
        theApp.m_min_capture_spacing_ms = 100;
        platform::SetFakeClock(MakeTime(2024, 3, 15, 9, 41, 12, 345));
        // Waits between captures move the fake clock instead of sleeping, so spacing shows on the
        // clock without real delay.
        SetCaptureSleepForTesting([](uint32_t ms) { platform::AdvanceFakeClock(ms); });
        SetSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
        SetSetting("ExperimentSettings", "IsActive1", "TRUE");
        SetSetting("ExperimentSettings", "ImageTypeName1", "BF");
        SetSetting("ExperimentSettings", "ImageTypeExposure1", "3000");
        // Clears reference requests left queued by earlier tests.
        ClearQueue();
    }
    ~ImageCaptureTest() override
    {
        // The thread is stopped before the sleep hook, backgrounds, queue and services it may use
        // are removed.
        StopImageCaptureWorkflowThread();
        SetCaptureSleepForTesting(nullptr);
        UnloadBackgroundImages(theApp);
        ClearQueue();
        ShutdownCachedLogging();
        UninstallDeviceServices();
        InstallScriptServices(nullptr);
    }
    static void ClearQueue()
    {
        // The queue is touched only between Wait and Release on the shared semaphore.
        _app_queue_semaphore.Wait(1000);
        _open_reference_queue.clear();
        _app_queue_semaphore.Release();
    }
    static std::vector<std::string> QueuedReferences()
    {
        std::vector<std::string> paths;
        _app_queue_semaphore.Wait(1000);
        for (const EString &path : _open_reference_queue)
            paths.emplace_back(path.c_str());
        _app_queue_semaphore.Release();
        return paths;
    }
    std::string Directory() const { return Setting("ExperimentSettings", "ExperimentDirectory"); }
    std::string Prefix() const { return Setting("ExperimentSettings", "ExperimentImageNamePrefix"); }
    std::string LogPath() const
    {
        // The capture log sits in the experiment folder and is named after ExperimentFullName.
        return Directory() + "/" + Setting("ExperimentSettings", "ExperimentFullName") + ".log";
    }
    // Writes the capture log's record to its file and drops it.
    std::string FlushedLog(const std::string &path)
    {
        EString error;
        // Release writes out the record cached for this path and drops it, so the next save starts
        // a new record.
        EXPECT_TRUE(CachedLogging::Release(path.c_str(), error)) << error.c_str();
        return ReadFileBytes(path);
    }
    void NewExperiment(const char *name)
    {
        EString error;
        ASSERT_TRUE(SetupNewExperiment(name, error)) << error.c_str();
    }
    // Saves through AddImageToExperiment with exposure 3000 by default, keeping the error text in
    // m_lastError for assertion messages.
    bool Save(const cv::Mat &image, const char *type, int index, const char *prefix = nullptr,
              int exposure = 3000)
    {
        EString error;
        const bool ok = Capture().AddImageToExperiment(image, type, index, exposure, error, prefix);
        m_lastError = error.c_str();
        return ok;
    }

    std::shared_ptr<StubScripts> m_scripts = std::make_shared<StubScripts>();
    FakeCamera m_camera = CapturingCamera();
    std::string m_lastError;
};

TEST_F(ImageCaptureTest, SavesImagesWithMetadataAndTheCaptureLog)
{
    NewExperiment("Run1");
    const std::string folder = Experiments() + "/20240315-0941-12_Run1";
    ASSERT_EQ(Directory(), folder);
    // With the camera set, the log and the properties carry its model and serial.
    theApp.m_camera = &m_camera;
    EString error;
    ASSERT_TRUE(CreateImageCaptureWorkflowThread(error)) << error.c_str();
    cv::Mat captured;
    // The low-level capture on channel 2 is why both log rows below show IllumChan 2.
    ASSERT_TRUE(CaptureSingleImage_low_level(captured, 2, 3000, error)) << error.c_str(); // IllumChan 2
    // The clock is set again after the capture, so the first row's time ends in .345.
    platform::SetFakeClock(MakeTime(2024, 3, 15, 9, 41, 12, 345));

    // Script header lines go after the computer name and before the column header.
    m_scripts->headerLines = {"09:41:00.000\tbefore the first image"};
    const cv::Mat image = Gradient(12, 9);
    ASSERT_TRUE(Save(image, "BF", 1)) << m_lastError;
    // The second image's time, 13.007, is both its log time and its XMP CreationTime.
    platform::SetFakeClock(MakeTime(2024, 3, 15, 9, 41, 13, 7));
    ASSERT_TRUE(Save(image, "BF", 2)) << m_lastError;

    const std::string png1 = folder + "/Images/20240315-0941-12_Run1_BF_0001.png";
    const std::string png2 = folder + "/Images/20240315-0941-12_Run1_BF_0002.png";
    for (const std::string &png : {png1, png2}) {
        SCOPED_TRACE(png);
        const cv::Mat read = cv::imread(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read.type(), CV_16UC1);
        // Both PNGs read back as 16-bit single-channel images equal to the source pixel for pixel.
        EXPECT_EQ(cv::countNonZero(read != image), 0);
    }
    std::vector<std::pair<std::string, std::string>> properties;
    std::string readError;
    ASSERT_TRUE(ReadXmpDublinCore(png2.c_str(), properties, readError)) << readError;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CreationTime", "2024/03/15 09:41:13.007"},
        {"Software", "Quorvane Vantelis V1.2.3.4"},
        {"Computer", platform::ComputerName()},
        {"CameraModel", "FakeCam"},
        {"CameraSN", "SN42"},
        {"ImageType", "BF"},
        {"ExposureUS", "3000"},
        {"ImageIndex", "2"},
    };
    // Exactly these eight properties, in this order.
    EXPECT_EQ(properties, expected);

    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/ExperimentSettings.ini"));
    // The copy made by SetupNewExperiment holds the cartridge value 302.
    EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel", folder + "/ExperimentSettings.ini"), "302");
    EXPECT_TRUE(std::filesystem::is_regular_file(Data() + "/Backup/Plexorin.ini.bak"));

    const std::string log = FlushedLog(folder + "/20240315-0941-12_Run1.log");
    // Version, camera line, computer name, script header lines and column header come first. Then
    // there is one row per image with status 0, an empty error, channel 2, and Split NaN, since no
    // workflow is running.
    EXPECT_EQ(log, "Vantelis_Version=1.2.3.4\r\n"
                   "CameraModel=FakeCam\tSN=SN42\r\n"
                   "# ComputerName=" +
                       platform::ComputerName() +
                       "\r\n"
                       "09:41:00.000\tbefore the first image\r\n"
                       "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit\r\n"
                       "20240315-0941-12_Run1_BF_0001.png\t2024/03/15\t09:41:12.345\t3000\t0\t\t2\tNaN\r\n"
                       "20240315-0941-12_Run1_BF_0002.png\t2024/03/15\t09:41:13.007\t3000\t0\t\t2\tNaN\r\n");
}

TEST_F(ImageCaptureTest, ARestartedLogRecordGetsItsHeaderAgainAndSplitFollowsTheWorkflow)
{
    NewExperiment("Run1");
    const cv::Mat image = Gradient(4, 4);
    ASSERT_TRUE(Save(image, "BF", 3)) << m_lastError;
    // Flushing ends the first record, so the next save starts a record that repeats the header.
    FlushedLog(LogPath());
    // With the workflow marked running, the row's Split column comes from the flow split.
    theApp.m_workflow_running = true;
    // The shared flow split is saved and restored afterwards, so later tests see it unchanged.
    const FlowSplit saved = _flow_split.Get();
    _flow_split.Update([](FlowSplit &split) { split.split_fraction = 0.43; });
    ASSERT_TRUE(Save(image, "BF", 4)) << m_lastError;
    _flow_split.Set(saved);
    const std::vector<std::string> lines = SplitLines(FlushedLog(LogPath()));
    // Two blocks of header (3 lines) + column header + one row each; no camera this time.
    ASSERT_EQ(lines.size(), 10u);
    // No camera is set in this test, so the camera line shows none.
    EXPECT_EQ(lines[1], "CameraModel=none\tSN=none");
    EXPECT_EQ(lines[5], lines[0]);
    EXPECT_EQ(lines[8], lines[3]);
    EXPECT_EQ(Columns(lines[4]).back(), "NaN");
    EXPECT_EQ(Columns(lines[9]).back(), "-7"); // -round(50 - 43)
    EXPECT_EQ(Columns(lines[9])[0], Prefix() + "_BF_0004.png");
}

TEST_F(ImageCaptureTest, DarkAndSaturationChecksFlagTheRowOnly)
{
    // Dark counts pixels at or below 0, saturation those at or above 4000; a row is flagged only
    // when a count's share of the image is larger than its maximum fraction.
    SetSetting("ExperimentSettings", "DarkPixelThreshold", "0");
    SetSetting("ExperimentSettings", "DarkPixelsMaxFraction", "0.95");
    SetSetting("ExperimentSettings", "SatPixelThreshold", "4000");
    SetSetting("ExperimentSettings", "SatPixelsMaxFraction", "0.01");
    NewExperiment("Checks");
    const struct
    {
        const char *name;
        cv::Mat image;
        const char *status;
        const char *error;
    } cases[] = {
        {"95% dark is not more than 95%", Pixels({{95, 0}}), "0", ""},
        {"96% dark", Pixels({{96, 0}}), "1", "dark"},
        {"1% saturated is not more than 1%", Pixels({{1, 4000}}), "0", ""},
        {"2% saturated", Pixels({{1, 4000}, {1, 65535}}), "1", "saturation"},
        {"both", Pixels({{96, 0}, {2, 5000}}), "1", "dark saturation"},
        {"just above the dark threshold", Pixels({{100, 1}}), "0", ""},
    };
    int index = 0;
    for (const auto &c : cases)
        ASSERT_TRUE(Save(c.image, "BF", ++index)) << c.name << ": " << m_lastError;
    const std::vector<std::string> lines = SplitLines(FlushedLog(LogPath()));
    // No script header lines are set, so four lines come before the rows.
    ASSERT_EQ(lines.size(), 4 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<std::string> columns = Columns(lines[4 + i]);
        ASSERT_EQ(columns.size(), 8u);
        // Flagged rows have status 1 and the error words, with dark before saturation when both
        // apply.
        EXPECT_EQ(columns[4], cases[i].status);
        EXPECT_EQ(columns[5], cases[i].error);
    }
    // Flagged images are saved all the same.
    EXPECT_TRUE(std::filesystem::is_regular_file(Directory() + "/Images/" + Prefix() + "_BF_0005.png"));
}

TEST_F(ImageCaptureTest, FileNamesNeverReplaceAnEarlierImage)
{
    NewExperiment("Names");
    const std::string p = Prefix();
    const struct
    {
        const char *prefix;
        const char *type;
        int index;
        std::string file;
    } cases[] = {
        {nullptr, "BF", 0, p + "_BF_0000.png"},
        {nullptr, "BF", -1, p + "_BF.png"},
        {nullptr, nullptr, -1, p + ".png"}, // the view's save command
        {nullptr, nullptr, -1, p + "_2.png"},
        {nullptr, "", -1, p + "_3.png"},
        {"ManualCapture.", "BF", 1, "ManualCapture." + p + "_BF.png"},
        {"ManualCapture.", "BF", 1, "ManualCapture." + p + "_BF_2.png"},
        {"X.", "BF", 12, "X." + p + "_BF_0012.png"},
    };
    // Index 0 gives _0000 and -1 leaves the index out. A null or empty type leaves the type out. A
    // taken name gets _2, then _3. The ManualCapture. prefix drops the index, while X. keeps it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // All cases save into one experiment, so each name sees the files that earlier cases made.
        ASSERT_TRUE(Save(Gradient(3, 3), c.type, c.index, c.prefix)) << m_lastError;
        EXPECT_TRUE(std::filesystem::is_regular_file(Directory() + "/Images/" + c.file));
    }
    // Each row names the file that was actually written.
    const std::vector<std::string> lines = SplitLines(FlushedLog(LogPath()));
    ASSERT_EQ(lines.size(), 4 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Columns(lines[4 + i])[0], cases[i].file);
}

TEST_F(ImageCaptureTest, IndexOneWritesTheBackgroundAndAsksForTheReferenceImage)
{
    // A background image is set beforehand, so there is one to write.
    SetBackgroundImage(theApp, 1, cv::Mat(5, 5, CV_16UC1, cv::Scalar(7)));
    NewExperiment("Bg");
    ASSERT_TRUE(Save(Gradient(3, 3), "BF", 2)) << m_lastError;
    // Index 2 writes no background file and asks for no reference image.
    EXPECT_FALSE(std::filesystem::exists(Directory() + "/BF.bg.tif"));
    EXPECT_TRUE(QueuedReferences().empty());

    // Index 1 writes BF.bg.tif into the experiment folder and queues the new image's path.
    ASSERT_TRUE(Save(Gradient(3, 3), "BF", 1)) << m_lastError;
    EXPECT_TRUE(std::filesystem::is_regular_file(Directory() + "/BF.bg.tif"));
    EXPECT_EQ(QueuedReferences(),
              (std::vector<std::string>{Directory() + "/Images/" + Prefix() + "_BF_0001.png"}));

    // A manual capture writes the background but asks for no reference image.
    std::filesystem::remove(Directory() + "/BF.bg.tif");
    ASSERT_TRUE(Save(Gradient(3, 3), "BF", 1, "ManualCapture.")) << m_lastError;
    EXPECT_TRUE(std::filesystem::is_regular_file(Directory() + "/BF.bg.tif"));
    // The queue still holds only the earlier request.
    EXPECT_EQ(QueuedReferences().size(), 1u);
}

TEST_F(ImageCaptureTest, RefusedSavesSayWhy)
{
    // The save is refused before any experiment exists.
    EXPECT_FALSE(Save(Gradient(3, 3), "BF", 1));
    EXPECT_THAT(m_lastError, HasSubstr("there is no current experiment"));

    NewExperiment("Refused");
    const struct
    {
        const char *name;
        cv::Mat image;
    } wrong[] = {{"empty", cv::Mat()},
                 {"8-bit", cv::Mat(3, 3, CV_8UC1, cv::Scalar(1))},
                 {"three channels", cv::Mat(3, 3, CV_16UC3, cv::Scalar::all(1))}};
    // Empty, 8-bit and three-channel images all get the same refusal.
    for (const auto &c : wrong) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Save(c.image, "BF", 1));
        EXPECT_EQ(m_lastError, "AddImageToExperiment() - the image must be a 16-bit image with one channel.");
    }

    // The Images folder went away: the write fails with its path.
    std::filesystem::remove_all(Directory() + "/Images");
    // The message names the path the save would have used, index 5 included.
    EXPECT_FALSE(Save(Gradient(3, 3), "BF", 5));
    EXPECT_EQ(m_lastError,
              "Problem saving image to file: " + Directory() + "/Images/" + Prefix() + "_BF_0005.png");

    std::vector<EString> keys = {"A"}, values = {"1"};
    EString error;
    const std::string text = m_dir.file("not-an-image.png");
    WriteFileBytes(text, "plain text");
    // A file that is not an image and a missing file give the same message.
    EXPECT_FALSE(Add_XMP_MetaData(text.c_str(), keys, values, error));
    EXPECT_EQ(std::string(error.c_str()), "Add_XMP_MetaData() - Can't open image file: " + text);
    EXPECT_FALSE(Add_XMP_MetaData(m_dir.file("missing.png").c_str(), keys, values, error));
    EXPECT_EQ(std::string(error.c_str()),
              "Add_XMP_MetaData() - Can't open image file: " + m_dir.file("missing.png"));
}

// An experiment's Images folder shared with a lab group: a member's links at image names are never
// written through, and the metadata is never written into a file the image's name was linked to.
TEST_F(ImageCaptureTest, AMembersLinksAtImageNamesAreNeverWrittenThrough)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    NewExperiment("Lab");
    const std::string images = Directory() + "/Images";
    LabFolder lab;
    ASSERT_TRUE(lab.Make(m_dir));
    // The Images folder goes to the lab group with setgid and group write, so the member can make
    // links in it.
    ASSERT_EQ(::chown(images.c_str(), ::geteuid(), lab.users.group), 0);
    ASSERT_EQ(::chmod(images.c_str(), 02770), 0);
    // Each folder from the experiment folder up to the test root is made readable and searchable
    // by others.
    for (std::string folder = Directory(); folder.size() > m_dir.str().size();
         folder = folder.substr(0, folder.rfind('/')))
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    // A link to nothing at the next image's name: no file is made where it points.
    const std::string third = images + "/" + Prefix() + "_BF_0003.png";
    const std::string pointed = m_dir.file("private/made-by-link.png");
    // The member leaves a link to nothing at the name the next save would use.
    ASSERT_TRUE(lab.AsMember([&] { return ::symlink(pointed.c_str(), third.c_str()) == 0; }));
    const cv::Mat image = Gradient(5, 4);
    {
        LabUmask umask;
        // The save still succeeds.
        ASSERT_TRUE(Save(image, "BF", 3)) << m_lastError;
    }
    // Nothing was made where the link points.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pointed)));
    // The linked name counts as taken, so the image is saved under _2.
    const std::string saved = images + "/" + Prefix() + "_BF_0003_2.png";
    struct stat info;
    ASSERT_EQ(::lstat(saved.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(cv::countNonZero(cv::imread(saved, cv::IMREAD_UNCHANGED) != image), 0);
    std::vector<std::pair<std::string, std::string>> properties;
    std::string readError;
    ASSERT_TRUE(ReadXmpDublinCore(saved.c_str(), properties, readError)) << readError;
    // All eight properties were written into the new file.
    EXPECT_EQ(properties.size(), 8u);
    ASSERT_EQ(::lstat(third.c_str(), &info), 0);
    // The link is left in place.
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // The metadata of a name a member linked to the owner's private image is refused; that image
    // stays as it was, byte for byte.
    const std::string privateImage = m_dir.file("private/own.png");
    ASSERT_TRUE(cv::imwrite(privateImage, image));
    ASSERT_EQ(::chmod(privateImage.c_str(), 0600), 0);
    const std::string before = ReadFileBytes(privateImage);
    const std::string linked = images + "/linked.png";
    ASSERT_TRUE(lab.AsMember([&] { return ::symlink(privateImage.c_str(), linked.c_str()) == 0; }));
    std::vector<EString> keys = {"A"}, values = {"1"};
    EString error;
    // The target is the owner's own file, yet the call will not open it through the member's link.
    EXPECT_FALSE(Add_XMP_MetaData(linked.c_str(), keys, values, error));
    EXPECT_EQ(std::string(error.c_str()), "Add_XMP_MetaData() - Can't open image file: " + linked);
    EXPECT_EQ(ReadFileBytes(privateImage), before);
    EXPECT_TRUE(lab.SecretUnchanged());

    // The owner's own image there gets its properties, written back as a whole new file.
    const std::string own = images + "/own.png";
    ASSERT_TRUE(cv::imwrite(own, image));
    // A regular file in the same shared folder still gets its properties.
    ASSERT_TRUE(Add_XMP_MetaData(own.c_str(), keys, values, error)) << error.c_str();
    ASSERT_TRUE(ReadXmpDublinCore(own.c_str(), properties, readError)) << readError;
    EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
}

TEST_F(ImageCaptureTest, LowLevelCaptureFailures)
{
    cv::Mat image;
    EString error;
    // Before the workflow thread exists there is no semaphore, and the capture fails at once.
    EXPECT_FALSE(CaptureSingleImage_low_level(image, 0, 3000, error));
    EXPECT_STREQ(error.c_str(), "CaptureSingleImage_low_level() - semaphore not initialized, call "
                                "CreateImageCaptureWorkflowThread() first");

    ASSERT_TRUE(CreateImageCaptureWorkflowThread(error)) << error.c_str();
    // With the thread running but no camera, the capture fails, yet the illumination channel is
    // already set to 3.
    EXPECT_FALSE(CaptureSingleImage_low_level(image, 3, 3000, error));
    EXPECT_STREQ(error.c_str(), "CaptureSingleImage_low_level() Line: 154 - Internal error #1");
    EXPECT_EQ(CurrentIllumChannel(), 3);

    theApp.m_camera = &m_camera;
    m_camera.exposureRefusal = "exposure refused";
    // A refused exposure passes the camera's message through, and a reinitialisation error is
    // logged.
    EXPECT_FALSE(CaptureSingleImage_low_level(image, 0, 3000, error));
    EXPECT_STREQ(error.c_str(), "exposure refused");
    EXPECT_THAT(ErrorLog(), HasSubstr("ReInitializeCamera() error"));

    // A driver exception fails the capture; the process goes on and the camera is usable again.
    m_camera.exposureRefusal.reset();
    m_camera.throwOnExposure = true;
    // An exception thrown during the fake exposure becomes a failed capture with a fixed message.
    EXPECT_FALSE(CaptureSingleImage_low_level(image, 0, 3000, error));
    EXPECT_STREQ(error.c_str(), "Exception during acquisition.");
    m_camera.throwOnExposure = false;
    // The next capture succeeds, so the exception left the camera usable.
    EXPECT_TRUE(CaptureSingleImage_low_level(image, 1, 3000, error)) << error.c_str();
}

TEST_F(ImageCaptureTest, FirstActiveImageTypeChecksItsSettings)
{
    theApp.m_camera = &m_camera;
    EString error;
    ASSERT_TRUE(CreateImageCaptureWorkflowThread(error)) << error.c_str();
    const struct
    {
        const char *name;
        const char *active1;
        const char *active2;
        const char *exposure2;
        const char *name2;
        std::string error;
    } cases[] = {
        {"none active", "FALSE", "FALSE", "500", "GFP",
         "CaptureSingleImge() - There is no active image capture workflow. Open the Experiment Settings "
         "dialog."},
        {"exposure too short", "FALSE", "true", "28", "GFP",
         "CaptureSingleImge() - ImageTypeExposure2 is invalid, must be an integer between 29 and 1000000. "
         "Open the "
         "Experiment Settings dialog."},
        {"exposure not a number", "FALSE", "TRUE", "abc", "GFP",
         "CaptureSingleImge() - ImageTypeExposure2 is invalid, must be an integer between 29 and 1000000. "
         "Open the "
         "Experiment Settings dialog."},
        {"bad name", "FALSE", "TRUE", "1000000", "G?P",
         "CaptureSingleImge() - ImageTypeName2 is invalid, must have only valid Windows file name "
         "characters. Open "
         "the Experiment Settings dialog."},
        {"second slot", "FALSE", "TRUE", "29", "GFP", ""},
        {"first slot", "TRUE", "TRUE", "29", "GFP", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting("ExperimentSettings", "IsActive1", c.active1);
        SetSetting("ExperimentSettings", "IsActive2", c.active2);
        SetSetting("ExperimentSettings", "ImageTypeExposure2", c.exposure2);
        SetSetting("ExperimentSettings", "ImageTypeName2", c.name2);
        cv::Mat image;
        EString name;
        error.Assign("");
        // With index and exposure -1 and no type, settings decide. Slot 2 counts as active with a
        // lower-case "true", its exposure must be an integer from 29 to 1000000, and its name a
        // valid file name.
        EXPECT_EQ(CaptureFirstActiveImageType(image, -1, -1, nullptr, error, &name), c.error.empty());
        EXPECT_EQ(std::string(error.c_str()), c.error);
    }
    // Only the two successful cases reached the camera: slot 2 with 29, then slot 1 with its 3000.
    EXPECT_EQ(m_camera.exposures, (std::vector<int>{29, 3000}));
    // Given type, index and exposure are used as they are.
    cv::Mat image;
    // Explicit values override the settings: exposure 777 is used and 2 becomes the current
    // illumination channel.
    EXPECT_TRUE(CaptureFirstActiveImageType(image, 2, 777, "X", error, nullptr));
    EXPECT_EQ(m_camera.exposures.back(), 777);
    EXPECT_EQ(CurrentIllumChannel(), 2);
}

// Slot 1 is off. GFP (slot 2, 500) returns a uniform 3 and RFP (slot 3, 800) a gradient; then
// experiment Run1 is created and its folder remembered.
class ManualCaptureTest : public ImageCaptureTest
{
  protected:
    ManualCaptureTest()
    {
        theApp.m_camera = &m_camera;
        EString error;
        EXPECT_TRUE(CreateImageCaptureWorkflowThread(error)) << error.c_str();
        SetSetting("ExperimentSettings", "IsActive1", "FALSE");
        SetSetting("ExperimentSettings", "IsActive2", "TRUE");
        SetSetting("ExperimentSettings", "ImageTypeName2", "GFP");
        SetSetting("ExperimentSettings", "ImageTypeExposure2", "500");
        SetSetting("ExperimentSettings", "IsActive3", "TRUE");
        SetSetting("ExperimentSettings", "ImageTypeName3", "RFP");
        SetSetting("ExperimentSettings", "ImageTypeExposure3", "800");
        SetSetting("ExperimentSettings", "DarkPixelThreshold", "10");
        SetSetting("ExperimentSettings", "DarkPixelsMaxFraction", "0.5");
        // Every pixel is 3, at or below threshold 10, so 100% are dark, more than 0.5. The
        // gradient has only its value 3 pixel dark, 1 of 36.
        m_camera.imagesByExposure[500] = cv::Mat(6, 6, CV_16UC1, cv::Scalar(3)); // dark
        m_camera.imagesByExposure[800] = Gradient(6, 6);
        NewExperiment("Run1");
        m_before = Directory();
    }
    std::string m_before;
};

TEST_F(ManualCaptureTest, ASetWithSlotOneInactiveLandsInANewExperiment)
{
    platform::SetFakeClock(MakeTime(2024, 3, 15, 9, 42, 0));
    EString error;
    // Slot 1 being inactive sends the set into a new experiment named Manual_Image_Capture at the
    // new clock time. The barcode switches to the first product's part number, which matches
    // Product by ID 101.
    ASSERT_TRUE(Capture().CaptureSingleImageSet(error, 0, nullptr)) << error.c_str();
    EXPECT_EQ(Directory(), Experiments() + "/20240315-0942-00_Manual_Image_Capture");
    EXPECT_STREQ(theApp.m_cartridge_barcode.c_str(), CartridgeProducts()[0].part_number);
    EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType"), "Product");
    const std::string images = Directory() + "/Images/ManualCapture.20240315-0942-00_Manual_Image_Capture_";
    EXPECT_TRUE(std::filesystem::is_regular_file(images + "GFP.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(images + "RFP.png"));
    // Nothing was saved into the earlier experiment.
    EXPECT_TRUE(std::filesystem::is_empty(m_before + "/Images"));

    // Spacing: the second exposure started no earlier than the minimum spacing after the first ended.
    ASSERT_EQ(m_camera.starts.size(), 2u);
    // The fake clock moves only through the sleep hook, so this gap is the wait that was inserted.
    EXPECT_GE(m_camera.starts[1] - m_camera.ends[0], 100u);
    EXPECT_EQ(m_camera.exposures, (std::vector<int>{500, 800}));

    const std::vector<std::string> lines = SplitLines(FlushedLog(LogPath()));
    ASSERT_EQ(lines.size(), 6u);
    // Manual names carry no index. IllumChan is the slot minus one here, 1 for GFP and 2 for RFP,
    // and the GFP row is flagged dark.
    EXPECT_EQ(Columns(lines[4]),
              (std::vector<std::string>{"ManualCapture.20240315-0942-00_Manual_Image_Capture_GFP.png",
                                        "2024/03/15", "09:42:00.005", "500", "1", "dark", "1", "NaN"}));
    EXPECT_EQ(Columns(lines[5])[4], "0");
    EXPECT_EQ(Columns(lines[5])[6], "2");
}

TEST_F(ManualCaptureTest, FilterArrayAndEmptySets)
{
    EString error;
    // A filter takes only its type (ignoring case), still into a new experiment.
    ASSERT_TRUE(CaptureSingleImageSet(error, "rfp", nullptr)) << error.c_str();
    EXPECT_NE(Directory(), m_before);
    EXPECT_EQ(m_camera.exposures, (std::vector<int>{800}));

    // With an array the images are handed over and nothing is saved.
    const std::string current = Directory();
    cv::Mat *images[4] = {nullptr, nullptr, nullptr, nullptr};
    // Given an array, each image goes at its slot minus one (GFP at 1, RFP at 2) as a new Mat that
    // the caller deletes. Nothing is saved and no experiment is made.
    ASSERT_TRUE(CaptureSingleImageSet(error, nullptr, images)) << error.c_str();
    EXPECT_EQ(images[0], nullptr);
    ASSERT_NE(images[1], nullptr);
    ASSERT_NE(images[2], nullptr);
    EXPECT_EQ(images[3], nullptr);
    EXPECT_EQ(cv::countNonZero(*images[2] != Gradient(6, 6)), 0);
    for (cv::Mat *image : images)
        delete image;
    EXPECT_EQ(Directory(), current);

    // No active type: true, and no experiment either.
    SetSetting("ExperimentSettings", "IsActive2", "FALSE");
    SetSetting("ExperimentSettings", "IsActive3", "FALSE");
    // With no active slot the call returns true and does nothing.
    ASSERT_TRUE(CaptureSingleImageSet(error, nullptr, nullptr)) << error.c_str();
    EXPECT_EQ(Directory(), current);
}

TEST_F(ManualCaptureTest, AFailedExperimentCreationStopsTheCapture)
{
    SetSetting("ExperimentSettings", "DataDirectory", m_dir.file("missing/Exp"));
    EString error;
    // The creation's error is returned as it is, and no image is taken. The earlier experiment
    // stays current and empty.
    EXPECT_FALSE(Capture().CaptureSingleImageSet(error, 0, nullptr));
    EXPECT_EQ(std::string(error.c_str()), "Unable to create directory: " + m_dir.file("missing/Exp"));
    EXPECT_EQ(Directory(), m_before);
    EXPECT_TRUE(std::filesystem::is_empty(m_before + "/Images"));
}

TEST_F(ManualCaptureTest, TheWorkflowThreadSavesEachSignalWithTheNextIndex)
{
    // Real time and no spacing: the thread runs on its own without the fake clock.
    SetCaptureSleepForTesting(nullptr);
    platform::ClearFakeClock();
    theApp.m_min_capture_spacing_ms = 0;
    const std::string images = Directory() + "/Images/" + Prefix();
    // Polls up to 1000 times at 10 ms, 10 s in all, for a file to appear.
    const auto waitFor = [](const std::string &path) {
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(path);
    };
    // Each event makes the thread capture the active slots with the next index. RFP, the later
    // slot, is awaited, and the GFP file of the same index is then expected to be present.
    SetImageCaptureEvent();
    EXPECT_TRUE(waitFor(images + "_RFP_0001.png"));
    SetImageCaptureEvent();
    EXPECT_TRUE(waitFor(images + "_RFP_0002.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(images + "_GFP_0001.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(images + "_GFP_0002.png"));
}

} // namespace
} // namespace vantelis::test

namespace vantelis::test {
namespace {

// With the pumps known, each row carries their columns, read from the pumps when the row is made;
// whether they are known is decided for each line.
TEST_F(ImageCaptureTest, PumpColumnsFollowThePumpStateOfEachLine)
{
    PumpSimulator sim;
    ASSERT_FALSE(sim.PortPath().empty());
    constexpr int32_t kPort = 97;
    // Appends a Serial section to the existing settings file, tying port 97 to the simulator's
    // device path.
    WriteFileBytes(Ini(), ReadFileBytes(Ini()) + "[Serial]\r\nPortDevice97=" + sim.PortPath() + "\r\n");
    // The main settings path is set before the port is opened.
    SetLogMainSettingsPath(Ini().c_str());
    EString error;
    ASSERT_TRUE(SetupSerialPort(kPort, 9600, error)) << error.c_str();
    // Sets the valve state the pump columns later report.
    ASSERT_TRUE(TecanCentris::SetValveOutput(kPort, 1, error)) << error.c_str();
    ASSERT_TRUE(TecanCentris::SetValveInput(kPort, 2, error)) << error.c_str();
    NewExperiment("Pumps");
    // Pumps are known only while m_pump_port names the open port: set for the first save, cleared
    // for the second.
    theApp.m_pump_port = kPort;
    ASSERT_TRUE(Save(Gradient(3, 3), "BF", 1)) << m_lastError;
    theApp.m_pump_port = 0;
    ASSERT_TRUE(Save(Gradient(3, 3), "BF", 2)) << m_lastError;
    // Port and settings path are released, so other tests start without them.
    ReleaseSerialPort(kPort);
    SetLogMainSettingsPath("");

    const std::vector<std::string> lines = SplitLines(FlushedLog(LogPath()));
    ASSERT_EQ(lines.size(), 6u);
    // The record's single column header is the pump variant, although its second row has no pump
    // columns.
    EXPECT_EQ(lines[3], kCaptureLogColumnsWithPumps);
    const std::vector<std::string> pumped = Columns(lines[4]);
    ASSERT_EQ(pumped.size(), 14u);
    // The six pump columns sit between IllumChan and Split, which stays last as NaN.
    EXPECT_EQ(std::vector<std::string>(pumped.begin() + 7, pumped.end()),
              (std::vector<std::string>{"O", "I", "0.00", "0.00", "0.00", "0.00", "NaN"}));
    // Without the port the row has the plain eight columns.
    EXPECT_EQ(Columns(lines[5]).size(), 8u);
}

} // namespace
} // namespace vantelis::test
