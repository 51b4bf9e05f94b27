// Reading the capture log of an experiment into brightfield records and selecting the longest run
// of pumped images at consecutive positions.
#include "experiment/ExperimentData.h"

#include "Ostravo/LogError.h"
#include "Ostravo/ProfileValues.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

enum class RowKind
{
    None,
    Brightfield,
    Fluorescence1,
    Fluorescence2,
};

RowKind KindOf(const std::string &cell)
{
    if (cell.find("Brightfield") != std::string::npos || cell.find("BrtFld") != std::string::npos)
        return RowKind::Brightfield;
    if (cell.find("Ex474") != std::string::npos || cell.find("Em524") != std::string::npos)
        return RowKind::Fluorescence1;
    if (cell.find("Ex560") != std::string::npos || cell.find("Em628") != std::string::npos)
        return RowKind::Fluorescence2;
    return RowKind::None;
}

// A number cell as the capture writes it ("%ld", "%4.2lf"): a plain decimal number ("3000",
// "10.25", "-5"), blanks around it allowed, nothing else, read by the one whole-number reader.
// Hex, exponent forms, comma decimals, a '+', trailing letters, "nan", "inf" and a number beyond
// what a double holds are no value a run wrote.
bool ReadDouble(const std::string &text, double &value)
{
    return Ostravo::ParseWholeDecimal(text, value, Ostravo::DecimalExponent::Refused,
                                      Ostravo::PlusSign::Refused);
}

// The position number: the four characters before the last four of the file name.
bool ReadPosition(const std::string &name, int32_t &position)
{
    if (name.size() < 8)
        return false;
    const std::string digits = name.substr(name.size() - 8, 4);
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    position = static_cast<int32_t>(std::stod(digits));
    return true;
}

struct Columns
{
    size_t image = 0, date = 0, time = 0, exposure = 0, pump1 = 0, pump2 = 0;
    size_t Max() const { return std::max({image, date, time, exposure, pump1, pump2}); }
};

// Why a pump speed read from a log cannot be a speed the capture wrote (it writes 32-bit numbers of
// microlitres per minute): not a number (NaN for a cell that holds no plain number), negative, or
// beyond what it can hold. Empty for a usable speed.
std::string UnusableSpeed(double speed)
{
    if (std::isnan(speed))
        return "is not a number";
    if (speed < 0.0)
        return "is negative";
    if (speed > std::numeric_limits<float>::max())
        return "is larger than any speed the capture writes";
    return std::string();
}

// The shortest and the longest exposure any camera's settings may allow (a camera's
// min_exposure_us must exceed 2 us, its max_exposure_us may reach 10 s): an exposure outside them is
// no exposure the capture took.
constexpr double kShortestExposureUs = 3.0;
constexpr double kLongestExposureUs = 10000000.0;

// Why an exposure cell of a log cannot be an exposure the capture took: not a positive plain
// decimal number, or shorter or longer than any camera takes. Empty for a usable exposure, which
// goes to exposure.
std::string UnusableExposure(const std::string &cell, double &exposure)
{
    double value = 0.0;
    if (!ReadDouble(cell, value))
        return "is not a number";
    if (!(value > 0.0))
        return "is not a positive number";
    if (value < kShortestExposureUs)
        return "is shorter than any camera takes (3 us)";
    if (value > kLongestExposureUs)
        return "is longer than any camera takes (10000000 us)";
    exposure = value;
    return std::string();
}

// Whether an image name of the log names a file in a folder: the log names its images without one.
bool HasFolderPart(const std::string &name)
{
    return name.find_first_of("/\\") != std::string::npos;
}

// Whether a line is one of the header block the capture writes before its column header (again
// whenever it starts a new record): the version line, the camera line, the computer-name line and
// the lines scripts queue (a time of day, a tab and the script's text), and the cartridge's bar-code line.
bool IsHeaderBlockLine(const std::string &line, const std::vector<std::string> &cells)
{
    if (line.rfind("CameraModel=", 0) == 0 || line.rfind("# ", 0) == 0 ||
        line.find("Cartridge barcode") != std::string::npos)
        return true;
    if (cells.size() == 1 && line.find("_Version=") != std::string::npos)
        return true;
    // "hh:mm:ss.mmm" then the script's text.
    const std::string &first = cells.front();
    if (cells.size() >= 2 && first.size() == 12 && first[2] == ':' && first[5] == ':' && first[8] == '.') {
        for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
            if (first[i] < '0' || first[i] > '9')
                return false;
        return true;
    }
    return false;
}

size_t ColumnOf(const std::vector<std::string> &cells, const char *name)
{
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i] == name)
            return i;
    return cells.size();
}

bool Pumped(double speed)
{
    return speed > 0.0 && speed < 1000.0;
}

// Whether a brightfield image was taken while the sample was pumped, as its two speeds tell: yes when
// either pump ran at a speed the capture wrote; open when neither did and a speed is none the capture
// wrote (the pump may have run); no otherwise.
enum class PumpState
{
    No,
    Yes,
    Open,
};

PumpState PumpStateOf(double speed1, double speed2)
{
    const bool usable1 = UnusableSpeed(speed1).empty(), usable2 = UnusableSpeed(speed2).empty();
    if ((usable1 && Pumped(speed1)) || (usable2 && Pumped(speed2)))
        return PumpState::Yes;
    return usable1 && usable2 ? PumpState::No : PumpState::Open;
}

// A brightfield row set aside, as the error log says it.
struct SetAsideRow
{
    std::string said;
};

// A brightfield row with a position: a usable record, or a row set aside.
struct RowEntry
{
    static constexpr size_t kRecord = std::numeric_limits<size_t>::max();
    int32_t position = 0;
    PumpState pump = PumpState::No;
    size_t setAside = kRecord; // index into the rows set aside, kRecord for a usable record
    size_t record = 0;         // index into the records, for a usable record
    size_t line = 0;
    std::string name;
};

// A pumped run's rows in the file, from its first row taken while pumped to its last. Two rows taken
// while pumped belong to one run when no row taken while not pumped lies between them, or when one
// does and the later row's position follows the earlier one's (the capture's rows of an unpumped
// image between two pumped ones break no run). Rows inside whose speeds leave open whether the pump
// ran belong to the run; such rows before its first or after its last row do not.
struct Stretch
{
    size_t first = 0, last = 0; // indices into the rows
    size_t length = 0;          // its rows but those taken while not pumped
};

std::vector<Stretch> PumpedStretches(const std::vector<RowEntry> &rows)
{
    std::vector<Stretch> stretches;
    size_t lastPumped = rows.size();
    bool unpumpedSince = false; // a row not pumped since lastPumped
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].pump == PumpState::No)
            unpumpedSince = true;
        if (rows[i].pump != PumpState::Yes)
            continue;
        if (lastPumped < rows.size() &&
            (!unpumpedSince || rows[i].position == rows[lastPumped].position + 1))
            stretches.back().last = i;
        else
            stretches.push_back({i, i, 0});
        lastPumped = i;
        unpumpedSince = false;
    }
    for (Stretch &stretch : stretches)
        for (size_t i = stretch.first; i <= stretch.last; ++i)
            stretch.length += rows[i].pump != PumpState::No ? 1 : 0;
    return stretches;
}

} // namespace

namespace {

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The instants at which the local clock showed the wall time (its fields as timegm counts them,
// so that a leap second's 60 and the like count on): one; two in the hour a change of the clock
// repeats (the earlier first); none in the hour a change of the clock skips. Each is read with the
// zone's own rule for that date, whatever the season is now.
std::vector<std::time_t> InstantsOfWallTime(const std::tm &fields, std::time_t wall)
{
    std::vector<std::time_t> instants;
    for (const int isdst : {-1, 0, 1}) {
        std::tm broken = fields;
        broken.tm_isdst = isdst;
        const std::time_t instant = std::mktime(&broken);
        std::tm shown{};
        if (instant == static_cast<std::time_t>(-1) || !localtime_r(&instant, &shown) ||
            instant + shown.tm_gmtoff != wall)
            continue;
        if (std::find(instants.begin(), instants.end(), instant) == instants.end())
            instants.push_back(instant);
    }
    std::sort(instants.begin(), instants.end());
    return instants;
}

// "UTC+01:00": the local clock's offset at the instant near wall (the offsets of a zone change far
// apart from each other).
std::string UtcOffsetText(std::time_t near)
{
    std::tm shown{};
    long offset = localtime_r(&near, &shown) ? shown.tm_gmtoff : 0;
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    char text[48];
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
    return text;
}

// ParseLogDateTime as milliseconds since the epoch: each instant the local clock showed the date
// and time at (ReadingsOfTimes chooses between the two of the hour a change of the clock repeats),
// or false with why (naming the Date or Time cell) when the text is not a date and time of day the
// capture can have written, or one the clock never showed (the hour skipped when it is put
// forward: the time that passed before and after the row cannot be told).
bool ReadDateTime(const std::string &date, const std::string &time, std::vector<int64_t> &readings,
                  std::string &why)
{
    const std::string form = "is not of the form year/month/day h:m:s.ms";
    const std::string badDate = "the Date \"" + date + "\" ", badTime = "the Time \"" + time + "\" ";
    const std::vector<std::string> d = ExperimentData::SplitString(date, '/');
    const std::vector<std::string> t = ExperimentData::SplitString(time, ':');
    double year, month, day, hours, minutes, seconds, millis;
    if (d.size() < 3 || !ReadDouble(d[0], year) || !ReadDouble(d[1], month) || !ReadDouble(d[2], day)) {
        why = badDate + form;
        return false;
    }
    const std::vector<std::string> s =
        t.size() < 3 ? std::vector<std::string>{} : ExperimentData::SplitString(t[2], '.');
    if (s.size() < 2 || !ReadDouble(t[0], hours) || !ReadDouble(t[1], minutes) ||
        !ReadDouble(t[2], seconds) || !ReadDouble(s[1], millis)) {
        why = badTime + form;
        return false;
    }
    // A day of the calendar and a time of day: anything else would be carried into other days and
    // give frames hours or years apart. The day is judged by the calendar alone.
    if (!(year >= 1970.0 && year < 10000.0 && month >= 1.0 && month < 13.0 && day >= 1.0 &&
          day < DaysInMonth(static_cast<int>(year), static_cast<int>(month)) + 1.0)) {
        why = badDate + "is no day of the calendar";
        return false;
    }
    if (!(hours >= 0.0 && hours < 24.0 && minutes >= 0.0 && minutes < 60.0 && seconds >= 0.0 &&
          seconds < 61.0 && millis >= 0.0 && millis < 1000.0)) {
        why = badTime + "is no time of day";
        return false;
    }

    std::tm fields{};
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(day);
    fields.tm_sec = static_cast<int>(seconds);
    fields.tm_min = static_cast<int>(minutes);
    fields.tm_hour = static_cast<int>(hours);
    std::tm utc = fields;
    const std::time_t wall = timegm(&utc);
    const std::vector<std::time_t> instants = InstantsOfWallTime(fields, wall);
    if (instants.empty()) {
        // The zone's offsets a day before and a day after: the change the hour lies in.
        why = badDate + "and " + badTime.substr(4) +
              "name a time the clock never showed: it was put forward from " + UtcOffsetText(wall - 86400) +
              " to " + UtcOffsetText(wall + 86400) +
              " over it, so the time that passed before and after the row cannot be told";
        return false;
    }
    readings.clear();
    for (const std::time_t instant : instants) {
        const double total = static_cast<double>(instant) * 1000.0 + millis;
        if (!(std::fabs(total) < 9e18)) {
            why = badDate + "and " + badTime.substr(4) + "give no time the system can count";
            return false;
        }
        readings.push_back(static_cast<int64_t>(total));
    }
    return true;
}

// One instant for each row from its readings (ReadDateTime), in file order, so that the rows go
// forward through a change of the clock: a row read twice over (in the hour the clock repeats when
// it is put back) takes the earliest reading not before the row before it (the latest when none
// is); rows read twice at the start of a log that has a row read once take, from the last back,
// the latest reading not after the row after them (their earliest when none is), so that a log
// that begins inside the repeated hour and goes on past it goes forward too.
std::vector<int64_t> ReadingsOfTimes(const std::vector<std::vector<int64_t>> &readings)
{
    const size_t n = readings.size();
    std::vector<int64_t> chosen(n);
    size_t start = 0;
    while (start < n && readings[start].size() > 1)
        ++start;
    if (start == n) // every row read twice: forward from the first one's earliest reading
        start = 0;
    for (size_t k = start; k < n; ++k) {
        const std::vector<int64_t> &r = readings[k];
        chosen[k] = r.back();
        for (const int64_t reading : r)
            if (k == start || reading >= chosen[k - 1]) {
                chosen[k] = reading;
                break;
            }
    }
    // The rows read twice at the start, back from the first row read once.
    for (size_t k = start; k-- > 0;) {
        const std::vector<int64_t> &r = readings[k];
        chosen[k] = r.front();
        if (k + 1 < n)
            for (auto it = r.rbegin(); it != r.rend(); ++it)
                if (*it <= chosen[k + 1]) {
                    chosen[k] = *it;
                    break;
                }
    }
    return chosen;
}

} // namespace

uint32_t ParseLogDateTime(const std::string &date, const std::string &time, bool *ok)
{
    std::string why;
    std::vector<int64_t> readings;
    const bool read = ReadDateTime(date, time, readings, why);
    if (ok)
        *ok = read;
    return read ? static_cast<uint32_t>(static_cast<uint64_t>(readings.front())) : 0;
}

std::vector<PositionRun> FindConsecutivePositionRuns(const std::vector<CaptureLogRecord> &records)
{
    std::vector<PositionRun> runs;
    const int32_t n = static_cast<int32_t>(records.size());
    int32_t start = -1, length = 1;
    for (int32_t i = 1; i < n; ++i) {
        if (records[i].images.brightfield.position == records[i - 1].images.brightfield.position + 1) {
            if (start == -1)
                start = i - 1;
            length += 1;
        } else {
            runs.push_back({start, i, length});
            start = -1;
            length = 1;
        }
    }
    runs.push_back({start, n, length});
    return runs;
}

bool ExperimentData::SelectLongestRun(const std::vector<PositionRun> &runs,
                                      const std::vector<CaptureLogRecord> &records)
{
    if (runs.empty() || records.empty())
        return false;
    const PositionRun *longest = &runs[0];
    for (const PositionRun &run : runs)
        if (run.length > longest->length)
            longest = &run;
    if (longest->first < 0)
        return false;
    for (int32_t i = 0; i < longest->length; ++i) {
        const size_t index = static_cast<size_t>(longest->first + i);
        if (index >= records.size())
            return false;
        m_selected_run.push_back(records[index]);
    }
    return true;
}

bool ExperimentData::ReadCaptureLog(const std::string &log_path, std::string *error)
{
    // Brightfield rows set aside: each is said in the error log once the read knows whether the
    // pumped run does without it; a row the run needs ends the read, named by the failure alone.
    std::vector<SetAsideRow> setAside;
    auto sayLeftOut = [&](size_t except) {
        for (size_t i = 0; i < setAside.size(); ++i)
            if (i != except)
                LogError(__FILE__, __LINE__, setAside[i].said + "; the image is not used as a pumped image.");
    };
    auto fail = [&](const std::string &message, size_t namedRow = std::numeric_limits<size_t>::max()) {
        sayLeftOut(namedRow);
        LogError(__FILE__, __LINE__, message);
        return platform::SetError(error, message);
    };
    std::string bytes, readError;
    if (!platform::ReadWholeFile(log_path, bytes, &readError))
        return fail("Cannot read the capture log " + log_path + ": " + readError);

    Columns columns;
    bool headerSeen = false;
    size_t headerCells = 0;
    std::vector<int32_t> positions;
    std::vector<RowEntry> rows; // the brightfield rows with a position, records or set aside, in file order
    struct
    {
        size_t line = 0;
        std::string text;
    } previousBrightfield;              // the last brightfield row read, as the file has it
    std::vector<std::vector<int64_t>> readings; // of each record's capture time (ReadDateTime)
    size_t lineNumber = 0;
    size_t begin = 0;
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(begin, end - begin);
        begin = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = log_path + " line " + std::to_string(lineNumber);

        const std::vector<std::string> cells = SplitString(line, '\t');
        if (line.find("Cartridge barcode") != std::string::npos) {
            if (cells.size() < 2)
                return fail("Capture log " + where + ": the bar-code line has no second cell");
            const std::vector<std::string> pieces = SplitString(cells[1], ' ');
            m_cartridge_id = pieces.back().substr(0, 3);
        }
        // A row of the log that is not used shortens what the analyses see: the error log names
        // every one (the lines of the header blocks and blank lines are no rows).
        auto leftOut = [&](const std::string &why) {
            LogError(__FILE__, __LINE__, "Capture log " + where + ": " + why + "; the row is not used.");
        };
        auto cut = [&] {
            return cells.size() < headerCells
                       ? " (the row is cut: it has " + std::to_string(cells.size()) +
                             " of the column header's " + std::to_string(headerCells) + " cells)"
                       : std::string();
        };
        const bool isHeader = ColumnOf(cells, "ImageFile") < cells.size();
        if (isHeader) {
            headerSeen = true;
            headerCells = cells.size();
            columns.image = ColumnOf(cells, "ImageFile");
            columns.date = ColumnOf(cells, "Date");
            columns.time = ColumnOf(cells, "Time");
            columns.exposure = ColumnOf(cells, "Exposure(us)");
            columns.pump1 = ColumnOf(cells, "Pump1SpeedULpMin");
            columns.pump2 = ColumnOf(cells, "Pump2SpeedULpMin");
        }
        const bool mayBeRow = headerSeen && !isHeader && !line.empty() && !IsHeaderBlockLine(line, cells);
        if (columns.image >= cells.size()) {
            if (mayBeRow)
                leftOut("the row has no ImageFile cell" + cut());
            continue;
        }
        const RowKind kind = KindOf(cells[columns.image]);
        if (kind == RowKind::None) {
            if (mayBeRow && cells[columns.image].find_first_not_of(" ") == std::string::npos)
                leftOut("the row has no image name" + cut());
            else if (mayBeRow)
                leftOut("the image name \"" + cells[columns.image] +
                        "\" names no brightfield or fluorescence image" + cut());
            continue;
        }
        const std::string &name = cells[columns.image];
        // A brightfield row written twice over, every cell alike: the second is no image of its own.
        if (kind == RowKind::Brightfield && previousBrightfield.line != 0 && line == previousBrightfield.text) {
            leftOut("the row repeats line " + std::to_string(previousBrightfield.line) + " cell for cell");
            continue;
        }
        if (kind == RowKind::Brightfield)
            previousBrightfield = {lineNumber, line};
        // The pump's state as far as the row's speed cells tell it (open for a cell that holds no
        // speed the capture wrote, or a row without the cell).
        const auto pumpOfRow = [&] {
            double speeds[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
            for (size_t k = 0; k < 2; ++k) {
                const size_t column = k == 0 ? columns.pump1 : columns.pump2;
                if (column < cells.size() && !ReadDouble(cells[column], speeds[k]))
                    speeds[k] = std::numeric_limits<double>::quiet_NaN();
            }
            return PumpStateOf(speeds[0], speeds[1]);
        };
        // An image named with a folder part would be read from outside the experiment's image
        // folder: the row is not used, and the error log says so.
        if (HasFolderPart(name)) {
            int32_t position = 0;
            if (kind != RowKind::Brightfield || !ReadPosition(name, position)) {
                LogError(__FILE__, __LINE__,
                         "Capture log " + where + ": the image name \"" + name +
                             "\" has a folder part; the row is not used.");
                continue;
            }
            // Its image may be one of the pumped run: whether the run does without it is judged
            // with the others set aside.
            rows.push_back({position, pumpOfRow(), setAside.size(), 0, lineNumber, name});
            setAside.push_back(
                {"Capture log " + where + ": the image name \"" + name + "\" has a folder part"});
            continue;
        }

        if (kind == RowKind::Brightfield) {
            if (columns.Max() >= cells.size())
                return fail("Capture log " + where +
                            ": the brightfield row lacks one of the columns "
                            "ImageFile, Date, Time, Exposure(us), Pump1SpeedULpMin, "
                            "Pump2SpeedULpMin");
            CaptureLogRecord record;
            record.images.brightfield.file_name = name;
            record.log_line = lineNumber;
            // A speed cell that is no plain number holds no speed a run wrote.
            for (const auto &[speed, cell] : {std::pair{&record.pump1_speed, &cells[columns.pump1]},
                                              std::pair{&record.pump2_speed, &cells[columns.pump2]}})
                if (!ReadDouble(*cell, *speed))
                    *speed = std::numeric_limits<double>::quiet_NaN();
            std::string when;
            readings.emplace_back();
            if (!ReadDateTime(cells[columns.date], cells[columns.time], readings.back(), when))
                return fail("Capture log " + where + ": " + when);
            int32_t position = 0;
            if (!ReadPosition(name, position))
                return fail("Capture log " + where + ": the file name \"" + name +
                            "\" does not end in a four-digit position and four more characters");
            record.images.brightfield.position = position;
            // An exposure or a speed that is not one the capture wrote keeps the image out of the
            // pumped run; the run must do without it (see below).
            std::string said;
            const std::string exposure =
                UnusableExposure(cells[columns.exposure], record.brightfield_exposure_us);
            if (!exposure.empty())
                said = "the exposure \"" + cells[columns.exposure] + "\" " + exposure;
            for (const auto &[speed, cell] : {std::pair{record.pump1_speed, &cells[columns.pump1]},
                                              std::pair{record.pump2_speed, &cells[columns.pump2]}}) {
                const std::string why = UnusableSpeed(speed);
                if (why.empty() || !said.empty())
                    continue;
                said = "the pump speed \"" + *cell + "\" " + why; // one line a row
            }
            const PumpState pump = PumpStateOf(record.pump1_speed, record.pump2_speed);
            if (said.empty()) {
                rows.push_back({position, pump, RowEntry::kRecord, m_records.size(), lineNumber, name});
            } else {
                rows.push_back({position, pump, setAside.size(), 0, lineNumber, name});
                setAside.push_back({"Capture log " + where + ": " + said});
            }
            m_records.push_back(record);
            positions.push_back(position);
            continue;
        }

        if (columns.image >= cells.size() || columns.exposure >= cells.size())
            return fail("Capture log " + where +
                        ": the fluorescence row lacks the ImageFile or Exposure(us) column");
        int32_t position = 0;
        if (!ReadPosition(name, position))
            return fail("Capture log " + where + ": the file name \"" + name +
                        "\" does not end in a four-digit position and four more characters");
        double exposure = 0.0;
        const std::string unusableExposure = UnusableExposure(cells[columns.exposure], exposure);
        if (!unusableExposure.empty()) {
            // The record is left without this channel's image: its frames are not coloured by it.
            leftOut("the exposure \"" + cells[columns.exposure] + "\" " + unusableExposure);
            continue;
        }
        bool attached = false;
        for (size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] != position)
                continue;
            attached = true;
            CaptureLogRecord &record = m_records[i];
            ChannelImage &slot =
                kind == RowKind::Fluorescence1 ? record.images.fluorescence1 : record.images.fluorescence2;
            slot.file_name = name;
            slot.position = position;
            (kind == RowKind::Fluorescence1 ? record.fluorescence1_exposure_us
                                            : record.fluorescence2_exposure_us) = exposure;
            break;
        }
        if (!attached)
            leftOut("no brightfield image of position " + std::to_string(position) +
                    " comes before the image \"" + name + "\"");
    }

    const std::vector<int64_t> times = ReadingsOfTimes(readings);
    for (size_t i = 0; i < times.size(); ++i)
        m_records[m_records.size() - times.size() + i].capture_time_ms =
            static_cast<uint32_t>(static_cast<uint64_t>(times[i]));
    if (m_records.size() < 2)
        return fail("Capture log " + log_path + " holds fewer than two brightfield images");
    m_reference_record = m_records[1];

    // The pumped run is the first longest stretch of rows taken while pumped (Stretch). Every row of
    // it must be accounted for: a row set aside inside it, or a position that does not follow the
    // one before by exactly 1 (a row missing, written twice or renumbered), would otherwise change
    // silently which frames are measured, so the read ends naming the row. A row whose speeds leave
    // open whether the pump ran, just before or after the stretch, lies outside it.
    const std::vector<Stretch> stretches = PumpedStretches(rows);
    const Stretch *longest = nullptr;
    for (const Stretch &stretch : stretches)
        if (!longest || stretch.length > longest->length)
            longest = &stretch;
    std::vector<CaptureLogRecord> pumped;
    if (longest && longest->length >= 2) {
        size_t previous = rows.size();
        for (size_t i = longest->first; i <= longest->last; ++i) {
            const RowEntry &row = rows[i];
            if (row.pump == PumpState::No)
                continue;
            if (row.setAside != RowEntry::kRecord)
                return fail(setAside[row.setAside].said +
                                "; the image lies in the pumped run, which cannot be measured without it",
                            row.setAside);
            const size_t beforeIndex = previous;
            previous = i;
            if (beforeIndex < rows.size() && row.position != rows[beforeIndex].position + 1) {
                const RowEntry &before = rows[beforeIndex];
                const int64_t expected = static_cast<int64_t>(before.position) + 1;
                std::string what;
                if (row.position == before.position)
                    what = "repeats the position of the image before it";
                else if (row.position > before.position && row.position - expected == 1)
                    what = "follows it with the row of position " + std::to_string(expected) + " missing";
                else if (row.position > before.position)
                    what = "follows it with the rows of positions " + std::to_string(expected) + " to " +
                           std::to_string(row.position - 1) + " missing";
                else
                    what = "is numbered out of turn";
                return fail("Capture log " + log_path + " line " + std::to_string(row.line) + ": the image \"" +
                            row.name + "\" (position " + std::to_string(row.position) + ") comes after the image \"" +
                            before.name + "\" (position " + std::to_string(before.position) + ", line " +
                            std::to_string(before.line) + ") in the pumped run and " + what +
                            ": a row of the run is missing, repeated or renumbered, and the run cannot be "
                            "measured without it");
            }
            pumped.push_back(m_records[row.record]);
        }
    }
    sayLeftOut(setAside.size());
    setAside.clear();
    const bool ok = SelectLongestRun(FindConsecutivePositionRuns(pumped), pumped);
    if (m_selected_run.empty())
        return fail("Capture log " + log_path + " has no two pumped images at consecutive positions");

    const double n = static_cast<double>(m_selected_run.size());
    double sum = 0.0;
    for (const CaptureLogRecord &record : m_selected_run)
        sum += record.brightfield_exposure_us;
    m_mean_brightfield_exposure = sum / n;
    if (!m_selected_run.front().images.fluorescence1.file_name.empty()) {
        sum = 0.0;
        for (const CaptureLogRecord &record : m_selected_run)
            if (!record.images.fluorescence1.file_name.empty())
                sum += record.fluorescence1_exposure_us;
        m_mean_fluorescence1_exposure = sum / n;
    }
    if (!m_selected_run.front().images.fluorescence2.file_name.empty()) {
        sum = 0.0;
        for (const CaptureLogRecord &record : m_selected_run)
            if (!record.images.fluorescence2.file_name.empty())
                sum += record.fluorescence2_exposure_us;
        m_mean_fluorescence2_exposure = sum / n;
    }
    if (!ok)
        return fail("Capture log " + log_path + " has no two pumped images at consecutive positions");
    return true;
}
