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
#include <deque>
#include <exception>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Why the split line is not searched for with the image's scale: the templates are scaled to the
// image by it.
std::string UnusableScaleText(double pixels_per_mm, const std::string &settings_path)
{
    return PixelsPerMmSettingText(pixels_per_mm, settings_path) +
           "; the split-line templates are scaled to the image by it.";
}

constexpr int32_t kNotDetected = 10000;
const char *const kKeys[4] = {"CartridgeChannelDetectedOffset", "CartridgeChannelDetectedRotation",
                              "CartridgeChannelDetectedRotationCenterX",
                              "CartridgeChannelDetectedRotationCenterY"};

// Where a store in the settings file writes: the open folder that holds the file, the file's name
// in it (no link), and the file's path for messages.
struct StoreTarget
{
    platform::ClosingFd folder;
    std::string name;
    std::string file;
};

std::vector<std::string> NamesOf(const std::string &path)
{
    std::vector<std::string> names;
    for (const std::string &name : ExperimentData::SplitString(path, '/'))
        if (!name.empty() && name != ".")
            names.push_back(name);
    return names;
}

// The folder above shown, a path for messages.
std::string Up(const std::string &shown)
{
    if (shown.empty() || shown == ".." ||
        (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "/..") == 0))
        return platform::JoinPath(shown, "..", platform::kSlashOnly);
    const size_t slash = shown.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : shown.substr(0, slash);
}

// The file a store in the settings file at path writes, found one name at a time from the folder
// the path starts in, each name opened without following a link. A user may keep an experiment's
// settings elsewhere and link them in on purpose: a symbolic link of this user's (the process's
// effective user) that leads to a file or folder of this user's is followed, at any step of the
// path; any other link (one another user put at a name, in a folder others may write too, or one
// to another user's file or folder) is never followed, and nothing is written. The file is then
// written through the folder found, so a name changed meanwhile above it changes nothing. False
// with why when nothing may be written; what stands at the last name is for its writer to say.
bool FileToStore(const std::string &path, StoreTarget &target, std::string &why)
{
    constexpr int kMostLinks = 40; // as the system allows in one path
    const uid_t self = ::geteuid();
    const std::string normal = platform::NormalizePath(path);
    std::deque<std::string> rest;
    for (std::string &name : NamesOf(normal))
        rest.push_back(std::move(name));
    const bool fromRoot = !normal.empty() && normal.front() == '/';
    platform::ClosingFd folder(::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string shown = fromRoot ? "/" : "";
    // The links followed whose target is not walked to its end yet: the names left after it, and
    // the link, for the check that it led to this user's own file or folder.
    std::vector<std::pair<size_t, std::string>> followed;
    int links = 0;
    auto cannot = [&](const std::string &what) {
        why = what;
        return false;
    };
    if (folder.get() < 0)
        return cannot("cannot open the folder '" + shown + "': " + platform::ErrnoText(errno));
    // Called on arriving at what a link's target names: it must be this user's.
    auto ownArrival = [&](int at, const char *name, const std::string &arrived) {
        while (!followed.empty() && followed.back().first == rest.size()) {
            struct stat info;
            if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0)
                return cannot("'" + followed.back().second + "' is a symbolic link to '" + arrived +
                              "', which cannot be reached: " + platform::ErrnoText(errno));
            if (info.st_uid != self)
                return cannot("'" + followed.back().second + "' is a symbolic link to '" + arrived + "', " +
                              (S_ISDIR(info.st_mode) ? "a folder of " : "a file of ") +
                              platform::UserText(info.st_uid) +
                              (S_ISDIR(info.st_mode)
                                   ? ", and another user's folder is never entered through a link"
                                   : ", and another user's file is never written through a link"));
            followed.pop_back();
        }
        return true;
    };
    if (rest.empty())
        return cannot("'" + path + "' names no file");
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const std::string here = platform::JoinPath(shown, name, platform::kSlashOnly);
        platform::ClosingFd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0) {
            if (rest.empty() && errno == ENOENT && name != "..") {
                // The last name holds nothing: its writer says so.
                if (!ownArrival(folder.get(), name.c_str(), here))
                    return false;
                target.name = name;
                target.file = here;
                break;
            }
            return cannot("cannot open '" + here + "': " + platform::ErrnoText(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            if (info.st_uid != self)
                return cannot("'" + here + "' is a symbolic link of " + platform::UserText(info.st_uid) +
                              ", and a link of another user is never written through");
            char text[PATH_MAX];
            const ssize_t got = ::readlinkat(entry.get(), "", text, sizeof text);
            if (got <= 0 || static_cast<size_t>(got) >= sizeof text || ++links > kMostLinks)
                return cannot("'" + here + "' is a symbolic link that cannot be followed: " +
                              (got <= 0 ? platform::ErrnoText(errno)
                                        : std::string("too many links or too long a target")));
            const std::string to(text, static_cast<size_t>(got));
            followed.emplace_back(rest.size(), here);
            const std::vector<std::string> names = NamesOf(to);
            rest.insert(rest.begin(), names.begin(), names.end());
            if (to.front() == '/') {
                folder = platform::ClosingFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                shown = "/";
            }
            if (folder.get() < 0)
                return cannot("cannot open the folder '/': " + platform::ErrnoText(errno));
            // A link to "/" or to its own folder arrives at once.
            if (!ownArrival(folder.get(), "", shown))
                return false;
            continue;
        }
        if (!rest.empty() && !S_ISDIR(info.st_mode))
            return cannot("'" + here + "' is not a folder");
        if (S_ISDIR(info.st_mode)) {
            shown = name == ".." ? Up(shown) : here;
            folder = std::move(entry);
            if (!ownArrival(folder.get(), "", shown))
                return false;
            if (rest.empty())
                return cannot("'" + shown + "' is a folder, not a settings file");
            continue;
        }
        if (!ownArrival(folder.get(), name.c_str(), here))
            return false;
        target.name = name;
        target.file = here;
    }
    // The writer works in the folder by this descriptor: opened for reading where it may be, else
    // (a folder one may only pass) as it stands.
    int open = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (open < 0 && errno == EACCES)
        open = ::openat(folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (open < 0)
        return cannot("cannot open the folder of '" + target.file + "': " + platform::ErrnoText(errno));
    target.folder = platform::ClosingFd(open);
    return true;
}

// Why nothing may be stored in the file at name in folder, in the system's words, when this user
// may not write it; empty when the writer may try.
std::string MayNotWrite(int folder, const std::string &name)
{
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return platform::ErrnoText(EACCES);
    return std::string();
}

// Writes the four keys in one rewrite of the experiment's settings file. That folder may be shared
// with others who could put a link at the file's name or above it: only the file FileToStore found
// is written, in the folder it found. False with why when nothing was stored.
bool WriteKeys(const std::string &path, const EString values[4], std::string &why)
{
    StoreTarget target;
    if (!FileToStore(path, target, why))
        return false;
    why = MayNotWrite(target.folder.get(), target.name);
    if (!why.empty())
        return false;
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < 4; ++i)
        items.emplace_back(kKeys[i], values[i].c_str());
    return Ostravo::WriteProfileItemsAt(target.folder.get(), target.name, target.file, "Cartridge", items,
                                        why);
}

// The line that tells why a detected position was not stored: the file once, no routine's name.
std::string NotStoredText(const std::string &path, std::string why)
{
    const std::string routine = "FileLock() - ";
    if (why.rfind(routine, 0) == 0)
        why.erase(0, routine.size());
    if (why.find(path) != std::string::npos)
        return "The detected channel position is not stored: " + why;
    return "The detected channel position is not stored in " + path + ": " + why;
}

bool WriteDetected(const std::string &file, const ExperimentData &data, std::string &why)
{
    const EString values[4] = {EString(data.m_channel_offset), EString(data.m_rotation),
                               EString(static_cast<int32_t>(data.m_rotation_center_x)),
                               EString(static_cast<int32_t>(data.m_rotation_center_y))};
    return WriteKeys(file, values, why);
}

} // namespace

namespace {

// Longer values are read whole too, so that nothing after the number hides beyond the buffer.
constexpr uint32_t kStoredValueSize = 256;

// The position the settings file stores, when it stores one the detection can give (false, and why
// empty, when a key is missing or reads "not detected"). A position no detection gives (a value
// that is no number as the detection stores it, an offset beyond the search window, a tilt steeper
// than the search can find, a centre outside the frame) is taken as none: why names its key, its
// text and the file.
bool ReadStoredPosition(const std::string &file, cv::Size frame, int &offset, double &rotation, int &cx,
                        int &cy, std::string &why)
{
    why.clear();
    std::string texts[4];
    int64_t whole[4] = {0, 0, 0, 0}; // the offset and the centre; [1] unused
    // Missing (or blank) reads as not detected; a value that is not a number as the detection
    // stores it is set aside. A tilt is written as a double is formatted: digits, a point, and an
    // exponent for the smallest tilts.
    Ostravo::KeyNumber stored[4];
    for (int i : {0, 2, 3})
        stored[i] = Ostravo::ReadProfileWholeInt("Cartridge", kKeys[i], file.c_str(), whole[i], &texts[i],
                                                 kStoredValueSize);
    stored[1] = Ostravo::ReadProfileWholeDecimal("Cartridge", kKeys[1], file.c_str(), rotation, &texts[1],
                                                 Ostravo::DecimalExponent::Allowed, kStoredValueSize);
    // The first key that holds what no run wrote, and why.
    int bad = -1;
    std::string problem;
    for (int i = 0; i < 4 && bad < 0; ++i)
        if (stored[i] == Ostravo::KeyNumber::NotANumber) {
            bad = i;
            problem = i == 1 ? "is no decimal number, as the detection writes a tilt in radians"
                             : "is no whole number in decimal digits, as the detection writes it";
        }
    if (bad < 0) {
        for (int i = 0; i < 4; ++i)
            if (stored[i] == Ostravo::KeyNumber::Missing ||
                (i == 1 ? rotation == 10000.0 : whole[i] == static_cast<int64_t>(kNotDetected)))
                return false;
        const SplitLineLimits limits = SplitLineDetectionLimits(frame);
        std::string range;
        if (whole[0] < limits.lowest_offset || whole[0] > limits.highest_offset) {
            bad = 0;
            range = "the detection finds offsets from " + std::to_string(limits.lowest_offset) + " to " +
                    std::to_string(limits.highest_offset) + " rows";
        } else if (!std::isfinite(rotation) || std::fabs(rotation) > limits.steepest_stored_rotation) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%.4f", limits.steepest_rotation);
            bad = 1;
            range = std::string("the detection finds tilts of at most ") + limit + " radians either way";
        } else if (whole[2] < limits.centre_columns.start || whole[2] >= limits.centre_columns.end) {
            bad = 2;
            range = "the centre lies in the frame's columns " + std::to_string(limits.centre_columns.start) +
                    " to " + std::to_string(limits.centre_columns.end - 1);
        } else if (whole[3] < limits.centre_rows.start || whole[3] >= limits.centre_rows.end) {
            bad = 3;
            range = "the centre lies in the frame's rows " + std::to_string(limits.centre_rows.start) +
                    " to " + std::to_string(limits.centre_rows.end - 1);
        }
        if (bad < 0) {
            offset = static_cast<int>(whole[0]);
            cx = static_cast<int>(whole[2]);
            cy = static_cast<int>(whole[3]);
            return true;
        }
        problem = "is no channel position the detection gives (" + range + ")";
    }
    why = "[Cartridge] " + std::string(kKeys[bad]) + "=" + texts[bad] + " in " + file + " " + problem +
          "; the position is detected again";
    return false;
}

} // namespace

bool ExperimentData::LoadStoredChannelPosition(const std::string &settings_path, std::string *why)
{
    int offset = 0, cx = 0, cy = 0;
    double rotation = 0.0;
    std::string refused;
    const bool stored = ReadStoredPosition(settings_path, FrameSize(), offset, rotation, cx, cy, refused);
    if (why)
        *why = refused;
    if (!stored)
        return false;
    m_channel_offset = offset;
    m_rotation = rotation;
    m_rotation_center_x = cx;
    m_rotation_center_y = cy;
    return true;
}

bool ExperimentData::LoadOrDetectChannelPosition(const std::string &folder, const std::string &settings_path,
                                                 std::string &error)
{
    {
        std::string why;
        if (LoadStoredChannelPosition(settings_path, &why))
            return true;
        if (!why.empty()) {
            LogError(__FILE__, __LINE__, why);
            TellAnalysisCaller(why);
        }
    }
    EString path;
    MakeExperimentImagePath(EString(folder.c_str()),
                            EString(m_reference_record.images.brightfield.file_name.c_str()), path);
    const std::string cannotSearch =
        std::string("The split line cannot be searched for in the channel reference image ") + path.c_str() +
        ": ";
    // The templates are scaled to the image by its scale: without one there is nothing to match.
    if (!IsUsablePixelsPerMm(m_pixels_per_mm)) {
        error = cannotSearch + UnusableScaleText(m_pixels_per_mm, settings_path);
        LogError(__FILE__, __LINE__, error);
        return false;
    }
    try {
        // A reference of another size is refused before it is decoded: the position found on it
        // would be stored for every later analysis.
        std::string wrongSize;
        cv::Mat image;
        if (CheckFrameHeader(path.c_str(), FrameSize(), &wrongSize))
            image = platform::ReadImageFile(path.c_str(), cv::IMREAD_GRAYSCALE);
        if (wrongSize.empty() && !image.empty())
            CheckFrameSize(image.size(), path.c_str(), FrameSize(), &wrongSize);
        if (!wrongSize.empty()) {
            error = "The channel reference image cannot be used: " + wrongSize;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        if (image.empty()) {
            error = std::string("Cannot read the channel reference image ") + path.c_str();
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
            error = cannotSearch +
                    (outcome == SplitLineOutcome::LibraryError ? "the image library failed: " : "") + detail;
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        if (!ok) {
            // No template, or none that can measure the split line: nothing was measured, and
            // nothing is stored.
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
            error = NotStoredText(settings_path, why);
            LogError(__FILE__, __LINE__, error);
            TellAnalysisCaller(error);
        } else {
            m_detected_position_stored = true;
        }
        return true;
    } catch (const cv::Exception &e) {
        error = cannotSearch + "the image library failed: " + e.what();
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
        if (!IsUsablePixelsPerMm(m_pixels_per_mm))
            detail = UnusableScaleText(m_pixels_per_mm, settings_path);
        else
            ok = theImageUtilities.FindSplitLineByTemplate(
                grey, m_pixels_per_mm, static_cast<double>(m_upper_channel),
                static_cast<double>(m_lower_channel_end), id, m_channel_offset, m_rotation,
                m_rotation_center_x, m_rotation_center_y, &detail, &outcome);
    } catch (const cv::Exception &e) {
        outcome = SplitLineOutcome::LibraryError;
        detail = e.what();
        ok = false;
    }
    if (ok && outcome == SplitLineOutcome::Located) {
        std::string why;
        if (!WriteDetected(settings_path, *this, why)) {
            error = NotStoredText(settings_path, why);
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
    if (outcome == SplitLineOutcome::LibraryError || outcome == SplitLineOutcome::Failed)
        error = "The split line cannot be searched for in the image given for " + settings_path + ": " +
                (outcome == SplitLineOutcome::LibraryError ? "the image library failed: " : "") + detail;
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
                                  factor_of(m_mean_brightfield_exposure, record().brightfield_exposure_us),
                                  0.05, 0.95, &contrast.bf_low, &contrast.bf_high});
        if (fl1_path.IsNonEmpty())
            references.push_back(
                {fl1_path.c_str(),
                 factor_of(m_mean_fluorescence1_exposure, record().fluorescence1_exposure_us), 0.5, 0.999,
                 &contrast.fl1_low, &contrast.fl1_high});
        if (fl2_path.IsNonEmpty())
            references.push_back(
                {fl2_path.c_str(),
                 factor_of(m_mean_fluorescence2_exposure, record().fluorescence2_exposure_us), 0.5, 0.999,
                 &contrast.fl2_low, &contrast.fl2_high});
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
            o.unreadable =
                !Ostravo::GetAutoContrastLimits(image, 4, r.low_fraction, r.high_fraction, *r.low, *r.high);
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
                LogError(__FILE__, __LINE__,
                         "Contrast reference image " + references[i].path +
                             ": the image library failed: " + e.what());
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
