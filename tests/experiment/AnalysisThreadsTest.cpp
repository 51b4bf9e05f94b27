// The threads the experiment analyses start, under the faults a busy or full machine brings: a
// thread that cannot be started is done without (the result is byte for byte the one made with
// it), and an allocation that fails in a thread's work fails the analysis with a text. No fault
// ends the program, and a failed run publishes nothing.
#include "ExperimentTestSupport.h"
#include "experiment/CellFractionation.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/Montage.h"
#include "experiment/SampleFlowVideo.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThreads.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::WorkerFault;
using ::testing::HasSubstr;
using vantelis::test::ReadFileBytes;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::SyntheticExperimentTruth;

// Ten positions before the run, which the video wants for its lead-in; both menisci are found.
SyntheticExperimentParams ThreadsParams()
{
    SyntheticExperimentParams p;
    p.seed = 11;
    p.unpumped_frames = 10;
    p.pumped_frames = 11;
    p.noise = false;
    p.flow_leftward = true;
    return p;
}

// The experiment, generated once; its first analysis has stored the channel position, so every
// later run reads the same one.
const SyntheticExperimentTruth &ThreadsExperiment()
{
    static vantelis::test::TempDir dir;
    static const SyntheticExperimentTruth truth = [] {
        SyntheticExperimentTruth t = vantelis::test::WriteSyntheticExperiment(dir.str(), ThreadsParams());
        const std::string data = theApp.m_data_directory;
        theApp.m_data_directory = t.data_folder;
        std::string error;
        EXPECT_TRUE(CreateMontageImage(t.folder, false, false, "first", error)) << error;
        theApp.m_data_directory = data;
        return t;
    }();
    return truth;
}

// The faults injected while it lives; none after.
class InjectedFaults
{
  public:
    InjectedFaults() { platform::ClearWorkerFaults(); }
    ~InjectedFaults() { platform::ClearWorkerFaults(); }
    void At(const std::string &place, WorkerFault fault) { platform::InjectWorkerFault(place, fault); }
};

const char *FaultName(WorkerFault fault)
{
    switch (fault) {
    case WorkerFault::kStartFails:
        return "no thread can be started";
    case WorkerFault::kNoMemoryAtStart:
        return "no memory to start a thread";
    case WorkerFault::kNoMemoryInWork:
        return "no memory in a thread's work";
    default:
        return "no fault";
    }
}

// Whether the place starts threads on this machine: the mean-shift rows and the video check share
// their work only with more than one core to use.
bool StartsHere(const std::string &place)
{
    return platform::UsableProcessorCount() > 1 || (place != "mean shift rows" && place != "video check");
}

class AnalysisThreadsTest : public ExperimentTest
{
  public:
    AnalysisThreadsTest() : t(ThreadsExperiment()) { theApp.m_data_directory = t.data_folder; }

    // The montage and the report under name: whether made, with error set otherwise.
    bool Report(const std::string &name, std::string &error)
    {
        double top = -1.0, bottom = -1.0;
        return CreateMontageAndFractionationReport(t.folder, false, false, name, top, bottom, error);
    }
    bool Video(const std::string &name, std::string &error)
    {
        return CreateSampleFlowVideo(t.folder, false, false, name, error);
    }
    std::vector<std::string> ReportFiles(const std::string &name) const
    {
        return {t.folder + "/" + name + ".png", t.folder + "/" + name + ".small.png",
                t.folder + "/" + name + ".txt"};
    }
    std::vector<std::string> VideoFiles(const std::string &name) const
    {
        return {t.folder + "/" + name + ".avi"};
    }

    const SyntheticExperimentTruth &t;
};

// The places each result passes through.
const std::vector<std::string> kReportPlaces = {"contrast",      "montage lead frame", "montage small image",
                                                "report frames", "report profile",     "mean shift rows"};
const std::vector<std::string> kVideoPlaces = {"contrast", "video frames", "video check"};

struct Analysis
{
    const char *what;
    const std::vector<std::string> &places;
    bool (AnalysisThreadsTest::*run)(const std::string &, std::string &);
    std::vector<std::string> (AnalysisThreadsTest::*files)(const std::string &) const;
};

TEST_F(AnalysisThreadsTest, WithoutItsThreadsEachAnalysisMakesTheSameFilesAndWithoutMemoryItFailsWithAText)
{
    const Analysis analyses[] = {
        {"montage and report", kReportPlaces, &AnalysisThreadsTest::Report,
         &AnalysisThreadsTest::ReportFiles},
        {"video", kVideoPlaces, &AnalysisThreadsTest::Video, &AnalysisThreadsTest::VideoFiles},
    };
    for (const Analysis &a : analyses) {
        SCOPED_TRACE(a.what);
        std::string error;
        ASSERT_TRUE((this->*a.run)("base", error)) << error;
        std::vector<std::string> base;
        for (const std::string &file : (this->*a.files)("base"))
            base.push_back(ReadFileBytes(file));

        // No thread at any place, then none at one place alone (the report's profile, summed beside
        // the montage, is then summed after it).
        struct StartCase
        {
            const char *place;
            WorkerFault fault;
        };
        const StartCase starts[] = {{"", WorkerFault::kStartFails},
                                    {"", WorkerFault::kNoMemoryAtStart},
                                    {"report profile", WorkerFault::kStartFails},
                                    {"video frames", WorkerFault::kStartFails}};
        int index = 0;
        for (const StartCase &c : starts) {
            const std::vector<std::string> &places = a.places;
            if (*c.place && std::find(places.begin(), places.end(), c.place) == places.end())
                continue;
            SCOPED_TRACE(std::string(FaultName(c.fault)) + " at " + (*c.place ? c.place : "every place"));
            InjectedFaults faults;
            for (const std::string &place : places) // a place named has its starts counted
                faults.At(place, *c.place && place != c.place ? WorkerFault::kNone : c.fault);
            const std::string name = "start" + std::to_string(index++);
            error.clear();
            ASSERT_TRUE((this->*a.run)(name, error)) << error;
            const std::vector<std::string> files = (this->*a.files)(name);
            for (size_t k = 0; k < files.size(); ++k)
                EXPECT_TRUE(ReadFileBytes(files[k]) == base[k])
                    << files[k] << " differs from the one made with threads";
            for (const std::string &place : places)
                if (StartsHere(place)) {
                    EXPECT_GT(platform::WorkerStartsTried(place), 0) << place << " started no thread";
                }
        }

        // No memory in the work of one place's thread: the run fails with that, and writes nothing.
        for (const std::string &place : a.places) {
            if (!StartsHere(place))
                continue;
            SCOPED_TRACE("no memory in the work at " + place);
            InjectedFaults faults;
            faults.At(place, WorkerFault::kNoMemoryInWork);
            const std::string name = "oom-" + std::to_string(index++);
            error.clear();
            EXPECT_FALSE((this->*a.run)(name, error));
            EXPECT_THAT(error, HasSubstr("out of memory"));
            EXPECT_GT(platform::WorkerStartsTried(place), 0);
            for (const std::string &file : (this->*a.files)(name))
                EXPECT_FALSE(fs::exists(file)) << file;
        }
    }
}

// Every entry of the analyses turns what a run threw into its failure text.
TEST_F(AnalysisThreadsTest, EveryEntryTurnsAFailedAllocationIntoItsFailureText)
{
    struct Entry
    {
        const char *what;
        const char *place; // where the allocation fails
        std::function<bool(const std::string &folder, std::string &error)> run;
    };
    const Entry entries[] = {
        {"-m", "contrast",
         [](const std::string &folder, std::string &error) {
             return RunHeadlessExperimentAnalysis(kAnalysisMontage, folder, false, false, "entry", error);
         }},
        {"-f", "report profile",
         [](const std::string &folder, std::string &error) {
             return RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "entry",
                                                  error);
         }},
        {"-v", "video frames",
         [](const std::string &folder, std::string &error) {
             return RunHeadlessExperimentAnalysis(kAnalysisVideo, folder, false, false, "entry", error);
         }},
        {"montage window", "contrast",
         [](const std::string &folder, std::string &error) {
             bool busy = true;
             const bool made = TryCreateMontageImage(folder, false, false, "entry", error, busy);
             EXPECT_FALSE(busy);
             return made;
         }},
        {"operator screen's montage", "montage lead frame",
         [](const std::string &folder, std::string &error) {
             return CreateMontageImage(folder, false, false, "entry", error);
         }},
        {"operator screen's report", "contrast",
         [](const std::string &folder, std::string &error) {
             double top = 0, bottom = 0;
             return CreateMontageAndFractionationReport(folder, false, false, "entry", top, bottom, error);
         }},
        {"operator screen's video", "contrast",
         [](const std::string &folder, std::string &error) {
             return CreateSampleFlowVideo(folder, false, false, "entry", error);
         }},
        {"report alone", "report frames",
         [](const std::string &folder, std::string &error) {
             double top = 0, bottom = 0;
             return CreateFractionationReport(folder, "entry", top, bottom, error);
         }},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.what);
        InjectedFaults faults;
        faults.At(e.place, WorkerFault::kNoMemoryInWork);
        std::string error;
        EXPECT_FALSE(e.run(t.folder, error));
        EXPECT_THAT(error, HasSubstr("out of memory"));
        EXPECT_GT(platform::WorkerStartsTried(e.place), 0);
    }
    for (const auto &entry : fs::recursive_directory_iterator(t.folder))
        EXPECT_EQ(entry.path().filename().string().rfind("entry", 0), std::string::npos) << entry.path();
}

} // namespace
