#pragma once
// Where the classic reader finds each storage strip's bytes, read from the strip tables at once,
// so that a fast path can read many strips with one read (or copy them inside the system) instead
// of three reads a strip.
//
// The places are those that TTiffFile::ReadStrip computes, with the same checked arithmetic, for
// the strips from the first up to the first one where ReadStrip would raise a fault: a table entry
// beyond the file or beyond what its checked arithmetic reaches, a byte count above 32767, a
// position before the file's start, or bytes beyond the file's end as it is now. The caller hands
// that strip, and every later one, to ReadStrip itself, which raises the fault with its own text.
#include "core/imagefiles/Imgfiles.h"

#include <cstdint>
#include <vector>

namespace anulex {

struct TStripPlace {
    int64_t Position = 0; // of the strip's first byte in the file
    int32_t Bytes = 0; // the strip's byte count, as ReadStrip reads it (0 to 32767)
};

// The places of strips 1..n of Tiff (whose ReadHeader returned 0), in order (strip k at k - 1),
// for the longest such run whose bytes lie within the file's FileSize bytes; empty when the tables
// cannot be read.
std::vector<TStripPlace> ReadStripPlaces(const TTiffFile& Tiff, int64_t FileSize);

} // namespace anulex
