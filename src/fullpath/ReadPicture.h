#pragma once
// The whole picture of a file, read as every command reads a source: the classic reader for a file
// that it serves whole (8-bit RGB or grey), the full decoders for the others; and the ring that
// detection finds in it.
#include "core/detect/RingDetect.h"
#include "core/sampling/Image.h"

#include <cstdint>
#include <limits>
#include <string>

namespace anulex::fullpath {

struct TFilePicture {
    anulex::TStripImage Pixels; // 1 or 3 channels, 8 or 16 bits, rows back to back
    // The whole factor by which the picture was reduced: each pixel the rounded mean of a
    // Factor x Factor block, the columns and rows beyond the last whole block left out.
    int Factor = 1;
};

// Reads page Page (from 0) of Name, whole, or reduced by the smallest whole factor that brings its
// pixels within MaxBytes. Classic: the classic reader only. False with the refusal ("ERROR: ...":
// the reader's, the classic one for a first page that neither reads, msg::DetectBadPicture for a
// picture that reduces to nothing). The readers' faults are raised.
bool ReadFilePicture(const std::string& Name, int Page, bool Classic, TFilePicture& Out,
    std::string& Refusal, int64_t MaxBytes = std::numeric_limits<int64_t>::max());

// The most bytes of pixels that a detection reads whole; a larger source is read as a copy
// reduced by the smallest whole factor that brings it within them.
inline constexpr int64_t DetectPictureBytes = int64_t(1) << 30;

// The ring of a file's picture (page Page, from 0), in full-resolution coordinates. Not Found:
// the reader's refusal or the detection's. The readers' faults are raised.
TRingDetection DetectFileRing(
    const std::string& Name, int Page, bool Classic, int64_t MaxPictureBytes = DetectPictureBytes);

} // namespace anulex::fullpath
