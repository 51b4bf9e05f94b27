#include "experiment/GreyMeanShift.h"

#include "platform/WorkerThreads.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr int kMaxLevels = 8;
constexpr int kRowsPerTake = 4; // rows a thread takes at a time: the masked levels' rows cost unevenly

// What the colour radius means for grey pixels, whose colour distance is three times the square of
// their difference.
struct GreyRadius
{
    int within = 0; // a window pixel counts when it differs from the centre by at most this
    int edge = 0;   // neighbours differing by this much or more mark a pixel for the finer level
};

GreyRadius RadiusOf(double colour_radius)
{
    GreyRadius r;
    const int squared = cvRound(colour_radius * colour_radius);
    const int edgeSquared = std::max(squared, 16);
    while (r.within < 255 && 3 * (r.within + 1) * (r.within + 1) <= squared)
        ++r.within;
    while (r.edge < 256 && 3 * r.edge * r.edge < edgeSquared)
        ++r.edge;
    return r;
}

struct Termination
{
    int iterations = 5;
    double epsilon = 1.0;
};

Termination TerminationOf(const cv::TermCriteria &t)
{
    Termination r;
    if (t.type & cv::TermCriteria::MAX_ITER)
        r.iterations = std::clamp(t.maxCount, 1, 100);
    if (t.type & cv::TermCriteria::EPS)
        r.epsilon = std::max(t.epsilon, 0.0);
    return r;
}

// Pixel, x and y sums over the pixels of one window row whose value lies in [low, low + span]. Kept
// free of branches so that the compiler runs it over many pixels at once: in 16-bit lanes, twice as
// many as in 32-bit ones, for a row of up to kNarrowRow pixels (x counted from minx), which those
// lanes cannot overflow.
constexpr int kNarrowRow = 257;

inline void AddWindowRow(const uchar *row, int minx, int maxx, int y, int low, unsigned span, int &value,
                         int &count, int &xs, int &ys)
{
    int v = 0, n = 0, sx = 0;
    if (maxx - minx < kNarrowRow) {
        const uchar *p = row + minx;
        const int width = maxx - minx + 1;
        const uint16_t from = static_cast<uint16_t>(low), reach = static_cast<uint16_t>(span);
        uint16_t narrowValue = 0, narrowCount = 0, narrowX = 0;
        for (int k = 0; k < width; ++k) {
            const uint16_t t = p[k];
            const uint16_t in = static_cast<uint16_t>(t - from) <= reach ? 1 : 0;
            narrowValue = static_cast<uint16_t>(narrowValue + t * in);
            narrowCount = static_cast<uint16_t>(narrowCount + in);
            narrowX = static_cast<uint16_t>(narrowX + k * in);
        }
        v = narrowValue;
        n = narrowCount;
        sx = narrowX + minx * n;
    } else {
        for (int x = minx; x <= maxx; ++x) {
            const int t = row[x];
            const int in = static_cast<unsigned>(t - low) <= span ? 1 : 0;
            v += t * in;
            n += in;
            sx += x * in;
        }
    }
    value += v;
    count += n;
    xs += sx;
    ys += y * n;
}

// The grey the pixel at (x, y) of src shifts to: the window of half-width radius around the point
// moves to the mean position of the pixels within colour reach of the current grey, and the grey
// becomes their mean, until the point stays, the change is within epsilon, or the iterations end.
template <typename SumWindow>
uchar ShiftPixel(const cv::Mat &src, int x, int y, float radius, const GreyRadius &reach, const Termination &stop,
                 SumWindow sumWindow)
{
    int c = src.at<uchar>(y, x);
    int x0 = x, y0 = y;
    for (int iter = 0; iter < stop.iterations; ++iter) {
        const int minx = std::max(cvRound(static_cast<float>(x0) - radius), 0);
        const int miny = std::max(cvRound(static_cast<float>(y0) - radius), 0);
        const int maxx = std::min(cvRound(static_cast<float>(x0) + radius), src.cols - 1);
        const int maxy = std::min(cvRound(static_cast<float>(y0) + radius), src.rows - 1);
        const int low = c - reach.within;
        const unsigned span = static_cast<unsigned>(2 * reach.within);
        int value = 0, count = 0, xs = 0, ys = 0;
        sumWindow(src, minx, maxx, miny, maxy, low, span, value, count, xs, ys);
        if (count == 0)
            break;
        const double inverse = 1.0 / count;
        const int x1 = cvRound(xs * inverse);
        const int y1 = cvRound(ys * inverse);
        const int c1 = cvRound(value * inverse);
        const bool stays = x0 == x1 && y0 == y1;
        const bool settled = std::abs(x1 - x0) + std::abs(y1 - y0) + 3 * (c1 - c) * (c1 - c) <= stop.epsilon;
        x0 = x1;
        y0 = y1;
        c = c1;
        if (stays || settled)
            break;
    }
    return static_cast<uchar>(c);
}

// The sums of a window, rows [miny, maxy] and columns [minx, maxx], over the pixels whose value lies
// in [low, low + span], row by row.
void SumWindowRows(const cv::Mat &src, int minx, int maxx, int miny, int maxy, int low, unsigned span, int &value,
                   int &count, int &xs, int &ys)
{
    for (int yy = miny; yy <= maxy; ++yy)
        AddWindowRow(src.ptr<uchar>(yy), minx, maxx, yy, low, span, value, count, xs, ys);
}

using PixelShift = uchar (*)(const cv::Mat &, int, int, float, const GreyRadius &, const Termination &);

uchar ShiftPixelAnyProcessor(const cv::Mat &src, int x, int y, float radius, const GreyRadius &reach,
                             const Termination &stop)
{
    return ShiftPixel(src, x, y, radius, reach, stop, SumWindowRows);
}

#if defined(__x86_64__) && defined(__GNUC__)
// SumWindowRows on processors with AVX2: 32 pixels at a time as bytes. A pixel is in when it lies
// between the range's ends (clamped to the bytes' range, as the 16-bit comparison above takes them);
// the values of the pixels in and their number are byte sums (of 8 bytes into 64 bits), their
// columns the products of the lanes' indices with the mask's ones, plus each block's first column
// times its number. Every sum is a whole number, so the result is the one above, exactly.
__attribute__((target("avx2"))) void SumWindowAvx2(const cv::Mat &src, int minx, int maxx, int miny, int maxy,
                                                   int low, unsigned span, int &value, int &count, int &xs,
                                                   int &ys)
{
    const int high = std::min(low + static_cast<int>(span), 255);
    low = std::max(low, 0);
    if (low > high || minx > maxx || miny > maxy)
        return;
    alignas(32) static const uint8_t kLanes[64] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m256i lo = _mm256_set1_epi8(static_cast<char>(low));
    const __m256i hi = _mm256_set1_epi8(static_cast<char>(high));
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i index =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                         25, 26, 27, 28, 29, 30, 31);
    const int width = maxx - minx + 1;
    __m256i values = zero, counts = zero, blockColumns = zero, laneColumns = zero, rowsWeighted = zero;
    for (int yy = miny; yy <= maxy; ++yy) {
        const uchar *row = src.ptr<uchar>(yy) + minx;
        __m256i rowCounts = zero;
        for (int k = 0; k < width; k += 32) {
            const int left = width - k;
            __m256i pixels;
            // A block that ends past the window reads on into the image where it can (the mask
            // below leaves those pixels out), and from a copy at the image's end.
            if (left >= 32 || row + k + 32 <= src.dataend) {
                pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + k));
            } else {
                alignas(32) uchar tail[32] = {};
                std::memcpy(tail, row + k, static_cast<size_t>(left));
                pixels = _mm256_load_si256(reinterpret_cast<const __m256i *>(tail));
            }
            __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(pixels, lo), pixels),
                                          _mm256_cmpeq_epi8(_mm256_min_epu8(pixels, hi), pixels));
            if (left < 32)
                in = _mm256_and_si256(in, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kLanes + 32 - left)));
            const __m256i one = _mm256_and_si256(in, ones);
            values = _mm256_add_epi64(values, _mm256_sad_epu8(_mm256_and_si256(pixels, in), zero));
            const __m256i blockCount = _mm256_sad_epu8(one, zero);
            rowCounts = _mm256_add_epi64(rowCounts, blockCount);
            blockColumns = _mm256_add_epi64(blockColumns, _mm256_mul_epu32(blockCount, _mm256_set1_epi32(k)));
            laneColumns = _mm256_add_epi32(laneColumns,
                                           _mm256_madd_epi16(_mm256_maddubs_epi16(one, index), ones16));
        }
        counts = _mm256_add_epi64(counts, rowCounts);
        rowsWeighted = _mm256_add_epi64(rowsWeighted, _mm256_mul_epu32(rowCounts, _mm256_set1_epi32(yy)));
    }
    alignas(32) int64_t v[4], n[4], b[4], r[4];
    alignas(32) int32_t l[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(r), rowsWeighted);
    _mm256_store_si256(reinterpret_cast<__m256i *>(v), values);
    _mm256_store_si256(reinterpret_cast<__m256i *>(n), counts);
    _mm256_store_si256(reinterpret_cast<__m256i *>(b), blockColumns);
    _mm256_store_si256(reinterpret_cast<__m256i *>(l), laneColumns);
    const int64_t number = n[0] + n[1] + n[2] + n[3];
    const int64_t columns = b[0] + b[1] + b[2] + b[3] + int64_t(l[0]) + l[1] + l[2] + l[3] + l[4] + l[5] + l[6] +
                            l[7] + static_cast<int64_t>(minx) * number;
    value += static_cast<int>(v[0] + v[1] + v[2] + v[3]);
    count += static_cast<int>(number);
    xs += static_cast<int>(columns);
    ys += static_cast<int>(r[0] + r[1] + r[2] + r[3]);
}

uchar ShiftPixelAvx2(const cv::Mat &src, int x, int y, float radius, const GreyRadius &reach,
                     const Termination &stop)
{
    return ShiftPixel(src, x, y, radius, reach, stop, SumWindowAvx2);
}
#endif

bool HasAvx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Whether code runs the AVX2 loops: Fastest on a processor that has them.
bool UsesVectorCode(MeanShiftCode code)
{
    return code == MeanShiftCode::Fastest && HasAvx2();
}

// The pixel shift of code: with Fastest, the one this processor runs fastest.
PixelShift PixelShiftFor([[maybe_unused]] MeanShiftCode code)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (UsesVectorCode(code))
        return ShiftPixelAvx2;
#endif
    return ShiftPixelAnyProcessor;
}

// Runs rows(from, to) over the rows [0, count) on up to threads threads, the calling one included.
template <typename Rows> void ShareRows(int count, unsigned threads, const Rows &rows)
{
    std::atomic<int> next{0};
    auto work = [&] {
        for (int from = next.fetch_add(kRowsPerTake); from < count; from = next.fetch_add(kRowsPerTake))
            rows(from, std::min(from + kRowsPerTake, count));
    };
    const int helpers = static_cast<int>(std::min<unsigned>(
                            threads, static_cast<unsigned>(count + kRowsPerTake - 1) / kRowsPerTake)) -
                        1;
    platform::WorkerThreads helping("mean shift rows");
    for (int i = 0; i < helpers; ++i)
        if (!helping.Start(work))
            break; // no thread to be had: the rows are shared out among those there are
    work();
    helping.Join();
}

// The pixels of a finer level that are shifted again: those near a pixel of the coarser result
// that differs from one of its eight neighbours by the edge or more. The rest keep the coarser
// result enlarged.
cv::Mat EdgeMask(const cv::Mat &coarse, cv::Size fine, int edge)
{
    cv::Mat mask = cv::Mat::zeros(fine, CV_8UC1);
    for (int i = 1; i < coarse.rows - 1; ++i) {
        uchar *marks = mask.ptr<uchar>(2 * i + 1);
        const uchar *above = coarse.ptr<uchar>(i - 1);
        const uchar *row = coarse.ptr<uchar>(i);
        const uchar *below = coarse.ptr<uchar>(i + 1);
        for (int j = 1; j < coarse.cols - 1; ++j) {
            const int c = row[j];
            auto differs = [&](int n) { return std::abs(c - n) >= edge; };
            marks[2 * j - 1] = differs(row[j - 1]) || differs(row[j + 1]) || differs(above[j - 1]) ||
                               differs(above[j]) || differs(above[j + 1]) || differs(below[j - 1]) ||
                               differs(below[j]) || differs(below[j + 1]);
        }
    }
    cv::dilate(mask, mask, cv::Mat());
    return mask;
}

} // namespace

cv::Mat GreyPyramidMeanShift(const cv::Mat &grey, double spatial_radius, double colour_radius, int max_level,
                             cv::TermCriteria termination, unsigned threads, MeanShiftCode code)
{
    if (grey.empty())
        return cv::Mat();
    CV_Assert(grey.type() == CV_8UC1);
    if (max_level < 0 || max_level > kMaxLevels)
        CV_Error(cv::Error::StsOutOfRange, "The number of pyramid levels is too large or negative");
    const GreyRadius reach = RadiusOf(colour_radius);
    const Termination stop = TerminationOf(termination);
    threads = std::max(threads, 1u);
    const PixelShift shiftPixel = PixelShiftFor(code);

    std::vector<cv::Mat> pyramid(static_cast<size_t>(max_level) + 1);
    pyramid[0] = grey;
    for (int level = 1; level <= max_level; ++level) {
        const cv::Mat &finer = pyramid[static_cast<size_t>(level) - 1];
        cv::pyrDown(finer, pyramid[static_cast<size_t>(level)],
                    cv::Size((finer.cols + 1) / 2, (finer.rows + 1) / 2));
    }

    cv::Mat result;
    for (int level = max_level; level >= 0; --level) {
        const cv::Mat &src = pyramid[static_cast<size_t>(level)];
        const float radius = std::max(static_cast<float>(spatial_radius / (1 << level)), 1.0f);
        cv::Mat mask;
        cv::Mat out;
        if (level < max_level) {
            mask = EdgeMask(result, src.size(), reach.edge);
            cv::pyrUp(result, out, src.size());
        } else {
            out.create(src.size(), CV_8UC1);
        }
        ShareRows(src.rows, threads, [&](int from, int to) {
            for (int y = from; y < to; ++y) {
                const uchar *marks = mask.empty() ? nullptr : mask.ptr<uchar>(y);
                uchar *o = out.ptr<uchar>(y);
                for (int x = 0; x < src.cols; ++x)
                    if (!marks || marks[x])
                        o[x] = shiftPixel(src, x, y, radius, reach, stop);
            }
        });
        result = out;
    }
    return result;
}

MeanShiftWindowSums SumMeanShiftWindow(const cv::Mat &grey, int minx, int maxx, int miny, int maxy, int low,
                                       unsigned span, [[maybe_unused]] MeanShiftCode code)
{
    CV_Assert(grey.type() == CV_8UC1 && 0 <= minx && minx <= maxx && maxx < grey.cols && 0 <= miny &&
              miny <= maxy && maxy < grey.rows);
    MeanShiftWindowSums sums;
#if defined(__x86_64__) && defined(__GNUC__)
    if (UsesVectorCode(code)) {
        SumWindowAvx2(grey, minx, maxx, miny, maxy, low, span, sums.value, sums.count, sums.xs, sums.ys);
        return sums;
    }
#endif
    SumWindowRows(grey, minx, maxx, miny, maxy, low, span, sums.value, sums.count, sums.xs, sums.ys);
    return sums;
}

bool MeanShiftHasVectorCode()
{
    return UsesVectorCode(MeanShiftCode::Fastest);
}
