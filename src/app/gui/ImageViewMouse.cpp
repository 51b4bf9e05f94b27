// The pointer interaction of the image view: the rubber band that edits the active ROI, the
// pixels-per-millimetre measuring line, placing the four calibration lines, the question that keeps
// detected lines, and the context menu.
#include "app/gui/ImageView.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "app/BackgroundImages.h"
#include "app/ImageDoc.h"
#include "app/PlexorinApp.h"
#include "app/ToolServices.h"
#include "app/gui/ImageViewLinks.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"

#include <QAction>
#include <QBitmap>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <cstdio>

namespace {

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Image fractions
// become whole rows and columns this way.
int32_t RoundHalfAway(double value)
{
    return static_cast<int32_t>(std::lround(value));
}

// The cursors shown while a lower or an upper line waits to be placed: a horizontal bar with an
// arrow pointing at it from below or from above.
QCursor LineCursor(bool lower)
{
    // Draws on a 32x32 transparent pixmap. The bar covers x 2..29 and y 14..17, and the hotspot
    // (16,15) lies inside it, so the row that gets clicked is the row under the bar. The arrow's
    // tip touches the bar from below (lower) or from above (upper).
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(2, 14, 27, 3);
    QPolygon arrow;
    if (lower)
        arrow << QPoint(16, 19) << QPoint(11, 26) << QPoint(21, 26);
    else
        arrow << QPoint(16, 12) << QPoint(11, 5) << QPoint(21, 5);
    painter.drawPolygon(arrow);
    painter.end();
    return QCursor(pixmap, 16, 15);
}

const QCursor &LowerLineCursor()
{
    // A function-local static, so the pixmap is drawn on the first call rather than at program
    // start, and the same cursor is reused after that.
    static const QCursor cursor = LineCursor(true);
    return cursor;
}

const QCursor &UpperLineCursor()
{
    static const QCursor cursor = LineCursor(false);
    return cursor;
}

// Orders the corners whatever way the drag went. Anchor (50,80) and pointer (20,30) give
// {20,30,50,80}.
ImageRect NormalizedRect(QPoint a, QPoint b)
{
    return ImageRect{std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                     std::max(a.y(), b.y())};
}

// (-1,-1) marks an empty anchor. Any negative coordinate counts as unset.
bool AnchorSet(QPoint anchor)
{
    return anchor.x() >= 0 && anchor.y() >= 0;
}

// Writes the value as decimal text straight into [CalibrationSettings] of the main settings file,
// without passing through the tools that WriteCalibrationLineValue asks. 16 characters hold any
// int32 with its sign. The write's result is dropped.
void WriteMainSetting(const char *key, int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    Ostravo::E_WritePrivateProfileString("CalibrationSettings", key, text, theApp.m_ini_path.c_str());
}

} // namespace

// The projection tool is asked first. While its window exists, the fractionation tool is never
// consulted, even if that tool is visible. A hidden tool returns true, so the caller sees success
// although nothing was stored.
bool WriteCalibrationLineValue(const char *key, int32_t row)
{
    if (ProjectionTool().Window().HasWindow()) {
        if (!ProjectionTool().Window().IsVisible())
            return true; // a hidden tool drops the line
        return ProjectionTool().SaveCalibrationLine(key, row);
    }
    if (Fractionation().Window().HasWindow()) {
        if (!Fractionation().Window().IsVisible())
            return true;
        return Fractionation().SaveCalibrationLine(key, row);
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(row));
    return Ostravo::E_WritePrivateProfileString("CalibrationSettings", key, text, theApp.m_ini_path.c_str());
}

// ---- Mouse ---------------------------------------------------------------------------------------

void CImageView::mousePressEvent(QMouseEvent *event)
{
    // Only left and right presses reach the view's handlers. The base class still gets every
    // press.
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint());
    QAbstractScrollArea::mousePressEvent(event);
}

void CImageView::mouseMoveEvent(QMouseEvent *event)
{
    // Every move is forwarded together with whether the left button is still held. This lets
    // OnMouseMove tell a drag apart from the first move after a release.
    OnMouseMove(event->position().toPoint(), (event->buttons() & Qt::LeftButton) != 0);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// The modes are checked in a fixed order: ROI editing, then pixels per mm, then line placement,
// then a plain click. The arming commands clear the other modes, so at most one of the first two
// is armed.
void CImageView::OnLButtonDown(QPoint point)
{
    if (m_roi_edit_mode) {
        // The press only sets the anchor and clears the old band. The band itself grows as the
        // mouse moves.
        m_roi_anchor = point;
        m_band = ImageRect{};
        viewport()->update();
        return;
    }
    if (m_ppmm_mode) {
        m_ppmm_anchor = point;
        m_band = ImageRect{};
        viewport()->update();
        return;
    }
    if (m_place_line[kLowerMagnet] || m_place_line[kUpperMagnet] || m_place_line[kLowerChannel] ||
        m_place_line[kUpperChannel]) {
        if (!m_document || !m_document->HasImage())
            return; // no image rows to place a line on
        // Row = image rows × vertical fraction of the click. For 1000 rows and a fraction of
        // 0.4235, 423.5 rounds to 424.
        const int32_t row = RoundHalfAway(m_document->GetImage()->rows * ClientToImageFraction(point).y);
        // Only the first armed slot in this order is placed, because the loop breaks after it.
        // ArmLinePlacement arms a single slot anyway.
        static const struct
        {
            LineSlot line;
            const char *key;
        } kOrder[] = {{kLowerMagnet, "LowerMagnet"},
                      {kUpperMagnet, "UpperMagnet"},
                      {kLowerChannel, "LowerChannel"},
                      {kUpperChannel, "UpperChannel"}};
        for (const auto &entry : kOrder) {
            if (!m_place_line[entry.line])
                continue;
            // The shared line set is changed, so every view that draws calibration lines shows the
            // new row.
            _shown_calibration_lines.Update([&](CalibrationLines &lines) {
                switch (entry.line) {
                case kLowerMagnet:
                    lines.lower_magnet = row;
                    break;
                case kUpperMagnet:
                    lines.upper_magnet = row;
                    break;
                case kLowerChannel:
                    lines.lower_channel = row;
                    break;
                case kUpperChannel:
                    lines.upper_channel = row;
                    break;
                }
            });
            // The storage result is ignored. The line stays shown even when a hidden tool drops
            // it.
            WriteCalibrationLineValue(entry.key, row);
            m_place_line[entry.line] = false;
            // Only magnet lines are passed on to the counting link, with true for the lower one.
            if (entry.line == kLowerMagnet || entry.line == kUpperMagnet)
                ViewLinks().counting->ShowMagnetLine(entry.line == kLowerMagnet);
            break;
        }
        // The slot is now disarmed, so the cursor goes back to the arrow at once rather than at
        // the next move.
        UpdateCursor();
        InvalidateAllViews();
        Invalidate();
        return;
    }
    // A plain click stores the point as image fractions in the shared _last_click. Every view
    // repaints, and the pixel pane is refreshed now instead of waiting for the idle refresh.
    _last_click.Set(ClientToImageFraction(point));
    InvalidateAllViews();
    Invalidate();
    OnUpdatePixelValue();
}

void CImageView::OnMouseMove(QPoint point, bool leftButtonDown)
{
    // A drag ends its mode with the first move after the button went up.
    if (m_roi_edit_mode && AnchorSet(m_roi_anchor) && !leftButtonDown) {
        m_roi_edit_mode = false;
        m_roi_anchor = QPoint(-1, -1);
    }
    if (m_ppmm_mode && AnchorSet(m_ppmm_anchor) && !leftButtonDown) {
        m_ppmm_mode = false;
        m_ppmm_anchor = QPoint(-1, -1);
    }
    // The cursor is brought up to date on every move, including right after a mode has just ended.
    UpdateCursor();
    // The band follows the pointer only while an anchor is set, so moves before the press draw
    // nothing.
    if (m_roi_edit_mode && AnchorSet(m_roi_anchor)) {
        m_band = NormalizedRect(m_roi_anchor, point);
        viewport()->update();
    } else if (m_ppmm_mode && AnchorSet(m_ppmm_anchor)) {
        m_band = NormalizedRect(m_ppmm_anchor, point);
        viewport()->update();
    }
}

// The release point is not used. The band from the last move is: client corners become image
// fractions, then pixels. For example, 2000 columns × a left fraction of 0.1 gives column 200.
void CImageView::OnLButtonUp(QPoint)
{
    if (m_roi_edit_mode) {
        bool stored = false;
        // The band is still all zero when the button went up without a move.
        if (!m_band.IsZero() && m_document && m_document->HasImage()) {
            const cv::Mat &image = *m_document->GetImage();
            const ClickPoint topLeft = ClientToImageFraction(QPoint(m_band.left, m_band.top));
            const ClickPoint bottomRight = ClientToImageFraction(QPoint(m_band.right, m_band.bottom));
            const ImageRect roi{RoundHalfAway(image.cols * topLeft.x), RoundHalfAway(image.rows * topLeft.y),
                                RoundHalfAway(image.cols * bottomRight.x),
                                RoundHalfAway(image.rows * bottomRight.y)};
            // A band without a drag, or one that misses the image, leaves the ROI as it was.
            stored = SetActiveRoiClipped(roi, image.cols, image.rows);
        }
        // On success the anchor stays set, so the next move ends ROI editing (see OnMouseMove).
        if (stored) {
            if (RoiTools().RoiManager().HasWindow())
                RoiTools().ShowCurrentRoi();
            ViewLinks().counting->ShowActiveRoi(_active_roi.Get());
        } else {
            // Editing stays armed for another try.
            m_roi_anchor = QPoint(-1, -1);
        }
        m_band = ImageRect{};
        Invalidate();
        return;
    }
    // Only the band's vertical extent in image rows goes to the dialog. With 1000 rows and
    // fractions 0.2 and 0.45, that is 250. A press without a drag measures 0. The anchor stays
    // set, so the next move ends the mode.
    if (m_ppmm_mode) {
        if (m_document && m_document->HasImage() && AnchorSet(m_ppmm_anchor)) {
            const double rows = m_document->GetImage()->rows;
            const double top = rows * ClientToImageFraction(QPoint(m_band.left, m_band.top)).y;
            const double bottom = rows * ClientToImageFraction(QPoint(m_band.right, m_band.bottom)).y;
            Calibration().RunComputePixelsPerMmDialog(bottom - top);
        }
        m_band = ImageRect{};
        Invalidate();
    }
}

// Priority order: a drag mode gets the pointing hand, then the lower-line cursor, then the
// upper-line cursor, and otherwise the arrow. Calling this also clears the wait-cursor flag.
void CImageView::UpdateCursor()
{
    m_wait_cursor = false;
    QCursor cursor(Qt::ArrowCursor);
    if (m_roi_edit_mode || m_ppmm_mode)
        cursor = QCursor(Qt::PointingHandCursor);
    else if (m_place_line[kLowerMagnet] || m_place_line[kLowerChannel])
        cursor = LowerLineCursor();
    else if (m_place_line[kUpperMagnet] || m_place_line[kUpperChannel])
        cursor = UpperLineCursor();
    const QCursor current = viewport()->cursor();
    // Both line cursors report Qt::BitmapCursor, so their shapes can't tell them apart. A bitmap
    // cursor is therefore always set again; other cursors are set only when the shape changes.
    if (current.shape() != cursor.shape() || cursor.shape() == Qt::BitmapCursor)
        viewport()->setCursor(cursor);
}

// ---- Context menu --------------------------------------------------------------------------------

void CImageView::OnRButtonDown(QPoint point)
{
    // exec blocks until the menu closes and returns null when it is dismissed. The chosen action's
    // data is the command id that OnCommand runs.
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    QAction *chosen = menu->exec(viewport()->mapToGlobal(point));
    if (chosen)
        OnCommand(chosen->data().toInt());
}

// While the ROI is hidden, the ROI editing items and the two projection toggles are left out. The
// line, pixels-per-mm and boundary items are always present.
std::unique_ptr<QMenu> CImageView::BuildContextMenu()
{
    auto menu = std::make_unique<QMenu>();
    auto add = [&menu](const char *text, int id) {
        QAction *action = menu->addAction(platform::gui::ToQt(text));
        action->setData(id);
        return action;
    };
    const bool hidden = _roi_hidden.load();
    if (hidden)
        add("Show ROI", ID_SHOW_ROI);
    else
        add("Hide ROI", ID_HIDE_ROI);
    if (!hidden) {
        add("Edit Active Region Of Interest", ID_EDIT_ACTIVE_ROI);
        add("Choose Default ROI", ID_CHOOSE_DEFAULT_ROI);
        std::vector<ROIObject> list;
        // The ROI list is loaded from the main settings file each time the menu opens. "By Name"
        // appears only when the load succeeds and the list has entries.
        if (Rois().LoadRoiList(theApp.m_ini_path.c_str(), list) && !list.empty())
            add("Choose Active Region Of Interest By Name", ID_CHOOSE_ROI_BY_NAME);
    }
    menu->addSeparator();
    add("Place Upper Magnet Line", ID_PLACE_UPPER_MAGNET_LINE);
    add("Place Lower Magnet Line", ID_PLACE_LOWER_MAGNET_LINE);
    menu->addSeparator();
    add("Place Upper Channel Line", ID_PLACE_UPPER_CHANNEL_LINE);
    add("Place Lower Channel Line", ID_PLACE_LOWER_CHANNEL_LINE);
    menu->addSeparator();
    add("Define pixels per mm", ID_DEFINE_PIXELS_PER_MM);
    add("Adjust Boundaries", ID_ADJUST_BOUNDARIES);
    menu->addSeparator();
    if (!hidden) {
        QAction *below = add("Draw Projection Below ROI", ID_DRAW_PROJECTION_BELOW_ROI);
        below->setCheckable(true);
        below->setChecked(_draw_projection_below_roi.load());
        QAction *right = add("Draw Projection Right of ROI", ID_DRAW_PROJECTION_RIGHT_OF_ROI);
        right->setCheckable(true);
        right->setChecked(_draw_projection_right_of_roi.load());
    }
    return menu;
}

// ---- Context-menu commands -----------------------------------------------------------------------

void CImageView::OnHideRoi()
{
    // exchange returns the old value, so views repaint only when the flag actually changes.
    if (!_roi_hidden.exchange(true))
        InvalidateAllViews();
}

void CImageView::OnShowRoi()
{
    if (_roi_hidden.exchange(false))
        InvalidateAllViews();
}

void CImageView::OnEditActiveRoi()
{
    // Arms ROI editing and disarms pixels-per-mm and line placement. The -1 anchor waits for the
    // next press.
    m_roi_edit_mode = true;
    m_roi_anchor = QPoint(-1, -1);
    m_ppmm_mode = false;
    m_place_line.fill(false);
    m_band = ImageRect{};
    Invalidate();
}

void CImageView::OnChooseDefaultRoi()
{
    // Without an image nothing happens. The result of ResetDisplayRoi is not used.
    if (m_document && m_document->HasImage())
        ResetDisplayRoi(m_document->GetImage()->cols, m_document->GetImage()->rows);
}

void CImageView::OnChooseRoiByName()
{
    RoiTools().RunChooseRoiDialog();
}

void CImageView::OnDefinePixelsPerMm()
{
    m_ppmm_mode = true;
    m_ppmm_anchor = QPoint(-1, -1);
    m_roi_edit_mode = false;
    m_place_line.fill(false);
    m_band = ImageRect{};
    Invalidate();
}

// Exactly one slot stays armed and both drag modes end. Nothing is repainted here, so the cursor
// changes on the next mouse move.
void CImageView::ArmLinePlacement(LineSlot line)
{
    m_place_line.fill(false);
    m_place_line[line] = true;
    m_roi_edit_mode = false;
    m_ppmm_mode = false;
}

void CImageView::OnPlaceUpperMagnetLine()
{
    ArmLinePlacement(kUpperMagnet);
}
void CImageView::OnPlaceLowerMagnetLine()
{
    ArmLinePlacement(kLowerMagnet);
}
void CImageView::OnPlaceUpperChannelLine()
{
    ArmLinePlacement(kUpperChannel);
}
void CImageView::OnPlaceLowerChannelLine()
{
    ArmLinePlacement(kLowerChannel);
}

// A value in the main settings file that is empty, non-numeric or 0 stops the command with the
// message. Any other number, negative ones included, lets it go on.
void CImageView::OnAdjustBoundaries()
{
    char text[32] = {0};
    Ostravo::E_GetPrivateProfileString("CalibrationSettings", "image_pixels_per_mm", "", text, sizeof(text),
                                       theApp.m_ini_path.c_str());
    double pixelsPerMm = 0.0;
    if (std::sscanf(text, "%lf", &pixelsPerMm) != 1 || pixelsPerMm == 0.0) {
        platform::ui::MessageBox(
            "[CalibrationSettings] image_pixels_per_mm has not been assigned.\nRight click on an "
            "image and select \"Define pixels per mm\"");
        return;
    }
    ModelessWindow &dialog = Calibration().AdjustBoundaries();
    if (!dialog.HasWindow())
        dialog.Create(false);
    // Create can fail, so the window's existence is checked again before it is shown.
    // InitAdjustBoundaries gets this view.
    if (dialog.HasWindow() && !dialog.IsVisible())
        dialog.Show(true);
    Calibration().InitAdjustBoundaries(this);
}

void CImageView::OnDrawProjectionBelowRoi()
{
    // Flips the shared flag. Only this view is repainted.
    _draw_projection_below_roi = !_draw_projection_below_roi.load();
    Invalidate();
}

void CImageView::OnDrawProjectionRightOfRoi()
{
    _draw_projection_right_of_roi = !_draw_projection_right_of_roi.load();
    Invalidate();
}

void CImageView::OnTimer(int id)
{
    if (id != kKeepLinesTimer)
        return;
    // The timer is stopped before the modal question, so it can't fire again while the message box
    // runs its own event loop and ask a second time.
    m_keep_lines_timer.stop();
    const int answer =
        platform::ui::MessageBox("Do you want to keep the Channel and Magnet Lines?", "Vantelis",
                                 platform::ui::MbYesNo | platform::ui::MbIconQuestion);
    if (answer == platform::ui::IdYes) {
        // Yes writes the shown lines straight into the main settings file through
        // WriteMainSetting. Open tools do not take them.
        const CalibrationLines lines = _shown_calibration_lines.Get();
        WriteMainSetting("UpperChannel", lines.upper_channel);
        WriteMainSetting("LowerChannel", lines.lower_channel);
        WriteMainSetting("UpperMagnet", lines.upper_magnet);
        WriteMainSetting("LowerMagnet", lines.lower_magnet);
        return;
    }
    // No: the lines the view showed before the detection come back. They need not be the main
    // settings file's: an experiment's frame shows the lines of that experiment's settings.
    _shown_calibration_lines.Set(m_lines_before_detection);
    // Invalidate(true) drops the frame shown now, so the restored lines don't appear over a frame
    // drawn with the rejected ones.
    Invalidate(true);
}
