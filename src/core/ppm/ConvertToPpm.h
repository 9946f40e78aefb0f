#pragma once
// The conversion of an RGB TIFF file into a PPM file, raw (P6) or plain (P3), strip by strip.
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"

#include <string>

namespace anulex {

// True when the PPM file was written; false when the job was refused with an "ERROR: " message
// through ui.ShowMessage (no file is created then): the PPM name is the TIFF file itself, the
// TIFF does not pass ReadHeader, or it is not RGB. Faults are raised as TFault; both files are
// closed then. The PPM is written into a new file beside the named one and renamed over it once
// complete (core/runtime/ReplaceFile.h), so a fault leaves the named file as it was; a link under
// that name is replaced, except that a pipe, a terminal or a device (also through a link, such as
// /dev/stdout) is written in place. The body holds exactly Width x Height x 3 bytes: surplus bytes
// in the last strip (rows past the image's end) are left out, while the status line shows each
// strip's size as it was read; strips that hold fewer bytes than that end the copy with "Read
// beyond end of file" after the last strip. Settings choose how fast a copy may run; the file is
// the same under any.
bool ConvertToPpm(const std::string& TiffName, const std::string& PpmName, TImageKind Variant,
    const TCommandUi& ui, const TFastPathSettings& Settings = DefaultFastPathSettings());

// The PPM name proposed for a TIFF name: its extension (from the last "." after the last "\",
// "/" and ":") replaced by ".PPM", or ".PPM" appended when it has none. The name is never cut.
std::string ProposePpmName(const std::string& TiffName);

} // namespace anulex
