/*
 * Builds a synthetic experiment on disk together with its ground truth: 16-bit brightfield frames
 * of a rotated, offset channel crossed by a sample slug with curved menisci and seeded cells,
 * matching fluorescence frames, the settings file, the tab-separated acquisition log and, on
 * request, the split-line and meniscus templates. A Geometry built from the parameters holds every
 * derived quantity, so the renderers and the truth record see the same channel, step and cells.
 * Frames before unpumped_frames show only the cartridge. Pumped frame k moves the slug step
 * columns per frame in the flow direction. CopyOfExperiment duplicates a written experiment and
 * rewrites its paths to point into the copy.
 */
#include "SyntheticExperiment.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace vantelis::test {

namespace {

// Frame size in pixels. A bar covers the 7 columns within 3 of its x and 40 rows centred on the
// split line. The levels are 16-bit intensities, blended in floating point before conversion.
constexpr int kWidth = 2448;
constexpr int kHeight = 2048;
constexpr int kBarHalfWidth = 4;
constexpr int kBarHalfHeight = 20;
constexpr int kTemplateHalfWidth = 60; // split-line template: 120 x 60 around the left bar
constexpr int kTemplateHalfHeight = 30;
constexpr int kLeftBarX = 400;
constexpr int kRightBarX = 1760; // inside the part of the right third that the second stage searches
constexpr double kBulge = 60.0;  // meniscus curvature, columns
constexpr double kLeadStartX = 700.0;
constexpr double kCellRadius = 7.0;
constexpr int kOutsideLevel = 9000;
constexpr int kChannelLevel = 30000;
constexpr int kWallLevel = 5000;
constexpr int kSplitLevel = 14000;
constexpr int kMeniscusLevel = 7000;
constexpr int kCellLevel = 12000;
constexpr int kFluorescenceBackground = 1000;
constexpr int kFluorescenceCell = 15000;
// Cartridge ids added to the template list after the synthetic cartridge's own id.
const char *const kShippedIds[] = {"101", "102", "103", "104"};

// Holds every derived quantity of one experiment, computed once from the parameters. It keeps p by
// reference, so it must not outlive them.
struct Geometry
{
    const SyntheticExperimentParams &p;
    double tan_rotation;
    int dir; // +1 right, -1 left
    int centre_row;
    // Column of the split-line template's left edge, 340, and also the column the rotation turns
    // about, so Shift there is just channel_offset.
    double center_x;
    int step;
    // Columns from the lead meniscus back to the trail meniscus, fixed for the whole run.
    double slug_length;
    std::vector<SyntheticCell> cells;

    // Order matters: step must be set before slug_length, and slug_length before the cells. For
    // upper_channel 100 and lower_channel 301 the centre row is (100 + 302 − 1) × 0.5 = 200.5,
    // truncated to 200.
    explicit Geometry(const SyntheticExperimentParams &params) : p(params)
    {
        tan_rotation = std::tan(p.rotation);
        dir = p.flow_leftward ? -1 : 1;
        // The lower channel row plus one is the channel's end, as the experiment reader keeps it.
        centre_row = static_cast<int>((p.upper_channel + (p.lower_channel + 1) - 1.0) * 0.5);
        center_x = kLeftBarX - kTemplateHalfWidth;
        step = ShiftPerFrame();
        // For 40 pumped frames at step 12, the trail reaches its start column after 30 frames: 700
        // + 30 × 12 − 400 = 660 columns of slug.
        const int n = p.pumped_frames;
        // The trail meniscus enters the view in the run's last quarter.
        slug_length = kLeadStartX + std::max(0, n - std::max(1, n / 4)) * step - 400.0;
        // Seeded from p.seed alone, so every Geometry built from the same parameters draws the
        // same cells. The frames written here therefore agree with those rendered later by
        // RenderSyntheticBrightfield.
        cv::RNG rng(p.seed * 7919u + 17u);
        const double half = HalfChannel();
        for (int i = 0; i < p.cells_above + p.cells_below; ++i) {
            SyntheticCell cell;
            cell.above = i < p.cells_above;
            // Keeps each cell at least the bulge plus 40 columns inside both menisci. A slug too
            // short for that leaves a one-column range starting at that margin.
            cell.slug_x = rng.uniform(kBulge + 40.0, std::max(kBulge + 41.0, slug_length - kBulge - 40.0));
            // Cells sit at least 30 rows from both the split line and the channel edge; cells
            // above the split line get negative offsets.
            const double from = rng.uniform(30.0, half - 30.0);
            cell.row_from_split = cell.above ? -from : from;
            cells.push_back(cell);
        }
    }

    // The sample's step per frame in columns, as the frame displacement is defined: the running
    // total of the pump speeds truncated at each record, its integer mean, the volume per frame
    // over the mean frame interval, a quarter of it in millimetres, in whole columns.
    int ShiftPerFrame() const
    {
        const int n = p.pumped_frames;
        // With fewer than two pumped frames there is no interval to move over, so the step is 0.
        if (n < 2)
            return 0;
        int64_t total = 0;
        // Worked through: four frames at speeds of 6.3 each total 12, 24, 36, 48 after truncation,
        // mean 12. At 1000 ms per frame that is 0.2 µL and 0.05 mm, and at 256 pixels per mm 12.8
        // columns, cut to 12.
        for (int i = 0; i < n; ++i)
            total = static_cast<int64_t>(static_cast<double>(total) + p.pump1_speed + p.pump2_speed);
        const int64_t mean = total / n;
        // The span over all intervals divided by their count, which equals frame_interval_ms in
        // seconds but is reached in the same steps as the definition.
        const double interval_s = (static_cast<double>(p.frame_interval_ms) * (n - 1) / 1000.0) / (n - 1);
        const double volume = static_cast<double>(mean) / 60.0 * interval_s;
        const double shift_mm = volume * 0.25;
        return static_cast<int>(shift_mm / (1.0 / p.pixels_per_mm));
    }

    // Half the channel height in rows, with lower_channel + 1 as the end; 100 and 301 give 101.
    double HalfChannel() const { return (p.lower_channel + 1 - p.upper_channel) * 0.5; }
    // Rows the channel lies below its unrotated place at column x: the offset plus the rotation
    // about center_x. At tan(rotation) = 0.01, column 1340 adds 10 rows.
    double Shift(double x) const { return p.channel_offset + (x - center_x) * tan_rotation; }
    double Split(double x) const { return centre_row + Shift(x); }
    // Rightward flow starts the lead at column 700 and adds step each frame. Leftward flow mirrors
    // it, starting at 2448 − 700 = 1748 and subtracting.
    double LeadX(int k) const
    {
        return dir > 0 ? kLeadStartX + static_cast<double>(k) * step
                       : kWidth - kLeadStartX - static_cast<double>(k) * step;
    }
    // The trail lies slug_length behind the lead, against the flow.
    double TrailX(int k) const { return LeadX(k) - dir * slug_length; }
};

// Blends level into rows [y0, y1) of column x, weighting each pixel by how much of it is covered.
void VerticalBand(cv::Mat &image, int x, double y0, double y1, float level)
{
    // Rows whose span overlaps [y0, y1] take the level in proportion to that overlap, clipped to
    // the image rows. With y0 10.25 and y1 12.5, row 10 gets a weight of 0.75, row 11 the full
    // level, row 12 0.5, and row 13 nothing.
    const int first = std::max(0, static_cast<int>(std::floor(y0)));
    const int last = std::min(image.rows - 1, static_cast<int>(std::ceil(y1)));
    for (int r = first; r <= last; ++r) {
        const double cover = std::min(y1, r + 1.0) - std::max(y0, static_cast<double>(r));
        if (cover <= 0.0)
            continue;
        float &v = image.at<float>(r, x);
        v = static_cast<float>(v * (1.0 - cover) + level * cover);
    }
}

// Applies the same coverage blend as VerticalBand along row y, clipped to the image columns.
void HorizontalBand(cv::Mat &image, int y, double x0, double x1, float level)
{
    const int first = std::max(0, static_cast<int>(std::floor(x0)));
    const int last = std::min(image.cols - 1, static_cast<int>(std::ceil(x1)));
    float *row = image.ptr<float>(y);
    for (int c = first; c <= last; ++c) {
        const double cover = std::min(x1, c + 1.0) - std::max(x0, static_cast<double>(c));
        if (cover <= 0.0)
            continue;
        row[c] = static_cast<float>(row[c] * (1.0 - cover) + level * cover);
    }
}

// Multiplies columns [x0, x1) of row y by factor, weighted by coverage like the bands.
void HorizontalTint(cv::Mat &image, int y, double x0, double x1, double factor)
{
    const int first = std::max(0, static_cast<int>(std::floor(x0)));
    const int last = std::min(image.cols - 1, static_cast<int>(std::ceil(x1)));
    float *row = image.ptr<float>(y);
    for (int c = first; c <= last; ++c) {
        const double cover = std::min(x1, c + 1.0) - std::max(x0, static_cast<double>(c));
        // A factor below 1 darkens fully covered pixels; partly covered ones are scaled by a mix
        // of 1 and factor.
        if (cover > 0.0)
            row[c] = static_cast<float>(row[c] * (1.0 - cover + factor * cover));
    }
}

template <typename T> void Disc(cv::Mat &image, double cx, double cy, double radius, float level)
{
    // The bounding box runs one pixel past the radius and is clipped to the image.
    const int x0 = std::max(0, static_cast<int>(cx - radius - 1)),
              x1 = std::min(image.cols - 1, static_cast<int>(cx + radius + 1));
    const int y0 = std::max(0, static_cast<int>(cy - radius - 1)),
              y1 = std::min(image.rows - 1, static_cast<int>(cy + radius + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Coverage falls from 1 to 0 as a pixel centre goes from radius − 0.5 to radius + 0.5
            // away, softening the edge. For integer images, 0.5 is added so the blend rounds
            // rather than truncates.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            T &v = image.at<T>(y, x);
            v = static_cast<T>(v * (1.0 - cover) + level * cover + (std::is_same_v<T, float> ? 0.0 : 0.5));
        }
}

// Positions of the cells of pumped frame k that lie in the image.
template <typename F> void ForEachCell(const Geometry &g, int k, F draw)
{
    for (const SyntheticCell &cell : g.cells) {
        // A cell rides slug_x behind the lead meniscus, against the flow, and cells more than a
        // radius off either side are skipped. Its row follows the split line at its column, so
        // cells tilt with the channel.
        const double x = g.LeadX(k) - g.dir * cell.slug_x;
        if (x < -kCellRadius || x > kWidth + kCellRadius)
            continue;
        draw(cell, x, g.Split(x) + cell.row_from_split);
    }
}

// The cartridge as every frame shows it: channel, walls and the split-line pattern.
cv::Mat RenderCartridge(const Geometry &g)
{
    const SyntheticExperimentParams &p = g.p;
    cv::Mat image(kHeight, kWidth, CV_32F, cv::Scalar(kOutsideLevel));
    for (int x = 0; x < kWidth; ++x) {
        // Geometry is taken at the pixel's centre column. Bands are drawn in order (channel, walls
        // above and below, split line, bars), each blended over what is already there.
        const double s = g.Shift(x + 0.5);
        const double top = p.upper_channel + s, end = p.lower_channel + 1 + s, split = g.centre_row + s;
        VerticalBand(image, x, top, end, kChannelLevel);
        VerticalBand(image, x, top - 10, top, kWallLevel);
        VerticalBand(image, x, end, end + 10, kWallLevel);
        VerticalBand(image, x, split - 2, split + 2, kSplitLevel);
        // The bars are 7 columns wide: the columns within 3 of each bar x.
        if (std::abs(x - kLeftBarX) < kBarHalfWidth || std::abs(x - kRightBarX) < kBarHalfWidth)
            VerticalBand(image, x, split - kBarHalfHeight, split + kBarHalfHeight, kSplitLevel);
    }
    return image;
}

cv::Mat Render(const Geometry &g, const cv::Mat &cartridge, int index)
{
    const SyntheticExperimentParams &p = g.p;
    // Copied so the shared cartridge image, rendered once per experiment, stays unchanged across
    // frames.
    cv::Mat image = cartridge.clone();
    // Frames before the pumped ones show the cartridge alone.
    const int k = index - p.unpumped_frames;
    if (k >= 0) {
        const double lead = g.LeadX(k), trail = g.TrailX(k), half = g.HalfChannel();
        for (int y = 0; y < kHeight; ++y) {
            // The menisci span the channel: rows within half a channel of the split line there.
            const double u_lead = (y + 0.5 - g.Split(lead)) / half;
            const double u_trail = (y + 0.5 - g.Split(trail)) / half;
            const int d = g.dir;
            if (std::fabs(u_lead) < 1.0) {
                // The meniscus centre leads, its edges lag behind.
                const double front = lead - d * kBulge * u_lead * u_lead;
                // A row outside the trail's span falls back to the straight trail column. The tint
                // runs between trail and lead, both ends clamped at column 0 and ordered so it
                // works for either flow direction.
                const double back = std::fabs(u_trail) < 1.0 ? trail + d * kBulge * u_trail * u_trail : trail;
                // The sample dims the channel; the cartridge's split-line pattern shows through.
                HorizontalTint(image, y, std::max(std::min(back, front), 0.0),
                               std::max(std::max(back, front), 0.0), p.sample_transmission);
                HorizontalBand(image, y, front - 6.0, front + 6.0, kMeniscusLevel);
            }
            if (std::fabs(u_trail) < 1.0) {
                // The trail meniscus bulges the same way as the lead: its centre lags and its
                // edges reach ahead. It is drawn 8 columns wide, against the lead's 12.
                const double back = trail + d * kBulge * u_trail * u_trail;
                HorizontalBand(image, y, back - 4.0, back + 4.0, kMeniscusLevel);
            }
        }
        // Cells are drawn after the tint and menisci, so they stay visible on top.
        ForEachCell(g, k, [&](const SyntheticCell &, double x, double y) {
            Disc<float>(image, x, y, kCellRadius, kCellLevel);
        });
    }
    if (p.noise) {
        cv::Mat noise(image.size(), CV_32F);
        // Seeded by p.seed and the frame index, so each frame gets the same normal noise, standard
        // deviation 150, on every render.
        cv::RNG rng(p.seed * 104729u + static_cast<unsigned>(index));
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 150.0);
        image += noise;
    }
    cv::Mat out;
    // Conversion to 16 bits rounds and saturates, so values pushed below 0 or above 65535 by the
    // noise are clipped.
    image.convertTo(out, CV_16U);
    return out;
}

cv::Mat RenderFluorescence(const Geometry &g, int index, bool below_only)
{
    // Drawn straight into 16 bits: a flat background with each cell as a bright disc, with no
    // channel and no noise.
    cv::Mat image(kHeight, kWidth, CV_16U, cv::Scalar(kFluorescenceBackground));
    const int k = index - g.p.unpumped_frames;
    if (k >= 0)
        ForEachCell(g, k, [&](const SyntheticCell &cell, double x, double y) {
            // below_only leaves out the cells above the split line.
            if (!below_only || !cell.above)
                Disc<uint16_t>(image, x, y, kCellRadius, kFluorescenceCell);
        });
    return image;
}

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The stream is checked after writing, so a failed open or write throws.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WritePng(const std::string &path, const cv::Mat &image, int compression = 1)
{
    // compression is the PNG level; 0 stores the data uncompressed.
    if (!cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, compression}))
        throw std::runtime_error("cannot write " + path);
}

cv::Mat To8Bit(const cv::Mat &image)
{
    cv::Mat out;
    // Divides by 256, mapping the 16-bit range onto 8 bits for the templates.
    image.convertTo(out, CV_8U, 1.0 / 256.0);
    return out;
}

std::string Format(const char *format, auto... values)
{
    char buffer[512];
    // Output longer than 511 characters is cut to fit the buffer.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

} // namespace

double SyntheticExperimentTruth::SplitRowAt(double x) const
{
    // Gives the same split row as Geometry::Split, computed from the values the truth record
    // keeps.
    return centre_row + channel_offset + (x - rotation_center_x) * std::tan(rotation);
}

cv::Mat RenderSyntheticBrightfield(const SyntheticExperimentParams &params, int index)
{
    // A fresh Geometry from the same parameters draws the same cells, so this frame matches the
    // one WriteSyntheticExperiment writes for index.
    const Geometry g(params);
    return Render(g, RenderCartridge(g), index);
}

SyntheticExperimentTruth WriteSyntheticExperiment(const std::string &root, const SyntheticExperimentParams &p)
{
    namespace fs = std::filesystem;
    const Geometry g(p);
    SyntheticExperimentTruth t;
    t.folder = (fs::path(root) / p.name).string();
    t.data_folder = (fs::path(root) / "data").string();
    fs::create_directories(fs::path(t.folder) / "Images");
    t.settings_path = t.folder + "/ExperimentSettings.ini";
    t.log_path = t.folder + "/" + p.name + ".log";
    // The cartridge id is the barcode's first three characters, or the whole barcode if it is
    // shorter.
    t.cartridge_id = p.barcode.substr(0, 3);
    t.centre_row = g.centre_row;
    t.channel_offset = p.channel_offset;
    t.rotation = p.rotation;
    t.rotation_center_x = g.center_x;
    // Top row of the split-line template: the rounded split row at center_x, less half the
    // template height.
    t.rotation_center_y = std::lround(g.Split(g.center_x)) - kTemplateHalfHeight;
    t.left_bar_x = kLeftBarX;
    t.right_bar_x = kRightBarX;
    t.shift_px_per_frame = g.step;
    t.cells = g.cells;
    t.cells_above = p.cells_above;
    t.cells_below = p.cells_below;
    t.channel_level = kChannelLevel;
    t.fluorescence_background = kFluorescenceBackground;
    t.fluorescence_cell_level = kFluorescenceCell;
    t.flow_direction = g.dir;
    // A meniscus template spans the bulge and 30 columns on either side of it.
    const int bulge = static_cast<int>(kBulge);
    // For rightward flow the lead meniscus edges lag to the left, so the bulge margin goes before
    // it. Each template spans before + after = bulge + 60 = 120 columns, the width cut below.
    // Leftward flow swaps the sides, and the trail takes the opposite margins.
    t.lead_template_before = g.dir > 0 ? bulge + 30 : 30;
    t.lead_template_after = g.dir > 0 ? 30 : bulge + 30;
    t.trail_template_before = g.dir > 0 ? 30 : bulge + 30;
    t.trail_template_after = g.dir > 0 ? bulge + 30 : 30;
    for (int k = 0; k < p.pumped_frames; ++k) {
        t.lead_x.push_back(g.LeadX(k));
        t.trail_x.push_back(g.TrailX(k));
    }

    // The settings file uses CRLF line ends and records the name, barcode, channel rows and scale.
    WriteText(t.settings_path,
              "[ExperimentSettings]\r\nExperimentFullName=" + p.name + "\r\nBarcode=" + p.barcode +
                  "\r\n[Cartridge]\r\nCartridgeUpperChannel=" + std::to_string(p.upper_channel) +
                  "\r\nCartridgeLowerChannel=" + std::to_string(p.lower_channel) +
                  "\r\n[CalibrationSettings]\r\nimage_pixels_per_mm=" + Format("%g", p.pixels_per_mm) +
                  "\r\n");

    const std::string header_block = "Vantelis_Version=1.0.0.0\r\nCameraModel=SynthCam\tSN=0001\r\n"
                                     "# ComputerName=SYNTHETIC\r\n";
    const std::string column_header =
        "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\t"
        "Pump2ValvePos\tPump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL\t"
        "Split\r\n";
    // The log opens with the header block, the barcode line and the column header.
    std::string log = header_block + "12:00:00.000\tCartridge barcode " + p.barcode + "\r\n" + column_header;
    const int total = p.unpumped_frames + p.pumped_frames;
    const cv::Mat cartridge = RenderCartridge(g);
    // Rows are timed from noon, in milliseconds since midnight.
    const int64_t base_ms = 12LL * 3600 * 1000;
    auto row = [&](const std::string &file, int64_t ms, double exposure, int channel, double s1, double s2) {
        // A time of day at or past 24 hours cannot be written. At 1000 ms per frame, frame 43200
        // would start at midnight and throws.
        if (ms >= 24LL * 3600 * 1000)
            throw std::runtime_error("synthetic experiment runs past midnight");
        // Fields in order: file, date, time, exposure, a zero status, an empty error, the
        // illumination channel, both valve positions, both speeds, two fixed volumes, and NaN for
        // the split.
        return Format(
            "%s\t%d/%02d/"
            "%02d\t%02d:%02d:%02d.%03d\t%ld\t%ld\t%s\t%ld\t%s\t%s\t%4.2lf\t%4.2lf\t%4.2lf\t%4.2lf\t%s\r\n",
            file.c_str(), 2026, 12, 10, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000), static_cast<long>(exposure), 0L,
            "", static_cast<long>(channel), "I", "O", s1, s2, 125.5, 80.25, "NaN");
    };
    for (int i = 0; i < total; ++i) {
        const bool pumped = i >= p.unpumped_frames;
        if (i == p.unpumped_frames)
            log += header_block + column_header; // the writer restarted its record
        const int position = i + 1;
        // Unpumped frames log zero speeds; pumped ones log the set speeds.
        const double s1 = pumped ? p.pump1_speed : 0.0, s2 = pumped ? p.pump2_speed : 0.0;
        const int64_t ms = base_ms + static_cast<int64_t>(i) * p.frame_interval_ms;
        const std::string index_part = Format("_%04d.png", position);
        t.positions.push_back(position);
        t.pumped.push_back(pumped);
        t.capture_offsets_ms.push_back(static_cast<uint32_t>(i * p.frame_interval_ms));
        // Unless equal_exposures is set, brightfield exposures cycle in 40 µs steps over five
        // frames: frame 7 gets 3000 + 40 × 2 = 3080.
        t.brightfield_exposures.push_back(p.equal_exposures ? 3000 : 3000 + 40 * (i % 5));
        t.brightfield_files.push_back(p.name + "_Brightfield" + index_part);
        log += row(t.brightfield_files.back(), ms, t.brightfield_exposures.back(), 0, s1, s2);
        const int k = i - p.unpumped_frames;
        // Without all_images, only the first two frames and pumped frames 0, 1 and 10 reach disk.
        // Every frame still gets a log row and truth entries.
        const bool write = p.all_images || i < 2 || k == 0 || k == 1 || k == 10;
        // A frame is rendered only when it is written or a template is cut from it: the second
        // frame for the split line, the first and last pumped frames for the menisci.
        const bool cut = p.write_templates && (i == 1 || k == 0 || k == p.pumped_frames - 1);
        t.image_written.push_back(write);
        const cv::Mat bf = write || cut ? Render(g, cartridge, i) : cv::Mat();
        // Noise does not compress: stored uncompressed, which is quicker to write and read.
        if (write)
            WritePng(t.folder + "/Images/" + t.brightfield_files.back(), bf, p.noise ? 0 : 1);
        if (p.fluorescence) {
            // Fluorescence exposures vary over cycles of three and four frames unless
            // equal_exposures is set.
            t.fluorescence1_exposures.push_back(p.equal_exposures ? 100000 : 100000 + 2000 * (i % 3));
            t.fluorescence2_exposures.push_back(p.equal_exposures ? 150000 : 150000 + 1000 * (i % 4));
            t.fluorescence1_files.push_back(p.name + "_Ex474Em524" + index_part);
            t.fluorescence2_files.push_back(p.name + "_Ex560Em628" + index_part);
            log += row(t.fluorescence1_files.back(), ms + 100, t.fluorescence1_exposures.back(), 1, s1, s2);
            log += row(t.fluorescence2_files.back(), ms + 200, t.fluorescence2_exposures.back(), 2, s1, s2);
            if (write) {
                // The second fluorescence image holds only the cells below the split line.
                WritePng(t.folder + "/Images/" + t.fluorescence1_files.back(),
                         RenderFluorescence(g, i, false));
                WritePng(t.folder + "/Images/" + t.fluorescence2_files.back(),
                         RenderFluorescence(g, i, true));
            }
        }
        if (p.write_templates && i == 1) {
            // The split-line template: the left bar of the reference image (the second brightfield).
            const fs::path folder = fs::path(t.data_folder) / "Templates" / "splitline-templates";
            fs::create_directories(folder);
            // The 120 × 60 rectangle starts at center_x, 60 columns left of the left bar, so the
            // bar sits in its middle.
            const cv::Rect rect(static_cast<int>(g.center_x), static_cast<int>(t.rotation_center_y),
                                2 * kTemplateHalfWidth, 2 * kTemplateHalfHeight);
            t.split_line_template = (folder / ("Splitline_" + t.cartridge_id + ".png")).string();
            WritePng(t.split_line_template, To8Bit(bf(rect)));
            // The list's first column names the synthetic id, then the shipped ids, skipping any
            // duplicate of it: id 102 gives 102,101,103,104.
            std::string ids = t.cartridge_id;
            for (const char *id : kShippedIds)
                if (t.cartridge_id != id)
                    ids += std::string(",") + id;
            t.template_list = (folder / "SplitLineTemplates.txt").string();
            WriteText(t.template_list, "CartridgeType\tImagePixelsPermm\tTemplateImage\r\n" + ids + "\t" +
                                           Format("%g", p.pixels_per_mm) + "\tSplitline_" + t.cartridge_id +
                                           ".png\r\n");
        }
        const int channel_top = p.upper_channel, channel_end = p.lower_channel + 1;
        if (p.write_templates && k == 0) {
            const fs::path folder = fs::path(t.data_folder) / "Templates" / "lead-meniscus-templates";
            fs::create_directories(folder);
            // The lead template starts lead_template_before columns ahead of the first pumped lead
            // position and spans bulge + 60 columns over the channel rows.
            const int x0 = static_cast<int>(g.LeadX(0) - t.lead_template_before);
            t.lead_template = (folder / "lead_01.png").string();
            WritePng(t.lead_template, To8Bit(bf(cv::Rect(x0, channel_top, static_cast<int>(kBulge) + 60,
                                                         channel_end - channel_top))));
        }
        // k >= 0 keeps an experiment with no pumped frames from cutting a trail template at k =
        // −1.
        if (p.write_templates && k == p.pumped_frames - 1 && k >= 0) {
            const fs::path folder = fs::path(t.data_folder) / "Templates" / "trail-meniscus-templates";
            fs::create_directories(folder);
            // The trail may still lie partly left of the image, so x0 is clamped to keep the
            // 120-column rectangle inside it.
            const int x0 = std::clamp(static_cast<int>(g.TrailX(k) - t.trail_template_before), 0,
                                      kWidth - static_cast<int>(kBulge) - 60);
            t.trail_template = (folder / "trail_01.png").string();
            WritePng(t.trail_template, To8Bit(bf(cv::Rect(x0, channel_top, static_cast<int>(kBulge) + 60,
                                                          channel_end - channel_top))));
        }
    }
    // The log is written once, after every row is built.
    WriteText(t.log_path, log);

    // The run the reader is to select: the pumped positions, all consecutive.
    t.run_first = static_cast<size_t>(p.unpumped_frames);
    // Means cover only the pumped run. With no pumped frames they are left as they were.
    t.run_length = static_cast<size_t>(p.pumped_frames);
    double sb = 0, s1 = 0, s2 = 0;
    for (size_t i = t.run_first; i < t.run_first + t.run_length; ++i) {
        sb += t.brightfield_exposures[i];
        if (p.fluorescence) {
            s1 += t.fluorescence1_exposures[i];
            s2 += t.fluorescence2_exposures[i];
        }
    }
    // Without fluorescence the fluorescence sums stay 0, so their means come out 0.
    if (t.run_length > 0) {
        t.mean_brightfield_exposure = sb / t.run_length;
        t.mean_fluorescence1_exposure = s1 / t.run_length;
        t.mean_fluorescence2_exposure = s2 / t.run_length;
    }
    return t;
}

SyntheticExperimentTruth CopyOfExperiment(const SyntheticExperimentTruth &t, const std::string &root)
{
    namespace fs = std::filesystem;
    // Every truth field is copied; only the folders and the paths under them change.
    SyntheticExperimentTruth copy = t;
    copy.folder = root + "/exp";
    copy.data_folder = root + "/data";
    fs::create_directories(root);
    // Copies the experiment folder to root/exp and the data folder, with its templates, to
    // root/data.
    fs::copy(t.folder, copy.folder, fs::copy_options::recursive);
    fs::copy(t.data_folder, copy.data_folder, fs::copy_options::recursive);
    // Replaces a leading from with to. A path that does not start with from, such as the empty
    // path of a template never written, is returned unchanged.
    const auto moved = [](const std::string &path, const std::string &from, const std::string &to) {
        return path.size() < from.size() || path.compare(0, from.size(), from) != 0
                   ? path
                   : to + path.substr(from.size());
    };
    copy.settings_path = moved(t.settings_path, t.folder, copy.folder);
    copy.log_path = moved(t.log_path, t.folder, copy.folder);
    copy.lead_template = moved(t.lead_template, t.data_folder, copy.data_folder);
    copy.trail_template = moved(t.trail_template, t.data_folder, copy.data_folder);
    copy.split_line_template = moved(t.split_line_template, t.data_folder, copy.data_folder);
    copy.template_list = moved(t.template_list, t.data_folder, copy.data_folder);
    return copy;
}

} // namespace vantelis::test
