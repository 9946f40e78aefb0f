#pragma once
// The save of the unwrapped strip: reads the source TIFF pixel by pixel through the geometry and
// writes the strip as a new TIFF file, optionally rounded and rotated.
#include "runtime/CommandUi.h"
#include "unwrapping/Geometry.h"

#include <string>

namespace anulex {

// Returns true when the file was written, false when the job was refused with an "ERROR: "
// message (shown through ui.ShowMessage; no file is created then). Faults are raised as TFault.
// Status texts go to ui.ShowStatus. Geometry is set up for the (rounded) size and left so.
bool ConvertUnwrapped(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui);

} // namespace anulex
