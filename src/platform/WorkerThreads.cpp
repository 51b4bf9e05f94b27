/*
 * Runs analysis work on threads that a WorkerThreads owns and joins, and keeps the first exception
 * any of them throws so that Join can throw it again on the caller's thread. Each Start looks up a
 * fault table shared by the whole process, keyed by the WorkerThreads' name, with "" matching
 * every name; tests use it to make a start fail or its work throw. While nothing is injected,
 * g_injected lets a start skip the table's mutex. The destructor and Join both join every thread
 * through JoinAll, but only Join reports what was thrown.
 */
#include "platform/WorkerThreads.h"

#include <atomic>
#include <map>
#include <new>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// The injected faults by name, and per name the starts tried since the last clear; mutex guards
// both maps.
struct FaultTable
{
    std::mutex mutex;
    std::map<std::string, WorkerFault> faults;
    std::map<std::string, int> tried;
};

FaultTable &Faults()
{
    // A function-local static, so the table is built on first use, whichever thread or test call
    // comes first.
    static FaultTable table;
    return table;
}

// Set while any fault is injected, so that the analyses' starts skip the table otherwise.
std::atomic<bool> g_injected{false};

// The fault injected for a start at the place named, counting the start.
WorkerFault FaultFor(const char *name)
{
    if (!g_injected.load(std::memory_order_acquire))
        return WorkerFault::kNone;
    FaultTable &table = Faults();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Counted before the lookup, so a start that the fault then fails still counts. A name's own
    // entry wins over "": with {"": kStartFails, "scan": kNone}, "scan" starts normally and every
    // other name fails.
    ++table.tried[name];
    auto it = table.faults.find(name);
    if (it == table.faults.end())
        it = table.faults.find("");
    return it == table.faults.end() ? WorkerFault::kNone : it->second;
}

} // namespace

WorkerThreads::WorkerThreads(const char *name) : m_name(name) {}

WorkerThreads::~WorkerThreads()
{
    JoinAll();
}

bool WorkerThreads::Start(std::function<void()> work, std::function<void(std::exception_ptr)> failed)
{
    const WorkerFault fault = FaultFor(m_name);
    try {
        if (fault == WorkerFault::kStartFails)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread can be started");
        if (fault == WorkerFault::kNoMemoryAtStart)
            throw std::bad_alloc();
        // Room first: once the thread runs, keeping it cannot fail.
        m_threads.reserve(m_threads.size() + 1);
        // The fault is captured by value, so kNoMemoryInWork fails the work on the new thread
        // rather than the start. this is captured for m_mutex and m_failure, which stay alive
        // because the destructor joins first.
        m_threads.emplace_back([this, work = std::move(work), failed = std::move(failed), fault] {
            try {
                if (fault == WorkerFault::kNoMemoryInWork)
                    throw std::bad_alloc();
                work();
            } catch (...) {
                const std::exception_ptr thrown = std::current_exception();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Only the first failure is kept for Join; later ones still reach failed.
                    if (!m_failure)
                        m_failure = thrown;
                }
                if (failed) {
                    try {
                        failed(thrown);
                    } catch (...) {
                    }
                }
            }
        });
    } catch (const std::system_error &) {
        // emplace_back adds nothing when building the thread throws, so m_threads holds no entry
        // for a start that failed.
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void WorkerThreads::JoinAll() noexcept
{
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    // Cleared after joining, so Running() answers 0 and a later Start begins afresh.
    m_threads.clear();
}

void WorkerThreads::Join()
{
    JoinAll();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken and reset under the lock, so a later Join reports only what later threads throw.
        failure = std::exchange(m_failure, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::string CurrentExceptionText()
{
    // With no exception being handled, the bare throw below would call std::terminate, so this
    // case answers first.
    if (!std::current_exception())
        return "an unknown exception";
    try {
        // Throws the handled exception again so the clauses can tell its kind; bad_alloc comes
        // first because it derives from std::exception.
        throw;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

void InjectWorkerFault(const std::string &name, WorkerFault fault)
{
    FaultTable &table = Faults();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.faults[name] = fault;
    g_injected.store(true, std::memory_order_release);
}

void ClearWorkerFaults()
{
    FaultTable &table = Faults();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.faults.clear();
    table.tried.clear();
    // Reset with the table, so later starts skip it and WorkerStartsTried counts nothing until a
    // fault is injected again.
    g_injected.store(false, std::memory_order_release);
}

int WorkerStartsTried(const std::string &name)
{
    FaultTable &table = Faults();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.tried.find(name);
    return it == table.tried.end() ? 0 : it->second;
}

} // namespace platform
