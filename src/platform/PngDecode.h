#pragma once
// The image reader's own decoder for the PNG files the instrument writes: grey, 8 or 16 bits, not
// interlaced, without transparency. It inflates the image data whole with libdeflate and undoes the
// row filters itself. Whatever it is not sure of is left to the image library.
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::png {

enum class Verdict
{
    Decoded, // image holds the pixels cv::imread gives for the file with the flags asked for
    Library, // not for this decoder: the image library decodes the file
    Doubted, // a kind this decoder handles, but something in the file is not as it expects:
             // DecodeWithLibpng decodes it as the library would
    Refused  // the file is cut short or damaged where every PNG reader refuses it; why says how
};

// Whether bytes start with the PNG signature.
bool HasPngSignature(const unsigned char *bytes, size_t size);

// Decodes a whole PNG file held in bytes as cv::imread(flags) would. Files and flags it does not
// handle itself (any but cv::IMREAD_ANYDEPTH, cv::IMREAD_UNCHANGED and cv::IMREAD_GRAYSCALE), and
// any file it doubts, give Library, and then image is empty. The chunks are walked for every PNG
// file first, so a file that ends before its IEND chunk, or whose critical chunk fails its check
// sum, is Refused with any flags: the image library refuses such files too, only louder. bytes may
// be overwritten (the image data is gathered in place); size is the file's whole size.
// No more is allocated than the file's data can inflate to.
// scratch, when given, lends memory of at least the bytes asked for (or null): a 16-bit file read as
// 8-bit grey is then inflated there instead of into a 16-bit image of its own.
Verdict DecodePng(unsigned char *bytes, size_t size, int flags, cv::Mat &image, std::string &why,
                  const std::function<unsigned char *(size_t)> &scratch = nullptr);

// Decodes a file DecodePng doubted with libpng, making the very calls cv::imread makes for it, so
// the image is the library's; libpng's complaints go to why (Refused), never to standard error.
Verdict DecodeWithLibpng(const unsigned char *bytes, size_t size, int flags, cv::Mat &image,
                         std::string &why);

// Undoes the row filters of rows rows of rowBytes bytes each, inflated at data with a filter type
// byte before each row, in place: row r ends up at data + r * rowBytes. bytesPerSample is 1 or 2;
// swap puts each 16-bit sample's bytes the other way round. DecodePng undoes its rows so, with
// vector code where the machine has it and two rows at a time where both need their left
// neighbours undone first; vector false keeps to the plain loops, one row at a time. False for a
// filter type PNG does not have.
bool UndoRowFilters(unsigned char *data, size_t rows, size_t rowBytes, size_t bytesPerSample, bool swap,
                    bool vector);

// For a reader that stopped inside a PNG file read from fd (of size bytes) at byte position: whether
// the chunk holding that byte, which the reader did not read to its end and so did not check,
// passes its check sum. True when position lies between chunks or past the last one read.
bool ChunkAroundPassesCheck(int fd, uint64_t size, uint64_t position, std::string &why);

} // namespace platform::png
