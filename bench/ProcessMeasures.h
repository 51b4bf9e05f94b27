#pragma once
// What the benchmarks measure of their own process: CPU time of every thread, resident memory now
// and its high-water mark while a step runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace vantelis::bench {

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's resident memory in bytes.
inline double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    double size = 0.0, resident = 0.0;
    statm >> size >> resident;
    return resident * double(sysconf(_SC_PAGESIZE));
}

// Samples the resident memory every few milliseconds while it lives; keeps the largest.
class PeakMemory
{
  public:
    PeakMemory() : m_thread([this] { Sample(); }) {}
    ~PeakMemory()
    {
        m_stop = true;
        m_thread.join();
    }
    double Peak() const { return m_peak.load(); }

  private:
    void Sample()
    {
        while (!m_stop) {
            m_peak = std::max(m_peak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0.0};
    std::thread m_thread;
};

} // namespace vantelis::bench
