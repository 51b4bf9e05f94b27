// Reading the capture log of an experiment into brightfield records and selecting the longest run
// of pumped images at consecutive positions.
#include "experiment/ExperimentData.h"

#include "Ostravo/LogError.h"
#include "Ostravo/ProfileValues.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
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

// The longest exposure any camera's settings may allow (10 s): a larger one is no exposure the
// capture took.
constexpr double kLongestExposureUs = 10000000.0;

// Why an exposure cell of a log cannot be an exposure the capture took: not a positive plain
// decimal number, or longer than any camera takes. Empty for a usable exposure, which goes to
// exposure.
std::string UnusableExposure(const std::string &cell, double &exposure)
{
    double value = 0.0;
    if (!ReadDouble(cell, value))
        return "is not a number";
    if (!(value > 0.0))
        return "is not a positive number";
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

bool Pumped(const CaptureLogRecord &record)
{
    return (record.pump1_speed > 0.0 && record.pump1_speed < 1000.0) ||
           (record.pump2_speed > 0.0 && record.pump2_speed < 1000.0);
}

// A brightfield row set aside, as the error log says it.
struct SetAsideRow
{
    std::string said;
};

// A brightfield row with a position: a usable record, or a row set aside (whether its image is
// pumped then says whether it may be).
struct RowEntry
{
    static constexpr size_t kRecord = std::numeric_limits<size_t>::max();
    int32_t position = 0;
    bool pumped = false;
    size_t setAside = kRecord; // index into the rows set aside, kRecord for a usable record
    size_t record = 0;         // index into the records, for a usable record
};

} // namespace

namespace {

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// ParseLogDateTime, with why (naming the Date or Time cell) when the text is not a date and time of
// day the capture can have written.
uint32_t ReadDateTime(const std::string &date, const std::string &time, std::string &why)
{
    const std::string form = "is not of the form year/month/day h:m:s.ms";
    const std::string badDate = "the Date \"" + date + "\" ", badTime = "the Time \"" + time + "\" ";
    const std::vector<std::string> d = ExperimentData::SplitString(date, '/');
    const std::vector<std::string> t = ExperimentData::SplitString(time, ':');
    double year, month, day, hours, minutes, seconds, millis;
    if (d.size() < 3 || !ReadDouble(d[0], year) || !ReadDouble(d[1], month) || !ReadDouble(d[2], day)) {
        why = badDate + form;
        return 0;
    }
    const std::vector<std::string> s =
        t.size() < 3 ? std::vector<std::string>{} : ExperimentData::SplitString(t[2], '.');
    if (s.size() < 2 || !ReadDouble(t[0], hours) || !ReadDouble(t[1], minutes) ||
        !ReadDouble(t[2], seconds) || !ReadDouble(s[1], millis)) {
        why = badTime + form;
        return 0;
    }
    // A day of the calendar and a time of day: anything else would be carried into other days and
    // give frames hours or years apart. The day is judged by the calendar alone: the conversion
    // below may move a time by the daylight-saving hour, which is no fault of the row.
    if (!(year >= 1970.0 && year < 10000.0 && month >= 1.0 && month < 13.0 && day >= 1.0 &&
          day < DaysInMonth(static_cast<int>(year), static_cast<int>(month)) + 1.0)) {
        why = badDate + "is no day of the calendar";
        return 0;
    }
    if (!(hours >= 0.0 && hours < 24.0 && minutes >= 0.0 && minutes < 60.0 && seconds >= 0.0 &&
          seconds < 61.0 && millis >= 0.0 && millis < 1000.0)) {
        why = badTime + "is no time of day";
        return 0;
    }

    // The daylight-saving flag is the one in force now, as the Windows build had it: every row of
    // a log is converted with the same offset, so the intervals between rows are those of the
    // clock that wrote them.
    std::time_t now = std::time(nullptr);
    std::tm broken{};
    localtime_r(&now, &broken);
    broken.tm_year = static_cast<int>(year - 1900);
    broken.tm_mon = static_cast<int>(month - 1);
    broken.tm_mday = static_cast<int>(day);
    broken.tm_sec = static_cast<int>(seconds);
    broken.tm_min = static_cast<int>(minutes);
    broken.tm_hour = static_cast<int>(hours);
    const std::time_t seconds_since_epoch = std::mktime(&broken);
    const double total = static_cast<double>(seconds_since_epoch) * 1000.0 + millis;
    if (seconds_since_epoch == static_cast<std::time_t>(-1) || !(std::fabs(total) < 9e18)) {
        why = badDate + "and " + badTime.substr(4) + "give no time the system can count";
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(total)));
}

// The indices into rows of the run the selection takes from the rows listed in which (in order):
// the first longest run of consecutive positions, none when no two follow each other.
std::vector<size_t> LongestRunRows(const std::vector<RowEntry> &rows, const std::vector<size_t> &which)
{
    std::vector<CaptureLogRecord> records(which.size());
    for (size_t i = 0; i < which.size(); ++i)
        records[i].images.brightfield.position = rows[which[i]].position;
    const std::vector<PositionRun> runs = FindConsecutivePositionRuns(records);
    std::vector<size_t> run;
    if (records.empty())
        return run;
    const PositionRun *longest = &runs[0];
    for (const PositionRun &candidate : runs)
        if (candidate.length > longest->length)
            longest = &candidate;
    if (longest->first < 0)
        return run;
    for (int32_t i = 0; i < longest->length; ++i)
        run.push_back(which[static_cast<size_t>(longest->first + i)]);
    return run;
}

} // namespace

uint32_t ParseLogDateTime(const std::string &date, const std::string &time, bool *ok)
{
    std::string why;
    const uint32_t result = ReadDateTime(date, time, why);
    if (ok)
        *ok = why.empty();
    return result;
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
            rows.push_back({position, true, setAside.size()});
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
            record.capture_time_ms = ReadDateTime(cells[columns.date], cells[columns.time], when);
            if (!when.empty())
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
            bool speedUnusable = false;
            for (const auto &[speed, cell] : {std::pair{record.pump1_speed, &cells[columns.pump1]},
                                              std::pair{record.pump2_speed, &cells[columns.pump2]}}) {
                const std::string why = UnusableSpeed(speed);
                if (why.empty())
                    continue;
                speedUnusable = true;
                if (said.empty())
                    said = "the pump speed \"" + *cell + "\" " + why; // one line a row
                break;
            }
            if (said.empty()) {
                rows.push_back({position, Pumped(record), RowEntry::kRecord, m_records.size()});
            } else {
                // A speed no run wrote leaves open whether the pump ran.
                rows.push_back({position, speedUnusable || Pumped(record), setAside.size()});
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

    if (m_records.size() < 2)
        return fail("Capture log " + log_path + " holds fewer than two brightfield images");
    m_reference_record = m_records[1];

    // The pumped run must be the same whether the rows set aside are counted (as pumped, where
    // their speeds leave it open) or not: a row inside the run, at its start or end, or one that
    // joins or parts runs would otherwise change silently which frames are measured.
    std::vector<CaptureLogRecord> pumped;
    std::vector<size_t> pumpedRows, countedRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].pumped)
            countedRows.push_back(i);
        if (rows[i].pumped && rows[i].setAside == RowEntry::kRecord) {
            pumpedRows.push_back(i);
            pumped.push_back(m_records[rows[i].record]);
        }
    }
    const std::vector<size_t> selected = LongestRunRows(rows, pumpedRows);
    const std::vector<size_t> counted = LongestRunRows(rows, countedRows);
    if (selected != counted && !setAside.empty()) {
        // The row named: the first set aside within the counted run, else within either run's
        // reach in the file, else the first one.
        size_t from = rows.size(), to = 0;
        for (const std::vector<size_t> *run : {&selected, &counted})
            if (!run->empty()) {
                from = std::min(from, run->front());
                to = std::max(to, run->back());
            }
        size_t named = setAside.size();
        for (size_t i : counted)
            if (named == setAside.size() && rows[i].setAside != RowEntry::kRecord)
                named = rows[i].setAside;
        for (size_t i = from; i <= to && i < rows.size() && named == setAside.size(); ++i)
            if (rows[i].setAside != RowEntry::kRecord)
                named = rows[i].setAside;
        if (named == setAside.size())
            named = 0;
        return fail(setAside[named].said +
                        "; the image lies in the pumped run, which cannot be measured without it",
                    named);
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
