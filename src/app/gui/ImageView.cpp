/*
 * Shows a document's image in a scroll area through a zoom window given as fractions 0..1 of the
 * image, with lower and upper intensity limits for display. Drawing runs on a render thread:
 * Invalidate only marks a render as pending, the next paintEvent calls OnDraw, which builds a
 * RenderJob from the view's state and queues it with AddToRenderList, and the finished frame comes
 * back through ViewRenderTarget::Present, is posted to TakeFrame and is drawn by a later
 * paintEvent. Reads of document pixels are guarded by the shared _image_access_lock, and zoom,
 * scroll and pixel readout all work from the shared _last_click point. Scroll bars do not scroll
 * contents; they move the zoom window through OnHScroll and OnVScroll on a fixed 0..1000 scale.
 */
#include "app/gui/ImageView.h"

#include "Ostravo/DisplayConversion.h"
#include "Ostravo/EString.h"
#include "Ostravo/ImageTypeNames.h"
#include "Ostravo/LogError.h"
#include "Ostravo/ProfileValues.h"
#include "app/AppServices.h"
#include "app/BackgroundImages.h"
#include "app/DeviceServices.h"
#include "app/ImageDoc.h"
#include "app/LineDetection.h"
#include "app/PlexorinApp.h"
#include "app/Renderer.h"
#include "app/ToolServices.h"
#include "app/gui/DocumentManager.h"
#include "app/gui/ImageViewLinks.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/PathParts.h"
#include "platform/Sync.h"
#include "platform/Ui.h"

#include <QApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>

// The window a render job of this view is drawn into. The render thread asks whether the view
// still exists and hands it finished frames; the view detaches itself when it goes.
class ViewRenderTarget : public RenderTarget
{
  public:
    // Holds a plain pointer to the view; the view owns this target through m_target, and each
    // render job keeps another shared reference, so the target can outlive the view and needs
    // Detach.
    explicit ViewRenderTarget(CImageView *view) : m_view(view) {}

    // Called first in the view's destructor; once it returns, IsWindow is false and Present posts
    // nothing more.
    void Detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_view = nullptr;
    }

    // Polled by the render thread to learn whether the job's view is gone.
    bool IsWindow() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_view != nullptr;
    }

    void Present(const cv::Mat &frame, cv::Point origin) override
    {
        // Any frame that is not 8-bit four-channel is dropped without a message.
        if (frame.empty() || frame.type() != CV_8UC4)
            return;
        // The frame's bytes are blue, green, red and an unused byte: a 32-bit RGB image.
        QImage image(frame.data, frame.cols, frame.rows, static_cast<qsizetype>(frame.step),
                     QImage::Format_RGB32);
        // The QImage above only wraps the frame's buffer; the deep copy owns its pixels, so it
        // stays valid after the render thread frees the frame and can cross to the GUI thread.
        QImage copy = image.copy();
        const QPoint at(origin.x, origin.y);
        // The mutex is taken after the copy, so copying pixels never holds up Detach; holding it
        // while posting means no post can start after Detach has returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_view)
            return;
        // Posted with the view as context: an event for a view deleted meanwhile is dropped.
        CImageView *view = m_view;
        // The lambda holds its own copy of the image and runs later on the view's thread.
        QMetaObject::invokeMethod(
            view, [view, copy, at] { view->TakeFrame(copy, at); }, Qt::QueuedConnection);
    }

  private:
    mutable std::mutex m_mutex;
    CImageView *m_view;
};

namespace {

// Places a span of the given size (a fraction of the image) around centre, kept inside 0..1.
void CentreSpan(double centre, double size, double &low, double &high)
{
    // The span keeps its size and is shifted back inside 0..1. Example: centre 0.9, size 0.5 gives
    // low 0.65 and high 1.15, so it becomes 0.5..1.0; centre 0.1 gives 0.0..0.5.
    low = std::max(0.0, centre - size / 2.0);
    high = low + size;
    if (high > 1.0) {
        high = 1.0;
        low = 1.0 - size;
    }
}

// Wait for the pixel lock when only reading pixels; a save to file may wait ten times as long.
constexpr uint32_t kReadLockWaitMs = 1000;
constexpr uint32_t kSaveLockWaitMs = 10000;

// Only ASCII a..z change; other bytes pass through, so the compare with "TRUE" or "BRIGHTFIELD"
// ignores case for plain ASCII only.
std::string ToUpperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The pixel at (row, column) of any depth, as a whole number.
// The display maps 16-bit grey only: any other image is not shown.
bool IsShown(const cv::Mat &image)
{
    // Both BuildRenderJob and OnUpdatePixelValue use this test, so the pixel readout and the
    // drawing agree on which images count as shown.
    return image.type() == CV_16UC1;
}

// Converts a 1x1 region to double, so any depth works without a switch on type; the cast to long
// cuts off any fraction. The caller checks that row and column lie inside the image.
long PixelValue(const cv::Mat &image, int row, int column)
{
    cv::Mat pixel;
    image(cv::Rect(column, row, 1, 1)).convertTo(pixel, CV_64F);
    return static_cast<long>(pixel.at<double>(0, 0));
}

// Fewest image pixels a zoom window may span: repeated Zoom In stops there instead of letting
// left and right meet.
constexpr double kMinimumZoomPixels = 2.0;

} // namespace

// ---- Construction --------------------------------------------------------------------------------

CImageView::CImageView(CImageDoc *document, QWidget *parent)
    : QAbstractScrollArea(parent), m_document(document), m_target(std::make_shared<ViewRenderTarget>(this))
{
    // Scroll bars stay hidden until Zoom In switches them on.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking lets mouse moves without a pressed button reach the viewport.
    viewport()->setMouseTracking(true);
    // paintEvent fills the whole area black itself, so Qt need not erase the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    ConnectScrollBar(true);
    ConnectScrollBar(false);

    // Display limits start from the ScaleIntensitiesDlg section of the main settings file, with 0
    // and 40000 as defaults.
    m_upper_intensity = static_cast<uint16_t>(
        Ostravo::ReadProfileInt("ScaleIntensitiesDlg", "MaxIntensity", 40000, theApp.m_ini_path.c_str(), 32));
    m_lower_intensity = static_cast<uint16_t>(
        Ostravo::ReadProfileInt("ScaleIntensitiesDlg", "MinIntensity", 0, theApp.m_ini_path.c_str(), 32));
    // Equal limits would leave no intensity range to map, so both go back to the defaults.
    if (m_upper_intensity == m_lower_intensity) {
        m_lower_intensity = 0;
        m_upper_intensity = 40000;
    }
    // ResetDisplayRoi reads this file name when it fetches the cartridge ROI.
    _display_settings_file.clear();

    // The keep-lines timer fires once a second into OnTimer; OnChannelAndMagnetPositions starts
    // it.
    m_keep_lines_timer.setInterval(1000);
    connect(&m_keep_lines_timer, &QTimer::timeout, this, [this] { OnTimer(kKeepLinesTimer); });
}

CImageView::~CImageView()
{
    // Detaching before anything else stops the render thread from posting frames to a view that is
    // being destroyed.
    m_target->Detach();
    OnDestroy();
}

void CImageView::ConnectScrollBar(bool horizontal)
{
    // 0..1000 is the scale ScrollAxis turns into a fraction (position / 1000).
    QScrollBar *bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    bar->setRange(0, 1000);
    // Clicks on the arrows and page areas arrive here as slider actions.
    connect(bar, &QScrollBar::actionTriggered, this,
            [this, horizontal](int action) { OnScrollAction(horizontal, action); });
    // A drag takes effect only on release, as code 4 with the thumb position.
    connect(bar, &QScrollBar::sliderReleased, this, [this, horizontal] {
        QScrollBar *released = horizontal ? horizontalScrollBar() : verticalScrollBar();
        if (horizontal)
            OnHScroll(4, released->sliderPosition());
        else
            OnVScroll(4, released->sliderPosition());
    });
}

void CImageView::OnScrollAction(bool horizontal, int action)
{
    // Codes for ScrollAxis: 0 and 1 step back and forward by a tenth of the window, 2 and 3 by
    // nine tenths, 4 jumps to a thumb position.
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = 0;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = 1;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = 2;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = 3;
        break;
    default:
        return; // dragging the thumb: only its release moves the window
    }
    if (horizontal)
        OnHScroll(code, 0);
    else
        OnVScroll(code, 0);
}

// ---- Commands ------------------------------------------------------------------------------------

bool CImageView::OnCommand(int id)
{
    // True tells the caller the command was handled; any other id returns false and is routed
    // elsewhere.
    switch (id) {
    case ID_SCALE_INTENSITIES:
        OnScaleIntensities();
        return true;
    case ID_AUTO_SCALE:
        OnAutoScale();
        return true;
    case ID_ZOOM_IN:
        OnZoomIn();
        return true;
    case ID_ZOOM_OUT:
        OnZoomOut();
        return true;
    case ID_FULL_SCALE:
        OnFullScale();
        return true;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        return true;
    case ID_SAVE_IMAGE_TO_EXPERIMENT:
        OnSaveImageToExperiment();
        return true;
    case ID_SAVE_REFERENCE_IMAGE:
        OnSaveReferenceImage();
        return true;
    case ID_CHANNEL_AND_MAGNET_POSITIONS:
        OnChannelAndMagnetPositions();
        return true;
    case ID_HIDE_ROI:
        OnHideRoi();
        return true;
    case ID_SHOW_ROI:
        OnShowRoi();
        return true;
    case ID_EDIT_ACTIVE_ROI:
        OnEditActiveRoi();
        return true;
    case ID_CHOOSE_DEFAULT_ROI:
        OnChooseDefaultRoi();
        return true;
    case ID_CHOOSE_ROI_BY_NAME:
        OnChooseRoiByName();
        return true;
    case ID_DEFINE_PIXELS_PER_MM:
        OnDefinePixelsPerMm();
        return true;
    case ID_PLACE_UPPER_MAGNET_LINE:
        OnPlaceUpperMagnetLine();
        return true;
    case ID_PLACE_LOWER_MAGNET_LINE:
        OnPlaceLowerMagnetLine();
        return true;
    case ID_PLACE_UPPER_CHANNEL_LINE:
        OnPlaceUpperChannelLine();
        return true;
    case ID_PLACE_LOWER_CHANNEL_LINE:
        OnPlaceLowerChannelLine();
        return true;
    case ID_ADJUST_BOUNDARIES:
        OnAdjustBoundaries();
        return true;
    case ID_DRAW_PROJECTION_BELOW_ROI:
        OnDrawProjectionBelowRoi();
        return true;
    case ID_DRAW_PROJECTION_RIGHT_OF_ROI:
        OnDrawProjectionRightOfRoi();
        return true;
    default:
        return false;
    }
}

void CImageView::OnZoomIn()
{
    // Each Zoom In halves the window in both axes. Example: a full window on a 1000-column image
    // gives w 0.5, or 500 pixels; once half the window would span fewer than 2 pixels, nothing
    // changes.
    double w = (m_zoom_window.right - m_zoom_window.left) / 2.0;
    double h = (m_zoom_window.bottom - m_zoom_window.top) / 2.0;
    if (m_document && m_document->HasImage()) {
        const cv::Mat &image = *m_document->GetImage();
        if (w * image.cols < kMinimumZoomPixels || h * image.rows < kMinimumZoomPixels)
            return; // the window would no longer span whole pixels
    } else if (w < 1e-6 || h < 1e-6) {
        return;
    }
    // The new window is centred on the last click, clamped inside the image.
    const ClickPoint click = _last_click.Get();
    ZoomWindow &z = m_zoom_window;
    CentreSpan(click.x, w, z.left, z.right);
    CentreSpan(click.y, h, z.top, z.bottom);
    SwitchScrollBars(true);
    Invalidate();
}

void CImageView::OnZoomOut()
{
    ZoomWindow &z = m_zoom_window;
    double w = z.right - z.left;
    double h = z.bottom - z.top;
    // Already showing the whole image; exact compare works because full windows are built from
    // exact 0.0 and 1.0.
    if (w == 1.0 && h == 1.0)
        return;
    const ClickPoint click = _last_click.Get();
    // Each axis doubles, capped at the whole image. Example: width 0.25 and click at 0.9 give
    // width 0.5 placed at 0.65..1.15, clamped to 0.5..1.0.
    w = std::min(1.0, 2.0 * w);
    CentreSpan(click.x, w, z.left, z.right);
    h = std::min(1.0, 2.0 * h);
    CentreSpan(click.y, h, z.top, z.bottom);
    Invalidate();
    // Only the horizontal span is tested before the bars are hidden.
    if (z.left == 0.0 && z.right == 1.0)
        SwitchScrollBars(false);
}

void CImageView::OnFullScale()
{
    // The whole image, with the bars hidden.
    m_zoom_window = ZoomWindow{0.0, 1.0, 0.0, 1.0};
    Invalidate();
    SwitchScrollBars(false);
}

namespace {

// One axis of the scroll handlers: low..high of the zoom window.
bool ScrollAxis(int code, int position, double &low, double &high)
{
    // Returns false when the window already touches the edge it would move towards, so the caller
    // skips the repaint. Example for code 0: low 0.5, high 0.75 (width 0.25) step by 0.025 to
    // 0.475..0.725; code 2 steps by 0.225 to 0.275..0.525.
    const double w = high - low;
    switch (code) {
    case 0:
    case 2: {
        if (low == 0.0)
            return false;
        const double s = (code == 0 ? 0.1 : 0.9) * w;
        low = std::max(0.0, low - s);
        // high follows from the new low, so the width is kept unless the window reaches an edge.
        high = std::min(1.0, std::max(0.0, low + w));
        return true;
    }
    case 1:
    case 3: {
        if (high == 1.0)
            return false;
        const double s = (code == 1 ? 0.1 : 0.9) * w;
        high = std::min(1.0, high + s);
        low = std::min(1.0, std::max(0.0, high - w));
        return true;
    }
    case 4: {
        // The thumb position spreads over the free room 1 - w. Example: width 0.25 and position
        // 400 give q = 0.4 * 0.75 = 0.3, a window of 0.3..0.55.
        const double q = position / 1000.0 * (1.0 - w);
        // The ends are set to exact 0.0 and 1.0, so the edge tests in codes 0..3 and in OnZoomOut
        // see them.
        if (position == 0) {
            low = 0.0;
            high = std::min(1.0, std::max(0.0, w));
        } else if (position == 1000) {
            low = std::min(1.0, std::max(0.0, 1.0 - w));
            high = 1.0;
        } else {
            low = std::min(1.0, std::max(0.0, q));
            high = q + w > 1.0 ? 1.0 : std::max(0.0, q + w);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

void CImageView::OnHScroll(int code, int position)
{
    // Repaints only when the window moved.
    if (ScrollAxis(code, position, m_zoom_window.left, m_zoom_window.right))
        Invalidate();
}

void CImageView::OnVScroll(int code, int position)
{
    if (ScrollAxis(code, position, m_zoom_window.top, m_zoom_window.bottom))
        Invalidate();
}

void CImageView::SwitchScrollBars(bool on)
{
    // Both bars always switch together.
    m_scroll_bars_on = on;
    const Qt::ScrollBarPolicy policy = on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
}

void CImageView::ApplyAspectRatio()
{
    // Runs on every draw; only a setting reading TRUE in any letter case turns it on.
    const std::string lock =
        Ostravo::ReadProfileString("ExperimentSettings", "LockAspectRatio", "", 8, theApp.m_ini_path.c_str());
    if (ToUpperAscii(lock) != "TRUE")
        return;
    if (!m_document || !m_document->HasImage())
        return;
    const cv::Mat &image = *m_document->GetImage();
    const double columns = image.cols, rows = image.rows;
    // ClientRect gives width and height as right and bottom, so W and H come out one more than the
    // viewport size.
    const ImageRect client = ClientRect();
    const double W = client.right - client.left + 1;
    const double H = client.bottom - client.top + 1;
    ZoomWindow &z = m_zoom_window;
    // m and n are image pixels per screen pixel vertically and horizontally. When they differ, the
    // axis with fewer is widened around 0.5 to match the other, dropping any panning on it.
    // Example: a 1000x1000 image in a 500x250 viewport at full window gives m about 3.98 and n
    // about 2.0, so the horizontal span becomes about 1.996, from -0.498 to 1.498.
    const double m = (z.bottom - z.top) * rows / H;
    const double n = (z.right - z.left) * columns / W;
    if (std::fabs(m - n) > 1e-3) {
        if (n > m) {
            const double extent = H * n / rows;
            z.top = 0.5 - extent / 2.0;
            z.bottom = 0.5 + extent / 2.0;
        } else {
            const double extent = W * m / columns;
            z.left = 0.5 - extent / 2.0;
            z.right = 0.5 + extent / 2.0;
        }
    }
    const double horizontal = z.right - z.left;
    const double vertical = z.bottom - z.top;
    // When both spans exceed the image, the smaller span is set back to exactly 0..1 and the
    // larger scaled by their ratio, centred, so the image fills one axis with its aspect kept.
    if (horizontal > 1.0 + 1e-3 && vertical > 1.0 + 1e-3) {
        if (horizontal < vertical) {
            const double k = vertical / horizontal;
            z.left = 0.0;
            z.right = 1.0;
            z.top = -(k - 1.0) / 2.0;
            z.bottom = 1.0 + (k - 1.0) / 2.0;
        } else {
            const double k = horizontal / vertical;
            z.top = 0.0;
            z.bottom = 1.0;
            z.left = -(k - 1.0) / 2.0;
            z.right = 1.0 + (k - 1.0) / 2.0;
        }
    }
}

void CImageView::OnAutoScale()
{
    if (!m_document || !m_document->HasImage())
        return;
    // Brightfield images use 0.95 as the high fraction, every other known type 1.0; a saved image
    // takes its type from the file name, a live image from the frame's image type box.
    double highFraction = 0.95;
    const ImageViewLinks &links = ViewLinks();
    if (!m_document->GetPathName().empty()) {
        EString type;
        // A name that gives no type keeps 0.95.
        if (ImageTypeFromFileName(platform::FileTitleOf(m_document->GetPathName()).c_str(), type) &&
            ToUpperAscii(type.c_str()) != "BRIGHTFIELD")
            highFraction = 1.0;
    } else {
        highFraction = ToUpperAscii(links.frame->ImageTypeComboText()) == "BRIGHTFIELD" ? 0.95 : 1.0;
    }
    // If the lock is not free within a second, the limits stay as they are and nothing is
    // repainted.
    if (!_image_access_lock.Wait(kReadLockWaitMs))
        return;
    uint16_t lower = m_lower_intensity, upper = m_upper_intensity;
    // The limits change only when the call succeeds, and an upper limit of 0 is stored as 10.
    if (Ostravo::GetAutoContrastLimits(*m_document->GetImage(), 10, 0.05, highFraction, lower, upper)) {
        m_lower_intensity = lower;
        m_upper_intensity = upper == 0 ? 10 : upper;
    }
    _image_access_lock.Release();
    Invalidate();
}

// Shows in the status pane the value of the image pixel under the last click.
void CImageView::OnUpdatePixelValue()
{
    if (!m_document || !m_document->HasImage())
        return;
    const cv::Mat &image = *m_document->GetImage();
    // An image that is not shown has no pixel to point at: the pane is emptied rather than keep a
    // value of another view's image.
    if (!IsShown(image)) {
        platform::ui::Ui().SetStatusText(kPixelPaneTarget, "");
        return;
    }
    const ClickPoint click = _last_click.Get();
    // A click left of or above the image truncates to column or row 0; it is outside all the same.
    if (!(click.x >= 0.0) || !(click.y >= 0.0))
        return;
    // Example: 1000 columns and click.x 0.4567 give column 456; click.x 1.0 gives 1000, which is
    // rejected below.
    const double c = std::trunc(image.cols * click.x);
    const double r = std::trunc(image.rows * click.y);
    if (c >= image.cols || r >= image.rows)
        return;
    const int column = static_cast<int>(c), row = static_cast<int>(r);
    if (!_image_access_lock.Wait(kReadLockWaitMs))
        return;
    const long value = PixelValue(image, row, column);
    _image_access_lock.Release();
    char text[96];
    // Reads as pix[column,row]=value.
    std::snprintf(text, sizeof(text), "pix[%ld,%ld]=%ld", static_cast<long>(column), static_cast<long>(row),
                  value);
    platform::ui::Ui().SetStatusText(kPixelPaneTarget, text);
}

CImageView::AutoRefreshItem CImageView::OnUpdateAutoRefresh() const
{
    AutoRefreshItem item;
    EString model, error;
    // Without a camera, or when it gives no model name, the item is shown disabled and unchecked.
    if (!theApp.m_camera || !theApp.m_camera->GetModelName(model, error) || !model.IsNonEmpty()) {
        item.enabled = false;
        item.checked = false;
        item.text = "Auto Refresh Disabled / No Camera";
        return item;
    }
    // The period is read from the "<model> Settings" section, 1000 ms by default.
    const std::string section = std::string(model.c_str()) + " Settings";
    const int32_t period =
        Ostravo::ReadProfileInt(section.c_str(), "RefreshPeriodMs", 1000, theApp.m_ini_path.c_str(), 32);
    char text[64];
    std::snprintf(text, sizeof(text), "Auto Refresh %ld ms", static_cast<long>(period));
    item.enabled = true;
    item.text = text;
    item.checked = m_auto_refresh != 0;
    return item;
}

void CImageView::OnFileSaveAs()
{
    if (!m_document || !m_document->HasImage())
        return;
    std::string chosen;
    // A cancelled picker saves nothing.
    if (!platform::ui::Ui().ChooseSaveFile("Save As", "", "", chosen))
        return;
    // No extension (a bare dot counts as none): save as PNG.
    if (platform::ExtensionOf(chosen).size() <= 1) {
        chosen += ".png";
        // The picker asked about the name without the default extension; ask again for this one.
        if (platform::FileExists(chosen) &&
            platform::ui::MessageBox(chosen + " already exists.\nDo you want to replace it?", "Save As",
                                     platform::ui::MbYesNo | platform::ui::MbIconWarning) !=
                platform::ui::IdYes)
            return;
    }
    // When the lock is not free within 10 s, nothing is saved and nothing is reported.
    if (!_image_access_lock.Wait(kSaveLockWaitMs))
        return;
    std::string reason;
    const bool saved = m_document->SaveImage(chosen, reason);
    _image_access_lock.Release();
    if (!saved) {
        // The file on disk is as it was, and the document keeps its path.
        const std::string text = "Problem saving image to file: " + chosen;
        LogError(__FILE_NAME__, __LINE__, text + " (" + reason + ")");
        platform::ui::MessageBox(text);
        return;
    }
    // Only a successful save moves the document to the new path.
    DocumentManager::Instance().DocumentPathChanged(m_document, chosen);
}

void CImageView::OnSaveImageToExperiment()
{
    if (!m_document || !m_document->HasImage())
        return;
    // The experiment code only returns its failure (for instance in analysis mode, where no
    // experiment capture runs): a key press that saves nothing must say why.
    EString error;
    // A settings file brought from another computer names its experiment folder there ("D:\..."):
    // no image goes to such a folder, and the message names the settings file, not a path that
    // exists nowhere here.
    const std::string folder = Ostravo::ReadProfileString("ExperimentSettings", "ExperimentDirectory", "",
                                                          1024, theApp.m_ini_path.c_str());
    // An empty setting is left to the experiment code; otherwise the normalised path must be
    // absolute and the folder must exist here.
    const bool folderHere =
        folder.empty() || (platform::NormalizePath(folder)[0] == '/' && platform::FolderExists(folder));
    // A successful add returns without any message.
    if (folderHere &&
        Capture().AddImageToExperiment(*m_document->GetImage(), nullptr, -1, 0, error, nullptr))
        return;
    // The message adds the analysis-mode note, then either the folder reason or the experiment
    // code's own error, never both.
    std::string text = "The image was not saved to the experiment.";
    if (theApp.m_analysis_mode)
        text += " The program runs in analysis mode.";
    if (!folderHere)
        text += "\nThe experiment folder is not on this computer: [ExperimentSettings] ExperimentDirectory "
                "in " +
                theApp.m_ini_path + " names no folder here.";
    else if (error.IsNonEmpty())
        text += std::string("\n") + error.c_str();
    LogError(__FILE_NAME__, __LINE__, text);
    platform::ui::MessageBox(text, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
}

void CImageView::OnSaveReferenceImage()
{
    if (!m_document)
        return;
    std::string error;
    // The document's own path names the image to use as reference.
    if (!DocumentManager::Instance().SaveReferenceImage(m_document->GetPathName(), error, false)) {
        LogError(__FILE_NAME__, __LINE__, error);
        platform::ui::MessageBox(error, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
    }
}

void CImageView::OnScaleIntensities()
{
    // The dialog edits copies; the view changes only when it returns true.
    uint16_t lower = m_lower_intensity, upper = m_upper_intensity;
    if (ViewLinks().dialogs->RunScaleIntensities(*this, lower, upper)) {
        m_lower_intensity = lower;
        m_upper_intensity = upper;
        Invalidate();
    }
}

void CImageView::OnChannelAndMagnetPositions()
{
    if (!m_document || !m_document->HasImage())
        return;
    // The usual cursor comes back with the next mouse move.
    viewport()->setCursor(Qt::WaitCursor);
    // Marks the wait cursor as shown until the next mouse move.
    m_wait_cursor = true;
    // A detection repeated before the keep question is asked keeps the lines shown before the
    // first one.
    const bool questionPending = m_keep_lines_timer.isActive();
    const CalibrationLines shown = _shown_calibration_lines.Get();
    std::string error;
    // A failed detection leaves the saved lines and the timer as they were.
    if (!FindChannelAndMagnetLines(*m_document->GetImage(), theApp.m_ini_path, error))
        return;
    // Only the first of several quick detections records the lines to go back to.
    if (!questionPending)
        m_lines_before_detection = shown;
    Invalidate(true);
    // start restarts a running timer, so the question comes a second after the latest detection.
    m_keep_lines_timer.start(1000);
}

bool CImageView::HandleIntensityMessage(int code, uint32_t value)
{
    // Only the low 16 bits of value are used.
    if (code == kSetUpperIntensity)
        m_upper_intensity = static_cast<uint16_t>(value & 0xFFFFu);
    else if (code == kSetLowerIntensity)
        m_lower_intensity = static_cast<uint16_t>(value & 0xFFFFu);
    else
        return false;
    Invalidate();
    return true;
}

void CImageView::SetDetections(std::vector<CellDetection> &&type1, std::vector<CellDetection> &&type2)
{
    m_detections_1 = std::move(type1);
    m_detections_2 = std::move(type2);
    // The callers' vectors are moved from; clearing leaves them in a known empty state.
    type1.clear();
    type2.clear();
}

// ---- Showing and closing -------------------------------------------------------------------------

void CImageView::OnShowWindow()
{
    // The 0..1000 scale is set again on each show.
    horizontalScrollBar()->setRange(0, 1000);
    verticalScrollBar()->setRange(0, 1000);
    const ZoomWindow &z = m_zoom_window;
    // Bars are hidden only when the window is exactly the whole image.
    if (z.left == 0.0 && z.right == 1.0 && z.top == 0.0 && z.bottom == 1.0)
        SwitchScrollBars(false);
    // With no active ROI, one is set from the cartridge ROI clipped to this image.
    if (_active_roi.Get().IsZero() && m_document && m_document->HasImage())
        ResetDisplayRoi(m_document->GetImage()->cols, m_document->GetImage()->rows);
}

void CImageView::OnDestroy()
{
    // Only a live-image view does anything when it closes.
    if (!m_document || !m_document->m_live_image)
        return;
    // Cleared before the wait, so the document no longer counts as live while the wait runs.
    m_document->m_live_image = false;
    std::string error;
    const int32_t period = GetRefreshPeriodMs(error);
    // Blocks the calling thread for one refresh period plus 250 ms, a negative period counting as
    // 0; example: 1000 ms gives 1250 ms. Only then is the live image button released.
    platform::SleepMs(static_cast<uint32_t>(std::max<int32_t>(0, period) + 250));
    ViewLinks().frame->ReleaseLiveImageButton();
}

void CImageView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    OnShowWindow();
}

// ---- Painting ------------------------------------------------------------------------------------

ImageRect CImageView::ClientRect() const
{
    // right and bottom hold width and height, not the last pixel's coordinate.
    const QSize size = viewport()->size();
    return ImageRect{0, 0, size.width(), size.height()};
}

// Example: a 500-pixel-wide viewport, window 0.25..0.75 and x 250 give 250 / 500 * 0.5 + 0.25 =
// 0.5. The max with 1 keeps an empty viewport from dividing by zero.
ClickPoint CImageView::ClientToImageFraction(QPoint point) const
{
    const ImageRect client = ClientRect();
    const ZoomWindow &z = m_zoom_window;
    const double width = std::max(1, client.right - client.left);
    const double height = std::max(1, client.bottom - client.top);
    ClickPoint p;
    p.x = (point.x() - client.left) / width * (z.right - z.left) + z.left;
    p.y = (point.y() - client.top) / height * (z.bottom - z.top) + z.top;
    return p;
}

void CImageView::Invalidate(bool erase)
{
    // Erasing drops the last frame, so the viewport shows black until the new one arrives.
    if (erase)
        m_frame = QImage();
    // Rendering waits for the next paintEvent, so several calls before it cause one OnDraw.
    m_render_pending = true;
    viewport()->update();
}

std::unique_ptr<RenderJob> CImageView::BuildRenderJob()
{
    // A null job makes OnDraw stop before anything is queued.
    if (!m_document || !m_document->HasImage())
        return nullptr;
    const cv::Mat &image = *m_document->GetImage();
    if (!IsShown(image)) {
        // The display maps 16-bit grey only; say so once rather than on every repaint, and tell
        // the user too, who otherwise sees only a black window.
        if (!m_logged_undrawable) {
            // Set once per view, so the log and status message appear a single time.
            m_logged_undrawable = true;
            LogError(__FILE_NAME__, __LINE__,
                     "CImageView::OnDraw() - not a 16-bit grey image, nothing is drawn: " +
                         m_document->GetPathName());
            platform::ui::Ui().SetStatusText(kMessagePaneTarget,
                                             "Only 16-bit grey images are displayed; not shown: " +
                                                 m_document->GetPathName());
        }
        return nullptr;
    }
    if (!_image_access_lock.Wait(kReadLockWaitMs))
        return nullptr;
    auto job = std::make_unique<RenderJob>();
    // The lock is held only while the Mat header is copied; the pixel buffer itself is shared by
    // reference count.
    job->image = image; // shares the pixels
    _image_access_lock.Release();

    // An overlay is cloned only when it is 8-bit single-channel and of the image's size; otherwise
    // the job has none.
    if (m_overlay_mask && m_overlay_mask->type() == CV_8UC1 && m_overlay_mask->size() == image.size())
        job->overlay = m_overlay_mask->clone();
    job->target_rect = ClientRect();
    job->zoom_window = m_zoom_window;
    job->click_point = _last_click.Get();
    job->lower_intensity = m_lower_intensity;
    job->upper_intensity = m_upper_intensity;
    // The job gets its own copies of the detection lists, so the render thread never reads the
    // view's.
    job->detections_1 = m_detections_1;
    job->detections_2 = m_detections_2;
    job->epi_detections = m_epi_detections;
    job->path = m_document->GetPathName();
    // The shared target lets the render thread ask IsWindow after the view is gone.
    job->target_window = m_target;
    // The brightness box is drawn only on a live image while its request runs.
    if (m_document->m_live_image) {
        BrightnessAtTargetRequest &request = LiveOverlay().BrightnessRequest();
        if (request.running) {
            BrightnessBox box;
            box.low_limit = request.low_limit;
            box.high_limit = request.high_limit;
            box.center_column = request.center_column;
            box.center_row = request.center_row;
            box.box_size = request.box_size;
            job->m_brightness_request = box;
        }
    }
    return job;
}

void CImageView::OnDraw()
{
    // Runs before any image check, so the zoom window may change even when nothing is drawn.
    ApplyAspectRatio();
    if (!m_document || !m_document->HasImage())
        return;
    const cv::Mat &image = *m_document->GetImage();

    std::string settingsFile;
    // A live image takes its title from the app and its display settings from the main settings
    // file; a saved image uses the experiment settings file found in its own folder.
    if (m_document->m_live_image) {
        if (m_document->GetTitle() != theApp.m_live_image_title) {
            m_document->SetTitle(theApp.m_live_image_title);
            DocumentManager::Instance().DocumentTitleChanged(m_document);
        }
        settingsFile = theApp.m_ini_path;
    } else {
        const std::string &path = m_document->GetPathName();
        const std::string folder = platform::FolderPart(path);
        const EString found = GetExperimentSettingsIniPath(EString(folder.c_str()));
        settingsFile = found.c_str() ? found.c_str() : "";
    }
    // When loading reports true, the active ROI is rebuilt from the cartridge ROI for this image
    // size.
    if (LoadDisplaySettingsFile(settingsFile))
        ResetDisplayRoi(image.cols, image.rows);

    std::unique_ptr<RenderJob> job = BuildRenderJob();
    if (!job)
        return;

    // A saved image gets a background image named after its type; one that cannot be read leaves
    // the job without one.
    if (!job->path.empty()) {
        EString type;
        if (ImageTypeFromFileName(platform::FileTitleOf(job->path).c_str(), type)) {
            const std::string backgroundPath = BackgroundImagePath(job->path, type.c_str());
            if (platform::FileExists(backgroundPath)) {
                try {
                    job->m_background =
                        platform::ReadImageFile(platform::NormalizePath(backgroundPath), cv::IMREAD_ANYDEPTH);
                } catch (const cv::Exception &) {
                    job->m_background.release();
                }
            }
        }
    } else if (GetNumberOfBackgroundImagesLoaded(theApp) > 0) {
        job->m_image_type = LiveImageTypeIndex(ViewLinks().frame->ImageTypeComboText(), theApp.m_ini_path);
    }

    // A refused job is only logged; the last frame stays on screen.
    if (!AddToRenderList(job))
        LogError("CImageView::OnDraw", __LINE__, "AddToRenderList() returns false");
    // The bars follow the window after every draw.
    SetScrollPositions();
}

void CImageView::SetScrollPositions()
{
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    // Blocking signals keeps these setValue calls from firing the scroll handlers and moving the
    // window again.
    const QSignalBlocker blockH(h);
    const QSignalBlocker blockV(v);
    h->setValue(ScrollPositionFromWindow(m_zoom_window.left, m_zoom_window.right));
    v->setValue(ScrollPositionFromWindow(m_zoom_window.top, m_zoom_window.bottom));
}

void CImageView::TakeFrame(const QImage &frame, QPoint origin)
{
    // Runs on the GUI thread from the queued call in Present; it does not set m_render_pending, so
    // the next paint only draws.
    m_frame = frame;
    m_frame_origin = origin;
    viewport()->update();
}

void CImageView::paintEvent(QPaintEvent *event)
{
    // A pending render is queued here, while this paint still shows the previous frame; the new
    // one comes later through TakeFrame.
    if (m_render_pending) {
        m_render_pending = false;
        OnDraw();
    }
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::black);
    if (!m_frame.isNull())
        painter.drawImage(m_frame_origin, m_frame);

    // The rubber band is shown inverted, so that it stays visible on any grey level.
    if (!m_band.IsZero()) {
        // XOR with white inverts, and inverting a pixel twice restores it, so the edges are split
        // so that no pixel is drawn twice: the left edge takes the full height, top and bottom
        // start at left + 1, and the right edge runs from top + 1 to bottom - 1.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const QColor invert(255, 255, 255);
        const ImageRect &b = m_band;
        // In this mode the band is one or two full-width horizontal lines at its top and bottom
        // rows.
        if (m_ppmm_mode) {
            const int right = ClientRect().right;
            painter.fillRect(QRect(QPoint(0, b.top), QPoint(right, b.top)), invert);
            // A band one row high draws that row once only.
            if (b.bottom != b.top)
                painter.fillRect(QRect(QPoint(0, b.bottom), QPoint(right, b.bottom)), invert);
        } else {
            painter.fillRect(QRect(QPoint(b.left, b.top), QPoint(b.left, b.bottom)), invert);
            if (b.right > b.left) {
                painter.fillRect(QRect(QPoint(b.left + 1, b.top), QPoint(b.right, b.top)), invert);
                if (b.bottom != b.top)
                    painter.fillRect(QRect(QPoint(b.left + 1, b.bottom), QPoint(b.right, b.bottom)), invert);
                painter.fillRect(QRect(QPoint(b.right, b.top + 1), QPoint(b.right, b.bottom - 1)), invert);
            }
        }
    }
}

void CImageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new size needs a fresh frame fitted to it.
    Invalidate();
}

void CImageView::wheelEvent(QWheelEvent *event)
{
    // The view moves only through its scroll bars and commands.
    event->ignore();
}

void CImageView::scrollContentsBy(int, int)
{
    // The window moves through the scroll handlers; the bar values only mirror it.
}

// ---- Default ROI ---------------------------------------------------------------------------------

bool ResetDisplayRoi(int columns, int rows)
{
    // Starts zeroed, so a ROI left unset stays all zero.
    int32_t rect[4] = {0, 0, 0, 0};
    // Cartridge 1's ROI is read from the display settings file set for this view.
    theApp.GetCartridgeRoi(1, _display_settings_file, rect);
    // The cartridge ROI is fixed in image pixels and may reach past a smaller image, or be
    // inverted when the channel rows are missing; only its part inside the image is kept.
    if (!SetActiveRoiClipped(ImageRect{rect[0], rect[1], rect[2], rect[3]}, columns, rows))
        return false;
    // The ROI is shown only after it was clipped and set.
    RoiTools().ShowCurrentRoi();
    return true;
}
