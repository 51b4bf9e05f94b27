#include "experiment/ExperimentData.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/ProfileValues.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"

#include <cerrno>
#include <cstdio>
#include <limits>

namespace {

using platform::SetError;

// Full path of the first file of folder matching pattern (ignoring case), in the listing's order:
// names compared with letters folded to upper case, as Windows listed them.
std::string FirstFile(const std::string &folder, const char *pattern)
{
    for (const platform::DirEntry &entry : platform::ListFolder(folder, pattern)) {
        if (entry.isFolder)
            continue;
        EString path;
        path.JoinPath(folder.c_str(), entry.name.c_str());
        return path.c_str();
    }
    return std::string();
}

std::string ReadProfileText(const char *section, const char *key, const std::string &file, uint32_t size)
{
    std::vector<char> buffer(size, '\0');
    if (!Ostravo::E_GetPrivateProfileString(section, key, "", buffer.data(), size, file.c_str()))
        return std::string();
    return std::string(buffer.data());
}

bool FitsInt32(int64_t value)
{
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

bool Refuse(const std::string &message, std::string &error)
{
    LogError(__FILE__, __LINE__, message);
    return SetError(error, message);
}

// A channel row of [Cartridge]: 0 when missing, as "%d" read it. A row is written as a whole
// number; anything else (hex, an exponent, a decimal point or comma, trailing text), and a number
// that does not fit in 32 bits, is no row a run wrote and is refused naming the key and the file.
bool ReadChannelRow(const std::string &file, const char *key, int64_t &row, bool &missing, std::string &error)
{
    std::string text;
    int64_t value = 0;
    row = 0;
    missing = false;
    switch (Ostravo::ReadProfileWholeInt("Cartridge", key, file.c_str(), value, &text)) {
    case Ostravo::KeyNumber::Missing:
        missing = true;
        return true;
    case Ostravo::KeyNumber::NotANumber:
        return Refuse("[Cartridge] " + std::string(key) + "=" + text + " in " + file +
                          " is not a row: a row is a whole number in plain decimal digits.",
                      error);
    case Ostravo::KeyNumber::Number:
        break;
    }
    if (!FitsInt32(value))
        return Refuse("[Cartridge] " + std::string(key) + "=" + text + " in " + file +
                          " does not fit in 32 bits.",
                      error);
    row = value;
    return true;
}

// [CalibrationSettings] image_pixels_per_mm: -1 when missing. A value that is not a plain decimal
// number, or lies outside the range every camera set-up fits, is refused naming the key and file.
bool ReadPixelsPerMm(const std::string &file, double &ppm, std::string &error)
{
    std::string text;
    double value = 0.0;
    switch (Ostravo::ReadProfileWholeDecimal("CalibrationSettings", "image_pixels_per_mm", file.c_str(),
                                             value, &text)) {
    case Ostravo::KeyNumber::Missing:
        ppm = -1.0;
        return true;
    case Ostravo::KeyNumber::NotANumber:
        return Refuse(
            "[CalibrationSettings] image_pixels_per_mm=" + text + " in " + file +
                " is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5.",
            error);
    case Ostravo::KeyNumber::Number:
        break;
    }
    if (!(value >= kLowestPixelsPerMm && value <= kHighestPixelsPerMm)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", kLowestPixelsPerMm, kHighestPixelsPerMm);
        return Refuse("[CalibrationSettings] image_pixels_per_mm=" + text + " in " + file + " lies outside " +
                          range + " pixels per mm, the range of every camera set-up.",
                      error);
    }
    ppm = value;
    return true;
}

} // namespace

std::string PixelsPerMmSettingText(double pixels_per_mm, const std::string &settings_path)
{
    if (pixels_per_mm == -1.0)
        return "[CalibrationSettings] image_pixels_per_mm is missing in " + settings_path;
    char value[64];
    std::snprintf(value, sizeof value, "%.10g", pixels_per_mm);
    return "[CalibrationSettings] image_pixels_per_mm=" + std::string(value) + " in " + settings_path;
}

bool ExperimentData::Open(const std::string &folder, std::string *error)
{
    if (!platform::FolderExists(folder)) {
        const std::string message = "Experiment folder does not exist: " + folder;
        LogError(__FILE__, __LINE__, message);
        return SetError(error, message);
    }
    const std::string log = FirstFile(folder, "*.log");
    if (log.empty()) {
        const std::string message = "No capture log (*.log) in the experiment folder: " + folder;
        LogError(__FILE__, __LINE__, message);
        return SetError(error, message);
    }
    // Every analysis reads the channel rows and calibration from the settings file; without one
    // they would silently run on made-up defaults.
    const std::string settings = FirstFile(folder, "*.ini");
    if (settings.empty()) {
        const std::string message = "No settings file (*.ini) in the experiment folder: " + folder;
        LogError(__FILE__, __LINE__, message);
        return SetError(error, message);
    }
    m_log_path = log;
    m_settings_path = settings;
    m_folder = folder;
    return true;
}

bool ExperimentData::ReadSettings(const std::string &settings_path, std::string &error)
{
    // A settings file that is not a file (a FIFO, a link to a device) reads as nothing: the
    // analysis would run on made-up rows and report something else.
    const std::string kind = platform::NotAFileKind(settings_path);
    if (!kind.empty()) {
        return Refuse("The settings file " + settings_path + " is " + kind + ", not a file.", error);
    }
    // Nor does a file this user may not read, or one in UTF-16: every key would read as missing.
    std::string bytes;
    if (platform::FileExists(settings_path) && !platform::ReadWholeFile(settings_path, bytes)) {
        const int cause = errno;
        return Refuse("The settings file " + settings_path +
                          " cannot be read: " + platform::ErrnoText(cause) + ".",
                      error);
    }
    if (Ostravo::LooksUtf16(bytes)) {
        return Refuse("The settings file " + settings_path + " " + Ostravo::kUtf16SettingsText + ".", error);
    }
    int64_t upper = 0, lower = 0;
    bool upper_missing = false, lower_missing = false;
    if (!ReadChannelRow(settings_path, "CartridgeUpperChannel", upper, upper_missing, error) ||
        !ReadChannelRow(settings_path, "CartridgeLowerChannel", lower, lower_missing, error))
        return false;
    // The channel lies from the upper row down to the lower one: rows the other way round, or one
    // row for both, give no channel to cut the frames to.
    if (lower <= upper) {
        auto shown = [&](const char *key, int64_t row, bool missing) {
            return std::string(key) + (missing ? " (missing, read as 0)" : "=" + std::to_string(row));
        };
        return Refuse("The channel rows [Cartridge] " + shown("CartridgeUpperChannel", upper, upper_missing) +
                          " and " + shown("CartridgeLowerChannel", lower, lower_missing) + " in " +
                          settings_path + " give no channel: the lower row must lie below the upper one.",
                      error);
    }
    // The rows derived from them must fit as well: the channel's end, the kept rows around it and
    // their count.
    const int64_t lower_end = lower + 1, crop_top = upper - 100, crop_bottom = lower_end + 100;
    const char *bad_key = nullptr;
    if (!FitsInt32(crop_top))
        bad_key = "CartridgeUpperChannel";
    else if (!FitsInt32(lower_end) || !FitsInt32(crop_bottom))
        bad_key = "CartridgeLowerChannel";
    if (bad_key || !FitsInt32(crop_bottom - crop_top))
        return Refuse("The channel rows [Cartridge] CartridgeUpperChannel=" + std::to_string(upper) +
                          " and CartridgeLowerChannel=" + std::to_string(lower) + " in " + settings_path +
                          " give rows outside 32 bits" +
                          (bad_key ? std::string(" (") + bad_key + ")" : std::string()) + ".",
                      error);
    double ppm = -1.0;
    if (!ReadPixelsPerMm(settings_path, ppm, error))
        return false;
    m_upper_channel = static_cast<int32_t>(upper);
    m_pixels_per_mm = ppm;
    m_experiment_full_name = ReadProfileText("ExperimentSettings", "ExperimentFullName", settings_path, 1023);
    if (m_experiment_full_name.empty())
        m_experiment_full_name = m_folder;
    m_lower_channel_end = static_cast<int32_t>(lower_end);
    m_crop_top = static_cast<int32_t>(crop_top);
    m_crop_bottom = static_cast<int32_t>(crop_bottom);
    return true;
}

std::vector<std::string> ExperimentData::SplitString(const std::string &text, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c == separator) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

void MakeExperimentImagePath(EString folder, EString file_name, EString &path)
{
    EString images(folder);
    images.Trim();
    if (images.IsNonEmpty()) {
        if (!platform::EndsWithSeparator(images.c_str()))
            images.Append("/");
        images.Append("Images");
    } else {
        images.Assign("/Images");
    }
    std::string found = images.c_str();
    if (!platform::FileExists(found) && !platform::FolderExists(found)) {
        // The Windows build found "images" or "IMAGES" too.
        EString trimmed(folder);
        trimmed.Trim();
        found = platform::FindFileIgnoringCase(trimmed.IsNonEmpty() ? trimmed.c_str() : "/", "Images");
    }
    if (!found.empty())
        path.JoinPath(platform::NormalizePath(found).c_str(), file_name.c_str());
    else
        path.JoinPath(folder.c_str(), file_name.c_str());
}

bool ExperimentData::GetContrastReferenceImages(EString &brightfield_path, EString &fluorescence1_path,
                                                EString &fluorescence2_path) const
{
    brightfield_path.Assign("");
    fluorescence1_path.Assign("");
    fluorescence2_path.Assign("");
    if (m_selected_run.size() < 11)
        return false;
    const ChannelImageSet &images = m_selected_run[10].images;
    bool result = true;
    const ChannelImage *slots[3] = {&images.brightfield, &images.fluorescence1, &images.fluorescence2};
    EString *outputs[3] = {&brightfield_path, &fluorescence1_path, &fluorescence2_path};
    for (int i = 0; i < 3; ++i) {
        if (slots[i]->file_name.empty())
            continue;
        MakeExperimentImagePath(EString(m_folder.c_str()), EString(slots[i]->file_name.c_str()), *outputs[i]);
        result = result && platform::FileExists(outputs[i]->c_str());
    }
    return result;
}

std::string FrameTypeProblem(const cv::Mat &image, const std::string &path)
{
    if (image.empty() || image.type() == CV_16UC1)
        return std::string();
    std::string depth;
    switch (image.depth()) {
    case CV_8U:
    case CV_8S:
        depth = "8-bit";
        break;
    case CV_16U:
    case CV_16S:
        depth = "16-bit";
        break;
    case CV_32S:
    case CV_32F:
        depth = "32-bit";
        break;
    default:
        depth = "64-bit";
        break;
    }
    const int channels = image.channels();
    const std::string kind = channels == 1   ? "grey"
                             : channels == 3 ? "colour"
                             : channels == 4 ? "colour with transparency"
                                             : std::to_string(channels) + "-channel";
    return path + " is " + (depth[0] == '8' ? "an " : "a ") + depth + " " + kind +
           " image, not a 16-bit grey one as the instrument records its frames";
}
