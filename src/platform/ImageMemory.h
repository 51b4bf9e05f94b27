#pragma once
// Memory for large images.
//
// Analyses make and drop images of several megabytes many times over, on several threads. Memory
// the process has not touched yet is costly to take, page by page, on some machines many times
// more than decoding into it. Large images made through this allocator ask the system for large
// pages instead, so that a fresh frame costs a few faults rather than thousands, and give their
// memory back to the system when they are freed.
#include <opencv2/core.hpp>

#include <cstddef>

namespace platform {

// Images of at least this many bytes are given large-page memory; smaller ones are made as the
// image library makes them.
constexpr size_t kLargeImageBytes = size_t(2) << 20;

// Freed large images give their memory back to the system, except for up to this many bytes kept
// for the next images of their size.
constexpr size_t kKeptImageBytesMax = size_t(64) << 20;

// The allocator (OpenCV's own for small images).
cv::MatAllocator *ImageMemory();

// Makes ImageMemory the default of every cv::Mat made from now on (memory made before goes back to
// the allocator that made it). The program calls it once as it starts; later calls do nothing.
void UseImageMemory();

// The bytes of freed large images kept for the next ones.
size_t KeptImageMemory();

// While a ReuseFrameMemory lives, kept memory may exceed the most that live images have held by
// this much.
constexpr size_t kKeptImageSlackBytes = size_t(24) << 20;

// For a step whose kept results grow frame after frame while it decodes frames one after the
// other: each result raises the most that live images have held, which would otherwise send the
// memory of the frame just freed back to the system, and the next frame would pay its faults anew.
// When the last one goes, what is kept beyond the usual bound goes back.
class ReuseFrameMemory
{
  public:
    ReuseFrameMemory();
    ~ReuseFrameMemory();
    ReuseFrameMemory(const ReuseFrameMemory &) = delete;
    ReuseFrameMemory &operator=(const ReuseFrameMemory &) = delete;
};

} // namespace platform
