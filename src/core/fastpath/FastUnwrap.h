#pragma once
// The fast save of the unwrapped strip: the same file, the same status texts and the same faults
// as the reference loop (ReferenceUnwrapRows in core/unwrapping/ConvertUnwrapped.h: per output
// pixel one UnwrapToSource, one GetPixel and one PutPixel, a Flush after each output storage
// strip), which stays the definition of the result.
//
// How it keeps every byte:
// - Mapping (RingMapping.h): sine and cosine once per strip column and the radius once per strip
//   row, the same doubles as UnwrapToSource; the nearest sampler (Sampler.h) rounds them half to
//   even as it does.
// - Source (TiffPixelSource.h, StripCache.h): the source strips are read once, by ReadStrip itself
//   on readers of the workers' own, into a cache of their addressable bytes. The cache is bounded
//   by Settings.CacheBudget; a source that does not fit is saved in batches of output strips,
//   each from the source strips that it needs.
// - Spans: where the strip's pixels are far fewer than the bytes of the strips that they reach
//   (a small strip of a large source), the strip cache is not filled. The pixels are taken in
//   place from a guarded mapping of the file (core/runtime/GuardedMapping.h), from the bytes that
//   ReadStrip delivers, in the file's order, and laid out as the output strips. Where the mapping
//   cannot serve (a strip without a known place, a page that the file lost meanwhile), the source
//   strips that hold pixels are read in spans instead (runs of strips of up to 256 KiB, each with
//   one read, through TPixelSource::ReadStrips) into one small buffer. A pixel that its strip's
//   bytes do not hold is left to the reference loop with its output strip.
// - Order: the source strips are read in the order in which the output first needs them, and an
//   output storage strip is computed as soon as its strips are in, so reading, computing and
//   writing go on side by side (OrderedStrips.h holds the workers' protocol and its invariant).
// - Output (StripSink.h): the storage strips are written in order, runs of strips with one write,
//   and a failing write is redone strip by strip, so a full disk fails at the same strip with the
//   same bytes in the file. When status texts are shown, each strip goes out after the texts of
//   its rows, as the reference loop writes it, with one write instead of three: the run's table
//   slots are set together once its strips are in.
// - Wherever a pixel is not plainly served (a strip that failed to read, bytes beyond what
//   GetPixel can address, a position outside the 16-bit range), that output storage strip is
//   redone by the reference loop, which raises the fault with its own text after the same bytes.
// - Memory for the fast path is a help, not a need: when there is none (for the cache, the ring
//   of output strips, the workers), the reference loop does the whole job, before anything is
//   written. The fast PPM copy does the same: the reference loops need only the classic buffers,
//   so the classic result stands, where a fault would make a save fail that the classic program
//   completes.
//
// tests/core/fastpath/FastUnwrapTest.cpp holds the table of cases, fast against reference.
#include "core/fastpath/FastPathReport.h"
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/Geometry.h"

#include <cstdint>
#include <string>

namespace anulex {

// The pixel loop of the save, as the reference loop runs it: every output row in file order,
// its status text "Converting row: %d " before its pixels, each output storage strip flushed once
// complete. Source is the reader on SourceName whose ReadHeader returned 0, and Output the writer
// whose header is written for the (rotated) size. Where the fast path does not apply (settings, a
// layout it does not serve, no memory) the reference loop does the job.
void FastUnwrapPixels(const TUnwrapGeometry& Geometry, const std::string& SourceName,
    TTiffFile& Source, TTiffFile& Output, int16_t Height, int16_t Width, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings);

} // namespace anulex
