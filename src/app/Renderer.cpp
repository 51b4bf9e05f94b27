/*
 * Turns one image job into a BGRA frame and draws its overlays on it. RenderImageJob checks the
 * frame against the job's target rectangle, samples the zoom window of the image to the frame's
 * size, and maps intensities to display colours using limits from the main settings. It then draws
 * through a MatSurface that shifts window coordinates by the rectangle's origin. WindowMapping
 * turns image columns and rows into window pixels for each overlay. Calibration lines, the flow
 * split, the ROIs and their flags are shared globals read each frame; LoadDisplaySettingsFile
 * fills the calibration lines. The remaining free functions name reference bitmaps and derive
 * scroll positions, background image paths and image type indexes.
 */
#include "app/Renderer.h"

#include "app/AppRenderLink.h"
#include "app/RenderServiceLinks.h"

#include "Ostravo/DisplayConversion.h"
#include "Ostravo/ImageTypeNames.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "platform/Files.h"
#include "platform/PathParts.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// ---- Small helpers ------------------------------------------------------------------------------

// Rounds half away from zero into the int range; values far outside any window (an empty zoom
// window divides by zero) land well outside it.
int32_t RoundToInt(double v)
{
    // NaN maps to a value far outside any window, so the inside checks reject it.
    if (std::isnan(v))
        return INT32_MIN / 2;
    v = std::round(v);
    // Clamping to ±1e9 keeps the cast defined; an infinite coordinate from a zero-width zoom
    // window becomes 1e9.
    if (v < -1.0e9)
        return -1000000000;
    if (v > 1.0e9)
        return 1000000000;
    return static_cast<int32_t>(v);
}

// Same guards as RoundToInt but drops the fraction toward zero, so -2.7 gives -2.
int32_t TruncToInt(double v)
{
    if (std::isnan(v))
        return INT32_MIN / 2;
    v = std::trunc(v);
    return static_cast<int32_t>(std::min(1.0e9, std::max(-1.0e9, v)));
}

std::string ToUpperAscii(std::string text)
{
    // Each byte goes through unsigned char so bytes above 127 never reach toupper as negative
    // values.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool EqualIgnoringAsciiCase(const std::string &a, const std::string &b)
{
    return ToUpperAscii(a) == ToUpperAscii(b);
}

cv::Vec4b Colour(uint8_t red, uint8_t green, uint8_t blue)
{
    // Frame pixels are stored blue, green, red, alpha; Colour(255,0,0) gives (0,0,255,0).
    return cv::Vec4b(blue, green, red, 0);
}

// On/off run lengths of a pen style, scaled by the pen's width.
bool PatternOn(PenStyle style, int width, int64_t step)
{
    // Width below 1 counts as 1. Dot has period 4w, on for the first 2w; with w=2, steps 0-3 are
    // drawn and 4-7 skipped.
    const int64_t w = std::max(1, width);
    switch (style) {
    case PenStyle::Dot: {
        const int64_t k = step % (4 * w);
        return k < 2 * w;
    }
    case PenStyle::DashDot: {
        // DashDot has period 14w: a dash of 6w, a gap of 3w, a dot of 2w, a gap of 3w; with w=2,
        // steps 0-11 and 18-21 are drawn.
        const int64_t k = step % (14 * w);
        return k < 6 * w || (k >= 9 * w && k < 11 * w);
    }
    default:
        return true;
    }
}

// Maps image coordinates of one job to window pixels.
class WindowMapping
{
  public:
    WindowMapping(const RenderJob &job)
        : m_rect(job.target_rect), m_zoom(job.zoom_window), m_columns(job.image.cols), m_rows(job.image.rows)
    {
    }
    double X(double column) const
    {
        // column/columns is the image fraction, which is placed inside the zoom window and scaled
        // to the rectangle width. With 1000 columns, zoom 0.25..0.75 and rect 0..500, column 500
        // maps to 250.
        return m_rect.left + (column / m_columns - m_zoom.left) / (m_zoom.right - m_zoom.left) * Wd();
    }
    double Y(double row) const
    {
        return m_rect.top + (row / m_rows - m_zoom.top) / (m_zoom.bottom - m_zoom.top) * Hd();
    }
    int32_t x(double column) const { return RoundToInt(X(column)); }
    int32_t y(double row) const { return RoundToInt(Y(row)); }
    // The tests are strict, so a coordinate on the rectangle's own border counts as outside.
    bool InsideX(int32_t x) const { return m_rect.left < x && x < m_rect.right; }
    bool InsideY(int32_t y) const { return m_rect.top < y && y < m_rect.bottom; }
    int Wd() const { return m_rect.right - m_rect.left; }
    int Hd() const { return m_rect.bottom - m_rect.top; }
    const ImageRect &Rect() const { return m_rect; }

  private:
    ImageRect m_rect;
    ZoomWindow m_zoom;
    int m_columns;
    int m_rows;
};

void Outline(DrawingSurface &surface, int l, int t, int r, int b, const Pen &pen)
{
    // Line leaves out its end point, but that point starts the next side, so all four corners are
    // drawn.
    surface.Line(l, t, r, t, pen);
    surface.Line(r, t, r, b, pen);
    surface.Line(r, b, l, b, pen);
    surface.Line(l, b, l, t, pen);
}

// Outlines an image rectangle when all its mapped edges lie strictly inside the window.
void OutlineImageRect(DrawingSurface &surface, const WindowMapping &map, const ImageRect &rect,
                      const Pen &pen)
{
    // If any mapped edge falls outside, the whole outline is skipped; a partly visible rectangle
    // is not drawn.
    const int32_t l = map.x(rect.left), r = map.x(rect.right), t = map.y(rect.top), b = map.y(rect.bottom);
    if (map.InsideX(l) && map.InsideX(r) && map.InsideY(t) && map.InsideY(b))
        Outline(surface, l, t, r, b, pen);
}

void DrawCalibrationLines(DrawingSurface &surface, const WindowMapping &map, int rows)
{
    // A copy is taken, so the lines stay the same for the whole frame.
    const CalibrationLines lines = _shown_calibration_lines.Get();
    const ImageRect &rect = map.Rect();
    // The lambda returns the mapped y even when the line is not drawn, so callers still record
    // where it lies.
    auto horizontal = [&](int32_t row, const Pen &pen) {
        const int32_t y = map.y(row);
        if (map.InsideY(y))
            surface.Line(rect.left, y, rect.right, y, pen);
        return y;
    };
    // A row outside the image (-1 while no lines are loaded) is no line at all, even where the
    // zoom window shows some space beside the image.
    auto inImage = [rows](int32_t row) { return row >= 0 && row < rows; };
    // The upper magnet line also needs a row above 0, so row 0 never draws it; the lower magnet
    // line has no such test.
    if (lines.upper_magnet > 0 && inImage(lines.upper_magnet))
        horizontal(lines.upper_magnet, Pen{255, 0, 0, 2, PenStyle::DashDot});
    if (inImage(lines.lower_magnet))
        horizontal(lines.lower_magnet, Pen{0, 0, 255, 2, PenStyle::DashDot});
    const bool upperChannel = lines.upper_channel > 0 && inImage(lines.upper_channel);
    const bool lowerChannel = inImage(lines.lower_channel);
    int32_t upperY = 0, lowerY = 0;
    if (upperChannel)
        upperY = horizontal(lines.upper_channel, Pen{255, 128, 128, 1, PenStyle::DashDot});
    if (lowerChannel)
        lowerY = horizontal(lines.lower_channel, Pen{128, 128, 255, 1, PenStyle::DashDot});
    // The channel lines' window rows are stored for DrawFlowSplit, which interpolates between them
    // when the split changes.
    if (upperChannel || lowerChannel) {
        _flow_split.Update([&](FlowSplit &split) {
            if (upperChannel)
                split.upper_channel_row = upperY;
            if (lowerChannel)
                split.lower_channel_row = lowerY;
        });
    }
}

void DrawFlowSplit(DrawingSurface &surface, const WindowMapping &map, int rows,
                   RenderOperatorLink &operatorScreen)
{
    const CalibrationLines lines = _shown_calibration_lines.Get();
    const ImageRect &rect = map.Rect();
    bool drawLine = false;
    int32_t lineY = 0;
    _flow_split.Update([&](FlowSplit &split) {
        const double f = split.split_fraction;
        // Nothing is drawn or updated unless the split line is on, the fraction is strictly
        // between 0 and 1, and both channel rows lie inside the image with the upper one above 0.
        if (!split.split_line_shown || !(f > 0.0 && f < 1.0) || lines.lower_channel >= rows ||
            lines.lower_channel < 0 || lines.upper_channel <= 0 || lines.upper_channel >= rows)
            return;
        // The split row is measured up from the lower channel. With lower 1500, upper 400 and f
        // 0.25, the row is 1500 - 1100*0.25 = 1225.
        const int32_t splitRow = TruncToInt(
            lines.lower_channel - static_cast<double>(lines.lower_channel - lines.upper_channel) * f);
        split.split_row = map.y(splitRow);
        lineY = split.split_row + split.drag_offset;
        drawLine = map.InsideY(lineY);
        // The hit band reaches 4 pixels above and below the drawn line, for drag hit-testing.
        split.hit_band = ImageRect{rect.left, lineY - 4, rect.right, lineY + 4};
        // After a change, split_row is recomputed from the stored window rows, overwriting the
        // mapped value. With upper 100, lower 600 and f 0.25, it becomes 500*0.75+100 = 475; lineY
        // is already fixed for this frame.
        if (split.split_changed) {
            split.split_changed = false;
            split.split_row = RoundToInt((split.lower_channel_row - split.upper_channel_row) * (1.0 - f) +
                                         split.upper_channel_row);
        }
    });
    // The line is inset 3 pixels at each end and drawn green, dotted and 3 pixels wide.
    if (drawLine)
        surface.Line(rect.left + 3, lineY, rect.right - 3, lineY, Pen{100, 255, 100, 3, PenStyle::Dot});
    if (operatorScreen.WindowExists())
        operatorScreen.UpdateFlowSplitText();
}

void DrawDetections(DrawingSurface &surface, const WindowMapping &map,
                    const std::vector<CellDetection> &detections, const Pen &pen)
{
    const ImageRect &rect = map.Rect();
    for (const CellDetection &d : detections) {
        const int32_t x = map.x(d.x), y = map.y(d.y);
        // Crosses are drawn only for centres at least 3 pixels inside the left and right edges and
        // the top edge.
        if (rect.left + 3 <= x && x <= rect.right - 3 && rect.top + 3 <= y && y <= rect.bottom + 3) {
            // Since Line leaves out its end point, each arm covers x-4 through x+2 (and y-4
            // through y+2).
            surface.Line(x - 4, y, x + 3, y, pen);
            surface.Line(x, y - 4, x, y + 3, pen);
        }
    }
}

void DrawProjectionBelowRoi(DrawingSurface &surface, const WindowMapping &map, const RenderJob &job,
                            const ImageRect &roi, const cv::Mat *background, RenderAnalysisLink &analysis)
{
    std::vector<int32_t> values;
    // A failed or empty projection draws nothing, not even the box below the ROI.
    if (!analysis.ComputeHorizontalProjection(job.image, roi, background, values) || values.empty())
        return;
    const auto [minIt, maxIt] = std::minmax_element(values.begin(), values.end());
    const double minimum = *minIt, maximum = *maxIt;
    const int width = roi.right - roi.left + 1;
    // The plot is a quarter of the ROI height, capped at 100 rows; an ROI of 200 rows gives 50.
    const int p = std::min((roi.bottom - roi.top + 1) / 4, 100);
    const double xL = map.X(roi.left), xR = map.X(roi.right);
    // The plot starts one row below the ROI and ends p-1 rows below its bottom.
    const double yT = map.Y(roi.bottom + 1), yB = map.Y(roi.bottom - 1 + p);
    const int32_t l = RoundToInt(xL), r = RoundToInt(xR), t = RoundToInt(yT) + 1, b = RoundToInt(yB) + 1;
    if (map.InsideX(l) && map.InsideX(r) && map.InsideY(t) && map.InsideY(b))
        Outline(surface, l, t, r, b, Pen{192, 192, 0, 1, PenStyle::Solid});
    for (size_t i = 0; i < values.size(); ++i) {
        // Value i is placed at its fraction of the ROI width between the ROI's left and right
        // window x.
        const int32_t x = RoundToInt(xL + static_cast<double>(i) / width * (xR - xL));
        // The largest value sits near the top and the smallest at the bottom. The +1 avoids
        // dividing by zero when all values are equal, which puts them all on the bottom edge; with
        // min 100 and max 299, value 299 lands 0.5% below the top.
        const int32_t y =
            RoundToInt(yT + (1.0 - (values[i] - minimum) / (maximum - minimum + 1.0)) * (yB - yT));
        // Pixel clips to the frame, so points outside it are dropped.
        surface.Pixel(x, y, 255, 0, 0);
    }
}

void DrawLastClick(DrawingSurface &surface, const RenderJob &job)
{
    const ImageRect &rect = job.target_rect;
    const ZoomWindow &z = job.zoom_window;
    // The click point uses the zoom window's fractional units and is scaled over W-1 pixels,
    // truncated toward zero.
    const int32_t cx =
        TruncToInt((job.click_point.x - z.left) * (rect.right - rect.left - 1) / (z.right - z.left)) +
        rect.left;
    const int32_t cy =
        TruncToInt((job.click_point.y - z.top) * (rect.bottom - rect.top - 1) / (z.bottom - z.top)) +
        rect.top;
    const Pen pen{255, 0, 0, 1, PenStyle::Dot};
    // Dashes of 2 pixels every 4 pixels, up to 8 pixels each side of the click and cut to the
    // rectangle, form a dotted cross.
    for (int32_t x = std::max(rect.left, cx - 8); x <= std::min(rect.right, cx + 8); x += 4)
        surface.Line(x, cy, x + 2, cy, pen);
    for (int32_t y = std::max(rect.top, cy - 8); y <= std::min(rect.bottom, cy + 8); y += 4)
        surface.Line(cx, y, cx, y + 2, pen);
}

void DrawBrightnessBox(DrawingSurface &surface, const WindowMapping &map, const RenderJob &job,
                       RenderDeviceLink &devices)
{
    // The caller draws the box only when a request is set.
    const BrightnessBox &box = *job.m_brightness_request;
    // With box size 11, half is 5 and the box spans the centre ±5 columns and rows.
    const int half = box.box_size / 2;
    const int c0 = box.center_column - half, c1 = box.center_column + half;
    const int r0 = box.center_row - half, r1 = box.center_row + half;
    const int32_t l = map.x(c0), r = map.x(c1), t = map.y(r0), b = map.y(r1);
    // The outline is not checked against the window; MatSurface clips what falls outside.
    Outline(surface, l, t, r, b, Pen{255, 128, 128, 3, PenStyle::Solid});

    // Only the part of the box inside the image is read.
    std::vector<uint16_t> values;
    for (int row = std::max(0, r0); row <= std::min(job.image.rows - 1, r1); ++row) {
        const uint16_t *in = job.image.ptr<uint16_t>(row);
        for (int col = std::max(0, c0); col <= std::min(job.image.cols - 1, c1); ++col)
            values.push_back(in[col]);
    }
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    // Median of the box's pixels; with an even count this is the upper of the two middle values.
    const int32_t m = values[values.size() / 2];
    const int32_t low = box.low_limit, high = box.high_limit;
    // d grows from 0 to 127 as the median falls below the low limit: low 1000 and median 500 give
    // 63.5, rounded to 64.
    const int32_t d = (m <= low && low != 0) ? RoundToInt(static_cast<double>(low - m) * 127.0 / low) : 0;
    // a grows from 0 to 127 as the median rises from the high limit toward 65535: high 65000 and
    // median 65535 give 127.
    const int32_t a = (m >= high && high != 65535)
                          ? RoundToInt(static_cast<double>(m - high) / (65535.0 - high) * 127.0)
                          : 0;
    auto channel = [](int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
    const std::string text = std::to_string(m);
    const cv::Size letter = surface.TextSize("W");
    const cv::Size size = surface.TextSize(text);
    // The text sits half a "W" width right of the box, centred on it vertically. Within limits it
    // is (128,255,128); red rises with a, blue with d, and green falls with either.
    surface.Text(r + letter.width / 2, (t + b) / 2 - size.height / 2, text, channel(128 + a),
                 channel(128 + std::max(0, 127 - 3 * (a + d))), channel(128 + d));
    // The median is reported with whether it lies within both limits inclusive.
    devices.ReportBrightness(m, low <= m && m <= high);
}

// Writes the reference bitmap of job (what the frame shows of its image) under a new name beside
// the image; name receives the file written.
bool SaveReferenceBitmap(const cv::Mat &frame, const RenderJob &job, std::string &name, std::string &error)
{
    if (job.path.empty()) {
        error = "Problem saving reference image : the image has no file name.";
        return false;
    }
    // ReferenceBitmapName picks the first free .REF name beside the image.
    if (!ReferenceBitmapName(job.path, name, error))
        return false;
    const cv::Rect area =
        ReferenceBitmapArea(job.target_rect, job.zoom_window, job.image.cols, job.image.rows);
    if (area.width <= 0 || area.height <= 0) {
        error = "Problem saving reference image : " + name;
        return false;
    }
    // Parts of the area beyond the frame stay black, so the bitmap always has the area's size.
    cv::Mat bitmap(area.height, area.width, CV_8UC3, cv::Scalar::all(0));
    // Only the part of the area that lies within the frame is copied; alpha is dropped for the
    // 3-channel bitmap.
    const cv::Rect inside = area & cv::Rect(0, 0, frame.cols, frame.rows);
    if (!inside.empty()) {
        cv::Mat part;
        cv::cvtColor(frame(inside), part, cv::COLOR_BGRA2BGR);
        part.copyTo(bitmap(cv::Rect(inside.x - area.x, inside.y - area.y, inside.width, inside.height)));
    }
    std::vector<uchar> bytes;
    bool encoded = false;
    try {
        // imencode may throw; a throw counts as a failed encode.
        encoded = cv::imencode(".bmp", bitmap, bytes);
    } catch (const cv::Exception &) {
        encoded = false;
    }
    // AtomicReplace writes the encoded bytes to the chosen name.
    if (!encoded || !platform::AtomicReplace(name, bytes)) {
        error = "Problem saving reference image : " + name;
        return false;
    }
    return true;
}

} // namespace

// ---- MatSurface ---------------------------------------------------------------------------------

void MatSurface::Dot(int x, int y, int width, const cv::Vec4b &colour)
{
    // Draws a w-by-w square whose top-left is w/2 up and left of the point, clipped to the frame.
    // With w=3 at frame point (10,10), rows and columns 9 to 11 are filled.
    const int w = std::max(1, width);
    const int x0 = x - m_origin.x - w / 2, y0 = y - m_origin.y - w / 2;
    for (int r = std::max(0, y0); r < std::min(m_frame.rows, y0 + w); ++r) {
        cv::Vec4b *row = m_frame.ptr<cv::Vec4b>(r);
        for (int c = std::max(0, x0); c < std::min(m_frame.cols, x0 + w); ++c)
            row[c] = colour;
    }
}

void MatSurface::Line(int x0, int y0, int x1, int y1, const Pen &pen)
{
    const cv::Vec4b colour = Colour(pen.red, pen.green, pen.blue);
    const int w = std::max(1, pen.width);
    // 64-bit deltas stay exact for end points as far out as ±1e9.
    const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
    const int64_t steps = std::max(std::abs(dx), std::abs(dy));
    // A zero-length line draws nothing.
    if (steps == 0)
        return; // the end point is left out
    // Walk only the steps whose major coordinate can touch the frame: an end point far outside a
    // zoomed window costs nothing.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int64_t a0 = xMajor ? x0 : y0, da = xMajor ? dx : dy;
    const int64_t b0 = xMajor ? y0 : x0, db = xMajor ? dy : dx;
    // lo and hi widen the frame's span along the major axis by the pen width, so dots whose centre
    // is just outside still reach in.
    const int64_t lo = (xMajor ? m_origin.x : m_origin.y) - w;
    const int64_t hi = (xMajor ? m_origin.x + m_frame.cols : m_origin.y + m_frame.rows) + w;
    const int64_t sign = da > 0 ? 1 : -1;
    // Steps before the frame and past it are skipped. From x0=-1e9 to 100 over 500 columns with
    // w=1, the walk starts at step 999999999. The last step is steps-1, which leaves out the end
    // point.
    const int64_t first = std::max<int64_t>(0, sign > 0 ? lo - a0 : a0 - hi);
    const int64_t last = std::min<int64_t>(steps - 1, sign > 0 ? hi - a0 : a0 - lo);
    for (int64_t s = first; s <= last; ++s) {
        // The pattern is counted from the line's start, not from the first drawn step, so clipping
        // does not shift the dashes.
        if (!PatternOn(pen.style, w, s))
            continue;
        // Minor coordinate rounded half away from zero.
        const int64_t num = db * s;
        // Integer rounding of db*s/steps half away from zero: db=1, steps=2, s=1 gives +1, and
        // db=-1 gives -1.
        const int64_t minor = std::clamp<int64_t>(
            b0 + (num >= 0 ? (2 * num + steps) / (2 * steps) : -((-2 * num + steps) / (2 * steps))),
            -1000000000, 1000000000);
        const int64_t major = a0 + sign * s;
        if (xMajor)
            Dot(static_cast<int>(major), static_cast<int>(minor), w, colour);
        else
            Dot(static_cast<int>(minor), static_cast<int>(major), w, colour);
    }
}

void MatSurface::Pixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue)
{
    // Window coordinates become frame coordinates; points outside the frame are ignored.
    const int c = x - m_origin.x, r = y - m_origin.y;
    if (r >= 0 && r < m_frame.rows && c >= 0 && c < m_frame.cols)
        m_frame.at<cv::Vec4b>(r, c) = Colour(red, green, blue);
}

namespace {
const int kFont = cv::FONT_HERSHEY_SIMPLEX;
const double kFontScale = 1.2; // about 40 pixels from top to baseline, as the view's bold font
const int kFontThickness = 2;
} // namespace

void MatSurface::Text(int x, int y, const std::string &text, uint8_t red, uint8_t green, uint8_t blue)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFont, kFontScale, kFontThickness, &baseline);
    const cv::Vec4b c = Colour(red, green, blue);
    // y is the top of the text; putText needs the baseline-left corner, so the text height is
    // added.
    cv::putText(m_frame, text, cv::Point(x - m_origin.x, y - m_origin.y + size.height), kFont, kFontScale,
                cv::Scalar(c[0], c[1], c[2], 0), kFontThickness, cv::LINE_8);
}

cv::Size MatSurface::TextSize(const std::string &text)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFont, kFontScale, kFontThickness, &baseline);
    // The height includes the part below the baseline, so it covers descenders.
    return cv::Size(size.width, size.height + baseline);
}

// ---- Renderer -----------------------------------------------------------------------------------

Renderer::Renderer(RenderLinks links) : m_links(std::move(links))
{
    // Missing links get default links; the analysis link has no default and may stay null, so the
    // paint checks it before use.
    if (!m_links.app)
        m_links.app = std::make_shared<AppRenderLink>();
    if (!m_links.tools)
        m_links.tools = std::make_shared<ToolServicesRenderLink>();
    if (!m_links.operatorScreen)
        m_links.operatorScreen = std::make_shared<OperatorScreenRenderLink>();
    if (!m_links.devices)
        m_links.devices = std::make_shared<DeviceServicesRenderLink>();
}

bool Renderer::RenderImageJob(RenderJob &job, cv::Mat &frame, std::string *error)
{
    const ImageRect &rect = job.target_rect;
    // A target rectangle whose left is not 0 marks an operator screen job; it is skipped without
    // an error while that screen is hidden.
    const bool operatorJob = rect.left != 0;
    if (operatorJob && !m_links.operatorScreen->IsShown())
        return false;

    // Edges are inclusive, so rect 0,0,639,479 needs a 640x480 frame. The frame must be continuous
    // because colours are written as one run of W*H 32-bit pixels.
    const int W = rect.right - rect.left + 1, H = rect.bottom - rect.top + 1;
    if (W <= 0 || H <= 0 || frame.type() != CV_8UC4 || frame.cols != W || frame.rows != H ||
        !frame.isContinuous()) {
        if (error)
            *error = "RenderImageJob() : the frame does not match the target rectangle.";
        return false;
    }
    const ZoomWindow &zoom = job.zoom_window;
    std::string sampleError;
    // This fills sampled_image with W*H values, plus sampled_overlay when the job has an overlay.
    if (!Ostravo::SampleImageRegion(job.image, job.sampled_image, zoom.left, zoom.right, zoom.top,
                                    zoom.bottom, W, H, job.overlay.empty() ? nullptr : &job.overlay,
                                    &job.sampled_overlay, &sampleError)) {
        if (error)
            *error = "RenderImageJob() : " + job.path + " : " + sampleError;
        return false;
    }
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);

    if (operatorJob) {
        std::string histogramError;
        uint16_t lower = job.lower_intensity, upper = job.upper_intensity;
        // The histogram may adjust the intensity limits, which are written back. Only the first
        // failure per Renderer is logged.
        if (!m_links.operatorScreen->FeedHistogram(job.sampled_image.data(), n, lower, upper,
                                                   histogramError) &&
            !m_histogram_failure_logged) {
            m_histogram_failure_logged = true;
            LogError(__FILE_NAME__, __LINE__, histogramError);
        }
        job.lower_intensity = lower;
        job.upper_intensity = upper;
    }

    // Display limits: bright-field images are kept darker at the top than fluorescence images.
    const std::string mainSettings = m_links.app->MainSettingsPath();
    // Low defaults to 25; high defaults to 200 for bright-field and 255 otherwise.
    const int low =
        Ostravo::ReadProfileInt("AutoScale", "LowMappingDisplayIntensity", 25, mainSettings.c_str(), 32);
    bool brightField = true;
    // The type comes from the file title when there is a path, and from the image type combo
    // otherwise. A title with no recognised type stays bright-field.
    if (!job.path.empty()) {
        EString type;
        if (ImageTypeFromFileName(platform::FileTitleOf(job.path).c_str(), type))
            brightField = ToUpperAscii(type.c_str()) == "BRIGHTFIELD";
    } else {
        brightField = ToUpperAscii(m_links.app->ImageTypeComboText()) == "BRIGHTFIELD";
    }
    const int high = brightField
                         ? Ostravo::ReadProfileInt("AutoScale", "BrightFieldHighMappingDisplayIntensity", 200,
                                                   mainSettings.c_str(), 32)
                         : Ostravo::ReadProfileInt("AutoScale", "FluorescenceHighMappingDisplayIntensity",
                                                   255, mainSettings.c_str(), 32);

    // The upper limit is passed before the lower.
    Ostravo::MapToDisplayColors(job.sampled_image.data(), n, reinterpret_cast<uint32_t *>(frame.data),
                                job.upper_intensity, job.lower_intensity,
                                job.overlay.empty() ? nullptr : job.sampled_overlay.data(),
                                static_cast<int16_t>(low), static_cast<int16_t>(high));

    // job.m_dc points at this stack surface only during the call, and is cleared before returning.
    MatSurface surface(frame, cv::Point(rect.left, rect.top));
    job.m_dc = &surface;
    const WindowMapping map(job);
    const int rows = job.image.rows;

    DrawCalibrationLines(surface, map, rows);
    DrawFlowSplit(surface, map, rows, *m_links.operatorScreen);

    DrawDetections(surface, map, job.detections_1, Pen{255, 0, 0, 2, PenStyle::Solid});
    DrawDetections(surface, map, job.detections_2, Pen{0, 255, 255, 2, PenStyle::Solid});
    DrawDetections(surface, map, job.epi_detections, Pen{255, 255, 0, 2, PenStyle::Solid});

    // All ROI overlays, including projections and preview ROIs, are skipped while the ROI is
    // hidden.
    const bool roiHidden = _roi_hidden.load();
    if (!roiHidden) {
        const ImageRect roi = _active_roi.Get();
        OutlineImageRect(surface, map, roi, Pen{255, 0, 0, 1, PenStyle::Dot});
        // Image types 1 to 4 use the application's background image for that type; any other type
        // uses the job's own.
        cv::Mat background = (job.m_image_type >= 1 && job.m_image_type <= 4)
                                 ? m_links.app->BackgroundImage(job.m_image_type)
                                 : job.m_background;
        if (_draw_projection_below_roi.load() && m_links.analysis)
            DrawProjectionBelowRoi(surface, map, job, roi, background.empty() ? nullptr : &background,
                                   *m_links.analysis);
        if (_draw_projection_right_of_roi.load() && m_links.analysis) {
            // The preview ROI is cleared before the right-hand projection runs, so it shows only
            // what that call sets.
            EpiPreviewRoi.Set(ImageRect{});
            m_links.analysis->DrawProjectionRightOfRoi(job, roi);
        }

        const ImageRect preview = _preview_roi.Get();
        // Equal left and right edges mean there is no preview ROI to draw.
        if (preview.left != preview.right)
            OutlineImageRect(surface, map, preview, Pen{0, 255, 0, 1, PenStyle::Dot});
        const ImageRect epiPreview = EpiPreviewRoi.Get();
        if (epiPreview.left != epiPreview.right)
            OutlineImageRect(surface, map, epiPreview, Pen{0, 0, 255, 1, PenStyle::Dot});
    }

    // The last click is drawn only on non-operator jobs.
    if (!operatorJob)
        DrawLastClick(surface, job);
    if (job.m_brightness_request)
        DrawBrightnessBox(surface, map, job, *m_links.devices);

    VideoSymbolFrame symbols;
    symbols.target_rect = rect;
    symbols.zoom_window = zoom;
    // Window pixels of the image's first and last pixel, for the video symbols.
    symbols.image_rect = ImageRect{map.x(0), map.y(0), map.x(job.image.cols - 1), map.y(rows - 1)};
    symbols.rows = rows;
    symbols.columns = job.image.cols;
    m_links.devices->DrawVideoSymbols(surface, symbols);

    // The bitmap is saved after every overlay is drawn, so it includes them.
    if (job.m_save_reference) {
        // The user is told where the bitmap went, or why none was written.
        std::string name, saveError;
        if (SaveReferenceBitmap(frame, job, name, saveError)) {
            m_links.app->ShowStatusMessage("Reference image saved: " + name);
        } else {
            LogError(__FILE_NAME__, __LINE__, saveError);
            m_links.app->ShowStatusMessage(saveError);
        }
    }
    job.m_dc = nullptr;
    return true;
}

// ---- Reference bitmaps --------------------------------------------------------------------------

bool ReferenceBitmapName(const std::string &imagePath, std::string &name, std::string &error)
{
    // For /d/a.tif the first choice is /d/a.REF.BMP, then .REF[1].BMP through .REF[999].BMP.
    const std::string base = platform::WithoutExtension(imagePath);
    name = base + ".REF.BMP";
    if (!platform::FileExists(name))
        return true;
    for (unsigned long index = 1; index <= 999; ++index) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".REF[%lu].BMP", index);
        name = base + suffix;
        if (!platform::FileExists(name))
            return true;
    }
    // When all 1000 names are taken, name is left at the last one tried.
    error = "Reference image file name index can not exceed 1000 : " + name;
    return false;
}

cv::Rect ReferenceBitmapArea(const ImageRect &target, const ZoomWindow &zoom, int imageColumns, int imageRows)
{
    const int W = target.right - target.left, H = target.bottom - target.top;
    // Operator jobs keep the whole client area, starting at its corner.
    if (target.left != 0)
        return cv::Rect(0, 0, W, H);
    if (W <= 0 || H <= 0 || imageColumns <= 0 || imageRows <= 0)
        return cv::Rect();
    // Along each axis: from the window pixel where the image's first edge lands to the one where
    // its far edge lands (the renderer's own mapping), kept within the W x H pixels of the client
    // area. A stretched or zoomed-in image fills the whole area; one that aspect locking narrows
    // keeps only its own part.
    auto span = [](double low, double high, int size, int &from, int &count) {
        // With zoom 0..1 and size 500, the area is 0 to 499. With 0.25..0.75 the image overflows
        // and is cut to the same 500. With -0.25..1.25 and size 600, it covers columns 100 to 500,
        // a count of 401.
        const double extent = high - low;
        const int first = RoundToInt((0.0 - low) / extent * size);
        const int last = RoundToInt((1.0 - low) / extent * size);
        from = std::max(0, first);
        count = std::min(size - 1, last) - from + 1;
    };
    int x = 0, width = 0, y = 0, height = 0;
    span(zoom.left, zoom.right, W, x, width);
    span(zoom.top, zoom.bottom, H, y, height);
    if (width <= 0 || height <= 0)
        return cv::Rect();
    return cv::Rect(x, y, width, height);
}

// ---- The view's paint ---------------------------------------------------------------------------

int ScrollPositionFromWindow(double low, double high)
{
    // The full view maps to the middle, 500, on a 0 to 1000 scale.
    if (low == 0.0 && high == 1.0)
        return 500;
    if (high == 1.0)
        return 1000;
    if (high < 1.0 && low == 0.0)
        return 0;
    // Otherwise the position is the share of the hidden part lying before the window: low 0.2 and
    // high 0.6 give 0.2/0.6, which is 333.
    return TruncToInt(low / (low + 1.0 - high) * 1000.0);
}

bool LoadDisplaySettingsFile(const std::string &settingsFile)
{
    // The same file as last time returns false and rereads nothing.
    if (settingsFile == _display_settings_file)
        return false;
    // A missing file keeps the current lines but is still recorded as loaded, so it is not tried
    // again until another file is named.
    if (platform::FileExists(settingsFile)) {
        CalibrationLines lines;
        lines.lower_magnet =
            Ostravo::ReadProfileInt("CalibrationSettings", "LowerMagnet", 1800, settingsFile.c_str(), 32);
        lines.upper_magnet =
            Ostravo::ReadProfileInt("CalibrationSettings", "UpperMagnet", 100, settingsFile.c_str(), 32);
        lines.lower_channel =
            Ostravo::ReadProfileInt("Cartridge", "CartridgeLowerChannel", 1500, settingsFile.c_str(), 32);
        lines.upper_channel =
            Ostravo::ReadProfileInt("Cartridge", "CartridgeUpperChannel", 400, settingsFile.c_str(), 32);
        _shown_calibration_lines.Set(lines);
    }
    _display_settings_file = settingsFile;
    return true;
}

std::string BackgroundImagePath(const std::string &imagePath, const std::string &typeName)
{
    const size_t sep = platform::LastSeparator(imagePath);
    // A path with no separator gives a bare name; otherwise the file goes in the image's folder,
    // as typeName.bg.tif.
    if (sep == std::string::npos)
        return typeName + ".bg.tif";
    return imagePath.substr(0, sep + 1) + typeName + ".bg.tif";
}

int32_t LiveImageTypeIndex(const std::string &comboText, const std::string &mainSettingsPath)
{
    for (int32_t k = 1; k <= 4; ++k) {
        char key[16];
        std::snprintf(key, sizeof(key), "ImageType%d", static_cast<int>(k));
        char buffer[1024] = {0};
        // Keys ImageType1 to ImageType4 are tried in order; a lookup that returns zero is skipped.
        if (!Ostravo::E_GetPrivateProfileString("ExperimentSettings", key, "", buffer, sizeof(buffer),
                                                mainSettingsPath.c_str()))
            continue;
        // The first key whose value matches the combo text, ignoring ASCII case, gives the index;
        // no match gives 0.
        if (EqualIgnoringAsciiCase(comboText, buffer))
            return k;
    }
    return 0;
}
