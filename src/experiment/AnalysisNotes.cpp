/*
 * Keeps told text in one mutex-guarded list only while a single listener owns it; text told with
 * no listener is dropped, and the owner's destructor clears the list.
 */
#include "experiment/AnalysisNotes.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_notesMutex;
bool g_listened = false;
std::vector<std::string> g_notes;

} // namespace

void TellAnalysisCaller(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_notesMutex);
    if (g_listened)
        g_notes.push_back(text);
}

AnalysisCallerNotes::AnalysisCallerNotes()
{
    std::lock_guard<std::mutex> lock(g_notesMutex);
    // A second listener keeps m_listening false, so its Take returns nothing and its destructor
    // leaves the owner's list alone.
    if (g_listened)
        return;
    g_listened = m_listening = true;
    g_notes.clear();
}

AnalysisCallerNotes::~AnalysisCallerNotes()
{
    std::lock_guard<std::mutex> lock(g_notesMutex);
    if (!m_listening)
        return;
    g_listened = false;
    g_notes.clear();
}

std::vector<std::string> AnalysisCallerNotes::Take()
{
    std::lock_guard<std::mutex> lock(g_notesMutex);
    if (!m_listening)
        return {};
    return std::exchange(g_notes, {});
}
