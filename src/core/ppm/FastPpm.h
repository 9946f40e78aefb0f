#pragma once
// The strip copy of the PPM conversion, fast. It writes the same file and raises the same faults
// as the plain loop of ConvertToPpm (per strip one ReadStrip, one WriteStrip and a status text):
// the strips are read on several threads, each with a reader of its own, and written in order in
// runs of many strips with one write each; the plain fields are laid out by the workers. A strip
// that fails to read is read again by the command's own reader when its turn comes, which raises
// the fault after the strips before it are in the file; a run whose write fails is written again
// strip by strip, which meets the fault where the plain loop meets it.
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"

#include <cstdint>
#include <string>

namespace anulex {

// Copies every strip of Tiff (a reader on TiffName whose ReadHeader returned 0, of kind ikRgb)
// into Ppm (whose header is written for Variant), as ConvertToPpm's loop does, and returns true.
// Returns false, having done nothing, where the plain loop must do the job: status texts are
// shown (each one follows its strip's write, which runs would put out of order), the fast paths
// are switched off (Settings.Reference), the source or the output is not a regular file, or there
// is no memory for the copy's ring.
bool FastCopyStrips(const std::string& TiffName, TTiffFile& Tiff, TPpmFile& Ppm, TImageKind Variant,
    const TCommandUi& ui, const TFastPathSettings& Settings);

// Whether the last FastCopyStrips on this thread did the copy, for tests and benchmarks.
bool LastCopyRanFast();

} // namespace anulex
