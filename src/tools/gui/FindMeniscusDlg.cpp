/*
 * Lets the user pick images in a folder and runs the meniscus search on them in a worker, then
 * writes the result lines to a report and opens it. Edits to the settings restart two one-second
 * timers, one saving the settings and one refilling the image list. A run copies the folder and
 * the selection into an input value that the worker owns, so the worker never reads the controls.
 * The worker posts progress as text and calls PostRunEnded whether or not the report could be
 * written.
 */
#include "tools/gui/FindMeniscusDlg.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "app/PlexorinApp.h"
#include "platform/Clock.h"
#include "platform/Ui.h"
#include "platform/Utf8Text.h"
#include "tools/MeniscusReport.h"

#include <QPushButton>

#include <cstdio>

FindMeniscusDlg::FindMeniscusDlg()
    : ImageFolderBatchDlg("Find Meniscus", "FindMeniscus", kBrowse, kImageList,
                          "Select a directory with images.")
{
    // A replaceable hook; by default the report opens in the application the system associates
    // with .xlsx, without waiting for it.
    m_open_report = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".xlsx"); };
    connect(ControlAs<QPushButton>(kRun), &QPushButton::clicked, this, [this] { OnRun(); });
    // Filling the edits starts both timers, so the list follows a second after the window opens.
    LoadSettings();
}

FindMeniscusDlg::~FindMeniscusDlg() = default;

void FindMeniscusDlg::OnSettingChanged()
{
    RestartTimer(kSaveSettingsTimer, 1000);
    RestartTimer(kFillListTimer, 1000);
}

void FindMeniscusDlg::OnTimer(int id)
{
    // Each timer fires once per restart: a burst of edits within a second gives a single save or a
    // single refill.
    KillTimer(id);
    if (id == kSaveSettingsTimer)
        SaveSettings();
    else if (id == kFillListTimer)
        FillImageList();
}

void FindMeniscusDlg::OnRun()
{
    if (IsRunning())
        return;
    m_folder = platform::TruncateUtf8(ControlText(kFolder), 1023);
    m_selected_images = SelectedImages();
    if (m_selected_images.empty()) {
        platform::ui::MessageBox("You must select at least one image to process.", "Find Meniscus");
        return;
    }
    MeniscusRunInput input{m_folder, m_selected_images, theApp.m_version};
    // The input is captured by value, and m_stop goes by pointer so the search can be stopped from
    // the dialog while it runs.
    StartWorker([this, input] {
        const std::vector<std::string> lines = RunFindMeniscus(
            input,
            [this](int32_t i, int32_t n) {
                char text[64];
                // For example, the third of ten images shows "3 of 10".
                std::snprintf(text, sizeof(text), "%d of %d", i, n);
                PostProgress(text);
            },
            &m_stop);
        // Clears the progress text before the report is written.
        PostProgress("");
        // Named when the search has ended.
        const std::string path = MeniscusReportPath(input.folder, platform::Now());
        std::string error;
        if (WriteMeniscusReport(path, lines, error)) {
            if (m_open_report)
                m_open_report(path);
        } else {
            const std::string message = "Can't open report file: " + path;
            LogError("FindMeniscusDlg", __LINE__, message + " (" + error + ")");
            platform::ui::MessageBox(message, "Find Meniscus",
                                     platform::ui::MbOk | platform::ui::MbIconError);
        }
        // Reached on both report outcomes, so the dialog always leaves the running state.
        PostRunEnded();
    });
}
