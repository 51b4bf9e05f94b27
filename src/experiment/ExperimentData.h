#pragma once
// A recorded experiment read from its folder: the settings file, the capture log (one record per
// brightfield position with the fluorescence images of the same position), the channel geometry,
// the detected channel offset and tilt, and the longest run of pumped images at consecutive
// positions. A value type: every analysis step gets its own copy.
#include "Ostravo/EString.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct ColorFrameContrast;

// One image slot of a position.
struct ChannelImage
{
    std::string file_name; // as the capture log names it, no folder; empty when there is none
    double exposure_us = 0.0;
    int32_t position = 0; // the position number written in the file name
};

// The three images taken at one position.
struct ChannelImageSet
{
    ChannelImage brightfield;
    ChannelImage fluorescence1; // files marked "Ex474" or "Em524"
    ChannelImage fluorescence2; // files marked "Ex560" or "Em628"
};

// One brightfield position of the capture log.
struct CaptureLogRecord
{
    ChannelImageSet images;
    double brightfield_exposure_us = 0.0;
    double fluorescence1_exposure_us = 0.0;
    double fluorescence2_exposure_us = 0.0;
    double pump1_speed = 0.0; // microlitres per minute
    double pump2_speed = 0.0;
    uint32_t capture_time_ms = 0; // low 32 bits of the local capture time in ms since the epoch
    size_t log_line = 0;          // the capture log's line of the brightfield row, from 1
};

// A group of records at consecutive positions: the index of its first record (-1 for a single
// record), the index after its last one, and its length.
struct PositionRun
{
    int32_t first = -1;
    int32_t end = 0;
    int32_t length = 1;
};

// The pixels per mm every camera set-up has: the bounds the projection calibration accepts.
inline constexpr double kLowestPixelsPerMm = 30.0;
inline constexpr double kHighestPixelsPerMm = 5000.0;
inline bool IsUsablePixelsPerMm(double pixels_per_mm)
{
    return pixels_per_mm >= kLowestPixelsPerMm && pixels_per_mm <= kHighestPixelsPerMm;
}
// The image's scale as a message names it: "[CalibrationSettings] image_pixels_per_mm=<value> in
// <settings file>", or "... image_pixels_per_mm is missing in <settings file>" for the -1 that
// ReadSettings gives a missing key.
std::string PixelsPerMmSettingText(double pixels_per_mm, const std::string &settings_path);

class ExperimentData
{
  public:
    ExperimentData() = default;

    // Finds the capture log (first "*.log") and the settings file (first "*.ini") of the folder
    // and records the folder. False with a message, members unchanged, for a missing folder, a
    // folder without a capture log or without a settings file.
    bool Open(const std::string &folder, std::string *error = nullptr);
    // Channel rows, calibration and experiment name of the settings file; missing values take their
    // defaults (rows 0, pixels per mm -1). False with a message naming the file and the key (members
    // unchanged) for a settings file that is not a file (a FIFO, a folder, a link to a device), for
    // a row that is not a whole number or does not fit in 32 bits, for rows that give no channel or
    // whose derived rows (end, kept rows, their count) do not fit, and for pixels per mm that are
    // not a plain decimal number or lie outside kLowestPixelsPerMm..kHighestPixelsPerMm.
    bool ReadSettings(const std::string &settings_path, std::string &error);
    // Full paths of the three images of the 11th record of the selected run; false when the run is
    // shorter or a named image does not exist (the paths of the others are still given).
    bool GetContrastReferenceImages(EString &brightfield_path, EString &fluorescence1_path,
                                    EString &fluorescence2_path) const;
    // Cuts text at every separator; empty fields are kept, so there is always one field more than
    // separators.
    static std::vector<std::string> SplitString(const std::string &text, char separator);

    // Reads the capture log into the records, the reference record, the cartridge id, the selected
    // run and the mean exposures. Appends; false with a message for a log that cannot be read or is
    // malformed, whose pumped run holds a row set aside or a row missing, repeated with other cells
    // or renumbered (the row named), or that has no two pumped records at consecutive positions. A
    // brightfield row repeated cell for cell is set aside; each row's time is read with its own
    // date's clock (ParseLogDateTime), so that the intervals are the time that passed.
    bool ReadCaptureLog(const std::string &log_path, std::string *error = nullptr);
    // Appends the records of the first longest run to the selected run; false when there is none.
    bool SelectLongestRun(const std::vector<PositionRun> &runs, const std::vector<CaptureLogRecord> &records);

    // The channel position as the settings file stores it; false, members unchanged, when it holds
    // none (not detected yet, or "not detected"), or one no detection gives: why (when given) then
    // names its key and the file.
    bool LoadStoredChannelPosition(const std::string &settings_path, std::string *why = nullptr);
    // The channel position from the settings file, or detected on the reference image and stored.
    bool LoadOrDetectChannelPosition(const std::string &folder, const std::string &settings_path,
                                     std::string &error);
    // Detects the channel position on image and always stores the outcome in the settings file
    // (10000, "not detected", when the detection fails). True when the position was detected.
    bool DetectChannelPosition(const std::string &settings_path, const std::string &barcode, cv::Mat image,
                               std::string &error);
    // The size of every image of the experiment, columns x rows.
    cv::Size FrameSize() const { return cv::Size(m_image_width, m_image_height); }
    // Clears each flag whose channel is missing or at another position in any record but the last.
    void CheckChannelPositions(bool &include_fl1, bool &include_fl2) const;
    // Contrast windows of the three channels from the contrast reference images. A reference that
    // cannot be read, or whose header gives another size than the experiment's (it is not decoded),
    // keeps the full window for its channel and is logged; wrong_size, when given, gets the message
    // of the first of another size.
    bool ComputeAutoContrast(ColorFrameContrast &contrast, std::string *wrong_size = nullptr) const;

    CaptureLogRecord m_reference_record;
    std::string m_folder;
    std::string m_settings_path;
    std::string m_log_path;
    std::string m_experiment_full_name;
    std::string m_cartridge_id;
    std::vector<CaptureLogRecord> m_records;
    std::vector<CaptureLogRecord> m_selected_run;
    double m_rotation = 0.0;
    double m_rotation_center_x = 0.0;
    double m_rotation_center_y = 0.0;
    double m_pixels_per_mm = 0.0;
    double m_mean_brightfield_exposure = 0.0;
    double m_mean_fluorescence1_exposure = 0.0;
    double m_mean_fluorescence2_exposure = 0.0;
    int32_t m_lower_channel_end = 0;
    int32_t m_upper_channel = 0;
    int32_t m_channel_offset = 0;
    int32_t m_crop_bottom = 0;
    int32_t m_crop_top = 0;
    int32_t m_image_height = 2048;
    int32_t m_image_width = 2448;
    // LoadOrDetectChannelPosition detected the position on the reference image and stored it in the
    // settings file, which keeps it rounded (the members hold it as detected).
    bool m_detected_position_stored = false;
    // LoadOrDetectChannelPosition found no split line on the reference image: why, as told to the
    // caller. The analysis goes on with the channel where the calibration puts it.
    std::string m_channel_position_note;
};

// Full path of an experiment image: in the folder's Images sub-folder when that exists, else in the
// folder itself.
void MakeExperimentImagePath(EString folder, EString file_name, EString &path);

// Local date ("year/month/day") and time ("h:m:s.ms") as the low 32 bits of milliseconds since the
// epoch, read with the time zone's rule for that date (the earlier instant of a time the clock
// showed twice). ok (when given) is false, and the result 0, for a text that does not have that
// form or a time the clock never showed (skipped when it was put forward).
uint32_t ParseLogDateTime(const std::string &date, const std::string &time, bool *ok = nullptr);

// The runs of records whose brightfield positions increase by exactly 1 from one to the next.
std::vector<PositionRun> FindConsecutivePositionRuns(const std::vector<CaptureLogRecord> &records);

// What an experiment frame read from path is when it is not a 16-bit grey image, as the instrument
// records them and the montage, the report and the contrast need: "<path> is an 8-bit grey image,
// not a 16-bit grey one". Empty for a 16-bit grey image and for an empty one (that one was not read).
std::string FrameTypeProblem(const cv::Mat &image, const std::string &path);
