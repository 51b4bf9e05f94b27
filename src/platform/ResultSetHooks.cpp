// The result publisher's test hooks (a kill or a call before each step that changes a result
// folder, the writers' wait, a file system without links) and the sink of its notes.
#include "platform/ResultSetParts.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace platform::resultset {

namespace {

std::atomic<unsigned> g_killPublishingAt{0};
std::atomic<unsigned> g_steps{0};
std::atomic<bool> g_withoutLinks{false};
std::atomic<uint32_t> g_lockWaitMs{kResultFolderLockWaitMs};
std::mutex g_hooksMutex;
std::function<void(unsigned)> g_hook;
std::function<void(const std::string &)> g_notes;
std::function<void(const std::string &)> g_ownSetLeft;
std::set<std::string> g_noted; // the notes given since the sink was set

} // namespace

void CallHook(unsigned step)
{
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        hook = g_hook;
    }
    if (hook)
        hook(step);
}

void Step()
{
    const unsigned step = g_steps.fetch_add(1) + 1;
    CallHook(step);
    const unsigned killAt = g_killPublishingAt.load();
    if (killAt != 0 && step == killAt)
        ::raise(SIGKILL);
}

// Each note once in a process: every write in the folder would find the same journal again.
void Note(const std::string &text, const std::string &key)
{
    std::function<void(const std::string &)> sink;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        if (!g_noted.insert(key.empty() ? text : "\n" + key).second)
            return;
        sink = g_notes;
    }
    if (sink) {
        sink(text);
    } else {
        std::fprintf(stderr, "vantelis: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

void NoteOwnSetLeft(const std::string &text, const std::string &folder, const std::string &why)
{
    const std::string line = "Cannot finish what an interrupted earlier run left in '" + folder + "': " + why +
                             "; its files stay as they are (the error log names them)";
    std::function<void(const std::string &)> listener;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        if (g_noted.count(text) != 0)
            return;
        listener = g_ownSetLeft;
    }
    Note(text);
    if (listener)
        listener(line);
}

bool WithoutLinks()
{
    return g_withoutLinks.load();
}

uint32_t LockWaitMs()
{
    return g_lockWaitMs.load();
}

} // namespace platform::resultset

namespace platform {

using namespace resultset;

void KillPublishingAt(unsigned step)
{
    g_steps.store(0);
    g_killPublishingAt.store(step);
}

void SetPublishingHook(std::function<void(unsigned step)> hook)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_steps.store(0);
    g_hook = std::move(hook);
}

void SetResultSetNotes(std::function<void(const std::string &note)> sink)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_notes = std::move(sink);
    g_noted.clear();
}

void SetOwnSetLeftListener(std::function<void(const std::string &line)> listener)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_ownSetLeft = std::move(listener);
}

void SetResultFolderLockWait(uint32_t ms)
{
    g_lockWaitMs.store(ms);
}

void SimulateFileSystemWithoutLinks(bool on)
{
    g_withoutLinks.store(on);
}

} // namespace platform
