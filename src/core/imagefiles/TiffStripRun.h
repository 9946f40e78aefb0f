#pragma once
// Writing several finished strips of a TIFF writer at once: what WriteStrip does for each of them
// in turn, with one write for their data and one for each table's slots. Large writes cost far
// less than many small ones.
#include "core/imagefiles/Imgfiles.h"

#include <cstdint>

namespace anulex {

// Writes strips First to Last of Output, whose bytes lie back to back at Bytes, StripBytes each,
// leaving the file and the object exactly as WriteStrip (First) ... WriteStrip (Last) would, and
// returns true. Returns false, leaving the file as it was, when the run is not one that WriteStrip
// would write without a fault (a strip outside 1..StripCount, a file position past the 32-bit
// range) or when a write fails; the caller then writes the run strip by strip, which meets the
// fault at the strip where WriteStrip meets it, after the same bytes.
// Cuts File back to Size bytes, after a run's write failed part of the way; a cut that fails raises
// the fault of its errno, since the strip-by-strip writes that follow would leave the run's bytes
// beyond them.
void CutBackTo(TByteFile& File, int64_t Size);

bool WriteTiffStripRun(
    TTiffFile& Output, int First, int Last, const uint8_t* Bytes, int16_t StripBytes);

} // namespace anulex
