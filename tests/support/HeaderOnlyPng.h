#pragma once
// A PNG file whose header claims an image of a given size and that holds no pixel data: a decoder
// would make room for the whole image before it found out. Readers must refuse such a frame from its
// header alone.
#include <cstdint>
#include <string>

namespace vantelis::test {

inline uint32_t PngCrc(const std::string &bytes)
{
    uint32_t crc = 0xffffffffu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string PngBigEndian(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A 16-bit grey image of width x height by its header, with no data chunk.
inline std::string HeaderOnlyPng(uint32_t width, uint32_t height)
{
    auto chunk = [](const std::string &type, const std::string &data) {
        return PngBigEndian(static_cast<uint32_t>(data.size())) + type + data + PngBigEndian(PngCrc(type + data));
    };
    const std::string ihdr =
        PngBigEndian(width) + PngBigEndian(height) + std::string("\x10\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

} // namespace vantelis::test
