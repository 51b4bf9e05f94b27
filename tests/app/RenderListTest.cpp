/*
 * Tests the render list, its render thread and the swap of the shown calibration lines. The list
 * keeps one slot per path: a newer job for a waiting path replaces that job in place, a new path
 * takes a slot at the end, and once all slots are taken a new path is refused and logged. The
 * thread takes the oldest job, draws it through a Renderer into the job's target and drops what it
 * cannot draw. The fixture sends the error log to a temporary folder and clears the shared
 * calibration-line globals before and after each test, because ShowToolCalibrationLines writes
 * them.
 */
#include "app/RenderList.h"

#include "Ostravo/LogError.h"
#include "app/AppGlobals.h"
#include "app/Renderer.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Windows that write the order in which frames reach them into one shared journal.
struct Journal
{
    std::mutex mutex;
    // Notified on each Add, so WaitFor wakes as soon as a new entry arrives.
    std::condition_variable changed;
    std::vector<std::string> entries;

    void Add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
        changed.notify_all();
    }
    // Waits (generously) until count entries were written.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers entries written before the wait began; the call returns false
        // if the 20 seconds run out with fewer than count entries.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entries.size() >= count; });
    }
    // Returns a copy taken under the lock, so the test can read it while the render thread still
    // adds.
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

// IsWindow reports open; setting it false makes the target count as a closed window, and each
// Present writes "drawn <name>".
class JournalTarget : public RenderTarget
{
  public:
    JournalTarget(Journal &journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    bool IsWindow() const override { return open; }
    void Present(const cv::Mat &, cv::Point) override { m_journal.Add("drawn " + m_name); }
    std::atomic<bool> open{true};

  private:
    Journal &m_journal;
    std::string m_name;
};

// Only closing a document and status messages are journalled; the other calls return empty values.
class JournalApp : public RenderAppLink
{
  public:
    explicit JournalApp(Journal &journal) : m_journal(journal) {}
    std::string MainSettingsPath() override { return {}; }
    cv::Mat BackgroundImage(int) override { return {}; }
    std::string ImageTypeComboText() override { return {}; }
    bool QueueCloseDocument(const std::string &path) override
    {
        m_journal.Add("close " + path);
        return true;
    }
    void ShowStatusMessage(const std::string &text) override { m_journal.Add("status " + text); }

  private:
    Journal &m_journal;
};

// Each query fills in fixed lines whatever its flag says, so the shown lines tell which tool won.
class ShownTools : public RenderToolLink
{
  public:
    bool ProjectionToolShown(CalibrationLines &lines) override
    {
        lines = CalibrationLines{1, 2, 3, 4};
        return projection;
    }
    bool FractionationToolShown(CalibrationLines &lines) override
    {
        lines = CalibrationLines{5, 6, 7, 8};
        return fractionation;
    }
    bool projection = false, fractionation = false;
};

// A job for path whose lower intensity tells the jobs of one path apart.
std::unique_ptr<RenderJob> Job(const std::string &path, uint16_t tag = 0,
                               std::shared_ptr<RenderTarget> target = nullptr)
{
    // An 8 x 8 16-bit image of 100 with limits tag..1000, drawn whole into an 8 x 8 rectangle.
    auto job = std::make_unique<RenderJob>();
    job->image = cv::Mat(8, 8, CV_16UC1, cv::Scalar(100));
    job->target_rect = ImageRect{0, 0, 8, 8};
    job->path = path;
    job->lower_intensity = tag;
    job->upper_intensity = 1000;
    job->target_window = std::move(target);
    return job;
}

class RenderListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log goes to this test's own folder, so ErrorLogText sees only this test's errors.
        platform::MakeFolder(dir.file("LOG"));
        previousLogFolder = GetLogSettings().dataDirectory;
        SetLogDataDirectory(dir.str().c_str());
        _shown_calibration_lines.Set(CalibrationLines{});
        _saved_calibration_lines.Set(SavedCalibrationLines{});
    }
    void TearDown() override
    {
        SetLogDataDirectory(previousLogFolder.c_str());
        _shown_calibration_lines.Set(CalibrationLines{});
        _saved_calibration_lines.Set(SavedCalibrationLines{});
    }
    std::string ErrorLogText()
    {
        std::string text;
        // Joins every Err_*.log file in the folder.
        for (const auto &entry : platform::ListFolder(dir.file("LOG"), "Err_*.log"))
            text += vantelis::test::ReadFileBytes(dir.file("LOG/" + entry.name));
        return text;
    }

    vantelis::test::TempDir dir;
    std::string previousLogFolder;
    RenderList list;
};

} // namespace

TEST_F(RenderListTest, ANewerJobForThePathReplacesTheWaitingOneInItsSlot)
{
    for (uint16_t tag : {1, 2, 3}) {
        auto job = Job("A.png", tag);
        ASSERT_TRUE(list.Add(job));
        // Add takes the pointer by reference and moves the job out only when it accepts it.
        EXPECT_FALSE(job) << "the list owns an accepted job";
    }
    EXPECT_EQ(list.QueuedPaths(), (std::vector<std::string>{"A.png"}));

    // A, B, A: the second A takes the first one's slot, before B.
    auto b = Job("B.png", 4);
    ASSERT_TRUE(list.Add(b));
    auto a = Job("A.png", 5);
    ASSERT_TRUE(list.Add(a));
    EXPECT_EQ(list.QueuedPaths(), (std::vector<std::string>{"A.png", "B.png"}));
    // Tags 1, 2 and 3 collapsed into one A slot, B came next, and tag 5 replaced A in the first
    // slot: A with tag 5 comes out first, then B with tag 4.
    EXPECT_EQ(list.TakeOldest()->lower_intensity, 5);
    EXPECT_EQ(list.TakeOldest()->lower_intensity, 4);

    // Live images have no path; two of them are the same image. Paths compare byte for byte.
    auto live1 = Job("", 6), live2 = Job("", 7), upper = Job("a.png", 8);
    ASSERT_TRUE(list.Add(live1));
    ASSERT_TRUE(list.Add(live2));
    ASSERT_TRUE(list.Add(upper));
    EXPECT_EQ(list.QueuedPaths(), (std::vector<std::string>{"", "a.png"}));
    // Both live jobs share the empty path, so tag 7 replaced tag 6; "a.png" is a path of its own,
    // apart from "A.png".
    EXPECT_EQ(list.TakeOldest()->lower_intensity, 7);
}

TEST_F(RenderListTest, OverflowAtTheHundredAndFirstPath)
{
    // Fills every slot with a different path; the later size checks show the count is 100.
    for (int k = 0; k < kRenderListSlots; ++k) {
        auto job = Job("image" + std::to_string(k) + ".png");
        ASSERT_TRUE(list.Add(job)) << k;
    }
    auto extra = Job("image100.png");
    std::string error;
    EXPECT_FALSE(list.Add(extra, &error));
    EXPECT_EQ(error, "Render List Overflow.");
    EXPECT_TRUE(extra) << "a refused job stays with its caller";
    EXPECT_NE(ErrorLogText().find("\tRender List Overflow.\r\n"), std::string::npos);
    EXPECT_EQ(list.QueuedPaths().size(), 100u);

    // A job for one of the waiting paths is still accepted: it replaces that job.
    auto again = Job("image50.png", 9);
    EXPECT_TRUE(list.Add(again));
    // The replacement keeps the waiting job's position, index 50.
    EXPECT_EQ(list.QueuedPaths()[50], "image50.png");

    // Once the oldest job is taken, the last slot is free for the new path.
    EXPECT_EQ(list.TakeOldest()->path, "image0.png");
    // Taking image0 frees one slot, so the refused job still held in extra now fits at the end.
    EXPECT_TRUE(list.Add(extra));
    const std::vector<std::string> paths = list.QueuedPaths();
    ASSERT_EQ(paths.size(), 100u);
    EXPECT_EQ(paths.front(), "image1.png");
    EXPECT_EQ(paths.back(), "image100.png");
}

TEST_F(RenderListTest, WakeUpIsResetOnlyWhenTheListIsFoundEmpty)
{
    // The event is cleared only by a TakeOldest that finds the list empty; taking a job leaves it
    // set, so the thread looks once more before sleeping.
    EXPECT_TRUE(list.WakeUpSet()) << "created set";
    EXPECT_EQ(list.TakeOldest(), nullptr);
    EXPECT_FALSE(list.WakeUpSet());
    auto job = Job("A.png");
    ASSERT_TRUE(list.Add(job));
    EXPECT_TRUE(list.WakeUpSet());
    ASSERT_NE(list.TakeOldest(), nullptr);
    EXPECT_TRUE(list.WakeUpSet()) << "taking a job leaves the event for the next round";
    EXPECT_EQ(list.TakeOldest(), nullptr);
    EXPECT_FALSE(list.WakeUpSet());
}

TEST_F(RenderListTest, ThreadDrawsInOrderDropsWhatItCannotDrawAndCarriesOn)
{
    Journal journal;
    auto app = std::make_shared<JournalApp>(journal);
    // Only the app link is given, so closing documents and status messages reach the journal.
    Renderer renderer(RenderLinks{app, nullptr, nullptr, nullptr, nullptr});
    auto viewA = std::make_shared<JournalTarget>(journal, "A");
    auto viewB = std::make_shared<JournalTarget>(journal, "B");
    auto closed = std::make_shared<JournalTarget>(journal, "closed");
    auto viewC = std::make_shared<JournalTarget>(journal, "C");
    closed->open = false;

    // Queued before the thread starts: A; a closed window asking for its document to be closed;
    // an 8-bit image the renderer cannot draw; B; then C.
    auto a = Job("A.png", 0, viewA);
    auto gone = Job("gone.png", 0, closed);
    // Its window is closed, so the job is not drawn: the thread asks for the document to be closed
    // and logs that gone.png no longer exists.
    gone->m_close_after = true;
    auto bad = Job("bad.png", 0, viewB);
    // An 8-bit image is not drawn and leaves no journal entry, only a log line naming bad.png; B,
    // queued after it, is still drawn.
    bad->image = cv::Mat(8, 8, CV_8UC1, cv::Scalar(1));
    auto b = Job("B.png", 0, viewB);
    auto c = Job("C.png", 0, viewC);
    for (auto *job : {&a, &gone, &bad, &b, &c})
        ASSERT_TRUE(list.Add(*job));

    RenderThread thread(list, renderer);
    thread.Start();
    // Four entries: A, the close request for gone.png, B and C.
    ASSERT_TRUE(journal.WaitFor(4));
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"drawn A", "close gone.png", "drawn B", "drawn C"}));

    // The thread still serves jobs added later.
    auto later = Job("later.png", 0, viewA);
    ASSERT_TRUE(list.Add(later));
    ASSERT_TRUE(journal.WaitFor(5));
    EXPECT_EQ(journal.Entries().back(), "drawn A");
    thread.Stop();

    const std::string log = ErrorLogText();
    EXPECT_NE(log.find("gone.png no longer exists"), std::string::npos);
    EXPECT_NE(log.find("bad.png"), std::string::npos);
}

TEST_F(RenderListTest, ToolLinesAreShownInPlaceOfTheViewsAndPutBack)
{
    ShownTools tools;
    const CalibrationLines view{400, 1500, 100, 1800};
    _shown_calibration_lines.Set(view);

    tools.projection = true;
    tools.fractionation = true; // the projection tool comes first
    // The projection tool wins over the fractionation tool, and the view's lines are saved before
    // the tool's lines replace them.
    ShowToolCalibrationLines(tools);
    EXPECT_EQ(_shown_calibration_lines.Get(), (CalibrationLines{1, 2, 3, 4}));

    tools.projection = false; // still a tool shown: the view's lines stay saved
    ShowToolCalibrationLines(tools);
    EXPECT_EQ(_shown_calibration_lines.Get(), (CalibrationLines{5, 6, 7, 8}));

    tools.fractionation = false;
    ShowToolCalibrationLines(tools);
    EXPECT_EQ(_shown_calibration_lines.Get(), view);
    // With no tool shown the saved view lines come back and the saved flag is cleared.
    EXPECT_FALSE(_saved_calibration_lines.Get().saved);

    // Without a tool nothing changes.
    _shown_calibration_lines.Set(CalibrationLines{9, 9, 9, 9});
    ShowToolCalibrationLines(tools);
    // Nothing is saved, so with no tool shown the current lines are left as they are.
    EXPECT_EQ(_shown_calibration_lines.Get(), (CalibrationLines{9, 9, 9, 9}));
}

TEST_F(RenderListTest, StartUpStartsAndExitStopsTheProcessRenderThread)
{
    Journal journal;
    // Sets up the process-wide render list and thread; StartRenderThread and AddToRenderList then
    // work on that shared list.
    InstallRenderThread(
        RenderLinks{std::make_shared<JournalApp>(journal), nullptr, nullptr, nullptr, nullptr});
    ASSERT_TRUE(StartRenderThread());
    auto view = std::make_shared<JournalTarget>(journal, "view");
    auto job = Job("view.png", 0, view);
    job->m_close_after = true;
    ASSERT_TRUE(AddToRenderList(job));
    ASSERT_TRUE(journal.WaitFor(2));
    // The window is open, so the job is drawn first and the close request follows it.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"drawn view", "close view.png"}));
    StopRenderThread();
    SetRenderThreadHooks(nullptr, nullptr);
    // The process-wide list is left empty after the thread stops.
    EXPECT_TRUE(_render_list.QueuedPaths().empty());
}
