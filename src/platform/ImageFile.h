#pragma once
// Reading an image file without ever blocking on something that is not a regular file.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace platform {

// cv::imread with the same flags, for regular files (and links to them) only: a FIFO or a device
// named like an image is refused at once, as a missing file is (an empty image). The file is
// opened and checked first; the decoder then reads that very file (not whatever the name holds by
// then). A grey PNG file of 8 or 16 bits read with cv::IMREAD_ANYDEPTH, cv::IMREAD_UNCHANGED or
// cv::IMREAD_GRAYSCALE is decoded by the reader itself (platform/PngDecode.h) to the pixels imread
// gives; a PNG file cut short or damaged is refused with its reason, whatever the flags, and libpng
// prints nothing. Other files go to imread, which reads them a little at a time. The library's
// exceptions reach the caller as imread's do. error, when given, gets the reason of an empty
// result, except where the library gives none (a file of no format it knows).
cv::Mat ReadImageFile(const std::string &path, int flags, std::string *error = nullptr);

// As ReadImageFile, for a caller that needs no more than the image's first rows rows: from a grey,
// non-interlaced PNG file (8 or 16 bits) read with cv::IMREAD_ANYDEPTH and holding more rows, the
// image holds those rows alone, decoded the quicker way for that many (platform/PngDecode.h,
// DecodePngRows). The file is read whole first, as one version of it, and every chunk's length and
// check sum is checked, however few the rows: a file cut short, or with a damaged chunk anywhere, is
// refused for the reason ReadImageFile gives. The image data inside the chunks is decoded only as
// far as the rows asked: what is wrong with it past them (data that does not inflate to its end, a
// row filter PNG does not have, a wrong check sum of the data), which ReadImageFile refuses, goes
// unseen, and the rows asked, which are right, are given. The rows come from the bytes checked,
// never from a mix of a file and what is written over it meanwhile.
// Any other file, or rows covering the whole image, is read whole as ReadImageFile reads it.
// full_rows gets the height of the image the file holds (0 when nothing could be read), which the
// returned image may fall short of. The rows decoded are those ReadImageFile gives.
// reuse, when given, lends its memory to the rows decoded here when it has their size and type (a
// caller reading many frames of one size keeps one); the image returned then shares it.
cv::Mat ReadImageFileRows(const std::string &path, int flags, int rows, int &full_rows,
                          std::string *error = nullptr, cv::Mat *reuse = nullptr);

// ReadImageFileRows with cv::IMREAD_ANYDEPTH for a file whose header says it holds a 16-bit grey
// PNG image: the high byte of each sample is the one a read with cv::IMREAD_GRAYSCALE gives. For
// a file of any other kind nothing is decoded: the result is empty, other_kind true and error
// untouched, and the caller reads it as it would otherwise. Kept images (below) serve it, but it adds
// none: its caller keeps what it needs of the rows itself.
cv::Mat ReadGrey16Rows(const std::string &path, int rows, int &full_rows, bool &other_kind,
                       std::string *error = nullptr);

// While one lives, the 16-bit grey PNG images ReadImageFile and ReadImageFileRows decode whole with
// cv::IMREAD_ANYDEPTH (at most four) are kept, and a later read of the same unchanged file (the
// same file, size, modification time and change time, which no one can set back) with
// cv::IMREAD_ANYDEPTH or cv::IMREAD_GRAYSCALE is served from them, as the decoder would give it,
// instead of being decoded again. A step of an analysis that reads a frame at both depths holds
// one; they are dropped when the last goes.
class KeptImages
{
  public:
    KeptImages();
    ~KeptImages();
    KeptImages(const KeptImages &) = delete;
    KeptImages &operator=(const KeptImages &) = delete;
};

// The high byte of each sample of a 16-bit grey image: what reading a 16-bit grey PNG file as
// 8-bit grey (cv::IMREAD_GRAYSCALE) gives.
cv::Mat HighBytes(const cv::Mat &deep);

// Testing only: the next read of a file's bytes for the reader's own decoders stops once it has
// read at bytes (0 < at < the file's size), calls pause with the path on the reading thread, and
// reads on; one pause per call. A test writes over the file there.
using ImageReadPause = void (*)(const std::string &path);
void PauseNextImageReadAt(uint64_t at, ImageReadPause pause);

// Measuring only: how many files ReadImageFile has handed to the decoder in this process.
uint64_t ImageDecodeCount();

// Measuring only: called with the path ('/' separators) of every file ReadImageFile hands to the
// decoder, on the decoding thread, so it must be safe to call from several threads at once. It
// must stay callable for as long as the process may decode (a decode already under way may still
// call an observer being replaced). Null, the default, calls nothing.
using ImageDecodeObserver = void (*)(const std::string &path);
void SetImageDecodeObserver(ImageDecodeObserver observer);

} // namespace platform
