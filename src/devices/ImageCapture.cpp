/*
 * Captures camera images for up to four image-type slots read from [ExperimentSettings], saves
 * them as PNG files with XMP metadata in the current experiment's Images folder, and adds one row
 * per image to the experiment's cached log. A workflow thread started by
 * CreateImageCaptureWorkflowThread waits on an event, and each signal makes it capture one set of
 * active slots under a new index. Every capture goes through CaptureSingleImage_low_level, which
 * lets only one capture use the camera at a time through a shared binary semaphore and keeps a
 * minimum spacing between captures. AddImageToExperiment needs a current experiment (a non-empty
 * ExperimentDirectory), and a manual CaptureSingleImageSet makes its own.
 * StopImageCaptureWorkflowThread joins the thread and drops the semaphore, so captures fail until
 * the thread is created again.
 */
#include "devices/ImageCapture.h"

#include "Ostravo/CachedLog.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/TecanCentris.h"
#include "Ostravo/TextFormat.h"
#include "app/BackgroundImages.h"
#include "app/DeviceServices.h"
#include "app/IdleQueues.h"
#include "app/PlexorinApp.h"
#include "app/ScriptServices.h"
#include "app/ViewGlobals.h"
#include "app/WorkflowTimer.h"
#include "devices/CartridgeTypes.h"
#include "devices/ExperimentCreation.h"
#include "devices/XmpMetadata.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/Sync.h"
#include "platform/SystemInfo.h"

#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The column line of a capture log. The pump columns appear only when a pump port is set, and
// their order must match the row that AddImageToExperiment builds, with Split always last.
const char *const kCaptureLogColumnsWithPumps =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
    "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL\tSplit";
const char *const kCaptureLogColumnsWithoutPumps =
    "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit";

namespace {

// Exposure bounds in microseconds, both inclusive in CheckSlotExposure.
constexpr int32_t kMinimumExposureUs = 29;
constexpr int32_t kMaximumExposureUs = 1000000;
// Milliseconds to wait for _CachedLog_semaphore before the log step fails.
constexpr uint32_t kCachedLogWaitMs = 30000;
// An image base that starts with this prefix gets no index suffix and queues no reference request.
constexpr const char *kManualPrefix = "ManualCapture.";
constexpr const char *kNoCamera = "none";

// The slot index of the latest capture, written into each log row. It stays -1 until the first
// capture.
std::atomic<int32_t> g_current_illum_channel{-1};
// The tick at which the last capture ended. 0 means no capture yet, so no spacing wait is made.
// Stop resets it.
std::atomic<uint64_t> g_last_capture_tick{0};

// The capture semaphore and event live from CreateImageCaptureWorkflowThread on.
std::mutex g_state_mutex;
// Null before Create and after Stop, and captures check it before using the camera.
std::shared_ptr<platform::BinarySemaphore> g_capture_semaphore;
platform::Event g_capture_event(false);
std::thread g_workflow_thread;
// Set by Stop. The thread checks it after each event wait of at most 200 ms.
std::atomic<bool> g_stop_workflow{false};

std::mutex g_sleep_mutex;
std::function<void(uint32_t)> g_sleep;

// Calls the test hook when one is set, otherwise a real sleep. The hook is copied under its lock
// and called outside it, so a long test sleep never blocks SetCaptureSleepForTesting.
void Sleep(uint32_t ms)
{
    std::function<void(uint32_t)> sleep;
    {
        std::lock_guard<std::mutex> lock(g_sleep_mutex);
        sleep = g_sleep;
    }
    if (sleep)
        sleep(ms);
    else
        platform::SleepMs(ms);
}

// Returns a copy of the pointer, so a capture keeps its semaphore alive even if Stop resets the
// global meanwhile.
std::shared_ptr<platform::BinarySemaphore> CaptureSemaphore()
{
    std::lock_guard<std::mutex> lock(g_state_mutex);
    return g_capture_semaphore;
}

// size is passed on as the read's buffer size.
std::string Setting(const char *key, uint32_t size)
{
    return Ostravo::ReadProfileString("ExperimentSettings", key, "", size, theApp.m_ini_path.c_str());
}

// One image-type slot (1..4) as the settings hold it now.
struct ImageTypeSlot
{
    int number = 0;
    bool active = false;
    std::string name;
    std::string exposureText;
};

// A slot is active only when IsActiveN equals TRUE under CompareText, so a missing key leaves it
// inactive.
ImageTypeSlot ReadSlot(int number)
{
    ImageTypeSlot slot;
    slot.number = number;
    slot.active = CompareText(Setting(FormatText("IsActive%d", number).c_str(), 9).c_str(), "TRUE", 0, 0);
    slot.name = Setting(FormatText("ImageTypeName%d", number).c_str(), 1023);
    slot.exposureText = Setting(FormatText("ImageTypeExposure%d", number).c_str(), 31);
    return slot;
}

// A name counts as valid only when SanitizeFileName leaves it equal under CompareText.
bool CheckSlotName(const ImageTypeSlot &slot, EString &error)
{
    EString cleaned(slot.name.c_str());
    cleaned.SanitizeFileName();
    if (CompareText(cleaned.c_str(), slot.name.c_str(), 0, 0))
        return true;
    error.Assign(
        FormatText("CaptureSingleImge() - ImageTypeName%d is invalid, must have only valid Windows file name "
                   "characters. Open the Experiment Settings dialog.",
                   slot.number)
            .c_str());
    return false;
}

// For example, "29" and "1000000" pass, while "28" and text that does not scan as an integer fail.
bool CheckSlotExposure(const ImageTypeSlot &slot, int32_t &exposure, EString &error)
{
    int32_t value = 0;
    if (Ostravo::ScanInt(slot.exposureText, value) && value >= kMinimumExposureUs &&
        value <= kMaximumExposureUs) {
        exposure = value;
        return true;
    }
    error.Assign(
        FormatText("CaptureSingleImge() - ImageTypeExposure%d is invalid, must be an integer between 29 and "
                   "1000000. Open the Experiment Settings dialog.",
                   slot.number)
            .c_str());
    return false;
}

std::string Join(const std::string &folder, const std::string &part)
{
    EString joined;
    joined.JoinPath(folder.c_str(), part.c_str());
    return joined.c_str();
}

// Any text that does not scan as a number gives the fallback.
double ReadDoubleSetting(const char *key, double fallback)
{
    double value = fallback;
    return Ostravo::ScanNumber(Setting(key, 31), value) ? value : fallback;
}

// Both values are "none" when there is no camera. With a camera, a query that fails leaves that
// value empty.
void CameraIdentity(std::string &model, std::string &serial)
{
    model = kNoCamera;
    serial = kNoCamera;
    CameraInterface *camera = theApp.m_camera;
    if (camera == nullptr)
        return;
    EString text, error;
    model = camera->GetModelName(text, error) ? text.c_str() : "";
    text.Assign("");
    serial = camera->GetSerialNumber(text, error) ? text.c_str() : "";
}

// The dark and saturation checks of one image: Status and Error of its log row.
struct ImageCheck
{
    int status = 0;
    std::string text;
};

// The dark check runs only when DarkPixelThreshold is 0 or more (its default -1 turns it off), and
// the saturation check only below 65536 (its default). For example, with 1,000,000 pixels, 20,000
// of them at or above the saturation threshold and a maximum fraction of 0.01, 0.02 > 0.01 gives
// "saturation" and status 1. When both checks trip, the text is "dark saturation".
ImageCheck CheckImage(const cv::Mat &image)
{
    ImageCheck check;
    const int32_t darkThreshold =
        Ostravo::ReadProfileInt("ExperimentSettings", "DarkPixelThreshold", -1, theApp.m_ini_path.c_str());
    const double darkMax = ReadDoubleSetting("DarkPixelsMaxFraction", 0);
    const int32_t satThreshold =
        Ostravo::ReadProfileInt("ExperimentSettings", "SatPixelThreshold", 65536, theApp.m_ini_path.c_str());
    const double satMax = ReadDoubleSetting("SatPixelsMaxFraction", 0.01);
    const double pixels = static_cast<double>(image.total());
    if (darkThreshold >= 0 && pixels > 0) {
        const double dark = cv::countNonZero(image <= darkThreshold);
        if (dark / pixels > darkMax)
            check.text = "dark";
    }
    if (satThreshold < 65536 && pixels > 0) {
        const double saturated = cv::countNonZero(image >= satThreshold);
        if (saturated / pixels > satMax)
            check.text += check.text.empty() ? "saturation" : " saturation";
    }
    check.status = check.text.empty() ? 0 : 1;
    return check;
}

// Whether anything at all stands at path, a link to nothing too.
bool NameTaken(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The first path of Images/<stem>[_n].png that is not taken, so that a save never replaces an
// earlier image.
std::string FreeImagePath(const std::string &imagesFolder, const std::string &stem)
{
    std::string path = Join(imagesFolder, stem + ".png");
    // For stem "P_GFP_0002" the names tried are P_GFP_0002.png, then P_GFP_0002_2.png,
    // P_GFP_0002_3.png and so on.
    for (int n = 2; NameTaken(path); ++n)
        path = Join(imagesFolder, FormatText("%s_%d.png", stem.c_str(), n));
    return path;
}

// The columns that only a log with pumps has; each pump query decides its own value.
std::string PumpColumns(int32_t port)
{
    double speed[2] = {0, 0};
    std::string volume[2];
    for (int pump = 1; pump <= 2; ++pump) {
        EString data, error;
        const bool answered =
            TecanCentris::SendCommand(port, pump, "?29", TecanCentris::kQueryTimeoutMs, data, error);
        // The speed is 0 only when the pump answers "?29" with exactly "0". Any other answer, or
        // no answer, reports the last top speed recorded for that pump.
        speed[pump - 1] = answered && std::strcmp(data.c_str(), "0") == 0
                              ? 0.0
                              : TecanCentris::LastTopSpeed_ulpmin[pump - 1].load();
    }
    for (int pump = 1; pump <= 2; ++pump) {
        double value = 0;
        EString error;
        volume[pump - 1] =
            TecanCentris::QueryDouble(port, pump, "?18", value, error) ? FormatText("%4.2lf", value) : "NaN";
    }
    return FormatText("%c\t%c\t%4.2lf\t%4.2lf\t%s\t%s", TecanCentris::LastValvePosition[0].load(),
                      TecanCentris::LastValvePosition[1].load(), speed[0], speed[1], volume[0].c_str(),
                      volume[1].c_str());
}

// Adds the header block when the log's record holds no lines. False on a lock time-out.
bool AddHeaderBlockIfNew(const std::string &logPath)
{
    // Script lines are taken before the lock, so they are used up whether or not this call writes
    // the header.
    std::vector<EString> scriptLines;
    Scripts().TakeCaptureLogHeaderLines(scriptLines);
    std::string model, serial;
    CameraIdentity(model, serial);
    const bool pumps = theApp.m_pump_port != 0;

    if (!_CachedLog_semaphore.Wait(kCachedLogWaitMs))
        return false;
    CachedLog *log = GetCachedLogObj(logPath.c_str());
    bool started = false;
    // The header is written once per record: only when a log object exists and holds no lines. A
    // null log adds nothing.
    if (log != nullptr && log->m_lines.empty()) {
        started = true;
        log->AddLine(
            FormatText("%s_Version=%s", theApp.m_product_name.c_str(), theApp.m_version.c_str()).c_str());
        log->AddLine(FormatText("CameraModel=%s\tSN=%s", model.c_str(), serial.c_str()).c_str());
        log->AddLine(FormatText("# ComputerName=%s", platform::ComputerName().c_str()).c_str());
        for (const EString &line : scriptLines)
            log->AddLine(line.c_str());
        scriptLines.clear();
        // Records the position of the column line, just after the script lines of the header
        // block.
        log->m_header_insert_pos = static_cast<int32_t>(log->m_lines.size());
        log->AddLine(pumps ? kCaptureLogColumnsWithPumps : kCaptureLogColumnsWithoutPumps);
    }
    _CachedLog_semaphore.Release();
    // Called after the lock is released, and only by the call that wrote the header.
    if (started)
        SetWorkflowCaptureLogPath(logPath);
    // Lines taken for a record that already had its header go in as pending header lines.
    for (const EString &line : scriptLines) {
        EString error;
        if (!AddAHeaderLine(logPath.c_str(), line.c_str(), error))
            LogError(__FILE_NAME__, __LINE__, error.c_str());
    }
    return true;
}

void WorkflowThread()
{
    std::string experiment;
    int32_t index = 0;
    while (!g_stop_workflow.load()) {
        // The 200 ms wait bounds how long a stop request can go unseen.
        if (!g_capture_event.Wait(200) || g_stop_workflow.load())
            continue;
        // Every signal is one image set; its images share the next index of the experiment, so a
        // resumed workflow never reuses an index.
        const std::string current =
            Setting("ExperimentDirectory", 1023) + "|" + Setting("ExperimentFullName", 1023);
        // The experiment key is the directory plus "|" plus the full name. A change restarts the
        // index, so the first set of a new experiment gets index 1, the next 2, and so on.
        if (current != experiment) {
            experiment = current;
            index = 0;
        }
        ++index;
        for (int number = 1; number <= 4; ++number) {
            const ImageTypeSlot slot = ReadSlot(number);
            if (!slot.active)
                continue;
            EString error;
            int32_t exposure = 0;
            cv::Mat image;
            // The steps run in order (name, exposure, capture, save) and stop at the first
            // failure. A failure is logged and the set goes on with the next slot.
            if (!CheckSlotName(slot, error) || !CheckSlotExposure(slot, exposure, error) ||
                !CaptureSingleImage_low_level(image, number - 1, exposure, error) ||
                !AddImageToExperiment(image, slot.name.c_str(), index, exposure, error, nullptr)) {
                if (error.IsNonEmpty())
                    LogError(__FILE_NAME__, __LINE__, error.c_str());
            }
        }
    }
}

} // namespace

int32_t CurrentIllumChannel()
{
    return g_current_illum_channel.load();
}

bool CreateImageCaptureWorkflowThread(EString &error)
{
    std::lock_guard<std::mutex> lock(g_state_mutex);
    // A second create while the thread is running is refused, not started again.
    if (g_workflow_thread.joinable()) {
        error.Assign("CreateImageCaptureWorkflowThread() - the capture workflow thread runs already.");
        return false;
    }
    g_capture_semaphore = std::make_shared<platform::BinarySemaphore>(true);
    // Clears any signal left from before, so a new thread does not start with a stale set.
    g_capture_event.Reset();
    g_stop_workflow = false;
    try {
        g_workflow_thread = std::thread(WorkflowThread);
    } catch (const std::exception &e) {
        error.Assign(FormatText("CreateImageCaptureWorkflowThread() - %s", e.what()).c_str());
        return false;
    }
    return true;
}

void StopImageCaptureWorkflowThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        // The thread is moved out under the lock and joined outside it, because the thread's
        // captures take g_state_mutex through CaptureSemaphore, and joining under the lock could
        // block forever.
        thread = std::move(g_workflow_thread);
    }
    g_stop_workflow = true;
    // Set after the stop flag, so a waiting thread wakes at once and sees it.
    g_capture_event.Set();
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(g_state_mutex);
    // From here on, captures fail with "semaphore not initialized" until
    // CreateImageCaptureWorkflowThread runs again.
    g_capture_semaphore.reset();
    g_capture_event.Reset();
    g_last_capture_tick = 0;
}

void SetImageCaptureEvent()
{
    g_capture_event.Set();
}

void ResetImageCaptureEvent()
{
    g_capture_event.Reset();
}

void SetCaptureSleepForTesting(std::function<void(uint32_t)> sleep)
{
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    g_sleep = std::move(sleep);
}

bool CaptureSingleImage_low_level(cv::Mat &image, int imageTypeIndex, int32_t exposureUs, EString &error)
{
    std::shared_ptr<platform::BinarySemaphore> semaphore = CaptureSemaphore();
    if (!semaphore) {
        error.Assign("CaptureSingleImage_low_level() - semaphore not initialized, call "
                     "CreateImageCaptureWorkflowThread() first");
        return false;
    }
    // Captures from the workflow thread and from any other caller wait here, so they run one at a
    // time.
    semaphore->Wait(platform::kInfinite);
    const uint64_t last = g_last_capture_tick.load();
    if (last != 0) {
        // A negative minimum spacing counts as 0. For example, a spacing of 500 ms with 120 ms
        // passed sleeps 380 ms.
        const uint64_t spacing = static_cast<uint64_t>(std::max<int32_t>(theApp.m_min_capture_spacing_ms, 0));
        const uint64_t passed = platform::TickMs() - last;
        if (passed < spacing)
            Sleep(static_cast<uint32_t>(spacing - passed));
    }
    // The channel is set before the capture so that the log row of this image reports it.
    g_current_illum_channel = imageTypeIndex;
    Sleep(5);

    bool ok = false;
    CameraInterface *camera = theApp.m_camera;
    if (camera == nullptr) {
        error.Assign(
            FormatText("%s() Line: %ld - Internal error #1", "CaptureSingleImage_low_level", 154L).c_str());
        LogError(__FILE_NAME__, __LINE__, error.c_str());
    } else {
        // A driver that throws must not take the program down: the capture fails with the text.
        try {
            EString cameraError;
            if (!camera->SetExposure(static_cast<float>(exposureUs), cameraError)) {
                LogError(__FILE_NAME__, __LINE__, cameraError.c_str());
                LogError(__FILE_NAME__, __LINE__, "ReInitializeCamera() error");
                error.Assign(cameraError.IsNonEmpty() ? cameraError.c_str() : "ReInitializeCamera() error");
            } else if (!camera->CaptureImage(image, cameraError)) {
                LogError(__FILE_NAME__, __LINE__, "ReInitializeCamera() error");
                error.Assign(cameraError.IsNonEmpty() ? cameraError.c_str() : "ReInitializeCamera() error");
            } else {
                ok = true;
            }
        } catch (...) {
            error.Assign("Exception during acquisition.");
            LogError(__FILE_NAME__, __LINE__, error.c_str());
            ok = false;
        }
    }
    // The tick is updated on failure too, so the next capture keeps the spacing from a failed
    // attempt. The semaphore is released on every path, including a thrown driver error.
    g_last_capture_tick = platform::TickMs();
    semaphore->Release();
    return ok;
}

bool CaptureFirstActiveImageType(cv::Mat &image, int imageTypeIndex, int32_t exposureUs,
                                 const char *imageTypeName, EString &error, EString *typeNameOut)
{
    // In explicit mode (a name, an index of 0 or more and an exposure of 0 or more), the capture
    // runs without reading the slot settings.
    if (imageTypeName != nullptr && imageTypeIndex >= 0 && exposureUs >= 0) {
        if (typeNameOut)
            typeNameOut->Assign(imageTypeName);
        return CaptureSingleImage_low_level(image, imageTypeIndex, exposureUs, error);
    }
    // Only the first active slot is used. Its checks or capture decide the result, and later slots
    // are not looked at.
    for (int number = 1; number <= 4; ++number) {
        const ImageTypeSlot slot = ReadSlot(number);
        if (!slot.active)
            continue;
        int32_t exposure = 0;
        if (!CheckSlotExposure(slot, exposure, error) || !CheckSlotName(slot, error))
            return false;
        if (typeNameOut)
            typeNameOut->Assign(slot.name.c_str());
        return CaptureSingleImage_low_level(image, number - 1, exposure, error);
    }
    error.Assign(
        "CaptureSingleImge() - There is no active image capture workflow. Open the Experiment Settings "
        "dialog.");
    return false;
}

bool CaptureSingleImageSet(EString &error, const char *typeNameFilter, cv::Mat *images[4])
{
    bool experimentMade = false;
    for (int number = 1; number <= 4; ++number) {
        const ImageTypeSlot slot = ReadSlot(number);
        if (!slot.active)
            continue;
        if (!CheckSlotName(slot, error))
            return false;
        // A slot's name is checked before the filter, so an invalid name in any active slot fails
        // the call, even one the filter would skip.
        if (typeNameFilter != nullptr && !CompareText(slot.name.c_str(), typeNameFilter, 0, 0))
            continue;
        int32_t exposure = 0;
        if (!CheckSlotExposure(slot, exposure, error))
            return false;
        auto image = std::make_unique<cv::Mat>();
        if (!CaptureSingleImage_low_level(*image, number - 1, exposure, error))
            return false;
        if (images != nullptr) {
            // With an array, each image is handed to the caller, who then owns and must delete it.
            // Slots not captured leave their entries untouched, and no experiment or file is made.
            images[number - 1] = image.release();
            continue;
        }
        // A manual capture goes into an experiment of its own, made before its first image
        // whichever slot that is.
        if (!experimentMade) {
            SetCurrentCartridgeBarcode(CartridgePartNumber(0));
            EString imposeError;
            // Cartridge part number 0 is set as the barcode and its offsets are imposed before the
            // experiment is made. An error from imposing them is ignored.
            ImposeCartridgeTypeOffsets(theApp.m_ini_path.c_str(), CartridgePartNumber(0), imposeError);
            if (!SetupNewExperiment("Manual_Image_Capture", error))
                return false;
            experimentMade = true;
        }
        // Index 1 with the manual prefix means no index suffix and no reference request. A
        // background image is still written, because the index is 1.
        if (!AddImageToExperiment(*image, slot.name.c_str(), 1, exposure, error, kManualPrefix))
            return false;
    }
    return true;
}

namespace {
void AddImageMetadata(std::string &bytes, const std::string &path, const char *imageTypeName,
                      int32_t exposureUs, int imageIndex);
} // namespace

bool AddImageToExperiment(const cv::Mat &image, const char *imageTypeName, int imageIndex, int32_t exposureUs,
                          EString &error, const char *prefix)
{
    // Only non-empty 16-bit images with one channel are accepted.
    if (image.empty() || image.type() != CV_16UC1) {
        error.Assign("AddImageToExperiment() - the image must be a 16-bit image with one channel.");
        return false;
    }
    const std::string namePrefix = Setting("ExperimentImageNamePrefix", 1023);
    const std::string directory = Setting("ExperimentDirectory", 1023);
    const std::string fullName = Setting("ExperimentFullName", 1023);
    if (directory.empty()) {
        error.Assign("AddImageToExperiment() - there is no current experiment: [ExperimentSettings] "
                     "ExperimentDirectory is empty.");
        return false;
    }
    const ImageCheck check = CheckImage(image);

    // For example, prefix "ManualCapture.", name prefix "P" and type "GFP" give stem
    // "ManualCapture.P_GFP". With no prefix and index 3 it becomes "P_GFP_0003". A negative index
    // adds no suffix.
    const std::string base = std::string(prefix ? prefix : "") + namePrefix;
    const bool typed = imageTypeName != nullptr && imageTypeName[0] != '\0';
    std::string stem = base;
    if (typed)
        stem += std::string("_") + imageTypeName;
    if (imageIndex >= 0 && base.compare(0, std::strlen(kManualPrefix), kManualPrefix) != 0)
        stem += FormatText("_%04ld", static_cast<long>(imageIndex));
    const std::string imagesFolder = Join(directory, "Images");

    // The background image is written beside the images; its writer logs its own failure, and
    // the image itself is saved all the same.
    if (imageIndex == 1)
        WriteBackgroundImage(theApp, typed ? imageTypeName : "", directory);

    // Encoded and given its metadata in memory, then written once as a new file: a name taken
    // meanwhile (a link too) is never written through nor replaced; the next free name is taken.
    std::vector<unsigned char> encoded;
    bool written = false;
    try {
        written = cv::imencode(".png", image, encoded);
    } catch (const cv::Exception &) {
        written = false;
    }
    // A path is chosen even when encoding failed, so the error text can name it.
    std::string path = FreeImagePath(imagesFolder, stem);
    if (written) {
        std::string bytes(encoded.begin(), encoded.end());
        // Frees the encoded buffer once its bytes have been copied.
        encoded = {};
        AddImageMetadata(bytes, path, typed ? imageTypeName : "", exposureUs, imageIndex);
        // Written in the Images folder's descriptor (a link at the folder's own name is refused), after
        // what a killed writer left there is cleared away.
        platform::RemoveStaleTemporaries(imagesFolder);
        const platform::ClosingFd images(platform::OpenResultFolder(imagesFolder));
        written = false;
        // Tries up to 100 times, and only while each failure is EEXIST (a name taken after it was
        // chosen), taking the next free name each time. A folder that cannot be opened means no
        // write at all.
        for (int tries = 0; tries < 100 && images.get() >= 0 && !written; ++tries) {
            if (tries > 0)
                path = FreeImagePath(imagesFolder, stem);
            written = platform::WriteFileInFolder(
                images.get(), platform::FileNameOf(path, platform::kSlashOnly), path, bytes, true);
            if (!written && errno != EEXIST)
                break;
        }
    }
    if (!written) {
        error.Assign(FormatText("Problem saving image to file: %s", path.c_str()).c_str());
        return false;
    }

    // The first image of a set that is not a manual capture is queued as the reference image.
    if (imageIndex == 1 && base.compare(0, std::strlen(kManualPrefix), kManualPrefix) != 0)
        QueueOpenReferenceRequest(path.c_str());

    // The log is named after ExperimentFullName, so an empty full name gives a file named ".log"
    // in the directory.
    const std::string logPath = Join(directory, fullName + ".log");
    if (!AddHeaderBlockIfNew(logPath)) {
        error.Assign("GetNLines () - timeout waiting for _CachedLog_semaphore.");
        return false;
    }

    const platform::LocalTime now = platform::Now();
    const std::string split =
        CaptureLogSplitText(theApp.m_workflow_running, _flow_split.Get().split_fraction);
    std::string row = FormatText("%s\t%d/%02d/%02d\t%02d:%02d:%02d.%03d\t%ld\t%ld\t%s\t%ld",
                                 platform::FileNameOf(path).c_str(), now.year, now.month, now.day, now.hour,
                                 now.minute, now.second, now.millisecond, static_cast<long>(exposureUs),
                                 static_cast<long>(check.status), check.text.c_str(),
                                 static_cast<long>(g_current_illum_channel.load()));
    const int32_t port = theApp.m_pump_port;
    // Pump columns are added only when a pump port is set, matching the column line chosen for the
    // header.
    if (port != 0)
        row += "\t" + PumpColumns(port);
    row += "\t" + split;

    std::vector<EString> scriptLines;
    // Script lines that arrive after the header go in as header lines before this image's row.
    Scripts().TakeCaptureLogHeaderLines(scriptLines);
    for (const EString &line : scriptLines) {
        EString headerError;
        if (!AddAHeaderLine(logPath.c_str(), line.c_str(), headerError)) {
            error.Assign("AddALine () - timeout waiting for _CachedLog_semaphore.");
            LogError(__FILE_NAME__, __LINE__, error.c_str());
            return false;
        }
    }
    if (!_CachedLog_semaphore.Wait(kCachedLogWaitMs)) {
        error.Assign("AddALine () - timeout waiting for _CachedLog_semaphore.");
        LogError(__FILE_NAME__, __LINE__, error.c_str());
        return false;
    }
    // With no log object, the row is dropped and the call still returns true.
    if (CachedLog *log = GetCachedLogObj(logPath.c_str()))
        log->AddLine(row.c_str());
    _CachedLog_semaphore.Release();
    return true;
}

namespace {

// The eight properties of a saved image, as keys and values.
void ImageMetadata(const char *imageTypeName, int32_t exposureUs, int imageIndex, std::vector<EString> &keys,
                   std::vector<EString> &values)
{
    // The values follow the key order. CreationTime is the time the metadata is built, not the
    // time of the capture.
    const platform::LocalTime now = platform::Now();
    std::string model, serial;
    CameraIdentity(model, serial);
    keys = {"CreationTime", "Software",  "Computer",   "CameraModel",
            "CameraSN",     "ImageType", "ExposureUS", "ImageIndex"};
    values = {
        FormatText("%04u/%02u/%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(now.year),
                   static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
                   static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                   static_cast<unsigned>(now.second), static_cast<unsigned>(now.millisecond))
            .c_str(),
        FormatText("Quorvane %s V%s", theApp.m_product_name.c_str(), theApp.m_version.c_str()).c_str(),
        platform::ComputerName().c_str(),
        model.c_str(),
        serial.c_str(),
        imageTypeName ? imageTypeName : "",
        FormatText("%ld", static_cast<long>(exposureUs)).c_str(),
        FormatText("%ld", static_cast<long>(imageIndex)).c_str(),
    };
}

// The properties added to an encoded image before it is written; a failure goes to the error log and
// leaves the bytes as they were.
void AddImageMetadata(std::string &bytes, const std::string &path, const char *imageTypeName,
                      int32_t exposureUs, int imageIndex)
{
    std::vector<EString> keys, values;
    ImageMetadata(imageTypeName, exposureUs, imageIndex, keys, values);
    // Works on a copy, so a failed tagging leaves the caller's bytes as they were.
    std::string tagged = bytes;
    EString error;
    if (!Add_XMP_MetaDataToBytes(tagged, path, keys, values, error)) {
        LogError(__FILE_NAME__, __LINE__, error.c_str());
        return;
    }
    bytes.swap(tagged);
}

} // namespace

// Tags a file already on disk with the same eight properties. A failure is logged and false is
// returned.
bool WriteImageMetadata(const char *filePath, const char *imageTypeName, int32_t exposureUs, int imageIndex)
{
    std::vector<EString> keys, values;
    ImageMetadata(imageTypeName, exposureUs, imageIndex, keys, values);
    EString error;
    if (!Add_XMP_MetaData(filePath, keys, values, error)) {
        LogError(__FILE_NAME__, __LINE__, error.c_str());
        return false;
    }
    return true;
}

std::string CaptureLogSplitText(bool workflowRunning, double splitFraction)
{
    if (!workflowRunning)
        return "NaN";
    // The result rounds 100 × fraction − 50. For example, 0.5 gives 0, 0.25 gives -25 and 0.75
    // gives 25.
    return FormatText("%ld", -std::lround(50.0 - 100.0 * splitFraction));
}
