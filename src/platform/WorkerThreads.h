#pragma once
// The threads an analysis starts beside its own work, and the text of what a run threw.
//
// Every thread an analysis starts is owned by a WorkerThreads, which joins it on every path, also
// when the step that started it ends by an exception: no thread outlives the data it works on, and
// no exception ends the program. A thread that cannot be started (no thread to be had, no memory
// for it) is not a failure: Start answers false and the caller does that work itself, or shares it
// among the threads that did start.
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class WorkerThreads
{
  public:
    // name tells the threads of one place apart (the test seam below picks them by it).
    explicit WorkerThreads(const char *name);
    // Waits for every thread started; what they threw is dropped.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // Runs work on a thread of its own. False when no thread could be started: work has not run
    // and the caller does it. What work throws is kept for Join; failed, when given, hears it too,
    // on the worker's thread, so that whoever waits for the work's results can stop waiting (it
    // must not throw).
    bool Start(std::function<void()> work, std::function<void(std::exception_ptr)> failed = nullptr);
    // The threads started and not yet joined.
    size_t Running() const { return m_threads.size(); }
    // Waits for every thread started, then throws again on the caller's thread the first exception
    // one of them threw.
    void Join();

  private:
    void JoinAll() noexcept;

    const char *m_name;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::exception_ptr m_failure;
};

// The text of the exception being handled, for an error text: "out of memory" for an allocation
// that failed, what() for any other standard exception (the image library's included), and "an
// unknown exception" for anything else. Call it in a catch block.
std::string CurrentExceptionText();

// Testing only: faults for the threads of a place (its WorkerThreads' name; "" for every place).
enum class WorkerFault
{
    kNone,
    kStartFails,      // the thread cannot be started (std::system_error)
    kNoMemoryAtStart, // no memory to start it (std::bad_alloc)
    kNoMemoryInWork,  // it starts, and its work fails for want of memory (std::bad_alloc) first
};
void InjectWorkerFault(const std::string &name, WorkerFault fault);
// Removes every fault and sets the counts of starts to zero.
void ClearWorkerFaults();
// The starts tried at the place named since the last ClearWorkerFaults.
int WorkerStartsTried(const std::string &name);

} // namespace platform
