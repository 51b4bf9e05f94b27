// clang-format off
// Decoding one instrument-sized frame (2448 x 2048, 16-bit grey, every row SUB filtered, written
// with libpng at compression level 1 and 6) with the image reader, next to cv::imread of the same
// file in the same iteration: the floor the reader had before it decoded PNG files itself. Run it
// pinned to two cores, from the repository:
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELIS_SANITIZE=OFF && cmake --build build-rel --target bench_png_decode && taskset -c 0,1 build-rel/bench/bench_png_decode
//
// Counters:
//   imread_ms, reader_ms  the mean time of cv::imread and of the reader
//   ratio_to_imread       the reader's time over cv::imread's
// Whole/<level>/<flags>: ReadImageFile with cv::IMREAD_ANYDEPTH (2) or cv::IMREAD_GRAYSCALE (0).
// Filter/<filter>/<depth>: ReadImageFile with cv::IMREAD_ANYDEPTH of the frame written at level 1
// with every row of one filter type (0 none, 1 sub, 2 up, 3 average, 4 Paeth), 16-bit or narrowed
// to 8 bits.
// Rows/<level>/<eighths>: ReadImageFileRows for the first eighths/8 of the rows, against the whole
// imread.
//
// Ways/<frame>/<depth>/<percent>/<way>: the two ways of decoding an image's first rows
// (png::DecodePngRows) on the file's bytes in memory, the first percent% of the rows: way 0
// inflates the whole image data with libdeflate and undoes those rows alone, way 1 has libpng
// inflate and undo them row by row. Frames: 0 the generated experiment's brightfield frame (what
// bench_pipeline reads), written as the generator writes it (cv::imwrite, no compression); 1 the
// camera frame above as cv::imwrite writes it by default (SUB filter, level 1, RLE); 2 that frame at
// level 6 with every filter. Depth 16, or the frame narrowed to 8 bits. Counter: decode_ms. Where
// way 1's time rises past way 0's is where the reader changes ways (QuickerWayFor in
// src/platform/PngDecode.cpp). VideoRows: ReadImageFileRows of the generated frame's file, as the
// video reads it.
// clang-format on
#include "platform/ImageFile.h"
#include "platform/ImageMemory.h"
#include "platform/PngDecode.h"
#include "support/SyntheticExperiment.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <png.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Large images take large pages, as in the program (RunProgram).
const bool kImageMemory = [] {
    platform::UseImageMemory();
    return true;
}();

constexpr int kWidth = 2448, kHeight = 2048;

// A frame like the instrument's: a smooth background, a bright channel and camera noise.
cv::Mat Frame()
{
    cv::Mat frame(kHeight, kWidth, CV_16UC1);
    cv::Mat noise(kHeight, kWidth, CV_32FC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 90.0);
    for (int r = 0; r < kHeight; ++r) {
        uint16_t *row = frame.ptr<uint16_t>(r);
        const float *n = noise.ptr<float>(r);
        for (int c = 0; c < kWidth; ++c) {
            double v = 6000.0 + 1500.0 * std::sin(r * 0.003) * std::cos(c * 0.002);
            if (r > 900 && r < 1150)
                v += 9000.0 + 2000.0 * std::sin(c * 0.05);
            v += n[c];
            row[c] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, v)));
        }
    }
    return frame;
}

// The frame (16- or 8-bit) written with libpng, every row filtered with filter.
bool WriteFiltered(const cv::Mat &frame, const std::string &path, int level, int filter)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, frame.depth() == CV_16U ? 16 : 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    if (frame.depth() == CV_16U)
        png_set_swap(png);
    for (int r = 0; r < frame.rows; ++r)
        png_write_row(png, frame.ptr<png_byte>(r));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The frames, written once and removed at exit.
struct Frames
{
    std::map<std::tuple<int, int, int>, std::string> paths;
    ~Frames()
    {
        for (const auto &[key, path] : paths)
            if (!path.empty())
                std::filesystem::remove(path);
    }
} g_frames;

// The frame at level, every row filtered with filter (PNG_FILTER_SUB unless told), 16-bit unless
// depth is 8.
const std::string &FramePath(int level, int filter = PNG_FILTER_SUB, int depth = 16)
{
    std::string &path = g_frames.paths[{level, filter, depth}];
    if (path.empty()) {
        static const cv::Mat frame = Frame();
        static const cv::Mat eight = [] {
            cv::Mat narrowed;
            frame.convertTo(narrowed, CV_8U, 1.0 / 256.0);
            return narrowed;
        }();
        path = (std::filesystem::temp_directory_path() /
                ("vantelis-bench-png-" + std::to_string(::getpid()) + "-" + std::to_string(level) + "-" +
                 std::to_string(filter) + "-" + std::to_string(depth) + ".png"))
                   .string();
        if (!WriteFiltered(depth == 8 ? eight : frame, path, level, filter))
            path.clear();
    }
    return path;
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

template <typename Read> void Compare(benchmark::State &state, const std::string &path, int flags, Read read)
{
    if (path.empty()) {
        state.SkipWithError("cannot write the frame");
        return;
    }
    double floor = 0.0, run = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cv::Mat expected = cv::imread(path, flags);
        const auto floorDone = std::chrono::steady_clock::now();
        cv::Mat image = read(path);
        const auto done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(expected.data);
        benchmark::DoNotOptimize(image.data);
        if (image.empty() || expected.empty()) {
            state.SkipWithError("the frame was not decoded");
            return;
        }
        floor += Seconds(start, floorDone);
        run += Seconds(floorDone, done);
        state.SetIterationTime(Seconds(start, done));
    }
    const double runs = double(state.iterations());
    state.counters["imread_ms"] = 1000.0 * floor / runs;
    state.counters["reader_ms"] = 1000.0 * run / runs;
    state.counters["ratio_to_imread"] = run / floor;
}

// The whole file read with flags, once its pixels are checked against imread's.
void CompareWhole(benchmark::State &state, const std::string &path, int flags)
{
    const cv::Mat mine = platform::ReadImageFile(path, flags);
    const cv::Mat theirs = cv::imread(path, flags);
    if (mine.empty() || mine.type() != theirs.type() || cv::norm(mine, theirs, cv::NORM_INF) != 0.0) {
        state.SkipWithError("the reader's pixels differ from imread's");
        return;
    }
    Compare(state, path, flags,
            [flags](const std::string &file) { return platform::ReadImageFile(file, flags); });
}

void Whole(benchmark::State &state)
{
    CompareWhole(state, FramePath(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)));
}
BENCHMARK(Whole)
    ->ArgsProduct({{1, 6}, {cv::IMREAD_ANYDEPTH, cv::IMREAD_GRAYSCALE}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Filter(benchmark::State &state)
{
    static const int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                   PNG_FILTER_PAETH};
    CompareWhole(state, FramePath(1, kFilters[state.range(0)], static_cast<int>(state.range(1))),
                 cv::IMREAD_ANYDEPTH);
}
BENCHMARK(Filter)->ArgsProduct({{0, 1, 2, 3, 4}, {16, 8}})->UseManualTime()->Unit(benchmark::kMillisecond);

void Rows(benchmark::State &state)
{
    const int rows = kHeight * static_cast<int>(state.range(1)) / 8;
    Compare(state, FramePath(static_cast<int>(state.range(0))), cv::IMREAD_ANYDEPTH,
            [rows](const std::string &path) {
                int full = 0;
                return platform::ReadImageFileRows(path, cv::IMREAD_ANYDEPTH, rows, full);
            });
}
BENCHMARK(Rows)->ArgsProduct({{1, 6}, {1, 2, 3, 4, 6}})->UseManualTime()->Unit(benchmark::kMillisecond);

// The bytes of the frames the ways are measured on, made once.
const std::vector<unsigned char> &WaysFrame(int frame, int depth)
{
    static std::map<std::pair<int, int>, std::vector<unsigned char>> made;
    std::vector<unsigned char> &bytes = made[{frame, depth}];
    if (!bytes.empty())
        return bytes;
    cv::Mat image;
    if (frame == 0) {
        vantelis::test::SyntheticExperimentParams params;
        params.flow_leftward = true;
        image = vantelis::test::RenderSyntheticBrightfield(params, 20);
    } else {
        image = Frame();
    }
    if (depth == 8) {
        cv::Mat narrowed;
        image.convertTo(narrowed, CV_8U, 1.0 / 256.0);
        image = narrowed;
    }
    if (frame == 2) {
        const std::string &path = FramePath(6, PNG_ALL_FILTERS, depth);
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (frame == 0) {
        cv::imencode(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, 0});
    } else {
        cv::imencode(".png", image, bytes);
    }
    return bytes;
}

void Ways(benchmark::State &state)
{
    const int frame = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
    const std::vector<unsigned char> &bytes = WaysFrame(frame, depth);
    const platform::png::RowsWay way =
        state.range(3) == 0 ? platform::png::RowsWay::Inflated : platform::png::RowsWay::Streamed;
    int full = 0;
    cv::Mat image, check;
    std::string why;
    // The way gathers the image data in place, as the reader does in the bytes it read: each
    // decode has a fresh copy, made before the clock starts.
    std::vector<unsigned char> copy = bytes;
    platform::png::DecodePngRows(copy.data(), copy.size(), 1, check, full, why, platform::png::RowsWay::Streamed);
    const int rows = full * static_cast<int>(state.range(2)) / 100;
    copy = bytes;
    if (rows < 1 || platform::png::DecodePngRows(copy.data(), copy.size(), rows, check, full, why,
                                                 platform::png::RowsWay::Streamed) !=
                        platform::png::Verdict::Decoded ||
        check.rows != rows) {
        state.SkipWithError(("the frame's rows were not decoded: " + why).c_str());
        return;
    }
    double spent = 0.0;
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        const auto start = std::chrono::steady_clock::now();
        const platform::png::Verdict verdict =
            platform::png::DecodePngRows(copy.data(), copy.size(), rows, image, full, why, way);
        const auto done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(image.data);
        if (verdict != platform::png::Verdict::Decoded) {
            state.SkipWithError("the rows were not decoded");
            return;
        }
        spent += Seconds(start, done);
        state.SetIterationTime(Seconds(start, done));
    }
    if (cv::norm(image, check, cv::NORM_INF) != 0.0)
        state.SkipWithError("the two ways decode other rows");
    state.counters["decode_ms"] = 1000.0 * spent / double(state.iterations());
}
// ReadImageFileRows of the generated experiment's frame from its file, the rows a video frame
// takes (1521 of 2048), into memory kept from one read to the next, as the video reads them.
void VideoRows(benchmark::State &state)
{
    const std::vector<unsigned char> &bytes = WaysFrame(0, static_cast<int>(state.range(0)));
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vantelis-bench-png-" + std::to_string(::getpid()) + "-video.png"))
                                 .string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    g_frames.paths[{-1, 0, 0}] = path;
    cv::Mat reuse;
    for (auto _ : state) {
        int full = 0;
        const cv::Mat rows = platform::ReadImageFileRows(path, cv::IMREAD_ANYDEPTH, 1521, full, nullptr, &reuse);
        benchmark::DoNotOptimize(rows.data);
        if (rows.rows != 1521) {
            state.SkipWithError("the rows were not read");
            return;
        }
    }
}
BENCHMARK(VideoRows)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK(Ways)
    ->ArgsProduct({{0, 1, 2}, {16, 8}, {10, 20, 30, 40, 50, 60, 74, 90}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
