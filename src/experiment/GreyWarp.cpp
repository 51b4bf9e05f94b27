#include "experiment/GreyWarp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANTELIS_WARP_SSE2 1
#endif

namespace {

// The library's fixed point: coordinates are carried in 1/1024 of a pixel and cut to 1/32 (the
// interpolation table's steps) with half a step added, so that the cut rounds.
constexpr int kCoordBits = 10;
constexpr int kFractionBits = 5;
constexpr int kSteps = 1 << kFractionBits;
constexpr int kRoundDelta = (1 << kCoordBits) / kSteps / 2;

// The source coordinates of every destination pixel, split as the library splits them: X0 and Y0
// per row, the column's share in adelta and bdelta.
struct Mapping
{
    double m[6] = {}; // the inverse transform: destination to source
    std::vector<int> adelta, bdelta;
};

// The library's inverse of a forward 2 x 3 transform, step by step (a singular one maps
// everything to its offset).
void Invert(double m[6])
{
    double d = m[0] * m[4] - m[1] * m[3];
    d = d != 0 ? 1. / d : 0;
    const double a11 = m[4] * d, a22 = m[0] * d;
    m[0] = a11;
    m[1] *= -d;
    m[3] *= -d;
    m[4] = a22;
    const double b1 = -m[0] * m[2] - m[1] * m[5];
    const double b2 = -m[3] * m[2] - m[4] * m[5];
    m[2] = b1;
    m[5] = b2;
}

int RowX0(const Mapping &map, int y)
{
    return cv::saturate_cast<int>((map.m[1] * y + map.m[2]) * (1 << kCoordBits)) + kRoundDelta;
}

int RowY0(const Mapping &map, int y)
{
    return cv::saturate_cast<int>((map.m[4] * y + map.m[5]) * (1 << kCoordBits)) + kRoundDelta;
}

// Whether every source coordinate of a size-sized destination stays far inside what the library's
// 16-bit tables hold and its 32-bit sums reach, so that none of them saturates or wraps: there the
// two ways of computing agree by construction. A coordinate that is not a number fails too.
bool CoordinatesInRange(const Mapping &map, cv::Size size)
{
    constexpr int64_t kLimit = int64_t(30000) << kCoordBits; // in 1/1024 pixel
    const auto largest = [](const std::vector<int> &v) {
        int64_t most = 0;
        for (const int d : v)
            most = std::max<int64_t>(most, std::llabs(static_cast<int64_t>(d)));
        return most;
    };
    const int64_t a = largest(map.adelta), b = largest(map.bdelta);
    for (const int y : {0, size.height - 1}) {
        // X0 and Y0 are affine in y: the first and last rows bound them.
        const int64_t x0 = std::llabs(static_cast<int64_t>(RowX0(map, y)));
        const int64_t y0 = std::llabs(static_cast<int64_t>(RowY0(map, y)));
        if (x0 + a >= kLimit || y0 + b >= kLimit)
            return false;
    }
    return a < kLimit && b < kLimit;
}

inline int Clip(int v, int size)
{
    return v < 0 ? 0 : (v < size ? v : size - 1);
}

// The four weights of a pixel a fraction fx, fy (in 32nds) past its top left neighbour: the
// library's single-precision table entries (1 - fy)(1 - fx), (1 - fy)fx, fy(1 - fx) and fy fx,
// which are exact products of 32nds and so equal to these integer products in 1024ths.
inline void Weights(int fx, int fy, float w[4])
{
    constexpr float kScale = 1.0f / (kSteps * kSteps);
    w[0] = static_cast<float>((kSteps - fy) * (kSteps - fx)) * kScale;
    w[1] = static_cast<float>((kSteps - fy) * fx) * kScale;
    w[2] = static_cast<float>(fy * (kSteps - fx)) * kScale;
    w[3] = static_cast<float>(fy * fx) * kScale;
}

// The image the pixels are taken from: cols x rows, of which data holds the part from column ox and
// row oy on (the whole image, from 0 and 0, unless the caller has made sure that every sample read
// lies in its part).
struct Source
{
    const uint16_t *data;
    size_t step; // in samples
    int cols, rows;
    int ox = 0, oy = 0;

    // Row y of the image, as held from column ox on.
    const uint16_t *Row(int y) const { return data + static_cast<size_t>(y - oy) * step; }
};

// One destination pixel from its fixed-point source position X, Y (in 32nds): the four neighbours,
// clipped to the image (which leaves those of a pixel inside it as they are), summed in the
// library's order in single precision and rounded to the nearest, halves to even.
inline uint16_t Pixel(const Source &s, int X, int Y)
{
    const int sx = X >> kFractionBits, sy = Y >> kFractionBits;
    float w[4];
    Weights(X & (kSteps - 1), Y & (kSteps - 1), w);
    const int x0 = Clip(sx, s.cols) - s.ox, x1 = Clip(sx + 1, s.cols) - s.ox;
    const uint16_t *r0 = s.Row(Clip(sy, s.rows));
    const uint16_t *r1 = s.Row(Clip(sy + 1, s.rows));
    const float sum = r0[x0] * w[0] + r0[x1] * w[1] + r1[x0] * w[2] + r1[x1] * w[3];
    return cv::saturate_cast<uint16_t>(sum);
}

void WarpRowScalar(const Source &s, const int *adelta, const int *bdelta, int X0, int Y0, uint16_t *out,
                   int from, int to)
{
    constexpr int kCut = kCoordBits - kFractionBits;
    for (int x = from; x < to; ++x)
        out[x] = Pixel(s, (X0 + adelta[x]) >> kCut, (Y0 + bdelta[x]) >> kCut);
}

#ifdef VANTELIS_WARP_SSE2
// Four pixels at a time where they lie side by side on one row of the image with all their
// neighbours inside it, as they nearly always do for the slight tilts the analyses straighten:
// their neighbours are then two runs of five samples. The other pixels, and the row's tail, go a
// pixel at a time. Every step is the scalar one's in four lanes: the same integer arithmetic, the
// same single-precision products and sums in the same order (no fused multiply-add), and the same
// rounding. 128-bit operations only: wider ones slow the processor's other work more than they
// gain here.
void WarpRowSse2(const Source &s, const int *adelta, const int *bdelta, int X0, int Y0, uint16_t *out,
                 int width)
{
    constexpr int kCut = kCoordBits - kFractionBits;
    int x = 0;
    if (s.cols >= 2 && s.rows >= 2) {
        const __m128i vx0 = _mm_set1_epi32(X0), vy0 = _mm_set1_epi32(Y0);
        const __m128i fraction = _mm_set1_epi32(kSteps - 1), steps = _mm_set1_epi32(kSteps);
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), zero = _mm_setzero_si128();
        const __m128i half = _mm_set1_epi32(32768);
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128 scale = _mm_set1_ps(1.0f / (kSteps * kSteps));
        for (; x + 4 <= width; x += 4) {
            const __m128i X = _mm_srai_epi32(
                _mm_add_epi32(vx0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(adelta + x))), kCut);
            const __m128i Y = _mm_srai_epi32(
                _mm_add_epi32(vy0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bdelta + x))), kCut);
            const __m128i sx = _mm_srai_epi32(X, kFractionBits), sy = _mm_srai_epi32(Y, kFractionBits);
            const int sx0 = _mm_cvtsi128_si32(sx), sy0 = _mm_cvtsi128_si32(sy);
            const __m128i run = _mm_and_si128(_mm_cmpeq_epi32(sx, _mm_add_epi32(_mm_set1_epi32(sx0), lanes)),
                                              _mm_cmpeq_epi32(sy, _mm_set1_epi32(sy0)));
            // The run's four pixels and their right neighbours lie inside the image.
            if (_mm_movemask_epi8(run) != 0xFFFF || sx0 < 0 || sx0 + 4 > s.cols - 1 || sy0 < 0 ||
                sy0 > s.rows - 2) {
                WarpRowScalar(s, adelta, bdelta, X0, Y0, out, x, x + 4);
                continue;
            }
            const uint16_t *t = s.Row(sy0) + (sx0 - s.ox);
            const uint16_t *b = t + s.step;
            const auto samples = [zero](const uint16_t *p) {
                return _mm_cvtepi32_ps(
                    _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero));
            };
            const __m128 v0 = samples(t), v1 = samples(t + 1), v2 = samples(b), v3 = samples(b + 1);
            const __m128i fx = _mm_and_si128(X, fraction), fy = _mm_and_si128(Y, fraction);
            const __m128i ax = _mm_sub_epi32(steps, fx), ay = _mm_sub_epi32(steps, fy);
            // The factors are at most 32, their products at most 1024: 16-bit products suffice.
            const auto weight = [scale](__m128i a, __m128i c) {
                return _mm_mul_ps(_mm_cvtepi32_ps(_mm_mullo_epi16(a, c)), scale);
            };
            __m128 sum = _mm_mul_ps(v0, weight(ay, ax));
            sum = _mm_add_ps(sum, _mm_mul_ps(v1, weight(ay, fx)));
            sum = _mm_add_ps(sum, _mm_mul_ps(v2, weight(fy, ax)));
            sum = _mm_add_ps(sum, _mm_mul_ps(v3, weight(fy, fx)));
            // Rounded to the nearest, halves to even, then clamped to 0..65535: moved down by
            // 32768, packed with signed saturation, and moved back.
            const __m128i rounded = _mm_sub_epi32(_mm_cvtps_epi32(sum), half);
            const __m128i packed = _mm_xor_si128(_mm_packs_epi32(rounded, rounded), flip);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), packed);
        }
    }
    WarpRowScalar(s, adelta, bdelta, X0, Y0, out, x, width);
}
#endif

} // namespace

namespace {

// The mapping of a size-sized destination through the forward transform matrix; false when the
// matrix is not one this warp takes or the coordinates leave the range it computes as the library
// does.
bool MakeMapping(const cv::Mat &matrix, cv::Size size, Mapping &map)
{
    if (size.width <= 0 || size.height <= 0 || matrix.rows != 2 || matrix.cols != 3 ||
        (matrix.type() != CV_64F && matrix.type() != CV_32F))
        return false;
    cv::Mat m(2, 3, CV_64F, map.m);
    matrix.convertTo(m, CV_64F);
    Invert(map.m);
    map.adelta.resize(static_cast<size_t>(size.width));
    map.bdelta.resize(static_cast<size_t>(size.width));
    for (int x = 0; x < size.width; ++x) {
        map.adelta[static_cast<size_t>(x)] = cv::saturate_cast<int>(map.m[0] * x * (1 << kCoordBits));
        map.bdelta[static_cast<size_t>(x)] = cv::saturate_cast<int>(map.m[3] * x * (1 << kCoordBits));
    }
    return CoordinatesInRange(map, size);
}

void Warp(const Source &s, const Mapping &map, cv::Mat &out, cv::Size size)
{
    out.create(size, CV_16UC1);
    const auto rows = [&](const cv::Range &range) {
        for (int y = range.start; y < range.end; ++y) {
            uint16_t *row = out.ptr<uint16_t>(y);
            const int X0 = RowX0(map, y), Y0 = RowY0(map, y);
#ifdef VANTELIS_WARP_SSE2
            WarpRowSse2(s, map.adelta.data(), map.bdelta.data(), X0, Y0, row, size.width);
#else
            WarpRowScalar(s, map.adelta.data(), map.bdelta.data(), X0, Y0, row, 0, size.width);
#endif
        }
    };
    cv::parallel_for_(cv::Range(0, size.height), rows, static_cast<double>(size.area()) / (1 << 16));
}

bool Overlap(const cv::Mat &a, const cv::Mat &b)
{
    return a.data != nullptr && b.data != nullptr && a.datastart < b.dataend && b.datastart < a.dataend;
}

} // namespace

void WarpLinearReplicate(const cv::Mat &source, cv::Mat &out, const cv::Mat &matrix, cv::Size size)
{
    if (size.empty())
        size = source.size();
    const bool usable = source.type() == CV_16UC1 && !source.empty() && source.step[0] % 2 == 0 &&
                        static_cast<double>(source.rows) * (source.step[0] / 2) < 2.0e9;
    Mapping map;
    if (!usable || !MakeMapping(matrix, size, map)) {
        cv::warpAffine(source, out, matrix, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        return;
    }
    // A destination over the source's own memory would change pixels still to be read.
    const cv::Mat from = Overlap(out, source) ? source.clone() : source;
    Warp(Source{from.ptr<uint16_t>(), from.step[0] / 2, from.cols, from.rows}, map, out, size);
}

bool WarpLinearReplicatePart(const cv::Mat &part, cv::Point origin, cv::Size frame, cv::Mat &out,
                             const cv::Mat &matrix, cv::Size size)
{
    const cv::Rect held(origin, part.size());
    if (part.type() != CV_16UC1 || part.empty() || part.step[0] % 2 != 0 || frame.empty() ||
        (held & cv::Rect(cv::Point(), frame)) != held ||
        static_cast<double>(frame.height) * frame.width >= 2.0e9 || Overlap(out, part))
        return false;
    Mapping map;
    if (!MakeMapping(matrix, size, map))
        return false;
    // Every coordinate grows (or shrinks) steadily along a row and down a column, so the samples
    // read lie between those of the corners, and the neighbours right of and below them.
    constexpr int kCut = kCoordBits - kFractionBits;
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (const int y : {0, size.height - 1})
        for (const int x : {0, size.width - 1}) {
            const int sx = ((RowX0(map, y) + map.adelta[static_cast<size_t>(x)]) >> kCut) >> kFractionBits;
            const int sy = ((RowY0(map, y) + map.bdelta[static_cast<size_t>(x)]) >> kCut) >> kFractionBits;
            left = std::min(left, sx);
            right = std::max(right, sx + 1);
            top = std::min(top, sy);
            bottom = std::max(bottom, sy + 1);
        }
    const cv::Rect read(cv::Point(Clip(left, frame.width), Clip(top, frame.height)),
                        cv::Point(Clip(right, frame.width) + 1, Clip(bottom, frame.height) + 1));
    if ((read & held) != read)
        return false;
    Warp(Source{part.ptr<uint16_t>(), part.step[0] / 2, frame.width, frame.height, origin.x, origin.y}, map, out,
         size);
    return true;
}
