#pragma once
// What an analysis that goes on to its result has to tell whoever started it: a detected channel
// position it could not store, frames it left out of a video. Where it happens, it is written to
// the error log; while a headless run listens, the run also says it on standard error, so that the
// caller of the command line learns it although the run ends well.
#include <string>
#include <vector>

// Hands text (one line) to the listener, when one listens.
void TellAnalysisCaller(const std::string &text);

// Listens while it exists; what is told meanwhile, from any thread, is kept for Take. Analyses run
// one at a time, and so do listeners: a second one hears nothing while the first listens.
class AnalysisCallerNotes
{
  public:
    AnalysisCallerNotes();
    ~AnalysisCallerNotes();
    AnalysisCallerNotes(const AnalysisCallerNotes &) = delete;
    AnalysisCallerNotes &operator=(const AnalysisCallerNotes &) = delete;
    // What was told since the last Take, in order.
    std::vector<std::string> Take();

  private:
    bool m_listening = false;
};
