#pragma once
// PNG files made byte by byte for the decoder's tests and its fuzz run: written with libpng with a
// chosen row filter and compression level, their image data split into chunks of a chosen size.
#include <opencv2/core.hpp>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantelis::test::pngfiles {

using Bytes = std::vector<unsigned char>;

inline void PutBigEndian32(Bytes &out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

inline uint32_t BigEndian32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A chunk with its length and check sum.
inline void PutChunk(Bytes &out, const char *name, const unsigned char *data, size_t length)
{
    PutBigEndian32(out, static_cast<uint32_t>(length));
    const size_t start = out.size();
    out.insert(out.end(), name, name + 4);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    PutBigEndian32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(length + 4))));
}

struct Chunk
{
    std::string name;
    Bytes data;
};

// The chunks of a well-formed file, in order.
inline std::vector<Chunk> Chunks(const Bytes &file)
{
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = BigEndian32(file.data() + at);
        if (length > file.size() - at - 12)
            break;
        chunks.push_back({std::string(reinterpret_cast<const char *>(file.data() + at + 4), 4),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += length + 12;
    }
    return chunks;
}

inline Bytes Assemble(const std::vector<Chunk> &chunks)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes out(kSignature, kSignature + 8);
    for (const Chunk &c : chunks)
        PutChunk(out, c.name.c_str(), c.data.data(), c.data.size());
    return out;
}

// The file with its image data joined and split again into chunks of at most split bytes.
inline Bytes SplitData(const Bytes &file, size_t split)
{
    std::vector<Chunk> chunks, out;
    Bytes data;
    bool placed = false;
    for (const Chunk &c : Chunks(file)) {
        if (c.name == "IDAT") {
            data.insert(data.end(), c.data.begin(), c.data.end());
            continue;
        }
        if (!data.empty() && !placed) {
            for (size_t at = 0; at < data.size(); at += split)
                out.push_back(
                    {"IDAT", Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + split))});
            placed = true;
        }
        out.push_back(c);
    }
    return Assemble(out);
}

// A grey PNG file of image (CV_8UC1 or CV_16UC1) written with libpng: filters is a set of
// PNG_FILTER_... flags (one for a file of one filter type), level the compression level.
inline Bytes WritePng(const cv::Mat &image, int filters, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            Bytes *bytes = static_cast<Bytes *>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    const int depth = image.depth() == CV_16U ? 16 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), depth,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_write_info(png, info);
    if (depth == 16)
        png_set_swap(png); // the machine's order to the file's (little-endian machines)
    std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
    for (int r = 0; r < image.rows; ++r)
        rows[static_cast<size_t>(r)] = const_cast<png_bytep>(image.ptr<png_byte>(r));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A grey image with smooth parts, edges and noise, so that every filter has work to do.
inline cv::Mat TestImage(int rows, int cols, int type, uint64_t seed)
{
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    const double top = type == CV_16UC1 ? 65535.0 : 255.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double v = top * (0.3 + 0.2 * std::sin(r * 0.2) * std::cos(c * 0.13));
            if ((r / 5 + c / 7) % 3 == 0)
                v += top * 0.3;
            v += rng.gaussian(top * 0.02);
            v = std::min(top, std::max(0.0, v));
            if (type == CV_16UC1)
                image.at<uint16_t>(r, c) = static_cast<uint16_t>(v);
            else
                image.at<uint8_t>(r, c) = static_cast<uint8_t>(v);
        }
    return image;
}

// Whether two images hold the same pixels, of the same type and size.
inline bool Identical(const cv::Mat &a, const cv::Mat &b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    return cv::countNonZero(difference.reshape(1)) == 0;
}

} // namespace vantelis::test::pngfiles
