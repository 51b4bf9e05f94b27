// The cartridge channel's detected position (offset, tilt, centre of the tilt) kept in an
// experiment's settings file, the fluorescence alignment check and the contrast windows.
#include "Ostravo/DisplayConversion.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileInFolder.h"
#include "Ostravo/ProfileValues.h"
#include "experiment/AnalysisNotes.h"
#include "experiment/ColorFrameContrast.h"
#include "experiment/ExperimentData.h"
#include "experiment/ImageUtilities.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kNotDetected = 10000;
const char kFromLogs[] = "Function detect splitline from logs";
const char kDetailSeparator[] = ": ";

// The image library's own message follows the routine's words directly, as it always did; our own
// detail texts get a separator, so the two never run together.
std::string DetailAfter(SplitLineOutcome outcome, const std::string &detail)
{
    return outcome == SplitLineOutcome::LibraryError ? detail : kDetailSeparator + detail;
}
const char *const kKeys[4] = {"CartridgeChannelDetectedOffset", "CartridgeChannelDetectedRotation",
                              "CartridgeChannelDetectedRotationCenterX",
                              "CartridgeChannelDetectedRotationCenterY"};

double ReadDoubleKey(const std::string &file, const char *key)
{
    char buffer[31] = {0};
    double value = 0.0;
    if (!Ostravo::E_GetPrivateProfileString("Cartridge", key, "", buffer, sizeof buffer, file.c_str()) ||
        std::sscanf(buffer, "%lf", &value) != 1)
        return kNotDetected;
    return value;
}

// The file a store in the settings file at path writes. A user may keep an experiment's settings
// elsewhere and link them in on purpose: a symbolic link of this user's (the process's effective
// user) to a file of this user's is followed, through further links of this user's, and that file
// is written. Any other link (one another user put at the name, in a folder others may write too,
// or one to another user's file) is never written through. False with why when nothing may be
// written; a name that holds no link is the file itself, and its writer says what stands there.
bool FileToStore(const std::string &path, std::string &file, std::string &why)
{
    file = platform::NormalizePath(path);
    const uid_t self = ::geteuid();
    bool linked = false;
    for (int links = 0;; ++links) {
        // The link itself, opened without following it: who owns it and what it holds are read from
        // one and the same link, even if the name is given another one meanwhile.
        const platform::ClosingFd link(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (link.get() < 0 || ::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        if (info.st_uid != self) {
            why = "'" + file + "' is a symbolic link of " + platform::UserText(info.st_uid) +
                  ", and a link of another user is never written through";
            return false;
        }
        char target[PATH_MAX];
        const ssize_t got = ::readlinkat(link.get(), "", target, sizeof target);
        if (got <= 0 || static_cast<size_t>(got) >= sizeof target || links >= 8) {
            why =
                "'" + path + "' is a symbolic link that cannot be followed: " +
                (got <= 0 ? platform::ErrnoText(errno) : std::string("too many links or too long a target"));
            return false;
        }
        const std::string to(target, static_cast<size_t>(got));
        file = to.front() == '/' ? to
                                 : platform::JoinPath(platform::FolderOf(file, platform::kSlashOnly), to,
                                                      platform::kSlashOnly);
        linked = true;
    }
    struct stat info;
    if (linked && ::lstat(file.c_str(), &info) == 0 && info.st_uid != self) {
        why = "'" + path + "' is a symbolic link to '" + file + "', a file of " +
              platform::UserText(info.st_uid) + ", and another user's file is never written through a link";
        return false;
    }
    return true;
}

// Writes the four keys in one rewrite of the experiment's settings file. That folder may be shared
// with others who could put a link at the file's name: only a regular file of the folder, or the
// file of this user's that a link of this user's leads to (FileToStore), is written. False with why
// when nothing was stored.
bool WriteKeys(const std::string &path, const EString values[4], std::string &why)
{
    std::string file;
    if (!FileToStore(path, file, why))
        return false;
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < 4; ++i)
        items.emplace_back(kKeys[i], values[i].c_str());
    return Ostravo::WriteProfileItemsInFolder(file, "Cartridge", items, why);
}

bool WriteDetected(const std::string &file, const ExperimentData &data, std::string &why)
{
    const EString values[4] = {EString(data.m_channel_offset), EString(data.m_rotation),
                               EString(static_cast<int32_t>(data.m_rotation_center_x)),
                               EString(static_cast<int32_t>(data.m_rotation_center_y))};
    return WriteKeys(file, values, why);
}

} // namespace

bool ExperimentData::LoadStoredChannelPosition(const std::string &settings_path)
{
    const int offset = Ostravo::ReadProfileInt("Cartridge", kKeys[0], kNotDetected, settings_path.c_str());
    const double rotation = ReadDoubleKey(settings_path, kKeys[1]);
    const int cx = Ostravo::ReadProfileInt("Cartridge", kKeys[2], kNotDetected, settings_path.c_str());
    const int cy = Ostravo::ReadProfileInt("Cartridge", kKeys[3], kNotDetected, settings_path.c_str());
    if (offset != kNotDetected && rotation != 10000.0 && cx != kNotDetected && cy != kNotDetected) {
        m_channel_offset = offset;
        m_rotation = rotation;
        m_rotation_center_x = cx;
        m_rotation_center_y = cy;
        return true;
    }
    return false;
}

bool ExperimentData::LoadOrDetectChannelPosition(const std::string &folder, const std::string &settings_path,
                                                 std::string &error)
{
    if (LoadStoredChannelPosition(settings_path))
        return true;
    try {
        EString path;
        MakeExperimentImagePath(EString(folder.c_str()),
                                EString(m_reference_record.images.brightfield.file_name.c_str()), path);
        // A reference of another size is refused before it is decoded: the position found on it
        // would be stored for every later analysis.
        std::string wrongSize;
        cv::Mat image;
        if (CheckFrameHeader(path.c_str(), FrameSize(), &wrongSize))
            image = platform::ReadImageFile(path.c_str(), cv::IMREAD_GRAYSCALE);
        if (wrongSize.empty() && !image.empty())
            CheckFrameSize(image.size(), path.c_str(), FrameSize(), &wrongSize);
        if (!wrongSize.empty()) {
            error = std::string(kFromLogs) + kDetailSeparator + "The channel reference image cannot be used: " +
                    wrongSize;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        if (image.empty()) {
            error = std::string(kFromLogs) + kDetailSeparator + "Cannot read the channel reference image " +
                    path.c_str();
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        std::string detail;
        SplitLineOutcome outcome = SplitLineOutcome::Failed;
        const bool ok = theImageUtilities.FindSplitLineByTemplate(
            image, m_pixels_per_mm, static_cast<double>(m_upper_channel),
            static_cast<double>(m_lower_channel_end), m_cartridge_id, m_channel_offset, m_rotation,
            m_rotation_center_x, m_rotation_center_y, &detail, &outcome);
        if (outcome == SplitLineOutcome::Failed || outcome == SplitLineOutcome::LibraryError) {
            error = kFromLogs + DetailAfter(outcome, detail);
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        if (!ok) {
            error = detail;
            return false;
        }
        if (outcome == SplitLineOutcome::NoMatch) {
            // Zeros stored here would read as a detected position in every later analysis; the
            // keys stay "not detected" so that the next analysis tries again. This one goes on
            // with the image as it stands, and says so.
            error = detail;
            m_channel_position_note = detail + " (reference image " + path.c_str() +
                                      "); the channel is taken where the calibration puts it.";
            LogError(__FILE__, __LINE__, m_channel_position_note);
            TellAnalysisCaller(m_channel_position_note);
            return true;
        }
        std::string why;
        if (!WriteDetected(settings_path, *this, why)) {
            // The analysis goes on with the position found; the next one detects it again.
            error = "Cannot store the detected channel position in " + settings_path + ": " + why;
            LogError(__FILE__, __LINE__, error);
            TellAnalysisCaller(error);
        } else {
            m_detected_position_stored = true;
        }
        return true;
    } catch (const cv::Exception &e) {
        error = std::string(kFromLogs) + e.what();
        LogError(__FILE__, __LINE__, error);
        return false;
    }
}

bool ExperimentData::DetectChannelPosition(const std::string &settings_path, const std::string &barcode,
                                           cv::Mat image, std::string &error)
{
    if (!ReadSettings(settings_path, error))
        return false;
    bool ok = false;
    SplitLineOutcome outcome = SplitLineOutcome::Failed;
    std::string detail;
    try {
        cv::Mat grey = image;
        if (!image.empty() && image.depth() != CV_8U)
            image.convertTo(grey, CV_8U, image.elemSize1() == 2 ? 0.00390625 : 1.0);
        const std::string id = barcode.substr(0, 3);
        ok = theImageUtilities.FindSplitLineByTemplate(
            grey, m_pixels_per_mm, static_cast<double>(m_upper_channel),
            static_cast<double>(m_lower_channel_end), id, m_channel_offset, m_rotation, m_rotation_center_x,
            m_rotation_center_y, &detail, &outcome);
    } catch (const cv::Exception &e) {
        outcome = SplitLineOutcome::LibraryError;
        detail = e.what();
        ok = false;
    }
    if (ok && outcome == SplitLineOutcome::Located) {
        std::string why;
        if (!WriteDetected(settings_path, *this, why)) {
            error = "Cannot store the detected channel position in " + settings_path + ": " + why;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        return true;
    }
    m_channel_offset = 0;
    m_rotation = 0.0;
    m_rotation_center_x = 0.0;
    m_rotation_center_y = 0.0;
    // A failed detection is stored as "not detected", never as a position of zeros.
    const EString not_detected[4] = {EString(kNotDetected), EString(kNotDetected), EString(kNotDetected),
                                     EString(kNotDetected)};
    std::string why;
    if (!WriteKeys(settings_path, not_detected, why))
        LogError(__FILE__, __LINE__, "Cannot store \"not detected\" in " + settings_path + ": " + why);
    if (outcome == SplitLineOutcome::LibraryError)
        error = "Function detect splitline " + detail;
    else if (outcome == SplitLineOutcome::Failed)
        error = "Function detect splitline" + DetailAfter(outcome, detail);
    else
        error = detail;
    LogError(__FILE__, __LINE__, error);
    return false;
}

void ExperimentData::CheckChannelPositions(bool &include_fl1, bool &include_fl2) const
{
    for (size_t i = 0; i + 1 < m_records.size(); ++i) {
        const ChannelImageSet &images = m_records[i].images;
        if (include_fl1 && images.fluorescence1.position != images.brightfield.position)
            include_fl1 = false;
        if (include_fl2 && images.fluorescence2.position != images.brightfield.position)
            include_fl2 = false;
    }
}

namespace {

// An unreadable reference keeps the full window for its channel; the log says which file it was.
void UnreadableReference(const char *path)
{
    LogError(__FILE__, __LINE__,
             std::string("Contrast reference image cannot be read, the full window is used: ") + path);
}

// A reference of another size is not read; its channel keeps the full window, the log says why, and
// the first such message goes to the caller.
void ReferenceOfAnotherSize(const std::string &why, std::string *wrong_size)
{
    LogError(__FILE__, __LINE__, "Contrast reference image cannot be used, the full window is used: " + why);
    if (wrong_size && wrong_size->empty())
        *wrong_size = why;
}

} // namespace

bool ExperimentData::ComputeAutoContrast(ColorFrameContrast &contrast, std::string *wrong_size) const
{
    EString bf_path, fl1_path, fl2_path;
    GetContrastReferenceImages(bf_path, fl1_path, fl2_path);
    auto factor_of = [](double mean, double exposure) {
        // An exposure of 0 would make the factor infinite; such an image is taken unscaled.
        const double factor = mean / exposure;
        return std::isfinite(factor) ? factor : 1.0;
    };
    const int cx = static_cast<int>(m_rotation_center_x);
    const int cy = static_cast<int>(m_rotation_center_y);
    // A reference image, the fractions of its contrast window and where its limits go.
    struct Reference
    {
        std::string path;
        double factor, low_fraction, high_fraction;
        uint16_t *low, *high;
    };
    struct Outcome
    {
        std::string other_size; // why the file is of another size, when it is
        std::string other_type; // what the image is when it is no 16-bit grey image
        bool unreadable = false;
        std::exception_ptr failure;
    };
    std::vector<Reference> references;
    contrast.bf_out_max = (fl1_path.IsNonEmpty() || fl2_path.IsNonEmpty()) ? 128 : 180;
    contrast.bf_low = contrast.bf_high = 65535;
    contrast.fl1_out_max = 150;
    contrast.fl1_low = contrast.fl1_high = 65535;
    contrast.fl2_out_max = 150;
    contrast.fl2_low = contrast.fl2_high = 65535;
    try {
        // The reference record's exposures, read only for a reference that is named.
        auto record = [this]() -> const CaptureLogRecord & { return m_selected_run[10]; };
        if (bf_path.IsNonEmpty())
            references.push_back({bf_path.c_str(),
                                  factor_of(m_mean_brightfield_exposure, record().brightfield_exposure_us), 0.05,
                                  0.95, &contrast.bf_low, &contrast.bf_high});
        if (fl1_path.IsNonEmpty())
            references.push_back({fl1_path.c_str(),
                                  factor_of(m_mean_fluorescence1_exposure, record().fluorescence1_exposure_us), 0.5,
                                  0.999, &contrast.fl1_low, &contrast.fl1_high});
        if (fl2_path.IsNonEmpty())
            references.push_back({fl2_path.c_str(),
                                  factor_of(m_mean_fluorescence2_exposure, record().fluorescence2_exposure_us), 0.5,
                                  0.999, &contrast.fl2_low, &contrast.fl2_high});
    } catch (const cv::Exception &e) {
        LogError(__FILE__, __LINE__, std::string("Contrast of the reference images: ") + e.what());
        return false;
    }
    // The references are read side by side (each on its own, into its own limits); what they tell
    // the log and the caller follows in their order, as when they were read one after another.
    std::vector<Outcome> outcomes;
    // The limits of one reference image; a file of another size is not decoded, one that cannot be
    // read is, and both keep the full window.
    auto limits = [&](const Reference &r, Outcome &o) {
        try {
            if (!CheckFrameHeader(r.path, FrameSize(), &o.other_size))
                return;
            const cv::Mat image = theImageUtilities.LoadRotateCropScaleImage(
                r.path, 0, m_image_width, 0, m_image_height, m_channel_offset, m_rotation, cx, cy, r.factor);
            if (!image.empty() && !CheckFrameSize(image.size(), r.path, FrameSize(), &o.other_size))
                return;
            o.other_type = FrameTypeProblem(image, r.path);
            if (!o.other_type.empty())
                return;
            o.unreadable = !Ostravo::GetAutoContrastLimits(image, 4, r.low_fraction, r.high_fraction, *r.low,
                                                           *r.high);
        } catch (...) {
            o.failure = std::current_exception();
        }
    };
    outcomes.resize(references.size());
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(references.size())),
        [&](const cv::Range &range) {
            for (int i = range.start; i < range.end; ++i)
                limits(references[static_cast<size_t>(i)], outcomes[static_cast<size_t>(i)]);
        },
        static_cast<double>(references.size()));
    for (size_t i = 0; i < references.size(); ++i) {
        const Outcome &o = outcomes[i];
        if (o.failure) {
            try {
                std::rethrow_exception(o.failure);
            } catch (const cv::Exception &e) {
                LogError(__FILE__, __LINE__, std::string("Contrast of the reference images: ") + e.what());
                return false;
            }
        }
        if (!o.other_size.empty())
            ReferenceOfAnotherSize(o.other_size, wrong_size);
        else if (!o.other_type.empty())
            LogError(__FILE__, __LINE__,
                     "Contrast reference image cannot be used, the full window is used: " + o.other_type +
                         "; the contrast window needs a 16-bit grey image");
        else if (o.unreadable)
            UnreadableReference(references[i].path.c_str());
    }
    return true;
}
