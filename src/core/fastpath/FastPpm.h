#pragma once
// The strip copy of the PPM conversion, fast: the same file and the same faults as the reference
// loop of ConvertToPpm (per strip one ReadStrip, one WriteStrip and a status text). The strips are
// read in order by the command's own reader, as the reference loop reads them, laid out into a
// buffer as the writer lays them out (the plain fields too), and written in runs of many strips
// with one write each (StripSink.h), which is where the time goes: the reference loop spends it
// in one write per strip. Worker threads were measured not to pay here (bench/README.md): the
// copy waits on the file, not on the processor. The raw body of strips that lie back to back in a
// regular file is written straight from a mapping of the source instead (one copy by the system,
// from the source's cached pages into the output's), up to the first strip whose read would
// fault; a copy that the system refuses or cuts short is cut back and written as above.
//
// A strip that fails to read raises its fault once the strips before it are in the file; a run
// whose write fails is written again strip by strip, which meets the fault where the reference
// loop meets it.
#include "core/fastpath/FastPathReport.h"
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"

namespace anulex {

// Copies every strip of Tiff (a reader whose ReadHeader returned 0, of kind ikRgb) into Ppm
// (whose header is written for Variant), as ConvertToPpm's loop does, and returns true. Returns
// false, having done nothing, where the reference loop must do the job: status texts are shown
// (each one follows its strip's write, which runs would put out of order), Settings.Reference,
// the output is not a regular file (runs are written at positions), or there is no memory for
// the run's buffer.
bool FastCopyStrips(TTiffFile& Tiff, TPpmFile& Ppm, TImageKind Variant, const TCommandUi& ui,
    const TFastPathSettings& Settings);

} // namespace anulex
