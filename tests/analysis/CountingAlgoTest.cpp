/*
 * Tests the cell counting routine on synthetic 16-bit scenes of flat bright discs on a noisy
 * background, matching detections against the known disc centres. Each test builds options through
 * DiscOptions, which enables type 1 only, then changes a few fields for the case it covers. The
 * cases cover: the candidate radius order from CountingCandidateRadii, the processed image
 * compared with a direct ApplyMFilter call, clipping of the region, rejected options and their
 * messages, and identical results across thread counts and reused CountingBuffers.
 * SuppressOverlappingTypes is checked on hand-traced pairs and against a brute-force reference
 * over every pair.
 */
#include "analysis/CountingAlgo.h"
#include "analysis/RegionGrowing.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

using DetectionLists = std::vector<std::vector<CellDetection>>;

// Background level; DiscScene adds integer noise so pixels span 975 to 1025.
constexpr uint16_t kSceneBackground = 1000;
// Disc level, about 2000 above the background, with no noise inside a disc.
constexpr uint16_t kSceneDisc = 3000;

// Filled discs of the given radius (pixels) on a background with uniform noise of +-25.
cv::Mat DiscScene(const cv::Size &size, const std::vector<cv::Point> &centres, int radius, uint64_t seed = 3)
{
    // Single-channel 16-bit, the image type every test feeds to CountingAlgo.
    cv::Mat image(size, CV_16UC1);
    // A fixed seed makes each scene reproducible; tests pass other seeds to get different noise.
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, so +26 yields values up to 1025 for the +-25
    // range.
    rng.fill(image, cv::RNG::UNIFORM, kSceneBackground - 25, kSceneBackground + 26);
    // Discs are drawn after the noise, so they overwrite it and stay exactly at kSceneDisc.
    for (const cv::Point &c : centres)
        cv::circle(image, c, radius, cv::Scalar(kSceneDisc), cv::FILLED, cv::LINE_8);
    return image;
}

// Row-major grid of points; for example Grid(5, 4, 40, {40, 40}) gives 20 points with x from 40 to
// 200 and y from 40 to 160.
std::vector<cv::Point> Grid(int columns, int rows, int spacing, cv::Point first)
{
    std::vector<cv::Point> points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            points.emplace_back(first.x + c * spacing, first.y + r * spacing);
    return points;
}

// Type 1 only: 6 um discs at 1000 px/mm, plain image, outer ring only.
CountingAlgoOptions DiscOptions(const cv::Size &size, int margin)
{
    // Value-initialised, so every type 2 filter stays off and unset fields are zero until a test
    // sets them.
    CountingAlgoOptions o{};
    o.pixels_per_mm = 1000.0;
    // Index 0 holds the type 1 settings and index 1 the type 2 settings.
    o.morph_filter[0] = true;
    o.count_filter[0] = true;
    o.proximity_within_type[0] = true;
    o.proximity_between_types = true;
    o.object_radius[0] = 6.0;
    o.radius_sweep[0] = 0;
    o.morph_threshold[0] = 2000;
    o.morph_samples[0] = 12;
    o.count_threshold[0] = 500;
    o.count_min_size[0] = 1;
    o.left = margin;
    o.top = margin;
    // Right and bottom are inclusive; for a width of 240 and a margin of 5 the columns run from 5
    // to 234.
    o.right = size.width - 1 - margin;
    o.bottom = size.height - 1 - margin;
    return o;
}

// Every detection lies within one pixel of a different centre, and every centre has one.
void ExpectOnePerCentre(const std::vector<CellDetection> &found, const std::vector<cv::Point> &centres,
                        const std::string &label)
{
    // A size mismatch does not stop the check, so the per-centre failures below still report which
    // discs went wrong.
    EXPECT_EQ(found.size(), centres.size()) << label;
    std::vector<int> hits(centres.size(), 0);
    for (const CellDetection &d : found) {
        bool matched = false;
        // There is no break, so a detection within a pixel of two centres counts for both, and the
        // hits check then flags two detections on one centre.
        for (size_t i = 0; i < centres.size(); ++i)
            if (std::abs(d.x - centres[i].x) <= 1 && std::abs(d.y - centres[i].y) <= 1) {
                ++hits[i];
                matched = true;
            }
        EXPECT_TRUE(matched) << label << ": detection at " << d.x << "," << d.y;
    }
    for (size_t i = 0; i < centres.size(); ++i)
        EXPECT_EQ(hits[i], 1) << label << ": centre " << centres[i].x << "," << centres[i].y;
}

} // namespace

// The candidates start at the given radius and alternate above and below it, and any candidate
// below 3 is dropped.
TEST(CountingCandidates, SweepOrderAndStep)
{
    using V = std::vector<double>;
    EXPECT_EQ(CountingCandidateRadii(5.0, 2), (V{5, 6, 4, 7, 3}));
    // Dropped candidates are not replaced: the lower side ends early and the upper side keeps only
    // its own two steps.
    EXPECT_EQ(CountingCandidateRadii(3.5, 2), (V{3.5, 4.5, 5.5})); // 2.5 and 1.5 are below 3
    EXPECT_EQ(CountingCandidateRadii(6.0, 0), (V{6}));
    // A candidate of exactly 3 is kept, so the lower bound is inclusive.
    EXPECT_EQ(CountingCandidateRadii(8.0, 5), (V{8, 9, 7, 10, 6, 11, 5, 12, 4, 13, 3}));
    // A sweep of 12 steps by 3: d = 1, 4, 7, 10.
    EXPECT_EQ(CountingCandidateRadii(20.0, 12), (V{20, 21, 19, 24, 16, 27, 13, 30, 10}));
    EXPECT_EQ(CountingCandidateRadii(40.0, 6).size(), 7u);    // step 2: d = 1, 3, 5
    EXPECT_EQ(CountingCandidateRadii(100.0, 35).size(), 13u); // step 6: six on each side
}

TEST(CountingAlgo, OneDetectionPerDiscForEachSweep)
{
    const cv::Size size(240, 200);
    const std::vector<cv::Point> centres = Grid(5, 4, 40, {40, 40});
    // The disc radius equals object_radius[0], so the unswept run looks for exactly this size.
    const cv::Mat image = DiscScene(size, centres, 6);
    // A deep copy taken before any call, used at the end to prove the input was not modified.
    const cv::Mat before = image.clone();
    // Following the candidate rule above, sweep 5 around radius 6 tries 6, 7, 5, 8, 4, 9, 3, 10,
    // 11, so detection must not split or duplicate when the radius is far off.
    for (int sweep : {0, 2, 5}) {
        CountingAlgoOptions options = DiscOptions(size, 5);
        options.radius_sweep[0] = sweep;
        DetectionLists detections;
        EString error;
        ASSERT_TRUE(CountingAlgo(image, options, detections, nullptr, &error)) << error.c_str();
        // There is always one list per type, even though type 2 has no filters enabled.
        ASSERT_EQ(detections.size(), 2u);
        ExpectOnePerCentre(detections[0], centres, "sweep " + std::to_string(sweep));
        EXPECT_TRUE(detections[1].empty());
    }
    // The comparison mask is nonzero wherever a pixel differs, so a count of zero means the two
    // images are identical.
    EXPECT_EQ(cv::countNonZero(image != before), 0); // the input is not changed
}

TEST(CountingAlgo, EdgeProcessedDiscsWithTheInnerRing)
{
    const cv::Size size(240, 200);
    const std::vector<cv::Point> centres = Grid(5, 4, 40, {40, 40});
    const cv::Mat image = DiscScene(size, centres, 6);
    for (int sweep : {0, 2, 5}) {
        CountingAlgoOptions options = DiscOptions(size, 5);
        options.edge_processing = true;
        options.use_inner_ring[0] = true;
        options.morph_threshold[0] = 300;
        options.count_threshold[0] = 500;
        options.radius_sweep[0] = sweep;
        DetectionLists detections;
        // Defaults leave out the processed image, the error text and the buffers.
        ASSERT_TRUE(CountingAlgo(image, options, detections));
        ExpectOnePerCentre(detections[0], centres, "edge, sweep " + std::to_string(sweep));
    }
}

TEST(CountingAlgo, FlatImageGivesNothing)
{
    const cv::Size size(120, 100);
    // A constant image has no local contrast, so no threshold should produce a detection.
    const cv::Mat flat(size, CV_16UC1, cv::Scalar(1234));
    // Even a zero M threshold must not produce detections on a flat image.
    for (int mThreshold : {0, 1000}) {
        CountingAlgoOptions options = DiscOptions(size, 0);
        // Type 2 is enabled with a C threshold of 1, the most permissive value, so neither type
        // may count noise because there is none.
        options.morph_filter[1] = options.count_filter[1] = true;
        options.object_radius[1] = 4.0;
        options.morph_samples[1] = 8;
        options.count_threshold[1] = 1;
        options.morph_threshold[0] = options.morph_threshold[1] = mThreshold;
        options.radius_sweep[0] = 2;
        DetectionLists detections;
        cv::Mat processed;
        ASSERT_TRUE(CountingAlgo(flat, options, detections, &processed));
        EXPECT_TRUE(detections[0].empty());
        EXPECT_TRUE(detections[1].empty());
        // The last response window holds 0, the rest the input.
        EXPECT_GT(cv::countNonZero(processed == 0), 0);
        EXPECT_EQ(cv::countNonZero(processed == 0) + cv::countNonZero(processed == 1234), size.area());
    }
}

TEST(CountingAlgo, OverlappingTypesKeepTypeOneOnATie)
{
    const cv::Size size(160, 120);
    const std::vector<cv::Point> centres = Grid(3, 2, 40, {40, 40});
    const cv::Mat image = DiscScene(size, centres, 6);
    CountingAlgoOptions options = DiscOptions(size, 0);
    // Type 2 the same as type 1: every pair overlaps with equal confidence.
    options.morph_filter[1] = options.count_filter[1] = options.proximity_within_type[1] = true;
    // Copying every type 1 setting makes each type 2 detection coincide with a type 1 detection at
    // the same confidence.
    options.object_radius[1] = options.object_radius[0];
    options.morph_threshold[1] = options.morph_threshold[0];
    options.morph_samples[1] = options.morph_samples[0];
    options.count_threshold[1] = options.count_threshold[0];
    options.count_min_size[1] = options.count_min_size[0];

    DetectionLists detections;
    // With cross-type suppression on, a tie keeps type 1 and empties type 2.
    ASSERT_TRUE(CountingAlgo(image, options, detections));
    ExpectOnePerCentre(detections[0], centres, "type 1");
    EXPECT_TRUE(detections[1].empty());

    // Without cross-type suppression both types keep all six discs.
    options.proximity_between_types = false;
    ASSERT_TRUE(CountingAlgo(image, options, detections));
    ExpectOnePerCentre(detections[0], centres, "type 1 without cross-type filtering");
    ExpectOnePerCentre(detections[1], centres, "type 2 without cross-type filtering");
}

TEST(CountingAlgo, TypesRunOnlyWithTheirFilters)
{
    const cv::Size size(160, 120);
    const std::vector<cv::Point> centres = Grid(3, 2, 40, {40, 40});
    const cv::Mat image = DiscScene(size, centres, 6);

    // Only type 2 enabled: type 1 stays empty.
    CountingAlgoOptions options = DiscOptions(size, 0);
    // The swap turns type 1's M filter off and type 2's on; count_filter[0] is still true, yet
    // type 1 must stay empty.
    std::swap(options.morph_filter[0], options.morph_filter[1]);
    options.count_filter[1] = true;
    options.object_radius[1] = 6.0;
    options.morph_threshold[1] = 2000;
    options.morph_samples[1] = 12;
    options.count_threshold[1] = 500;
    options.count_min_size[1] = 1;
    // A list with one stale entry; after the call it must hold exactly two lists and no leftover
    // detection.
    DetectionLists detections{{CellDetection{}}}; // whatever the caller left is replaced
    ASSERT_TRUE(CountingAlgo(image, options, detections));
    ASSERT_EQ(detections.size(), 2u);
    EXPECT_TRUE(detections[0].empty());
    ExpectOnePerCentre(detections[1], centres, "type 2");

    // The M filter without the C filter changes only the processed image.
    options = DiscOptions(size, 0);
    // Type 1 keeps its M filter but loses its C filter, so only the processed image should change.
    options.count_filter[0] = false;
    cv::Mat processed;
    ASSERT_TRUE(CountingAlgo(image, options, detections, &processed));
    EXPECT_TRUE(detections[0].empty());
    // A processed image that differs from the input shows the M filter still ran.
    EXPECT_GT(cv::countNonZero(processed != image), 0);
}

TEST(CountingAlgo, ProcessedImageIsTheLastResponse)
{
    const cv::Size size(160, 120);
    const cv::Mat image = DiscScene(size, Grid(3, 2, 40, {40, 40}), 6);
    CountingAlgoOptions options = DiscOptions(size, 3);
    options.radius_sweep[0] = 2; // candidates 6, 7, 5, 8, 4: the window changes between them
    options.morph_filter[1] = options.count_filter[1] = true;
    options.object_radius[1] = 9.0;
    options.radius_sweep[1] = 3; // candidates 9, 10, 8, 11, 7, 12, 6: the last is 6
    options.morph_threshold[1] = 1500;
    options.morph_samples[1] = 10;
    options.use_inner_ring[1] = true;
    DetectionLists detections;
    cv::Mat processed;
    ASSERT_TRUE(CountingAlgo(image, options, detections, &processed));

    // The expected image is type 2's M response at its last candidate radius, 6, with its own
    // samples, threshold and inner ring. Type 1's response does not survive in the output.
    cv::Mat expected = image.clone();
    // The bounds are passed in left, right, top, bottom order.
    ASSERT_TRUE(ApplyMFilter(expected, options.left, options.right, options.top, options.bottom, 6.0, 10,
                             1500, true));
    EXPECT_EQ(cv::countNonZero(processed != expected), 0);

    // With no type enabled: the edge-processed input (a constant image becomes 0 in the region).
    const cv::Mat flat(size, CV_16UC1, cv::Scalar(700));
    // With both M filters off, no type runs.
    options.morph_filter[0] = options.morph_filter[1] = false;
    options.edge_processing = true;
    ASSERT_TRUE(CountingAlgo(flat, options, detections, &processed));
    // Inclusive bounds: with a margin of 3 on 160 by 120, the region spans columns 3 to 156, a
    // width of 154.
    const cv::Rect region(options.left, options.top, options.right - options.left + 1,
                          options.bottom - options.top + 1);
    EXPECT_EQ(cv::countNonZero(processed(region)), 0);
    // Pixels outside the region keep the input value of 700.
    EXPECT_EQ(cv::countNonZero(processed == 700), size.area() - region.area());

    // Without edge processing: a copy of the input, not the input itself.
    options.edge_processing = false;
    ASSERT_TRUE(CountingAlgo(flat, options, detections, &processed));
    EXPECT_EQ(cv::countNonZero(processed != flat), 0);
    // Equal pixels but a different buffer: the output is a separate copy of the input.
    EXPECT_NE(processed.data, flat.data);
}

TEST(CountingAlgo, RegionPartlyOutsideIsClipped)
{
    const cv::Size size(160, 120);
    const std::vector<cv::Point> centres = Grid(3, 2, 40, {40, 40});
    const cv::Mat image = DiscScene(size, centres, 6);
    CountingAlgoOptions options = DiscOptions(size, 0);
    // The region reaches past every edge; clipped to the image, each disc must still be found
    // exactly once.
    options.left = -50;
    options.top = -20;
    options.right = 500;
    options.bottom = 300;
    options.radius_sweep[0] = 2;
    DetectionLists detections;
    ASSERT_TRUE(CountingAlgo(image, options, detections));
    ExpectOnePerCentre(detections[0], centres, "clipped region");
}

TEST(CountingAlgo, WholeFrameRegionCountsDiscsAtTheEdges)
{
    // Discs as close to each edge as the M window allows for radius 6 (left 2R + a = 14, top
    // R + a = 8, right and bottom R + a short of the end): their outer rings (radius 9) reach past
    // the image, where the nearest edge pixel is read.
    const cv::Size size(200, 160);
    const std::vector<cv::Point> centres = {{20, 9},   {100, 9},  {16, 80},  {100, 80},
                                            {190, 80}, {60, 150}, {190, 150}};
    // Seed 17 gives noise different from the other scenes.
    const cv::Mat image = DiscScene(size, centres, 6, 17);
    CountingAlgoOptions options = DiscOptions(size, 0);
    options.edge_processing = true;
    options.use_inner_ring[0] = true;
    options.morph_threshold[0] = 300;
    options.radius_sweep[0] = 2;

    // The working memory of another frame size, to be reused.
    CountingBuffers buffers;
    DetectionLists detections;
    // A first call on a 90 by 70 frame sizes the buffers for another frame, so the reuse runs
    // below must cope with a size change.
    ASSERT_TRUE(CountingAlgo(DiscScene({90, 70}, {{40, 35}}, 6), DiscOptions({90, 70}, 0), detections,
                             nullptr, nullptr, &buffers));

    struct Run
    {
        int threads;
        bool reuse;
    };
    // Single-threaded and multi-threaded runs (at least four threads), each with fresh and with
    // reused buffers.
    const Run runs[] = {{1, false},
                        {1, true},
                        {std::max(4, cv::getNumberOfCPUs()), false},
                        {std::max(4, cv::getNumberOfCPUs()), true}};
    // The global OpenCV thread count is restored right after each call, before the assertion, so a
    // failure cannot leave other tests running with a changed count.
    const int saved = cv::getNumThreads();
    std::vector<DetectionLists> results;
    for (const Run &run : runs) {
        cv::setNumThreads(run.threads);
        DetectionLists found;
        const bool ok = CountingAlgo(image, options, found, nullptr, nullptr, run.reuse ? &buffers : nullptr);
        cv::setNumThreads(saved);
        ASSERT_TRUE(ok);
        const std::string label = std::to_string(run.threads) + (run.reuse ? " threads, reused" : " threads");
        ExpectOnePerCentre(found[0], centres, label);
        results.push_back(found);
    }
    // Every run must match the first exactly, in order, position, confidence and radius, so
    // neither the thread count nor buffer reuse may change the result.
    for (size_t r = 1; r < results.size(); ++r) {
        ASSERT_EQ(results[r][0].size(), results[0][0].size());
        for (size_t i = 0; i < results[0][0].size(); ++i) {
            const CellDetection &a = results[0][0][i], &b = results[r][0][i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.confidence == b.confidence && a.radius == b.radius)
                << "run " << r << " detection " << i;
        }
    }

    // The working image is the response over the whole frame. A disc on the window's top row has
    // outer-ring samples one row above the image, which read the brighter top row. Discs of radius
    // 8 put the ring of radius 6 inside them.
    cv::Mat framed = DiscScene(size, {{100, 8}, {60, 80}}, 8, 23);
    framed.row(0).setTo(2000);
    options.edge_processing = false;
    options.use_inner_ring[0] = false;
    options.radius_sweep[0] = 0;
    cv::Mat processed;
    // The buffers from the earlier runs are reused, now with a processed image requested.
    ASSERT_TRUE(CountingAlgo(framed, options, detections, &processed, nullptr, &buffers));
    cv::Mat expected = framed.clone();
    // Whole-frame bounds, radius 6, 12 samples, threshold 300 and the outer ring only, matching
    // the options set just above.
    ASSERT_TRUE(ApplyMFilter(expected, 0, size.width - 1, 0, size.height - 1, 6.0, 12, 300, false));
    // at takes row then column, so this reads the disc at x 100 on row 8, whose response must be
    // positive.
    EXPECT_GT(expected.at<uint16_t>(8, 100), 0);
    EXPECT_EQ(cv::countNonZero(processed != expected), 0);
    // The returned image must not alias the reusable working buffer.
    EXPECT_NE(processed.data, buffers.working.data); // not the memory the next call overwrites
}

TEST(CountingAlgo, TypesWithTheSameMSettingsKeepTheirOwnCFilters)
{
    // Type 2 samples like type 1; only its C filter settings differ.
    const cv::Size size(160, 120);
    const std::vector<cv::Point> centres = Grid(3, 2, 40, {40, 40});
    const cv::Mat image = DiscScene(size, centres, 6);
    struct Case
    {
        const char *name;
        void (*change)(CountingAlgoOptions &);
        bool firstFound, secondFound;
    };
    const Case cases[] = {
        {"both count", [](CountingAlgoOptions &) {}, true, true},
        {"type 2 needs huge regions", [](CountingAlgoOptions &o) { o.count_min_size[1] = 100000; }, true,
         false},
        {"type 2 threshold out of reach", [](CountingAlgoOptions &o) { o.count_threshold[1] = 65535; }, true,
         false},
        {"type 1 without its C filter", [](CountingAlgoOptions &o) { o.count_filter[0] = false; }, false,
         true},
    };
    for (const Case &c : cases) {
        CountingAlgoOptions options = DiscOptions(size, 0);
        // Cross-type suppression is off, so each type's result depends only on its own C filter.
        options.proximity_between_types = false;
        options.radius_sweep[0] = options.radius_sweep[1] = 2;
        options.morph_filter[1] = options.count_filter[1] = options.proximity_within_type[1] = true;
        options.object_radius[1] = options.object_radius[0];
        options.morph_threshold[1] = options.morph_threshold[0];
        options.morph_samples[1] = options.morph_samples[0];
        options.count_threshold[1] = options.count_threshold[0];
        options.count_min_size[1] = options.count_min_size[0];
        // Each case changes one setting after the shared setup, so it is the only difference
        // between the two types.
        c.change(options);
        DetectionLists detections;
        ASSERT_TRUE(CountingAlgo(image, options, detections)) << c.name;
        if (c.firstFound)
            ExpectOnePerCentre(detections[0], centres, std::string(c.name) + ", type 1");
        else
            EXPECT_TRUE(detections[0].empty()) << c.name;
        if (c.secondFound)
            ExpectOnePerCentre(detections[1], centres, std::string(c.name) + ", type 2");
        else
            EXPECT_TRUE(detections[1].empty()) << c.name;
    }
}

TEST(CountingAlgo, RefusesWhatItCannotCount)
{
    const cv::Size size(80, 60);
    const cv::Mat image(size, CV_16UC1, cv::Scalar(100));
    struct Case
    {
        const char *name;
        void (*change)(CountingAlgoOptions &);
        const char *message;
    };
    // Each case breaks one option; the exact message text is compared.
    const Case cases[] = {
        {"scale 0", [](CountingAlgoOptions &o) { o.pixels_per_mm = 0.0; },
         "CountingAlgo() - pixels per mm must be greater than 0"},
        {"region outside", [](CountingAlgoOptions &o) { o.left = o.right = 100; },
         "CountingAlgo() - the region is empty or outside of the image"},
        {"no samples", [](CountingAlgoOptions &o) { o.morph_samples[0] = 0; },
         "CountingAlgo() - MFilterSamples1 must be at least 1"},
        {"negative radius", [](CountingAlgoOptions &o) { o.object_radius[0] = -2.0; },
         "CountingAlgo() - ObjectRadius1 is invalid"},
    };
    for (const Case &c : cases) {
        CountingAlgoOptions options = DiscOptions(size, 0);
        c.change(options);
        // Pre-filled so that a refused call can be seen to leave the list untouched.
        DetectionLists detections{{CellDetection{}}};
        cv::Mat processed;
        EString error;
        EXPECT_FALSE(CountingAlgo(image, options, detections, &processed, &error)) << c.name;
        EXPECT_STREQ(error.c_str(), c.message);
        EXPECT_EQ(detections.size(), 1u) << c.name; // left as it was
        EXPECT_TRUE(processed.empty()) << c.name;
    }
    // A type whose M filter is off is not checked.
    CountingAlgoOptions options = DiscOptions(size, 0);
    // An invalid sample count on type 2 is accepted because its M filter is off.
    options.morph_samples[1] = 0;
    DetectionLists detections;
    EXPECT_TRUE(CountingAlgo(image, options, detections));
}

TEST(CrossTypeSuppression, WeakerOfEachOverlappingPairGoes)
{
    // The fourth field is left at 0.0f; only position, confidence and radius take part in
    // suppression.
    auto det = [](int x, int y, float confidence, float radius) {
        return CellDetection{x, y, confidence, 0.0f, radius};
    };
    struct Case
    {
        const char *name;
        CellDetection a, b;
        size_t keptFirst, keptSecond;
    };
    // The pairs overlap when the centre distance is at most the sum of the radii. At equal
    // confidence type 2 goes; otherwise the lower confidence goes.
    const Case cases[] = {
        {"tie keeps type 1", det(10, 10, 5.0f, 3.0f), det(12, 10, 5.0f, 3.0f), 1, 0},
        {"stronger type 2", det(10, 10, 5.0f, 3.0f), det(12, 10, 6.0f, 3.0f), 0, 1},
        {"stronger type 1", det(10, 10, 7.0f, 3.0f), det(12, 10, 6.0f, 3.0f), 1, 0},
        {"distance equal to the radii", det(10, 10, 5.0f, 3.0f), det(16, 10, 6.0f, 3.0f), 0, 1},
        {"just apart", det(10, 10, 5.0f, 3.0f), det(15, 14, 6.0f, 3.0f), 1, 1},        // 6.4 > 6
        {"fractional radii", det(10, 10, 5.0f, 2.25f), det(13, 13, 6.0f, 2.5f), 0, 1}, // 4.24 <= 4.75
    };
    for (const Case &c : cases) {
        DetectionLists lists{{c.a}, {c.b}};
        SuppressOverlappingTypes(lists);
        EXPECT_EQ(lists[0].size(), c.keptFirst) << c.name;
        EXPECT_EQ(lists[1].size(), c.keptSecond) << c.name;
    }

    // A detection marked by one pair still removes its partner in another, and each index goes once.
    DetectionLists lists{{det(10, 10, 5.0f, 3.0f), det(100, 100, 9.0f, 3.0f)},
                         {det(12, 10, 6.0f, 3.0f), det(8, 10, 4.0f, 3.0f), det(101, 100, 1.0f, 3.0f)}};
    SuppressOverlappingTypes(lists);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].x, 100);
    ASSERT_EQ(lists[1].size(), 1u);
    EXPECT_EQ(lists[1][0].x, 12);
}

TEST(CrossTypeSuppression, SameAsComparingEveryPair)
{
    // Many detections with small, fractional, huge and equal radii: the result is that of the
    // definition over every pair, in the original order.
    auto reference = [](DetectionLists lists) {
        // One drop flag per detection; several pairs may set the same flag, and it is only removed
        // once.
        std::vector<char> dropFirst(lists[0].size(), 0), dropSecond(lists[1].size(), 0);
        for (size_t i = 0; i < lists[0].size(); ++i)
            for (size_t j = 0; j < lists[1].size(); ++j) {
                const CellDetection &a = lists[0][i], &b = lists[1][j];
                const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
                // Both the distance and the radius sum are rounded to float before comparing, so
                // borderline pairs are decided at float precision.
                if (static_cast<float>(std::sqrt(dx * dx + dy * dy)) >
                    static_cast<float>(double(a.radius) + double(b.radius)))
                    continue;
                (b.confidence > a.confidence ? dropFirst[i] : dropSecond[j]) = 1;
            }
        DetectionLists kept(2);
        for (size_t i = 0; i < lists[0].size(); ++i)
            if (!dropFirst[i])
                kept[0].push_back(lists[0][i]);
        for (size_t j = 0; j < lists[1].size(); ++j)
            if (!dropSecond[j])
                kept[1].push_back(lists[1][j]);
        return kept;
    };
    // Seeds 1 to 3 draw only the first four radii, since the upper bound is exclusive. Seeds 4 to
    // 6 add 40 and 1000, and 1000 spans the whole 500 by 500 field.
    const float radii[] = {0.0f, 2.5f, 6.0f, 7.25f, 40.0f, 1000.0f};
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        cv::RNG rng(seed);
        DetectionLists lists(2);
        for (int t = 0; t < 2; ++t)
            for (int k = 0; k < 300; ++k)
                lists[t].push_back({rng.uniform(0, 500), rng.uniform(0, 500), float(rng.uniform(0, 8)), 0.0f,
                                    radii[rng.uniform(0, seed < 4 ? 4 : 6)]});
        const DetectionLists expected = reference(lists);
        SuppressOverlappingTypes(lists);
        for (int t = 0; t < 2; ++t) {
            ASSERT_EQ(lists[t].size(), expected[t].size()) << "seed " << seed << " type " << t + 1;
            for (size_t i = 0; i < expected[t].size(); ++i)
                EXPECT_TRUE(lists[t][i].x == expected[t][i].x && lists[t][i].y == expected[t][i].y &&
                            lists[t][i].radius == expected[t][i].radius)
                    << "seed " << seed << " type " << t + 1 << " detection " << i;
        }
        EXPECT_LT(lists[0].size() + lists[1].size(), 600u) << "seed " << seed; // some pairs overlapped
    }
}
