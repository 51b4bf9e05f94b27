/*
 * Runs the focus tool over the images selected in a folder on a worker thread and opens the
 * resulting report. One half-second timer, restarted by every setting change, both refills the
 * image list and saves the settings. A run checks the selection before it reads the folder, and
 * the worker itself reads the region from the settings file and stamps the start time. The worker
 * opens the report unless the run ends with ReportFailed, and then calls PostRunEnded.
 */
#include "tools/gui/FocusToolDlg.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "app/PlexorinApp.h"
#include "platform/Clock.h"
#include "platform/Ui.h"
#include "platform/Utf8Text.h"

#include <QPushButton>

#include <cstdio>

FocusToolDlg::FocusToolDlg()
    : ImageFolderBatchDlg("Focus Tool", "FocusTool", kBrowse, kImageList, "Select a directory with images...")
{
    m_open_report = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".xls"); };
    connect(ControlAs<QPushButton>(kRun), &QPushButton::clicked, this, [this] { OnRun(); });
    LoadSettings();
    FillImageList();
}

FocusToolDlg::~FocusToolDlg() = default;

void FocusToolDlg::OnSettingChanged()
{
    // Restarted on each change, so typing triggers one refill and one save, half a second after
    // the last edit.
    RestartTimer(kSettingsTimer, 500);
}

void FocusToolDlg::OnTimer(int id)
{
    KillTimer(id);
    if (id == kSettingsTimer) {
        FillImageList();
        SaveSettings();
    }
}

void FocusToolDlg::OnRun()
{
    if (IsRunning())
        return;
    m_selected_images = SelectedImages();
    if (m_selected_images.empty()) {
        // Unlike the meniscus tool, an empty selection is also written to the error log.
        const char *message = "You must select at least one file.";
        LogError("FocusToolDlg", __LINE__, message);
        platform::ui::MessageBox(message, "Focus Tool", platform::ui::MbOk | platform::ui::MbIconError);
        return;
    }
    m_folder = platform::TruncateUtf8(ControlText(kFolder), 1023);
    FocusRunInput input;
    input.folder = m_folder;
    input.names = m_selected_images;
    input.product_name = theApp.m_product_name;
    input.version = theApp.m_version;
    const std::string settingsPath = theApp.m_ini_path;
    // Copied so the worker uses the hook as it was when the run started.
    std::function<void()> wait = m_wait;
    StartWorker([this, input, settingsPath, wait]() mutable {
        // Read inside the worker so the settings file is read after the run has started.
        input.region = FocusToolRegion(settingsPath);
        input.start = platform::Now();
        FocusRunHooks hooks;
        hooks.progress = [this](int32_t i, int32_t n) {
            char text[64];
            std::snprintf(text, sizeof(text), "Processing %d of %d", i, n);
            PostProgress(text);
        };
        hooks.wait = wait;
        std::string path;
        // Any end other than ReportFailed still opens the path, including one the run stopped
        // early.
        if (RunFocusTool(input, m_stop, hooks, path) != FocusRunEnd::ReportFailed && m_open_report)
            m_open_report(path);
        PostRunEnded();
    });
}
