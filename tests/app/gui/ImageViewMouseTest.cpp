// Mouse editing of the image view: the ROI rubber band (clipped to the image, empty results
// refused), the default cartridge ROI, placing the four calibration lines and where they are
// stored, the keep-lines question, measuring, and the context menu.
#include "ImageViewTest.h"

#include "app/ToolServices.h"
#include "support/ServiceFakes.h"

#include <QMenu>
#include <QTest>

#include <map>

namespace vantelis::test {
namespace {

class FakeWindow : public ModelessWindow
{
  public:
    // Reports the existence flag that Create sets and tests may clear directly.
    bool HasWindow() const override { return m_exists; }
    bool Create(bool visible) override
    {
        m_exists = true;
        m_visible = visible;
        return true;
    }
    // Visible only if the window exists, so Show(true) on a window never created still reads as
    // hidden.
    bool IsVisible() const override { return m_exists && m_visible; }
    void Show(bool show) override { m_visible = show; }
    bool m_exists = false;
    bool m_visible = false;
};

// Which tool took a placed line.
enum class CalibrationTool
{
    ProjectionAnalysis,
    FractionationAnalysis,
};

struct SavedLine
{
    // Identifies which of the two tools took the line, since both record into one list.
    CalibrationTool tool;
    std::string key;
    int32_t row;
};

// A projection or fractionation tool that records the lines it takes.
template <class Tool> class SavingTool : public Tool
{
  public:
    SavingTool(CalibrationTool tag, FakeWindow &window, std::vector<SavedLine> &saved)
        : m_tag(tag), m_window(window), m_saved(saved)
    {
    }
    ModelessWindow &Window() override { return m_window; }
    // Reports all four calibration lines as -1.
    void GetCalibrationLines(int32_t lines[4]) override { std::fill(lines, lines + 4, -1); }
    // Records each saved line in the shared list, in call order, and always reports success.
    bool SaveCalibrationLine(const char *key, int32_t row) override
    {
        m_saved.push_back({m_tag, key, row});
        return true;
    }

  private:
    CalibrationTool m_tag;
    FakeWindow &m_window;
    std::vector<SavedLine> &m_saved;
};

class SavingFractionationTool : public SavingTool<FractionationWindow>
{
  public:
    using SavingTool::SavingTool;
    // Always refuses to load run parameters.
    bool LoadRunParams(ProjectionAnalysisParams &, EString &) override { return false; }
};

// The ROI, calibration and projection-parameter seams in one fake, with the two calibrated tools
// beside it; Install() installs each seam.
class FakeTools : public RoiLookup,
                  public RoiWindows,
                  public CalibrationWindows,
                  public ProjectionParamsWindow
{
  public:
    // Hands out the test's ROI list whatever name is asked for; the context menu reads it.
    bool LoadRoiList(const char *, std::vector<ROIObject> &list) override
    {
        list = m_roiList;
        return true;
    }
    bool FindRoiByName(const char *, int32_t *, EString &) override { return false; }
    ModelessWindow &RoiManager() override { return m_roiManager; }
    bool ShowCurrentRoi() override
    {
        // Counts requests to show the current ROI so tests can check exactly one per stored band.
        ++m_showCurrentRoi;
        return true;
    }
    bool RunChooseRoiDialog() override { return false; }
    // Records each length handed to the pixels-per-millimetre dialog instead of opening it.
    void RunComputePixelsPerMmDialog(double length) override { m_measured.push_back(length); }
    ModelessWindow &AdjustBoundaries() override { return m_adjust; }
    // Remembers the view the Adjust Boundaries window was set up with.
    void InitAdjustBoundaries(CImageView *view) override { m_adjustedView = view; }
    ModelessWindow &ParamsDialog() override { return m_params; }
    bool GetParamsFromControls(ProjectionAnalysisParams &) override { return false; }

    static void Install(const std::shared_ptr<FakeTools> &tools)
    {
        // Passes the addresses of the member tools, so they are used only while the shared
        // FakeTools lives.
        InstallToolFakes(tools, &tools->m_fractionationTool, &tools->m_projectionTool);
    }

    std::vector<ROIObject> m_roiList;
    FakeWindow m_roiManager, m_adjust, m_fractionation, m_projection, m_params;
    int m_showCurrentRoi = 0;
    std::vector<double> m_measured;
    // Both calibrated tools append here, which keeps one order across the two tools.
    std::vector<SavedLine> m_saved;
    CImageView *m_adjustedView = nullptr;
    SavingTool<ProjectionToolWindow> m_projectionTool{CalibrationTool::ProjectionAnalysis, m_projection,
                                                      m_saved};
    SavingFractionationTool m_fractionationTool{CalibrationTool::FractionationAnalysis, m_fractionation,
                                                m_saved};
};

class RecordingCounting : public ViewCountingLink
{
  public:
    // Records each magnet line the view reports, true meaning the lower one.
    void ShowMagnetLine(bool lower) override { m_magnets.push_back(lower); }
    // Records each ROI the view hands to the counting link, so tests can check it got the stored
    // ROI.
    void ShowActiveRoi(const ImageRect &roi) override { m_rois.push_back(roi); }
    std::vector<bool> m_magnets;
    std::vector<ImageRect> m_rois;
};

// A 1224 x 1024 image in a 612 x 512 client area: two image pixels to one client pixel.
class ImageViewMouseTest : public ImageViewFixture
{
  protected:
    ImageViewMouseTest()
    {
        m_tools = std::make_shared<FakeTools>();
        // The tool fakes are installed before the view links, and the destructor removes them so
        // no test leaves them for the next.
        FakeTools::Install(m_tools);
        m_counting = std::make_shared<RecordingCounting>();
        ImageViewLinks links;
        links.counting = m_counting;
        InstallImageViewLinks(links);
        m_path = m_dir.file("Field_FL1_3.png");
        // Every OpenField test works on this image, so its size fixes the two-to-one mapping
        // between client and image pixels.
        WriteImage(m_path, PatternImage(1024, 1224));
    }
    ~ImageViewMouseTest() override { RemoveToolServices(); }

    CImageView *OpenField()
    {
        CImageView *view = Open(m_path);
        // EXPECT only records the failure; callers still ASSERT on the result before using it.
        EXPECT_NE(view, nullptr);
        return view;
    }

    static void Drag(CImageView *view, QPoint from, QPoint to)
    {
        QWidget *client = view->viewport();
        QTest::mousePress(client, Qt::LeftButton, {}, from);
        // The midpoint gives the view a move with the button down before the final position, as a
        // real drag would.
        QTest::mouseMove(client, (from + to) / 2);
        QTest::mouseMove(client, to);
        QTest::mouseRelease(client, Qt::LeftButton, {}, to);
    }

    std::shared_ptr<FakeTools> m_tools;
    std::shared_ptr<RecordingCounting> m_counting;
    std::string m_path;
};

TEST_F(ImageViewMouseTest, ARubberBandDrawnWithTheMouseBecomesTheActiveRoi)
{
    // Opening the view alone does not arm ROI editing; the ROI manager window must exist, hidden
    // here, for the drag to be accepted as a ROI edit.
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    m_tools->m_roiManager.Create(false);

    view->OnEditActiveRoi();
    QWidget *client = view->viewport();
    QTest::mousePress(client, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(client, QPoint(150, 100));
    QTest::mouseMove(client, QPoint(100, 50)); // dragged up and left: the band is normalised
    // The band is kept in client pixels and normalised so left and top are the smaller corner:
    // press (200, 150) and current point (100, 50) give {100, 50, 200, 150}.
    EXPECT_EQ(view->m_band, (ImageRect{100, 50, 200, 150}));

    // The band shows inverted over the (still black) client area: its outline, not its inside.
    const QImage shown = client->grab().toImage();
    // (100, 100) lies on the left edge and (150, 50) on the top edge, so both turn white; (150,
    // 100) is inside the band and stays black.
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(150, 50), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(150, 100), QColor(Qt::black));

    QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(100, 50));
    // Each client pixel is two image pixels, so the band {100, 50, 200, 150} becomes the image ROI
    // {200, 100, 400, 300}.
    const ImageRect expected{200, 100, 400, 300};
    EXPECT_EQ(_active_roi.Get(), expected);
    // Storing the ROI clears the band, asks the ROI window to show it once and hands the same
    // rectangle to the counting link.
    EXPECT_TRUE(view->m_band.IsZero());
    EXPECT_EQ(m_tools->m_showCurrentRoi, 1);
    ASSERT_EQ(m_counting->m_rois.size(), 1u);
    EXPECT_EQ(m_counting->m_rois[0], expected);

    // The next move with the button up ends the editing.
    EXPECT_TRUE(view->m_roi_edit_mode);
    QTest::mouseMove(client, QPoint(300, 300));
    EXPECT_FALSE(view->m_roi_edit_mode);
    EXPECT_EQ(view->m_roi_anchor, QPoint(-1, -1));
}

TEST_F(ImageViewMouseTest, BandsAreClippedToTheImageAndEmptyOnesRefused)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    const ImageRect before{10, 10, 50, 50};
    // Each case sets the zoom, drags from one client point to another and states whether a move
    // happens, whether a ROI is stored and which ROI is expected afterwards.
    struct Case
    {
        const char *what;
        ZoomWindow zoom;
        QPoint from, to;
        bool moved;
        bool stored;
        ImageRect roi;
    };
    const ZoomWindow whole{};
    // If the window spans -0.5 to 1.5 of the image width across 612 client pixels, the image
    // covers client x 153 to 459, so the two locked cases below drag entirely beside it.
    const ZoomWindow locked{-0.5, 1.5, 0.0, 1.0}; // a square-pixel window wider than the image
    // Worked clipping: bottom right doubles (500, 400)-(700, 600) to {1000, 800, 1400, 1200} and
    // clips to the last column 1223 and row 1023; top left normalises to (-30, -20)-(50, 40),
    // doubles to {-60, -40, 100, 80} and clips to 0.
    const Case cases[] = {
        {"inside", whole, {50, 60}, {70, 90}, true, true, {100, 120, 140, 180}},
        {"beyond the bottom right", whole, {500, 400}, {700, 600}, true, true, {1000, 800, 1223, 1023}},
        {"beyond the top left", whole, {50, 40}, {-30, -20}, true, true, {0, 0, 100, 80}},
        {"a click without a drag", whole, {300, 200}, {300, 200}, false, false, before},
        {"left of the image", locked, {10, 100}, {140, 300}, true, false, before},
        {"right of the image", locked, {470, 100}, {600, 300}, true, false, before},
    };
    int moves = 0;
    for (const Case &c : cases) {
        // Resetting to the same ROI each round means a refused band shows up as this unchanged
        // value.
        _active_roi.Set(before);
        view->m_zoom_window = c.zoom;
        view->OnEditActiveRoi();
        QWidget *client = view->viewport();
        QTest::mousePress(client, Qt::LeftButton, {}, c.from);
        if (c.moved)
            QTest::mouseMove(client, c.to);
        QTest::mouseRelease(client, Qt::LeftButton, {}, c.to);
        EXPECT_EQ(_active_roi.Get(), c.roi) << c.what;
        // A refused band leaves editing armed for another try.
        EXPECT_EQ(view->m_roi_edit_mode, true) << c.what;
        // The anchor is reset to (-1, -1) exactly when a band was stored; a refused one keeps it
        // so the next drag can try again.
        EXPECT_EQ(view->m_roi_anchor == QPoint(-1, -1), !c.stored) << c.what;
        // The x coordinate grows every round so each move is a real change of position and reaches
        // the view.
        QTest::mouseMove(client, QPoint(5 + ++moves, 5)); // a move to where the mouse already is is dropped
        // Only a stored band lets the move with the button up end editing; after a refusal editing
        // stays on.
        EXPECT_EQ(view->m_roi_edit_mode, !c.stored) << c.what;
    }
}

TEST_F(ImageViewMouseTest, TheDefaultRoiIsTheCartridgeRoiClippedToTheImage)
{
    // The cases below bear out the region: left 1844, right 2444, top 100 below the upper channel
    // (400 + 100 = 500) and bottom 100 above the lower channel (1500 - 100 = 1400).
    WriteSettings("[Cartridge]\r\nCartridgeUpperChannel=400\r\nCartridgeLowerChannel=1500\r\n");
    const ImageRect before{1, 2, 30, 40};
    struct Case
    {
        int columns, rows;
        bool ok;
        ImageRect roi;
    };
    const Case cases[] = {
        {2448, 2048, true, {1844, 500, 2444, 1400}},
        {2000, 1000, true, {1844, 500, 1999, 999}},
        {1000, 800, false, before}, // the region lies right of a narrow image
    };
    for (const Case &c : cases) {
        _active_roi.Set(before);
        // A refused region leaves the previous active ROI untouched, which the last case and the
        // empty settings check below confirm.
        EXPECT_EQ(ResetDisplayRoi(c.columns, c.rows), c.ok) << c.columns;
        EXPECT_EQ(_active_roi.Get(), c.roi) << c.columns;
    }

    // Without channel rows the region is upside down (top 100, bottom -100): refused.
    WriteSettings("");
    _active_roi.Set(before);
    EXPECT_FALSE(ResetDisplayRoi(2448, 2048));
    EXPECT_EQ(_active_roi.Get(), before);
}

TEST_F(ImageViewMouseTest, ThePaintLoadsTheImageFoldersSettingsAndResetsTheRoi)
{
    const std::string folder = m_dir.file("experiment");
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder + "/ExperimentSettings.ini",
                   "[Cartridge]\r\nCartridgeUpperChannel=300\r\nCartridgeLowerChannel=900\r\n");
    const std::string path = folder + "/Images_FL1_1.png";
    // The ROI expected below clips to column 1999 and spans rows 400 to 800, which fits 2000
    // columns and 1000 rows.
    WriteImage(path, PatternImage(1000, 2000));
    _active_roi.Set(ImageRect{5, 5, 9, 9});
    CImageView *view = Open(path);
    ASSERT_NE(view, nullptr);
    // The paint does the work: it points the display settings at the image folder's
    // ExperimentSettings.ini, resets the ROI from its channels (300 + 100 = 400, 900 - 100 = 800)
    // and shows its lines.
    view->OnDraw();
    EXPECT_EQ(_display_settings_file, folder + "/ExperimentSettings.ini");
    EXPECT_EQ(_active_roi.Get(), (ImageRect{1844, 400, 1999, 800}));
    const CalibrationLines lines = _shown_calibration_lines.Get();
    EXPECT_EQ(lines.upper_channel, 300);
    EXPECT_EQ(lines.lower_channel, 900);
    EXPECT_EQ(lines.upper_magnet, 100);
    EXPECT_EQ(lines.lower_magnet, 1800);
}

TEST_F(ImageViewMouseTest, PlacedLinesAreShownAndWrittenToTheSettings)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    struct Case
    {
        int command;
        int y;
        const char *key;
        int32_t row;
        // A member pointer picks the field of the shown lines that each placement must change.
        int32_t CalibrationLines::*slot;
    };
    const Case cases[] = {
        {ID_PLACE_UPPER_MAGNET_LINE, 30, "UpperMagnet", 60, &CalibrationLines::upper_magnet},
        {ID_PLACE_LOWER_MAGNET_LINE, 480, "LowerMagnet", 960, &CalibrationLines::lower_magnet},
        {ID_PLACE_UPPER_CHANNEL_LINE, 100, "UpperChannel", 200, &CalibrationLines::upper_channel},
        {ID_PLACE_LOWER_CHANNEL_LINE, 400, "LowerChannel", 800, &CalibrationLines::lower_channel},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(view->OnCommand(c.command));
        QTest::mouseMove(view->viewport(), QPoint(200, c.y));
        // While a line is being placed the cursor is a bitmap; after the click it is back to the
        // arrow.
        EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BitmapCursor) << c.key;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(200, c.y));
        EXPECT_EQ(_shown_calibration_lines.Get().*c.slot, c.row) << c.key;
        // With no tool window present the row goes into the main settings under the line's key.
        EXPECT_EQ(MainSetting("CalibrationSettings", c.key), std::to_string(c.row)) << c.key;
        EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor) << c.key;
    }
    // Only the two magnet placements reach the counting link, upper then lower, as false then
    // true.
    EXPECT_EQ(m_counting->m_magnets, (std::vector<bool>{false, true})); // the counting dialog's magnet edits

    // The next click is a plain click again.
    const ClickPoint before = _last_click.Get();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(153, 128));
    EXPECT_NE(_last_click.Get().x, before.x);
    // A plain click records x as a fraction of the image width: 153 / 612 = 0.25.
    EXPECT_DOUBLE_EQ(_last_click.Get().x, 0.25);
    // The plain click placed no line, so the upper magnet keeps the row written earlier.
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperMagnet"), "60");

    // A line above the image is kept as placed: a negative row.
    view->m_zoom_window = ZoomWindow{0.0, 1.0, -0.5, 1.5};
    view->OnPlaceUpperChannelLine();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(100, 0));
    EXPECT_EQ(_shown_calibration_lines.Get().upper_channel, -512);
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperChannel"), "-512");
}

TEST_F(ImageViewMouseTest, AVisibleToolTakesAPlacedLineAndAHiddenOneDropsIt)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    // The main setting starts at 11 so it is visible whether a placement writes it.
    WriteSettings("[CalibrationSettings]\r\nUpperMagnet=11\r\n");

    m_tools->m_projection.Create(false); // exists, hidden
    view->OnPlaceUpperMagnetLine();
    // A tool window that exists but is hidden still keeps the row out of the main settings, and
    // nothing is saved to the tool; only the shown line moves (y 50 gives row 100).
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 50));
    EXPECT_EQ(_shown_calibration_lines.Get().upper_magnet, 100);
    EXPECT_TRUE(m_tools->m_saved.empty());
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperMagnet"), "11");

    m_tools->m_projection.Show(true);
    view->OnPlaceUpperMagnetLine();
    // With the projection tool visible it takes the row, y 60 giving 120, with the line's key.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 60));
    ASSERT_EQ(m_tools->m_saved.size(), 1u);
    EXPECT_EQ(m_tools->m_saved[0].tool, CalibrationTool::ProjectionAnalysis);
    EXPECT_EQ(m_tools->m_saved[0].key, "UpperMagnet");
    EXPECT_EQ(m_tools->m_saved[0].row, 120);

    // Clearing m_exists makes the projection tool count as gone even though m_visible is still
    // true, so the visible fractionation tool takes the next line.
    m_tools->m_projection.m_exists = false;
    m_tools->m_fractionation.Create(true);
    view->OnPlaceLowerChannelLine();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 70));
    ASSERT_EQ(m_tools->m_saved.size(), 2u);
    EXPECT_EQ(m_tools->m_saved[1].tool, CalibrationTool::FractionationAnalysis);
    EXPECT_EQ(m_tools->m_saved[1].key, "LowerChannel");
    EXPECT_EQ(m_tools->m_saved[1].row, 140);
    // The fractionation tool took the lower channel, so the main settings gained no LowerChannel
    // key.
    EXPECT_EQ(MainSetting("CalibrationSettings", "LowerChannel"), "");
}

TEST_F(ImageViewMouseTest, TheKeepQuestionWritesOrRestoresTheLines)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    _shown_calibration_lines.Set(CalibrationLines{410, 1490, 95, 1810});
    // The queued Yes answers the keep question, so all four shown lines are written to the main
    // settings.
    m_ui->QueueMessageAnswer(platform::ui::IdYes);
    view->OnTimer(kKeepLinesTimer);
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, "Do you want to keep the Channel and Magnet Lines?");
    // The low four bits of the flags carry the button set, here Yes and No.
    EXPECT_EQ(m_ui->Messages()[0].flags & 0xF, platform::ui::MbYesNo);
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperChannel"), "410");
    EXPECT_EQ(MainSetting("CalibrationSettings", "LowerChannel"), "1490");
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperMagnet"), "95");
    EXPECT_EQ(MainSetting("CalibrationSettings", "LowerMagnet"), "1810");

    // Other timers are not this view's.
    view->OnTimer(7);
    EXPECT_EQ(m_ui->Messages().size(), 1u);
}

// A cartridge frame of 1800 x 8 pixels whose rows hold the profile below; the detection finds its
// upper channel at row 384, its lower channel at 1515 and its magnets at 104 and 1696: dark magnet
// bands (1000) above row 100 and below row 1700 with ramps of 450 a row into the bright level
// (10000), and two V-shaped channel valleys (400 a row) with floors 2000 at row 400 and 2500 at
// row 1500. The thresholds: upper 8400 (P[384]), lower 8500 (P[1515]), magnets 3000 (P[104] = 2800
// below, P[105] = 3250; P[1695] = 3250, P[1696] = 2800).
cv::Mat CartridgeFrame()
{
    // 1800 rows and 8 columns of 16-bit values; setTo fills every column of a row, so each row is
    // uniform and only the row index shapes the profile.
    cv::Mat image(1800, 8, CV_16UC1);
    for (int row = 0; row < image.rows; ++row) {
        int value = 10000;
        // Order matters: the dark bands win first, then the ramps, then the valleys. Ramps: row
        // 100 gives 1000 and row 120 gives 1000 + 450 × 20 = 10000; row 1680 gives 10000 and row
        // 1700 gives 1000.
        if (row < 100 || row > 1700)
            value = 1000;
        else if (row <= 120)
            value = 1000 + 450 * (row - 100);
        else if (row >= 1680)
            value = 10000 - 450 * (row - 1680);
        else if (row >= 380 && row <= 420)
            value = std::min(10000, 2000 + 400 * std::abs(row - 400));
        else if (row >= 1480 && row <= 1520)
            value = std::min(10000, 2500 + 400 * std::abs(row - 1500));
        image.row(row).setTo(value);
    }
    return image;
}

TEST_F(ImageViewMouseTest, DecliningTheDetectedLinesPutsBackTheLinesTheViewShowed)
{
    // The frame of an experiment whose own settings place the lines elsewhere than the main
    // settings file does: the view shows the experiment's.
    WriteSettings("[CalibrationSettings]\r\nUpperChannel=400\r\nLowerChannel=1500\r\n"
                  "UpperMagnet=100\r\nLowerMagnet=1800\r\n");
    const std::string frame = m_dir.file("Cartridge_BF_1.png");
    WriteImage(frame, CartridgeFrame());
    CImageView *view = Open(frame);
    ASSERT_NE(view, nullptr);
    const CalibrationLines experiments{700, 1399, 640, 1459};
    const CalibrationLines detected{384, 1515, 104, 1696};

    struct Case
    {
        const char *what;
        int detections; // run before the question is asked
    } cases[] = {{"one detection", 1}, {"the command given twice within the second", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These lines stand for what the view showed before detection; a No must bring them back.
        _shown_calibration_lines.Set(experiments);
        for (int n = 0; n < c.detections; ++n) {
            // Each detection shows the detected lines at once and arms the keep timer; the
            // question comes only when the timer fires.
            view->OnCommand(ID_CHANNEL_AND_MAGNET_POSITIONS);
            ASSERT_EQ(_shown_calibration_lines.Get(), detected);
            ASSERT_TRUE(view->KeepLinesTimerActive());
        }
        const size_t asked = m_ui->Messages().size();
        // No answer is queued here, so the recorded box's reply is No.
        view->OnTimer(kKeepLinesTimer); // the recording box answers No
        ASSERT_EQ(m_ui->Messages().size(), asked + 1);
        EXPECT_EQ(m_ui->Messages().back().text, "Do you want to keep the Channel and Magnet Lines?");
        // Even after two detections the restored lines are those from before the first one, not
        // the first detection's result.
        EXPECT_EQ(_shown_calibration_lines.Get(), experiments);
        EXPECT_FALSE(view->KeepLinesTimerActive());
    }
    // Declining wrote nothing.
    EXPECT_EQ(MainSetting("CalibrationSettings", "UpperChannel"), "400");
    EXPECT_EQ(MainSetting("CalibrationSettings", "LowerMagnet"), "1800");
}

TEST_F(ImageViewMouseTest, DetectionThatFindsNoLinesAsksNothing)
{
    const std::string flat = m_dir.file("Flat_FL1_1.png");
    // A uniform 1000 image has no bright level and no valleys, so detection fails at the first
    // line it looks for.
    WriteImage(flat, cv::Mat(1024, 1224, CV_16UC1, cv::Scalar(1000))); // no dark valleys at all
    CImageView *view = Open(flat);
    ASSERT_NE(view, nullptr);
    const CalibrationLines before{7, 8, 9, 10};
    _shown_calibration_lines.Set(before);
    view->OnCommand(ID_CHANNEL_AND_MAGNET_POSITIONS);
    // The failure is reported with one message, the keep timer stays off and the shown lines are
    // untouched.
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, "Could not find upper channel line.");
    EXPECT_FALSE(view->KeepLinesTimerActive());
    EXPECT_EQ(_shown_calibration_lines.Get(), before);
}

TEST_F(ImageViewMouseTest, MeasuringHandsTheDraggedHeightInImageRows)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    view->OnDefinePixelsPerMm();
    // Measuring mode changes the cursor only on the next move; until then it stays the arrow.
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor); // set by the next move
    QTest::mouseMove(view->viewport(), QPoint(250, 90));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // Only the vertical extent counts: client y 100 to 300 doubles to image rows 200 to 600, a
    // height of 400, while the 10 pixel shift in x is ignored.
    Drag(view, QPoint(250, 100), QPoint(260, 300));
    ASSERT_EQ(m_tools->m_measured.size(), 1u);
    EXPECT_DOUBLE_EQ(m_tools->m_measured[0], 400.0); // rows 200 to 600
    QTest::mouseMove(view->viewport(), QPoint(10, 10));
    // The first move after the measurement is handed over leaves measuring mode.
    EXPECT_FALSE(view->m_ppmm_mode);
}

std::vector<std::string> Texts(QMenu &menu)
{
    // Separators appear as "-" so whole menu layouts can be compared as string lists.
    std::vector<std::string> texts;
    for (QAction *action : menu.actions())
        texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
}

TEST_F(ImageViewMouseTest, TheContextMenuFollowsTheRoiState)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    ROIObject named;
    named.m_name.Assign("Channel");
    // The menu offers choosing a ROI by name only when the ROI list is not empty.
    m_tools->m_roiList.push_back(named);
    _draw_projection_right_of_roi = true;

    std::unique_ptr<QMenu> shown = view->BuildContextMenu();
    EXPECT_EQ(Texts(*shown), (std::vector<std::string>{
                                 "Hide ROI", "Edit Active Region Of Interest", "Choose Default ROI",
                                 "Choose Active Region Of Interest By Name", "-", "Place Upper Magnet Line",
                                 "Place Lower Magnet Line", "-", "Place Upper Channel Line",
                                 "Place Lower Channel Line", "-", "Define pixels per mm", "Adjust Boundaries",
                                 "-", "Draw Projection Below ROI", "Draw Projection Right of ROI"}));
    // Items 14 and 15 are the two projection placements, and their checks follow
    // _draw_projection_right_of_roi.
    EXPECT_FALSE(shown->actions()[14]->isChecked());
    EXPECT_TRUE(shown->actions()[15]->isChecked());

    // Each item runs its command: Hide ROI hides it.
    view->OnCommand(shown->actions()[0]->data().toInt());
    EXPECT_TRUE(_roi_hidden);
    std::unique_ptr<QMenu> hidden = view->BuildContextMenu();
    // With the ROI hidden only its Show item is left of the ROI group, and the projection
    // placements drop out, leaving a trailing separator.
    EXPECT_EQ(Texts(*hidden),
              (std::vector<std::string>{"Show ROI", "-", "Place Upper Magnet Line", "Place Lower Magnet Line",
                                        "-", "Place Upper Channel Line", "Place Lower Channel Line", "-",
                                        "Define pixels per mm", "Adjust Boundaries", "-"}));
    view->OnCommand(hidden->actions()[0]->data().toInt());
    EXPECT_FALSE(_roi_hidden);

    // Without named ROIs the choice by name is left out.
    m_tools->m_roiList.clear();
    std::unique_ptr<QMenu> unnamed = view->BuildContextMenu();
    // Without names the ROI group has three items, so the separator moves up to index 3.
    EXPECT_EQ(Texts(*unnamed)[3], "-");
}

TEST_F(ImageViewMouseTest, AdjustBoundariesNeedsThePixelsPerMillimetre)
{
    CImageView *view = OpenField();
    ASSERT_NE(view, nullptr);
    // A missing value, zero and a non-number are each refused the same way.
    for (const char *settings : {"", "[CalibrationSettings]\r\nimage_pixels_per_mm=0\r\n",
                                 "[CalibrationSettings]\r\nimage_pixels_per_mm=none\r\n"}) {
        // Clearing the recorded messages each round keeps the count of one per setting.
        m_ui->Clear();
        WriteSettings(settings);
        view->OnAdjustBoundaries();
        ASSERT_EQ(m_ui->Messages().size(), 1u) << settings;
        EXPECT_EQ(m_ui->Messages()[0].text,
                  "[CalibrationSettings] image_pixels_per_mm has not been assigned.\nRight "
                  "click on an image and select \"Define pixels per mm\"");
        // A refusal creates no Adjust Boundaries window.
        EXPECT_FALSE(m_tools->m_adjust.HasWindow());
    }
    WriteSettings("[CalibrationSettings]\r\nimage_pixels_per_mm=512.5\r\n");
    view->OnAdjustBoundaries();
    EXPECT_TRUE(m_tools->m_adjust.IsVisible());
    // A usable value creates the window visible and hands it this view.
    EXPECT_EQ(m_tools->m_adjustedView, view);
}

} // namespace
} // namespace vantelis::test
