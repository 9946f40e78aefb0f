#pragma once
// The save of a strip as anulex-cli's unwrap makes it without --classic, for a front that has its
// ring and size already (the desktop program's Save... and Save Stretched...).
#include "core/fastpath/FastPathSettings.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/Geometry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace anulex::fullpath {

// Writes the strip of Geometry's ring from SourceName into OutputName (a TIFF, or a PNG for a
// ".png" name): the classic save (ConvertUnwrapped, with its texts) when the classic reader serves
// the file and the classic save can do the whole job (ClassicTakesJob, a name other than a PNG's),
// and again after it met a limit of its own; else SaveFullStrip when the full decoders read the
// file; else the classic save, with its refusal or fault. A PNG name for a file that neither path
// reads gets the decoders' refusal. True when written, false when refused through ui.ShowMessage.
// The rule is SaveRingByRule's (fullpath/UnwrapJob.h), the one that anulex-cli's unwrap follows.
bool SaveStripByRule(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings = DefaultFastPathSettings());

// The refusal of a save that is known to fail before the output is chosen (RefuseKnownSaveFailure)
// when SaveStripByRule would give the job to the classic save; empty when the full decoders read
// the file, since their writers hold every strip that the save dialog allows.
std::string RefuseKnownSaveFailureByRule(
    const std::string& SourceName, int16_t Width, bool RoundSize, bool Rotate);

} // namespace anulex::fullpath
