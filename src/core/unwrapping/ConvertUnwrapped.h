#pragma once
// The save of the unwrapped strip: reads the source TIFF pixel by pixel through the geometry and
// writes the strip as a new TIFF file, optionally rounded and rotated.
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/Geometry.h"

#include <string>

namespace anulex {

// Returns true when the file was written, false when the job was refused with an "ERROR: "
// message (shown through ui.ShowMessage; no file is created then). Faults are raised as TFault;
// both files are closed and both objects released then. Status texts go to ui.ShowStatus.
// Geometry is set up for the (rounded) size and left so.
//
// The strip is written into a new file beside the output and renamed over it once complete
// (core/runtime/ReplaceFile.h): a fault removes that file and leaves the output as it was. A link
// under the output's name is replaced, not followed.
//
// Refusals, checked in this order before the output is created: the output names the source
// file itself (msg::OutputIsSource), the output is a pipe, a terminal or a device, named as such
// or through a link (msg::StripNeedsAFile; checked before the source is read), the source does
// not pass ReadHeader (msg::CannotProcess), and a width or height that is 0 after rounding
// (msg::StripSizeZero).
bool ConvertUnwrapped(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings = DefaultFastPathSettings());

// The pixel loop of the save, the reference that any faster loop must match byte for byte: the
// output pixels in file order, row after row and left to right, each one mapped through the
// geometry (already set up for Height rows and Width columns), fetched from Source with GetPixel
// and put into Output with PutPixel; Output is flushed after every storage strip and after its
// last row, and the status line shows "Converting row: %d " for every output row. Output's
// header must have been written: unrotated Height x Width, rotated Width rows of Height columns.
void UnwrapPixels(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, const TCommandUi& ui);

// The reference loop itself, for the output rows FirstRow to LastRow (from 1): UnwrapPixels is it
// over every row, and the fast save redoes an output storage strip with it.
void ReferenceUnwrapRows(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, int16_t FirstRow, int16_t LastRow,
    const TCommandUi& ui);

} // namespace anulex
