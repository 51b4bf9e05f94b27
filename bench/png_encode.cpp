// clang-format off
// Encoding one montage-sized colour image (2000 x 20000, 8-bit BGR) as PNG with the threaded
// encoder, next to cv::imencode of the same image in the same iteration: the floor, as the montage
// encoded before. Run it pinned to two cores, from the repository:
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELIS_BENCH=ON && cmake --build build-rel --target bench_png_encode && taskset -c 0,1 build-rel/bench/bench_png_encode
//
// Counters:
//   imencode_ms, encoder_ms  the mean time of cv::imencode and of platform::EncodePng
//   ratio_to_imencode        the encoder's time over cv::imencode's
// Encode/<image>/<threads>: image 0 a montage (patches of coloured noise on black, a line across),
// 1 a quiet frame all over (a smooth background with camera noise); OpenCV's threads set to
// threads for the encoder (cv::imencode uses one whatever it is set to).
// clang-format on
#include "platform/PngEncode.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kWidth = 2000, kHeight = 20000;

// Black, with the frames' cells as patches of coloured noise, and a line across as the montage's
// split line.
cv::Mat Montage()
{
    cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(3);
    for (int patch = 0; patch < kHeight / 8; ++patch) {
        const int w = rng.uniform(20, 400), h = rng.uniform(10, 120);
        const int x = rng.uniform(0, kWidth - w), y = rng.uniform(0, kHeight - h);
        cv::Mat roi = image(cv::Rect(x, y, w, h));
        rng.fill(roi, cv::RNG::NORMAL, cv::Scalar(rng.uniform(20, 200), rng.uniform(20, 200), rng.uniform(20, 200)),
                 cv::Scalar::all(rng.uniform(3, 20)));
    }
    cv::line(image, cv::Point(0, kHeight / 3), cv::Point(kWidth - 1, kHeight / 3), cv::Scalar(0, 0, 255), 2);
    return image;
}

// A frame all over: a smooth background and camera noise.
cv::Mat QuietFrame()
{
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    cv::Mat noise(kHeight, kWidth, CV_8SC3);
    cv::RNG rng(5);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3));
    for (int r = 0; r < kHeight; ++r) {
        cv::Vec3b *row = image.ptr<cv::Vec3b>(r);
        const cv::Vec3b *n = noise.ptr<cv::Vec3b>(r);
        for (int c = 0; c < kWidth; ++c) {
            const double v = 110.0 + 40.0 * std::sin(r * 0.002) * std::cos(c * 0.003);
            for (int k = 0; k < 3; ++k)
                row[c][k] = cv::saturate_cast<uchar>(v + 10 * k + static_cast<signed char>(n[c][k]));
        }
    }
    return image;
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void Encode(benchmark::State &state)
{
    static const cv::Mat images[] = {Montage(), QuietFrame()};
    const cv::Mat &image = images[state.range(0)];
    const int threads = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(1)));
    std::vector<uchar> expected, bytes;
    bool own = false;
    if (!cv::imencode(".png", image, expected) || !platform::EncodePng(image, bytes, &own) || !own ||
        bytes != expected) {
        state.SkipWithError("the encoder's bytes differ from cv::imencode's, or it left the image to it");
        cv::setNumThreads(threads);
        return;
    }
    double floor = 0.0, run = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cv::imencode(".png", image, expected);
        const auto floorDone = std::chrono::steady_clock::now();
        platform::EncodePng(image, bytes);
        const auto done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(expected.data());
        benchmark::DoNotOptimize(bytes.data());
        floor += Seconds(start, floorDone);
        run += Seconds(floorDone, done);
        state.SetIterationTime(Seconds(start, done));
    }
    cv::setNumThreads(threads);
    const double runs = double(state.iterations());
    state.counters["imencode_ms"] = 1000.0 * floor / runs;
    state.counters["encoder_ms"] = 1000.0 * run / runs;
    state.counters["ratio_to_imencode"] = run / floor;
    state.counters["megabytes"] = double(bytes.size()) / 1e6;
}
BENCHMARK(Encode)->ArgsProduct({{0, 1}, {1, 2}})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
