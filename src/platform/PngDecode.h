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

// How DecodePngRows decodes the rows asked for: Inflated inflates the whole image data with
// libdeflate and undoes the filters of those rows alone; Streamed has libpng inflate and undo them
// row by row, no further. Both give the same rows, or refuse with the same reason. Quicker takes
// the one that is quicker for that many rows of the image (QuickerWayFor).
enum class RowsWay
{
    Quicker,
    Inflated,
    Streamed
};

// The way that decodes the first rows rows of an image of height rows, of depth bits, quicker;
// compressed false for image data stored without compression.
RowsWay QuickerWayFor(int rows, int height, int depth, bool compressed);

// The first rows rows of a PNG file held in bytes (size bytes, the whole file), as
// cv::imread(cv::IMREAD_ANYDEPTH) gives them, into image, with the image's own height in
// full_rows. The Inflated way holds them in memory of the whole image's size, the Streamed way in
// memory of their own; either decodes into image's memory when it is what that way needs (the
// rows it gave before from an image of the same size and type). Every chunk of the
// file is walked and checked against its check sum, however few the rows: a file cut short or with
// a damaged chunk is Refused with the reason DecodePng gives, and the rows are decoded from the
// bytes checked. The image data is decoded only as far as the rows asked: data that does not
// inflate, a bad row filter or a wrong data check sum past them is not seen.
// Library, with nothing decoded, for a file DecodePng leaves to the library and for rows covering
// the image: the caller reads the file whole. Doubted when the Inflated way is not sure of the
// file, which may then have overwritten bytes (it gathers the image data in place, as DecodePng
// does): the Streamed way (libpng) decodes the rows from the file's bytes read again, and gives
// them, or the refusal, the Inflated way would have given. Any other file is Decoded or Refused.
Verdict DecodePngRows(unsigned char *bytes, size_t size, int rows, cv::Mat &image, int &full_rows,
                      std::string &why, RowsWay way = RowsWay::Quicker);

} // namespace platform::png
