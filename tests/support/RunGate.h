#pragma once
// Holds every image-analysis run at its start until the test opens the gate, so the test knows a
// run is still going. Opened at the latest when the gate goes, and never held past a minute.
#include "analysis/ImageAnalysisRun.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantelis::test {

class RunGate
{
  public:
    RunGate() : m_state(std::make_shared<State>())
    {
        std::shared_ptr<State> state = m_state;
        SetImageAnalysisRunStartHook([state] {
            std::unique_lock<std::mutex> lock(state->lock);
            state->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state->open; });
        });
    }
    ~RunGate()
    {
        Open();
        SetImageAnalysisRunStartHook(nullptr);
    }
    RunGate(const RunGate &) = delete;
    RunGate &operator=(const RunGate &) = delete;

    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->open = true;
        }
        m_state->changed.notify_all();
    }

  private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace vantelis::test
