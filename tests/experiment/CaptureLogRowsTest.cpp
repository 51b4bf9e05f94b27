// The capture log read as instruments write it: dates and times in any time zone and season, number
// cells read whole, and rows set aside that never change silently which frames the pumped run holds.
#include "ExperimentTestSupport.h"
#include "experiment/ExperimentData.h"
#include "experiment/HeadlessAnalysis.h"
#include "support/ScopedEnv.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <optional>
#include <vector>

using ::testing::HasSubstr;
using vantelis::test::WriteFileBytes;

namespace {

// Sets TZ for one scope and puts the old zone back, for the C library too.
class ScopedTimeZone
{
  public:
    explicit ScopedTimeZone(const char *zone)
    {
        m_env.emplace("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        m_env.reset();
        ::tzset();
    }

  private:
    std::optional<ScopedEnv> m_env;
};

class CaptureLogRowsTest : public ExperimentTest
{
  protected:
    std::string WriteRows(const std::string &body)
    {
        const std::string path = m_dir.file("rows.log");
        WriteFileBytes(path, std::string(PumpLogHeader()) + "\r\n" + body);
        return path;
    }
};

std::vector<int> RunPositions(const ExperimentData &data)
{
    std::vector<int> positions;
    for (const CaptureLogRecord &record : data.m_selected_run)
        positions.push_back(record.images.brightfield.position);
    return positions;
}

// A brightfield row with its cells as text, so that any cell can hold any form.
std::string TextRow(int position, const std::string &exposure, const std::string &speed1,
                    const std::string &speed2, const std::string &date = "2026/12/10",
                    const std::string &time = "10:00:00.000", const std::string &name = "")
{
    return (name.empty() ? ImageName("Brightfield", position) : name) + "\t" + date + "\t" + time + "\t" + exposure +
           "\t0\t\t0\tI\tO\t" + speed1 + "\t" + speed2 + "\t1.00\t2.00\tNaN\r\n";
}

} // namespace

// Rows from 23:00 to 00:59 across midnight, in a January and a July log, read in UTC, in Berlin and
// in New York whatever the season is now: every row is read, and each capture time lies after the
// one before by the clock's own interval. The time of a row is the one the log's clock showed, off
// by no more than the daylight-saving hour.
TEST_F(CaptureLogRowsTest, DatesAndTimesReadAlikeInEveryTimeZoneAndSeason)
{
    struct Row
    {
        int day; // of the month, the log's first day or the next
        const char *time;
        int64_t ms; // after 23:00:00.000 of the first day
    };
    const Row rows[] = {
        {15, "23:00:00.000", 0},       {15, "23:20:00.000", 1200000}, {15, "23:30:00.000", 1800000},
        {15, "23:59:59.500", 3599500}, {16, "00:00:00.250", 3600250}, {16, "00:30:00.000", 5400000},
        {16, "00:59:59.999", 7199999},
    };
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const ScopedTimeZone tz(zone);
        for (const int month : {1, 7}) {
            SCOPED_TRACE(std::string(zone) + (month == 1 ? ", a January log" : ", a July log"));
            std::string body;
            char date[16];
            for (size_t i = 0; i < std::size(rows); ++i) {
                std::snprintf(date, sizeof date, "2024/%02d/%02d", month, rows[i].day);
                body += TextRow(static_cast<int>(i) + 1, "3000", "5.00", "5.00", date, rows[i].time);
            }
            ExperimentData data;
            std::string error;
            ASSERT_TRUE(data.ReadCaptureLog(WriteRows(body), &error)) << error;
            ASSERT_EQ(data.m_selected_run.size(), std::size(rows));
            for (size_t i = 1; i < std::size(rows); ++i)
                EXPECT_EQ(static_cast<uint32_t>(data.m_selected_run[i].capture_time_ms -
                                                data.m_selected_run[0].capture_time_ms),
                          static_cast<uint32_t>(rows[i].ms))
                    << rows[i].time;

            // The first row's true time: 23:00 of the 15th on the zone's clock.
            std::tm wall{};
            wall.tm_year = 124;
            wall.tm_mon = month - 1;
            wall.tm_mday = 15;
            wall.tm_hour = 23;
            wall.tm_isdst = -1;
            const int64_t truth = static_cast<int64_t>(std::mktime(&wall)) * 1000;
            const int32_t off = static_cast<int32_t>(data.m_selected_run[0].capture_time_ms -
                                                     static_cast<uint32_t>(static_cast<uint64_t>(truth)));
            EXPECT_TRUE(off == 0 || off == 3600000 || off == -3600000) << off;
            if (std::string(zone) == "UTC") {
                EXPECT_EQ(off, 0);
            }
        }
    }
}

// The day is one of the calendar by itself: the days of each month, leap years included, in every
// zone; a day the month does not have is refused naming the Date cell.
TEST(CaptureLogDayTest, DaysOfTheCalendarAreJudgedByTheCalendarAlone)
{
    const struct
    {
        const char *date;
        bool ok;
    } cases[] = {
        {"2024/02/29", true},  {"2000/02/29", true},  {"2023/02/28", true},  {"2024/12/31", true},
        {"2024/07/15", true},  {"2024/01/31", true},  {"2023/02/29", false}, {"2100/02/29", false},
        {"2024/04/31", false}, {"2024/06/31", false}, {"2024/00/10", false}, {"2024/01/32", false},
    };
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const ScopedTimeZone tz(zone);
        for (const auto &c : cases)
            for (const char *time : {"00:00:00.000", "00:59:59.999", "23:00:00.000", "23:59:59.999"}) {
                SCOPED_TRACE(std::string(zone) + " " + c.date + " " + time);
                bool ok = !c.ok;
                ParseLogDateTime(c.date, time, &ok);
                EXPECT_EQ(ok, c.ok);
            }
    }
}

// A number cell is a plain decimal number with nothing after it, blanks around it allowed: the
// instrument writes its exposures as whole numbers and its speeds with two decimals, never in hex,
// in an exponent form or with a decimal comma. Any other form in a row of the pumped run ends the
// read naming the row, as an exposure or speed out of range does; in a date or time it is refused
// as a date or time that is not of the log's form.
TEST_F(CaptureLogRowsTest, NumberCellsAreReadWhole)
{
    const char *const forms[] = {"0x50", "8e1", "1,5", "60abc", "0x1p-3", "1e3",
                                 "+5",   "5 5", "inf", "nan",   "-"};
    const auto read = [&](int cell, const std::string &text, std::string &error) {
        std::string body;
        for (int position = 1; position <= 6; ++position) {
            const bool bad = position == 4;
            std::string exposure = "3000", speed1 = "5.00", speed2 = "5.00", date = "2026/12/10",
                        time = "10:00:0" + std::to_string(position) + ".000";
            std::string *cells[] = {&exposure, &speed1, &speed2, &date, &time};
            if (bad && cell < 3)
                *cells[cell] = text;
            if (bad && cell == 3)
                date = "2026/" + text + "/10";
            if (bad && cell == 4)
                time = "10:00:" + text;
            body += TextRow(position, exposure, speed1, speed2, date, time);
        }
        ExperimentData data;
        const bool ok = data.ReadCaptureLog(WriteRows(body), &error);
        if (ok)
            EXPECT_EQ(RunPositions(data), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        else
            EXPECT_TRUE(data.m_selected_run.empty());
        return ok;
    };
    const char *const names[] = {"exposure", "pump speed", "pump speed", "Date", "Time"};
    // The Time's form is the seconds cell: its milliseconds hold the form.
    for (int cell = 0; cell < 5; ++cell) {
        for (const char *form : forms) {
            SCOPED_TRACE(std::string(names[cell]) + " \"" + form + "\"");
            std::string error;
            const std::string text = cell == 4 ? std::string("04.") + form : std::string(form);
            ASSERT_FALSE(read(cell, text, error));
            const std::string where = "Capture log " + m_dir.file("rows.log") + " line 5: ";
            if (cell < 3)
                EXPECT_THAT(error,
                            HasSubstr(where + "the " + names[cell] + " \"" + form + "\" is not a number"));
            else if (cell == 3)
                EXPECT_THAT(error, HasSubstr(where + "the Date \"2026/" + form + "/10\" is not of the form"));
            else
                EXPECT_THAT(error, HasSubstr(where + "the Time \"10:00:" + text + "\" is not of the form"));
        }
    }
    // Blanks around a plain number, and the forms the instrument writes, are read.
    const std::vector<std::vector<const char *>> accepted = {{" 3000 ", "3000.0", "3000."},
                                                             {" 5.00 ", "5", "5."},
                                                             {" 5.00 ", "5", ".5"},
                                                             {" 12 ", "12.", "12"},
                                                             {" 04.000 ", "04.000", "4.5"}};
    for (int cell = 0; cell < 5; ++cell)
        for (const char *form : accepted[static_cast<size_t>(cell)]) {
            SCOPED_TRACE(std::string(names[cell]) + " \"" + form + "\"");
            std::string error;
            EXPECT_TRUE(read(cell, form, error)) << error;
        }
}

// A brightfield row whose exposure or pump speed no run wrote, at the start, in the middle or at the
// end of the pumped run, ends the read naming the log and the row: the run is never shortened
// silently to the part on one side of it. Outside the run such a row is set aside with its line in
// the error log and the run is read as it is, also just before or after it: a speed no run wrote
// leaves open whether the pump ran, and a row outside the run is never refused as if inside it.
TEST_F(CaptureLogRowsTest, ARowSetAsideInThePumpedRunEndsTheReadNamingTheRow)
{
    // Positions 1 and 2 unpumped, 3 to 10 pumped, 11 unpumped; the header is line 1, position p line p + 1.
    const struct
    {
        int cell; // 0 exposure, 1 pump 1, 2 pump 2
        const char *text;
        const char *why;
    } cells[] = {
        {0, "n/a", "is not a number"},
        {0, "-3000", "is not a positive number"},
        {0, "0", "is not a positive number"},
        {0, "nan", "is not a number"},
        {0, "60abc", "is not a number"},
        {0, "", "is not a number"},
        {0, "1,5", "is not a number"},
        {0, "20000000", "is longer than any camera takes (10000000 us)"},
        {1, "-60", "is negative"},
        {1, "nan", "is not a number"},
        {1, "inf", "is not a number"},
        {2, "-60", "is negative"},
        {2, "nan", "is not a number"},
        {2, "inf", "is not a number"},
    };
    const char *const names[] = {"exposure", "pump speed", "pump speed"};
    for (const auto &c : cells) {
        for (const int at : {3, 6, 10, 1, 2, 11}) {
            SCOPED_TRACE(std::string(names[c.cell]) + " \"" + c.text + "\" at position " +
                         std::to_string(at));
            std::string body;
            for (int position = 1; position <= 11; ++position) {
                const bool pumped = position >= 3 && position <= 10;
                std::string row[] = {"3000", pumped ? "5.00" : "0.00", pumped ? "5.00" : "0.00"};
                if (position == at)
                    row[c.cell] = c.text;
                body += TextRow(position, row[0], row[1], row[2]);
            }
            std::filesystem::remove_all(m_dir.file("LOG"));
            std::filesystem::create_directories(m_dir.file("LOG"));
            ExperimentData data;
            std::string error;
            const bool ok = data.ReadCaptureLog(WriteRows(body), &error);
            const std::string where =
                "Capture log " + m_dir.file("rows.log") + " line " + std::to_string(at + 1) + ": ";
            const std::string said = where + "the " + names[c.cell] + " \"" + c.text + "\" " + c.why;
            const std::string log = ErrorLogText(m_dir);
            // Positions 2 and 11 lie next to the run: a speed no run wrote there (the other pump's
            // speed 0) leaves open whether the pump ran, and the run is read without them.
            const bool inRun = at >= 3 && at <= 10;
            if (inRun) {
                EXPECT_FALSE(ok);
                EXPECT_THAT(error, HasSubstr(said));
                EXPECT_THAT(
                    error,
                    HasSubstr("the image lies in the pumped run, which cannot be measured without it"));
                EXPECT_THAT(error, ::testing::Not(HasSubstr("meniscus")));
                EXPECT_TRUE(data.m_selected_run.empty());
                // Said once, by the failure.
                EXPECT_EQ(log.find(where), log.rfind(where)) << log;
                EXPECT_THAT(log, ::testing::Not(HasSubstr("not used as a pumped image"))) << log;
            } else {
                ASSERT_TRUE(ok) << error;
                EXPECT_EQ(RunPositions(data), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
                EXPECT_THAT(log, HasSubstr(said + "; the image is not used as a pumped image."));
            }
        }
    }
}

// The headless analyses end as their other failures end when the pumped run holds a row set aside:
// false, with the capture log and the row named and no word of a meniscus, and no result file.
TEST_F(CaptureLogRowsTest, TheAnalysesEndNamingTheRowSetAsideInTheRun)
{
    vantelis::test::SyntheticExperimentParams p;
    p.all_images = false;
    p.write_templates = true;
    const vantelis::test::SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.str(), p);
    std::string log = vantelis::test::ReadFileBytes(t.log_path);
    // The sixth image of the run: its exposure becomes "n/a".
    const std::string &name = t.brightfield_files[t.run_first + 5];
    const size_t row = log.find(name + "\t");
    ASSERT_NE(row, std::string::npos);
    const size_t line =
        static_cast<size_t>(std::count(log.begin(), log.begin() + static_cast<long>(row), '\n')) + 1;
    size_t cell = row;
    for (int i = 0; i < 3; ++i)
        cell = log.find('\t', cell) + 1;
    log.replace(cell, log.find('\t', cell) - cell, "n/a");
    WriteFileBytes(t.log_path, log);
    for (const int type : {kAnalysisVideo, kAnalysisMontage, kAnalysisFractionation}) {
        SCOPED_TRACE(type);
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, t.folder, true, true, "run1", error));
        EXPECT_THAT(error,
                    HasSubstr("Capture log " + t.log_path + " line " + std::to_string(line) +
                              ": the exposure \"n/a\" is not a number; the image lies in the pumped run"));
        EXPECT_THAT(error, ::testing::Not(HasSubstr("meniscus")));
    }
    EXPECT_FALSE(std::filesystem::exists(t.folder + "/Fractionation/run1.txt"));
    EXPECT_FALSE(std::filesystem::exists(t.folder + "/Montage/run1.png"));
}

// An image of the pumped run whose capture time lies before that of the image before it gives no
// interval to measure the sample's movement by: the montage and the report end naming the capture
// log and the row, in a user's words; the video, which measures no movement, is made as before.
TEST_F(CaptureLogRowsTest, ACaptureTimeOutOfOrderIsNamedWithItsRow)
{
    vantelis::test::SyntheticExperimentParams p;
    p.fluorescence = false;
    p.unpumped_frames = 11; // the video begins ten frames before the run
    const vantelis::test::SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.str(), p);
    std::string log = vantelis::test::ReadFileBytes(t.log_path);
    // The times of the run's sixth and seventh images change places.
    size_t rowOf[2], timeOf[2];
    for (int k = 0; k < 2; ++k) {
        rowOf[k] = log.find(t.brightfield_files[t.run_first + 5 + static_cast<size_t>(k)] + "\t");
        ASSERT_NE(rowOf[k], std::string::npos);
        timeOf[k] = log.find('\t', log.find('\t', rowOf[k]) + 1) + 1;
    }
    const std::string first = log.substr(timeOf[0], 12), second = log.substr(timeOf[1], 12);
    log.replace(timeOf[0], 12, second);
    log.replace(timeOf[1], 12, first);
    WriteFileBytes(t.log_path, log);
    const auto lineOf = [&](size_t at) {
        return std::to_string(std::count(log.begin(), log.begin() + static_cast<long>(at), '\n') + 1);
    };
    for (const int type : {kAnalysisMontage, kAnalysisFractionation}) {
        SCOPED_TRACE(type);
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, t.folder, false, false, "run1", error));
        EXPECT_THAT(error,
                    HasSubstr("Capture log " + t.log_path + " line " + lineOf(rowOf[1]) + ": the image \"" +
                              t.brightfield_files[t.run_first + 6] + "\" was taken before the image \"" +
                              t.brightfield_files[t.run_first + 5] + "\" before it in the pumped run (line " +
                              lineOf(rowOf[0]) + ")"));
        EXPECT_THAT(error, ::testing::Not(HasSubstr("olumns")));
    }
    std::string error;
    EXPECT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "run1", error))
        << error;
}

namespace {

// The rows of a log as cells: positions 1 and 2 unpumped, 3 to 10 pumped, 11 unpumped, one second
// apart.
struct LogRow
{
    std::string name, speed1, speed2, time;
    std::string Text() const { return TextRow(0, "3000", speed1, speed2, "2026/12/10", time, name); }
};

std::vector<LogRow> RunRows()
{
    std::vector<LogRow> rows;
    for (int position = 1; position <= 11; ++position) {
        const bool pumped = position >= 3 && position <= 10;
        char time[16];
        std::snprintf(time, sizeof time, "10:00:%02d.000", position);
        rows.push_back({ImageName("Brightfield", position), pumped ? "5.00" : "0.00", pumped ? "5.00" : "0.00",
                        time});
    }
    return rows;
}

size_t IndexOf(const std::vector<LogRow> &rows, int position)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == ImageName("Brightfield", position))
            return i;
    return rows.size();
}

} // namespace

// Every row of the pumped run is accounted for. A row missing, written twice with other cells, or
// renumbered at the start, in the middle or at the end of the run ends the read naming the row
// where the positions stop following each other, with the row before it; the run is never cut
// short silently to one side of it. A row written twice cell for cell is set aside with its line.
// A row just before or after the run whose image has a folder part, or whose speed no run wrote,
// is set aside with its line and the run is read as it is; inside the run it ends the read.
TEST_F(CaptureLogRowsTest, EveryRowOfThePumpedRunIsAccountedFor)
{
    using Edit = std::function<void(std::vector<LogRow> &)>;
    const auto remove = [](int position) {
        return Edit([position](std::vector<LogRow> &rows) { rows.erase(rows.begin() + IndexOf(rows, position)); });
    };
    const auto repeat = [](int position, bool exact) {
        return Edit([position, exact](std::vector<LogRow> &rows) {
            const size_t at = IndexOf(rows, position);
            LogRow again = rows[at];
            if (!exact)
                again.time.replace(9, 3, "500");
            rows.insert(rows.begin() + static_cast<long>(at) + 1, again);
        });
    };
    const auto renumber = [](int position, int to) {
        return Edit([position, to](std::vector<LogRow> &rows) {
            rows[IndexOf(rows, position)].name = ImageName("Brightfield", to);
        });
    };
    const auto folderPart = [](int position) {
        return Edit([position](std::vector<LogRow> &rows) { rows[IndexOf(rows, position)].name.insert(0, "sub/"); });
    };
    const auto nanSpeed = [](int position) {
        return Edit([position](std::vector<LogRow> &rows) { rows[IndexOf(rows, position)].speed1 = "nan"; });
    };
    const struct
    {
        const char *what;
        Edit edit;
        size_t named;    // the row named (index in the edited rows; the header is line 1)
        std::string why; // refused: what is said of it; read: the line the error log says
        bool read;
    } cases[] = {
        {"the run's second row missing", remove(4), 3, "follows it with the row of position 4 missing", false},
        {"a middle row missing", remove(7), 6, "follows it with the row of position 7 missing", false},
        {"the run's last but one row missing", remove(9), 8, "follows it with the row of position 9 missing",
         false},
                {"the run's first row repeated", repeat(3, false), 3, "repeats the position of the image before it", false},
        {"a middle row repeated", repeat(6, false), 6, "repeats the position of the image before it", false},
        {"the run's last row repeated", repeat(10, false), 10, "repeats the position of the image before it",
         false},
        {"the run's first row renumbered", renumber(3, 33), 3, "is numbered out of turn", false},
        {"a middle row renumbered", renumber(6, 60), 5, "follows it with the rows of positions 6 to 59 missing",
         false},
        {"a middle row renumbered lower", renumber(6, 4), 5, "is numbered out of turn", false},
        {"the run's last row renumbered", renumber(10, 100), 9, "rows of positions 10 to 99 missing", false},
        {"the run's first row with a folder part", folderPart(3), 2,
         "has a folder part; the image lies in the pumped run", false},
        {"a middle row with a folder part", folderPart(6), 5, "has a folder part; the image lies in the pumped run",
         false},
        {"the run's first row written twice", repeat(3, true), 3, "the row repeats line 4 cell for cell", true},
        {"a middle row written twice", repeat(6, true), 6, "the row repeats line 7 cell for cell", true},
        {"the run's last row written twice", repeat(10, true), 10, "the row repeats line 11 cell for cell", true},
        {"a row before the run with a folder part", folderPart(2), 1,
         "has a folder part; the image is not used as a pumped image.", true},
        {"a row after the run with a folder part", folderPart(11), 10,
         "has a folder part; the image is not used as a pumped image.", true},
        {"a row before the run with no speed", nanSpeed(2), 1,
         "the pump speed \"nan\" is not a number; the image is not used as a pumped image.", true},
        {"a row after the run with no speed", nanSpeed(11), 10,
         "the pump speed \"nan\" is not a number; the image is not used as a pumped image.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LogRow> rows = RunRows();
        c.edit(rows);
        std::string body;
        for (const LogRow &row : rows)
            body += row.Text();
        std::filesystem::remove_all(m_dir.file("LOG"));
        std::filesystem::create_directories(m_dir.file("LOG"));
        ExperimentData data;
        std::string error;
        const bool ok = data.ReadCaptureLog(WriteRows(body), &error);
        const std::string where = "Capture log " + m_dir.file("rows.log") + " line " + std::to_string(c.named + 2);
        const std::string log = ErrorLogText(m_dir);
        if (!c.read) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(data.m_selected_run.empty());
            const bool folder = c.why.find("folder part") != std::string::npos;
            EXPECT_THAT(error, HasSubstr(where + (folder ? ": the image name \"" : ": the image \"") +
                                         rows[c.named].name + "\""));
            EXPECT_THAT(error, HasSubstr(c.why));
            if (!folder) {
                EXPECT_THAT(error, HasSubstr(") comes after the image \"" + rows[c.named - 1].name + "\" (position "));
                EXPECT_THAT(error, HasSubstr(", line " + std::to_string(c.named + 1) + ") in the pumped run"));
            }
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(RunPositions(data), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_THAT(log, HasSubstr(where + ": "));
        EXPECT_THAT(log, HasSubstr(c.why));
        // A row written twice is no record of its own: the video shows its image once.
        if (c.why.find("repeats") != std::string::npos) {
            EXPECT_EQ(data.m_records.size(), 11u);
        }
    }
}

// The headless analyses (-f, -m, -v) end alike when a row of the pumped run is missing, written
// twice with other cells or renumbered: false, the capture log and the row named, no result file.
TEST_F(CaptureLogRowsTest, TheAnalysesEndNamingARowMissingRepeatedOrRenumbered)
{
    vantelis::test::SyntheticExperimentParams p;
    p.all_images = false;
    p.fluorescence = false;
    const vantelis::test::SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.str(), p);
    const std::string original = vantelis::test::ReadFileBytes(t.log_path);
    // The run's sixth and seventh rows, and the line the refusal names.
    const std::string &sixth = t.brightfield_files[t.run_first + 5], &seventh = t.brightfield_files[t.run_first + 6];
    const auto rowOf = [&](const std::string &log, const std::string &name) {
        const size_t at = log.find(name + "\t");
        return std::pair{at, log.find('\n', at) + 1};
    };
    const auto lineOf = [](const std::string &log, size_t at) {
        return std::to_string(std::count(log.begin(), log.begin() + static_cast<long>(at), '\n') + 1);
    };
    const struct
    {
        const char *what;
        std::function<std::string(std::string)> edit;
        std::string named; // the image named first
    } cases[] = {
        {"missing",
         [&](std::string log) {
             const auto [at, end] = rowOf(log, sixth);
             return log.erase(at, end - at);
         },
         seventh},
        {"repeated with another time",
         [&](std::string log) {
             const auto [at, end] = rowOf(log, sixth);
             std::string again = log.substr(at, end - at);
             const size_t time = again.find('\t', again.find('\t') + 1) + 1;
             again[time + 9] = again[time + 9] == '9' ? '8' : '9';
             return log.insert(end, again);
         },
         sixth},
        {"renumbered",
         [&](std::string log) {
             const auto [at, end] = rowOf(log, sixth);
             const size_t digits = at + sixth.size() - 8;
             log.replace(digits, 4, "0999");
             return log;
         },
         sixth.substr(0, sixth.size() - 8) + "0999" + sixth.substr(sixth.size() - 4)},
    };
    for (const auto &c : cases) {
        const std::string log = c.edit(original);
        WriteFileBytes(t.log_path, log);
        // The row named: the last whose image is the one named.
        const std::string line = lineOf(log, log.rfind(c.named + "\t"));
        for (const int type : {kAnalysisVideo, kAnalysisMontage, kAnalysisFractionation}) {
            SCOPED_TRACE(std::string(c.what) + ", analysis " + std::to_string(type));
            std::string error;
            EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, t.folder, true, true, "run1", error));
            EXPECT_THAT(error, HasSubstr("Capture log " + t.log_path + " line " + line + ": the image \"" +
                                         c.named + "\""));
            EXPECT_THAT(error, HasSubstr("a row of the run is missing, repeated or renumbered"));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(t.folder + "/Fractionation/run1.txt"));
    EXPECT_FALSE(std::filesystem::exists(t.folder + "/Montage/run1.png"));
    EXPECT_FALSE(std::filesystem::exists(t.folder + "/Video/run1.avi"));
}

namespace {

// A change of the clock: its zone and its instant (seconds since the epoch).
struct ClockChange
{
    const char *zone;
    const char *name;
    int64_t at;
};

const ClockChange kClockChanges[] = {
    {"Europe/Berlin", "the spring change in Berlin", 1711846800},    // 2024/03/31 02:00 -> 03:00
    {"Europe/Berlin", "the autumn change in Berlin", 1729990800},    // 2024/10/27 03:00 -> 02:00
    {"America/New_York", "the spring change in New York", 1710054000}, // 2024/03/10 02:00 -> 03:00
    {"America/New_York", "the autumn change in New York", 1730613600}, // 2024/11/03 02:00 -> 01:00
};

// The capture's Date and Time cells of an instant in ms, on the zone's clock (TZ set).
std::pair<std::string, std::string> WallCells(int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm wall{};
    localtime_r(&seconds, &wall);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%d/%02d/%02d", wall.tm_year + 1900, wall.tm_mon + 1, wall.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", wall.tm_hour, wall.tm_min, wall.tm_sec,
                  static_cast<int>(ms % 1000));
    return {date, time};
}

} // namespace

// A run across a change of the clock, in Berlin and in New York, spring and autumn, is measured with
// the time that really passed: each row's time is read with the zone's rule for its own date, and
// in the hour the clock repeats in autumn each row is read so that the run goes forward, whether
// the run crosses the change, begins in the repeated hour and goes on past it, or spans it all. A
// time the clock never showed (in the hour skipped in spring) is refused naming the row and the change.
TEST_F(CaptureLogRowsTest, ARunAcrossAChangeOfTheClockIsMeasuredWithTheTimeThatPassed)
{
    const struct
    {
        const char *what;
        int64_t from_change_ms; // the first row's instant after the change
        int64_t step_ms;
        int rows;
    } runs[] = {
        {"frames across the change", -6000, 1500, 12},
        {"frames from the repeated hour on past it", 3600000 - 6000, 1500, 12},
        {"rows every five minutes over both hours", -1200000, 300000, 21},
        {"frames ending at the change", -15000, 1500, 10},
    };
    for (const ClockChange &change : kClockChanges) {
        const ScopedTimeZone tz(change.zone);
        for (const auto &run : runs) {
            SCOPED_TRACE(std::string(change.name) + ": " + run.what);
            std::string body;
            for (int i = 0; i < run.rows; ++i) {
                const auto [date, time] = WallCells(change.at * 1000 + run.from_change_ms + i * run.step_ms);
                body += TextRow(i + 1, "3000", "5.00", "5.00", date, time);
            }
            ExperimentData data;
            std::string error;
            ASSERT_TRUE(data.ReadCaptureLog(WriteRows(body), &error)) << error << "\n" << body;
            ASSERT_EQ(data.m_selected_run.size(), static_cast<size_t>(run.rows));
            for (int i = 1; i < run.rows; ++i)
                EXPECT_EQ(data.m_selected_run[static_cast<size_t>(i)].capture_time_ms -
                              data.m_selected_run[0].capture_time_ms,
                          static_cast<uint32_t>(i * run.step_ms))
                    << "row " << i + 1;
        }
    }
    const struct
    {
        const char *zone, *date, *time, *change;
    } skipped[] = {
        {"Europe/Berlin", "2024/03/31", "02:30:00.000", "put forward from UTC+01:00 to UTC+02:00"},
        {"America/New_York", "2024/03/10", "02:00:00.500", "put forward from UTC-05:00 to UTC-04:00"},
    };
    for (const auto &c : skipped) {
        const ScopedTimeZone tz(c.zone);
        SCOPED_TRACE(c.zone);
        const std::string body = TextRow(1, "3000", "5.00", "5.00", c.date, "01:59:59.000") +
                                 TextRow(2, "3000", "5.00", "5.00", c.date, c.time) +
                                 TextRow(3, "3000", "5.00", "5.00", c.date, "03:00:01.000");
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.ReadCaptureLog(WriteRows(body), &error));
        EXPECT_THAT(error, HasSubstr("Capture log " + m_dir.file("rows.log") + " line 3: the Date \"" + c.date +
                                     "\" and Time \"" + c.time + "\" name a time the clock never showed: it was " +
                                     c.change));
    }
}

// The fractionation report of an experiment whose run crosses a change of the clock is the one of
// the same run read where no clock changes: the sample's movement is measured with the time that
// passed.
TEST_F(CaptureLogRowsTest, TheReportOfARunAcrossAChangeOfTheClockIsTheReportOfTheSameRun)
{
    vantelis::test::SyntheticExperimentParams p;
    p.fluorescence = false;
    const vantelis::test::SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.str(), p);
    const std::string original = vantelis::test::ReadFileBytes(t.log_path);
    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "plain", error))
        << error;
    const std::string plain = vantelis::test::ReadFileBytes(t.folder + "/Fractionation/plain.txt");
    // The first row of the run: the log's times are moved so that the change falls inside the run.
    const std::string &first = t.brightfield_files[t.run_first];
    const size_t runAt = original.find(first + "\t");
    for (const ClockChange &change : {kClockChanges[0], kClockChanges[3]}) {
        SCOPED_TRACE(change.name);
        const ScopedTimeZone tz(change.zone);
        // Every date and time cell moves by the same time: the run's first image 4.5 s before the change.
        std::string log;
        size_t begin = 0;
        while (begin < original.size()) {
            const size_t end = original.find('\n', begin) + 1;
            std::string line = original.substr(begin, end - begin);
            const size_t d = line.find("\t2026/12/10\t");
            if (d != std::string::npos) {
                const size_t tcell = d + 12;
                const int64_t ms = ((std::stoll(line.substr(tcell, 2)) * 60 + std::stoll(line.substr(tcell + 3, 2))) *
                                        60 + std::stoll(line.substr(tcell + 6, 2))) * 1000 +
                                   std::stoll(line.substr(tcell + 9, 3));
                const int64_t runMs = 12LL * 3600 * 1000 + static_cast<int64_t>(t.capture_offsets_ms[t.run_first]);
                const auto [date, time] = WallCells(change.at * 1000 - 4500 + (ms - runMs));
                line.replace(d + 1, 10 + 1 + 12, date + "\t" + time);
            }
            log += line;
            begin = end;
        }
        ASSERT_NE(runAt, std::string::npos);
        WriteFileBytes(t.log_path, log);
        ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "moved", error))
            << error;
        EXPECT_EQ(vantelis::test::ReadFileBytes(t.folder + "/Fractionation/moved.txt"), plain);
    }
    WriteFileBytes(t.log_path, original);
}
