#include "ExperimentTestSupport.h"
#include "experiment/ExperimentData.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

using vantelis::test::WriteFileBytes;

namespace {

class CaptureLogReaderTest : public ExperimentTest
{
  protected:
    std::string WriteLog(const std::string &body)
    {
        const std::string path = m_dir.file("run.log");
        WriteFileBytes(path, std::string(PumpLogHeader()) + "\r\n" + body);
        return path;
    }
};

std::vector<int> Positions(const std::vector<CaptureLogRecord> &records)
{
    std::vector<int> positions;
    for (const CaptureLogRecord &record : records)
        positions.push_back(record.images.brightfield.position);
    return positions;
}

struct RunCase
{
    const char *name;
    std::vector<int> positions;
    std::vector<double> pump1; // one per position; pump 2 is 0 unless given
    std::vector<double> pump2;
    bool ok;
    std::vector<int> selected;
};

class RunSelectionTest : public CaptureLogReaderTest, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(RunSelectionTest, SelectsTheFirstLongestPumpedRun)
{
    const RunCase &c = GetParam();
    std::string body;
    for (size_t i = 0; i < c.positions.size(); ++i)
        body += PumpLogRow(ImageName("Brightfield", c.positions[i]), 3000, c.pump1[i],
                           c.pump2.empty() ? 0.0 : c.pump2[i]);
    ExperimentData data;
    std::string error;
    EXPECT_EQ(data.ReadCaptureLog(WriteLog(body), &error), c.ok) << error;
    EXPECT_EQ(Positions(data.m_selected_run), c.selected);
    if (!c.ok) {
        EXPECT_THAT(error, ::testing::HasSubstr("no two pumped images at consecutive positions"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSelectionTest,
    ::testing::Values(
        // Pumped runs are parted by unpumped rows (a gap in the positions of pumped rows with no
        // unpumped row between is a row missing from a run: CaptureLogRowsTest).
        RunCase{"GapAfterThree", {1, 2, 3, 4, 5, 6, 7, 8}, {5, 5, 5, 0, 0, 0, 5, 5}, {}, true, {1, 2, 3}},
        RunCase{"EqualRunsFirstWins", {1, 2, 3, 4, 5, 6}, {5, 5, 0, 0, 5, 5}, {}, true, {1, 2}},
        RunCase{"NoConsecutivePositions", {1, 2, 3, 4, 5}, {5, 0, 5, 0, 5}, {}, false, {}},
        // Unpumped rows between pumped ones whose positions jump part them too.
        RunCase{"UnpumpedRowsPartRuns", {1, 2, 3, 9, 10, 11, 12}, {5, 5, 0, 0, 5, 5, 5}, {}, true, {10, 11, 12}},
        // Speeds 0 and 1000 are not pumped; 0.5 and 0 is.
        RunCase{
            "SpeedsZeroAnd1000NotPumped", {1, 2, 3, 4}, {0, 0.5, 0.5, 0}, {1000, 0, 0, 1000}, true, {2, 3}},
        RunCase{"Pump2AlonePumps", {1, 2, 3}, {0, 0, 0}, {999.9, 999.9, 0}, true, {1, 2}},
        // An unpumped record between pumped ones breaks nothing: only pumped records count.
        RunCase{"UnpumpedRecordSkipped", {1, 2, 3, 4}, {5, 0, 5, 5}, {}, true, {3, 4}},
        RunCase{"LaterLongerRunWins", {1, 2, 3, 4, 5, 6}, {5, 5, 0, 5, 5, 5}, {}, true, {4, 5, 6}}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureLogReaderTest, AttachesFluorescenceAndAveragesTheRun)
{
    // Position 12 appears twice: the fluorescence rows attach to the first record of it.
    std::string body =
        PumpLogRow(ImageName("Brightfield", 11), 1000, 5, 0) +
        PumpLogRow(ImageName("Ex474Em524", 11), 50, 5, 0) +
        PumpLogRow(ImageName("Brightfield", 12), 2000, 5, 0) +
        PumpLogRow(ImageName("Ex474Em524", 12), 70, 5, 0) + PumpLogRow(ImageName("Em628", 12), 90, 5, 0) +
        PumpLogRow(ImageName("BrtFld", 12), 4000, 0, 0) + PumpLogRow(ImageName("Ex560", 12), 95, 5, 0) +
        // A name holding both words is a brightfield row.
        PumpLogRow("x_Brightfield_Ex474_0013.png", 3000, 5, 0);
    ExperimentData data;
    std::string error;
    ASSERT_TRUE(data.ReadCaptureLog(WriteLog(body), &error)) << error;
    ASSERT_EQ(Positions(data.m_records), (std::vector<int>{11, 12, 12, 13}));
    const CaptureLogRecord &second = data.m_records[1];
    EXPECT_EQ(second.images.fluorescence1.file_name, ImageName("Ex474Em524", 12));
    EXPECT_EQ(second.images.fluorescence1.position, 12);
    EXPECT_EQ(second.fluorescence1_exposure_us, 70);
    // The later Ex560 row of position 12 replaced the Em628 one in the same slot.
    EXPECT_EQ(second.images.fluorescence2.file_name, ImageName("Ex560", 12));
    EXPECT_EQ(second.fluorescence2_exposure_us, 95);
    EXPECT_TRUE(data.m_records[2].images.fluorescence1.file_name.empty());
    EXPECT_EQ(data.m_records[3].images.fluorescence1.position, 0);
    // The unpumped second record of position 12 is left out: the pumped ones are 11, 12, 13.
    ASSERT_EQ(Positions(data.m_selected_run), (std::vector<int>{11, 12, 13}));
    EXPECT_DOUBLE_EQ(data.m_mean_brightfield_exposure, 2000.0);
    // Summed over the records that have the image, divided by the whole run.
    EXPECT_DOUBLE_EQ(data.m_mean_fluorescence1_exposure, 40.0);
    // The run's first record has no fluorescence-2 image: that mean keeps its value.
    EXPECT_DOUBLE_EQ(data.m_mean_fluorescence2_exposure, 0.0);
    // The reference record is the second brightfield record.
    EXPECT_EQ(data.m_reference_record.images.brightfield.file_name, ImageName("Brightfield", 12));
}

TEST_F(CaptureLogReaderTest, ReferenceRecordIsTheSecondEvenWhenUnpumped)
{
    const std::string body = PumpLogRow(ImageName("Brightfield", 1), 10, 0, 0) +
                             PumpLogRow(ImageName("Brightfield", 2), 20, 0, 0) +
                             PumpLogRow(ImageName("Brightfield", 5), 30, 5, 5) +
                             PumpLogRow(ImageName("Brightfield", 6), 40, 5, 5);
    ExperimentData data;
    ASSERT_TRUE(data.ReadCaptureLog(WriteLog(body)));
    EXPECT_EQ(data.m_reference_record.images.brightfield.position, 2);
    EXPECT_EQ(data.m_reference_record.brightfield_exposure_us, 20);
}

TEST_F(CaptureLogReaderTest, BarcodeLinesGiveTheCartridgeId)
{
    struct Case
    {
        const char *line;
        const char *id;
    } cases[] = {
        {"Cartridge barcode\tcode 0123456", "012"},
        {"10:00:00.000\tCartridge barcode 987654", "987"},
        {"10:00:00.000\tCartridge barcode 45", "45"},
        {"10:00:00.000\tCartridge barcode ", ""}, // the second cell ends with a blank
    };
    for (const Case &c : cases) {
        // An earlier bar-code line is replaced by the one under test.
        const std::string body = "10:00:00.000\tCartridge barcode 111-000-0000\r\n" + std::string(c.line) +
                                 "\r\n" + PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0) +
                                 PumpLogRow(ImageName("Brightfield", 2), 100, 5, 0);
        ExperimentData data;
        ASSERT_TRUE(data.ReadCaptureLog(WriteLog(body))) << c.line;
        EXPECT_EQ(data.m_cartridge_id, c.id) << c.line;
    }
    ExperimentData none;
    ASSERT_TRUE(none.ReadCaptureLog(WriteLog(PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0) +
                                             PumpLogRow(ImageName("Brightfield", 2), 100, 5, 0))));
    EXPECT_EQ(none.m_cartridge_id, "");
}

TEST_F(CaptureLogReaderTest, LfAndCrLfLogsReadAlike)
{
    std::string crlf = PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0) +
                       PumpLogRow(ImageName("Brightfield", 2), 300, 5, 0);
    std::string lf;
    for (char c : crlf)
        if (c != '\r')
            lf += c;
    lf.pop_back(); // the last line needs no line end
    for (const std::string &body : {crlf, lf}) {
        ExperimentData data;
        ASSERT_TRUE(data.ReadCaptureLog(WriteLog(body)));
        EXPECT_EQ(Positions(data.m_selected_run), (std::vector<int>{1, 2}));
        EXPECT_DOUBLE_EQ(data.m_mean_brightfield_exposure, 200.0);
        EXPECT_EQ(data.m_records[1].images.brightfield.file_name, ImageName("Brightfield", 2));
    }
}

TEST_F(CaptureLogReaderTest, RowsBeforeTheHeaderUseColumnZero)
{
    // Before any header every column is 0: a kind word in the first cell makes a brightfield row
    // whose exposure is read from that same cell, which is not a number.
    const std::string path = m_dir.file("early.log");
    WriteFileBytes(path, "Brightfield first\r\n" + std::string(PumpLogHeader()) + "\r\n");
    ExperimentData data;
    std::string error;
    EXPECT_FALSE(data.ReadCaptureLog(path, &error));
    EXPECT_THAT(error, ::testing::HasSubstr("line 1"));
    // A line before the header without a kind word is skipped.
    WriteFileBytes(path, "Vantelis_Version=1.0.0.0\r\n" + std::string(PumpLogHeader()) + "\r\n" +
                             PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0) +
                             PumpLogRow(ImageName("Brightfield", 2), 100, 5, 0));
    ExperimentData second;
    EXPECT_TRUE(second.ReadCaptureLog(path));
}

TEST(ParseLogDateTimeTest, DifferenceOfTwoTimesIsTheirMilliseconds)
{
    bool ok = false;
    const uint32_t later = ParseLogDateTime("2026/03/15", "10:20:30.250", &ok);
    ASSERT_TRUE(ok);
    const uint32_t earlier = ParseLogDateTime("2026/03/15", "10:20:29.750", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(static_cast<uint32_t>(later - earlier), 500u);
    // A day apart.
    EXPECT_EQ(static_cast<uint32_t>(ParseLogDateTime("2026/03/16", "10:20:29.750") - earlier), 86400000u);
}

struct MalformedCase
{
    const char *name;
    std::string log; // written below the header; empty name means no file at all
    const char *message;
};

class MalformedLogTest : public CaptureLogReaderTest, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(MalformedLogTest, FailsWithItsMessage)
{
    const MalformedCase &c = GetParam();
    ExperimentData data;
    std::string error;
    const std::string path = c.log == "<missing>" ? m_dir.file("none.log") : WriteLog(c.log);
    EXPECT_FALSE(data.ReadCaptureLog(path, &error));
    EXPECT_THAT(error, ::testing::HasSubstr(c.message));
    EXPECT_TRUE(data.m_selected_run.empty());
}

const std::string kGoodRows =
    PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0) + PumpLogRow(ImageName("Brightfield", 2), 100, 5, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedLogTest,
    ::testing::Values(
        MalformedCase{"MissingFile", "<missing>", "Cannot read the capture log"},
        MalformedCase{"TimeWithoutFraction",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00") + kGoodRows,
                      "the Time \"10:00:00\" is not of the form"},
        MalformedCase{"DateWithoutSlashes",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00.000", "20261210") +
                          kGoodRows,
                      "the Date \"20261210\" is not of the form"},
        MalformedCase{"OneCellBarcodeLine", "Cartridge barcode 0123456\r\n" + kGoodRows, "no second cell"},
        MalformedCase{"ShortFileName", PumpLogRow("BrtFld1", 100, 5, 0) + kGoodRows, "four-digit position"},
        MalformedCase{"NonDigitPosition", PumpLogRow("x_Brightfield_00a1.png", 100, 5, 0) + kGoodRows,
                      "four-digit position"},
        MalformedCase{"ShortFluorescenceName", kGoodRows + PumpLogRow("Ex474.png", 100, 5, 0),
                      "four-digit position"},
        MalformedCase{
            "PumpSpeedNotANumber",
            kGoodRows +
                "x_Brightfield_0003.png\t2026/12/10\t10:00:00.000\t100\t0\t\t0\tI\tO\tabc\t5\t1\t2\tNaN\r\n",
            "line 4: the pump speed \"abc\" is not a number; the image lies in the pumped run"},
        // A date or time no clock shows is refused where it is read, naming the cell and the row.
        MalformedCase{"TimeOfNoDay",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "99:99:99.999") + kGoodRows,
                      "line 2: the Time \"99:99:99.999\" is no time of day"},
        MalformedCase{"Hour24", kGoodRows + PumpLogRow(ImageName("Brightfield", 3), 100, 5, 0, "24:00:00.000"),
                      "line 4: the Time \"24:00:00.000\" is no time of day"},
        MalformedCase{"ThousandMilliseconds",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00.1000") + kGoodRows,
                      "line 2: the Time \"10:00:00.1000\" is no time of day"},
        MalformedCase{"Month13",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00.000", "2024/13/45") +
                          kGoodRows,
                      "line 2: the Date \"2024/13/45\" is no day of the calendar"},
        MalformedCase{"February30",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00.000", "2024/02/30") +
                          kGoodRows,
                      "line 2: the Date \"2024/02/30\" is no day of the calendar"},
        MalformedCase{"Year0",
                      PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0, "10:00:00.000", "0/01/01") + kGoodRows,
                      "line 2: the Date \"0/01/01\" is no day of the calendar"},
        MalformedCase{"RowShorterThanHeader",
                      "x_Brightfield_0001.png\t2026/12/10\t10:00:00.000\t100\r\n" + kGoodRows,
                      "lacks one of the columns"},
        MalformedCase{"OneBrightfieldRow", PumpLogRow(ImageName("Brightfield", 1), 100, 5, 0),
                      "fewer than two brightfield images"},
        MalformedCase{"EmptyLog", "", "fewer than two brightfield images"}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureLogReaderTest, HeaderWithoutPumpColumnsFailsAtTheFirstBrightfieldRow)
{
    const std::string path = m_dir.file("nopump.log");
    WriteFileBytes(path, "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tSplit\r\n"
                         "x_Brightfield_0001.png\t2026/12/10\t10:00:00.000\t100\t0\t\t0\tNaN\r\n");
    ExperimentData data;
    std::string error;
    EXPECT_FALSE(data.ReadCaptureLog(path, &error));
    EXPECT_THAT(error, ::testing::HasSubstr("lacks one of the columns"));
}

TEST(PositionRunTest, RunsOfConsecutivePositions)
{
    auto records = [](std::vector<int> positions) {
        std::vector<CaptureLogRecord> out;
        for (int p : positions) {
            CaptureLogRecord r;
            r.images.brightfield.position = p;
            out.push_back(r);
        }
        return out;
    };
    auto runs = FindConsecutivePositionRuns(records({1, 2, 3, 7, 9, 10}));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ((std::vector<int>{runs[0].first, runs[0].end, runs[0].length}), (std::vector<int>{0, 3, 3}));
    EXPECT_EQ((std::vector<int>{runs[1].first, runs[1].end, runs[1].length}), (std::vector<int>{-1, 4, 1}));
    EXPECT_EQ((std::vector<int>{runs[2].first, runs[2].end, runs[2].length}), (std::vector<int>{4, 6, 2}));
    runs = FindConsecutivePositionRuns(records({4}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ((std::vector<int>{runs[0].first, runs[0].end, runs[0].length}), (std::vector<int>{-1, 1, 1}));
}

} // namespace

// A brightfield row whose pump speed cannot be one the capture wrote, or whose image is named with a
// folder part, is not used: the error log names the row and why. Such a row of the pumped run (here
// position 4 of 1 to 8) ends the read naming it instead: the run is not shortened to one side of it.
// A row without a brightfield position leaves the run without the brightfield image of position 4:
// the read ends naming the row after the gap.
TEST_F(CaptureLogReaderTest, RowsThatCannotBeReadAreLeftOutAndLogged)
{
    const struct
    {
        const char *what;
        std::string name, speed1, speed2;
        std::string logged;
    } cases[] = {
        {"nan", ImageName("Brightfield", 4), "nan", "5.00", "the pump speed \"nan\" is not a number"},
        {"huge", ImageName("Brightfield", 4), "5.00", "1" + std::string(40, '0'),
         "the pump speed \"1" + std::string(40, '0') + "\" is larger than any speed the capture writes"},
        {"infinite", ImageName("Brightfield", 4), "inf", "0", "the pump speed \"inf\" is not a number"},
        {"negative", ImageName("Brightfield", 4), "-5", "5.00", "the pump speed \"-5\" is negative"},
        {"folder part", "sub/" + ImageName("Brightfield", 4), "5.00", "5.00",
         "the image name \"sub/x_Brightfield_0004.png\" has a folder part"},
        {"folder part (\\)", "..\\" + ImageName("Brightfield", 4), "5.00", "5.00",
         "the image name \"..\\x_Brightfield_0004.png\" has a folder part"},
        {"leaves the image folder", "../" + ImageName("Brightfield", 4), "5.00", "5.00",
         "the image name \"../x_Brightfield_0004.png\" has a folder part"},
        {"absolute", "/tmp/" + ImageName("Brightfield", 4), "5.00", "5.00",
         "the image name \"/tmp/x_Brightfield_0004.png\" has a folder part"},
        {"empty name", "", "5.00", "5.00", "the row has no image name; the row is not used."},
        {"blank name", "  ", "5.00", "5.00", "the row has no image name; the row is not used."},
        {"a name without a kind", "x_0004.png", "5.00", "5.00",
         "the image name \"x_0004.png\" names no brightfield or fluorescence image; the row is not used."},
        {"parent folder only", "..", "5.00", "5.00", "the image name \"..\" names no brightfield"},
        {"fluorescence without its brightfield", "x_Ex474_0004.png", "5.00", "5.00",
         "no brightfield image of position 4 comes before the image \"x_Ex474_0004.png\"; the row is not "
         "used."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        for (int position = 1; position <= 8; ++position) {
            if (position != 4) {
                body += PumpLogRow(ImageName("Brightfield", position), 3000, 5, 5);
                continue;
            }
            body += c.name + "\t2026/12/10\t10:00:00.000\t3000\t0\t\t0\tI\tO\t" + c.speed1 + "\t" + c.speed2 +
                    "\t1.00\t2.00\tNaN\r\n";
        }
        ExperimentData data;
        std::string error;
        fs::remove_all(m_dir.file("LOG"));
        fs::create_directories(m_dir.file("LOG"));
        const bool read = data.ReadCaptureLog(WriteLog(body), &error);
        const std::string log = ErrorLogText(m_dir);
        // The header is line 1: the fourth row is line 5.
        const std::string said = "Capture log " + m_dir.file("run.log") + " line 5: " + c.logged;
        const bool brightfieldOfTheRun = c.name.find("Brightfield_0004") != std::string::npos;
        EXPECT_FALSE(read);
        EXPECT_TRUE(data.m_selected_run.empty());
        if (brightfieldOfTheRun) {
            EXPECT_THAT(
                error, ::testing::HasSubstr(
                           said + "; the image lies in the pumped run, which cannot be measured without it"));
            // One line for the row, none for the others.
            EXPECT_EQ(log.find("Capture log "), log.rfind("Capture log ")) << log;
        } else {
            // The run lacks the brightfield row of position 4: the row after the gap is named.
            EXPECT_THAT(error, ::testing::HasSubstr(
                                   "Capture log " + m_dir.file("run.log") + " line 6: the image \"" +
                                   ImageName("Brightfield", 5) + "\" (position 5) comes after the image \"" +
                                   ImageName("Brightfield", 3) +
                                   "\" (position 3, line 4) in the pumped run and follows it with the row "
                                   "of position 4 missing: a row of the run is missing"));
        }
        EXPECT_THAT(log, ::testing::HasSubstr(said));
    }
}

// An exposure cell that is not a positive number with nothing after it, or that is shorter or longer
// than any camera takes (3 us, 10 s), is no exposure the capture took: a fluorescence row is not used, and the
// error log names the row; a brightfield row of the pumped run ends the read naming the row, as for a
// pump speed. The capture writes exposures as whole numbers: hex and exponent forms are no exposure.
TEST_F(CaptureLogReaderTest, ExposuresNoCameraTookAreSetAsideWithTheirRow)
{
    const struct
    {
        const char *exposure;
        const char *why; // empty: the exposure is taken
    } cases[] = {
        {"1e308", "is not a number"},
        {"1e3", "is not a number"},
        {"0x50", "is not a number"},
        {"10000001", "is longer than any camera takes (10000000 us)"},
        {"-3000", "is not a positive number"},
        {"0", "is not a positive number"},
        {"-0", "is not a positive number"},
        {"700abc", "is not a number"},
        {"1,5", "is not a number"},
        {"3000 us", "is not a number"},
        {"abc", "is not a number"},
        {"", "is not a number"},
        {"nan", "is not a number"},
        {"inf", "is not a number"},
        {"99999999999999999999", "is longer than any camera takes (10000000 us)"},
        {"0.001", "is shorter than any camera takes (3 us)"},
        {"0.5", "is shorter than any camera takes (3 us)"},
        {"2", "is shorter than any camera takes (3 us)"},
        {"10000000", ""},
        {"3", ""},
        {" 700", ""},
        {"700 ", ""},
    };
    for (const bool fluorescence : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(fluorescence ? "fluorescence " : "brightfield ") + "\"" + c.exposure +
                         "\"");
            std::string body;
            for (int position = 1; position <= 8; ++position) {
                const std::string cell = !fluorescence && position == 4 ? c.exposure : "3000";
                body += ImageName("Brightfield", position) + "\t2026/12/10\t10:00:00.000\t" + cell +
                        "\t0\t\t0\tI\tO\t5.00\t5.00\t1.00\t2.00\tNaN\r\n";
                body += ImageName("Ex474", position) + "\t2026/12/10\t10:00:00.000\t" +
                        (fluorescence && position == 4 ? c.exposure : "500") +
                        "\t0\t\t1\tI\tO\t5\t5\t1\t2\tNaN\r\n";
            }
            ExperimentData data;
            std::string error;
            fs::remove_all(m_dir.file("LOG"));
            fs::create_directories(m_dir.file("LOG"));
            const bool read = data.ReadCaptureLog(WriteLog(body), &error);
            const std::string log = ErrorLogText(m_dir);
            const bool taken = std::string(c.why).empty();
            ASSERT_EQ(read, taken || fluorescence) << error;
            if (taken) {
                EXPECT_EQ(Positions(data.m_selected_run), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
                EXPECT_EQ(log.find("Capture log "), std::string::npos) << log;
                continue;
            }
            // The header is line 1, brightfield row 4 line 8 and its fluorescence row line 9.
            const std::string where =
                "Capture log " + m_dir.file("run.log") + (fluorescence ? " line 9" : " line 8");
            const std::string said = std::string(": the exposure \"") + c.exposure + "\" " + c.why;
            if (fluorescence) {
                EXPECT_THAT(log, ::testing::HasSubstr(where + said + "; the row is not used."));
                EXPECT_EQ(Positions(data.m_selected_run), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
                EXPECT_TRUE(data.m_records[3].images.fluorescence1.file_name.empty());
                EXPECT_DOUBLE_EQ(data.m_mean_fluorescence1_exposure, 500.0 * 7 / 8);
                bool fl1 = true, fl2 = false;
                data.CheckChannelPositions(fl1, fl2);
                EXPECT_FALSE(fl1) << "a record without its fluorescence image leaves the channel out";
            } else {
                EXPECT_THAT(error,
                            ::testing::HasSubstr(
                                where + said +
                                "; the image lies in the pumped run, which cannot be measured without it"));
                EXPECT_THAT(log, ::testing::HasSubstr(where + said));
                EXPECT_TRUE(data.m_selected_run.empty());
            }
            EXPECT_EQ(log.find("Capture log "), log.rfind("Capture log ")) << log;
        }
    }
}

// Rows cut short (a log whose writer was stopped mid-line) are named with the cells they have; the
// lines of a repeated header block, blank lines and bar-code lines are no rows and are not named.
TEST_F(CaptureLogReaderTest, CutRowsAreLoggedAndHeaderBlockLinesAreNot)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    std::string body;
    for (int position = 1; position <= 3; ++position)
        body += PumpLogRow(ImageName("Brightfield", position), 3000, 5, 5);
    body += "Vantelis_Version=1.4.2.0\r\nCameraModel=cam\tSN=1\r\n# ComputerName=pc\r\n"
            "10:20:30.250\tscript says\r\n\r\nCartridge barcode\tcode 0123456\r\n" +
            std::string(PumpLogHeader()) + "\r\n";
    for (int position = 4; position <= 6; ++position)
        body += PumpLogRow(ImageName("Brightfield", position), 3000, 5, 5);
    // Line 15 is cut in its name; the last line, cut, holds only a second cell.
    body += "x_Bright\r\n" + PumpLogRow(ImageName("Brightfield", 7), 3000, 5, 5) + "\tx_Bright";
    ExperimentData data;
    std::string error;
    ASSERT_TRUE(data.ReadCaptureLog(WriteLog(body), &error)) << error;
    EXPECT_EQ(Positions(data.m_selected_run), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    const std::string log = ErrorLogText(m_dir);
    const std::string path = m_dir.file("run.log");
    EXPECT_THAT(log, ::testing::HasSubstr("Capture log " + path +
                                          " line 15: the image name \"x_Bright\" names no brightfield or "
                                          "fluorescence image (the row is cut: it has 1 of the column "
                                          "header's 14 cells); the row is not used."));
    EXPECT_THAT(log, ::testing::HasSubstr("Capture log " + path +
                                          " line 17: the row has no image name (the row is cut: it has 2 of "
                                          "the column header's 14 cells)"));
    size_t named = 0;
    for (size_t at = log.find("Capture log "); at != std::string::npos; at = log.find("Capture log ", at + 1))
        ++named;
    EXPECT_EQ(named, 2u) << log;
}
