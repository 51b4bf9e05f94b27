/*
 * Answers the render thread's requests from the application object, the background-image slots,
 * the idle handler's close queue and the status pane. The image-type combo text comes from a
 * callback that the main frame installs.
 */
#include "app/AppRenderLink.h"

#include "app/BackgroundImages.h"
#include "app/IdleQueues.h"
#include "app/PlexorinApp.h"
#include "app/ViewGlobals.h"
#include "platform/Ui.h"

#include <mutex>

namespace {

std::mutex g_comboMutex;
std::function<std::string()> g_comboText;

} // namespace

std::string AppRenderLink::MainSettingsPath()
{
    return theApp.m_ini_path;
}

cv::Mat AppRenderLink::BackgroundImage(int imageType)
{
    return GetBackgroundImage(theApp, imageType);
}

std::string AppRenderLink::ImageTypeComboText()
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(g_comboMutex);
        source = g_comboText;
    }
    // The source is copied under the lock and called outside it, so a slow source never blocks a
    // replacement. An unset source yields an empty string.
    return source ? source() : std::string();
}

bool AppRenderLink::QueueCloseDocument(const std::string &path)
{
    return QueueCloseDocumentRequest(path.c_str());
}

void AppRenderLink::ShowStatusMessage(const std::string &text)
{
    platform::ui::Ui().SetStatusText(kMessagePaneTarget, text);
}

void SetImageTypeComboTextSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(g_comboMutex);
    g_comboText = std::move(source);
}
