#include "platform/WorkerThreads.h"

#include "platform/Sync.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

using namespace platform;

namespace {

constexpr uint32_t kDeadlineMs = 60000;

class FaultsCleared : public ::testing::Test
{
  protected:
    FaultsCleared() { ClearWorkerFaults(); }
    ~FaultsCleared() override { ClearWorkerFaults(); }
};

using WorkerThreadsTest = FaultsCleared;

// The caller's own step fails while the thread still works: the owner waits for it as the
// exception leaves, so the thread finishes with the data it uses, and the program goes on.
TEST_F(WorkerThreadsTest, AnExceptionLeavingTheCallerWaitsForTheThreadInsteadOfEndingTheProgram)
{
    Event started(true), release(true);
    std::atomic<bool> finished{false};
    bool caught = false;
    try {
        WorkerThreads threads("test");
        ASSERT_TRUE(threads.Start([&] {
            started.Set();
            release.Wait(kDeadlineMs);
            finished = true;
        }));
        ASSERT_TRUE(started.Wait(kDeadlineMs));
        release.Set();
        throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(finished);
}

TEST_F(WorkerThreadsTest, JoinWaitsForEveryThreadAndThrowsWhatTheirWorkThrewOnTheCallersThread)
{
    WorkerThreads threads("test");
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(threads.Start([&done] { ++done; }));
    ASSERT_TRUE(threads.Start([] { throw std::runtime_error("the work failed"); }));
    EXPECT_EQ(threads.Running(), 4u);
    try {
        threads.Join();
        ADD_FAILURE() << "Join threw nothing";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "the work failed");
    }
    EXPECT_EQ(done, 3);
    EXPECT_EQ(threads.Running(), 0u);
    EXPECT_NO_THROW(threads.Join()) << "a failure is thrown once";
}

// The seam: a start that fails (no thread, no memory for one) answers false and runs nothing; a
// work that finds no memory is heard by failed and thrown by Join. Faults follow the place's name.
TEST_F(WorkerThreadsTest, InjectedFaultsFollowThePlaceAndReachTheCallerAsTheRealOnesWould)
{
    struct Case
    {
        WorkerFault fault;
        bool started;
        bool ran;
        bool heard;
    } cases[] = {
        {WorkerFault::kNone, true, true, false},
        {WorkerFault::kStartFails, false, false, false},
        {WorkerFault::kNoMemoryAtStart, false, false, false},
        {WorkerFault::kNoMemoryInWork, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        ClearWorkerFaults();
        InjectWorkerFault("here", c.fault);
        std::atomic<bool> ran{false}, heard{false}, elsewhereRan{false};
        WorkerThreads here("here"), elsewhere("elsewhere");
        EXPECT_EQ(here.Start([&] { ran = true; }, [&](std::exception_ptr) { heard = true; }), c.started);
        EXPECT_TRUE(elsewhere.Start([&] { elsewhereRan = true; }));
        if (c.heard)
            EXPECT_THROW(here.Join(), std::bad_alloc);
        else
            EXPECT_NO_THROW(here.Join());
        elsewhere.Join();
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(heard, c.heard);
        EXPECT_TRUE(elsewhereRan);
        EXPECT_EQ(WorkerStartsTried("here"), 1);
        EXPECT_EQ(WorkerStartsTried("elsewhere"), 1);
    }
    // "" is every place; a place named keeps its own fault.
    ClearWorkerFaults();
    InjectWorkerFault("", WorkerFault::kStartFails);
    InjectWorkerFault("here", WorkerFault::kNone);
    WorkerThreads here("here"), other("other");
    EXPECT_TRUE(here.Start([] {}));
    EXPECT_FALSE(other.Start([] {}));
    // Cleared, nothing fails and nothing is counted.
    ClearWorkerFaults();
    EXPECT_TRUE(other.Start([] {}));
    EXPECT_EQ(WorkerStartsTried("other"), 0);
}

TEST(CurrentExceptionText, NamesEveryKindOfException)
{
    const auto textOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return CurrentExceptionText();
        }
        return std::string("nothing thrown");
    };
    EXPECT_EQ(textOf([] { throw std::bad_alloc(); }), "out of memory");
    EXPECT_EQ(textOf([] { throw std::runtime_error("a reason"); }), "a reason");
    EXPECT_EQ(textOf([] { throw 42; }), "an unknown exception");
    const std::string library = textOf([] { CV_Error(cv::Error::StsNoMem, "no room"); });
    EXPECT_NE(library.find("no room"), std::string::npos) << library;
}

} // namespace
