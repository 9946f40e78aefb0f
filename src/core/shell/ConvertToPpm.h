#pragma once
// The conversion of an RGB TIFF file into a PPM file, raw (P6) or plain (P3), strip by strip.
#include "imagefiles/Imgfiles.h"
#include "runtime/CommandUi.h"

#include <string>

namespace anulex {

// True when the PPM file was written; false when the job was refused with an "ERROR: " message
// through ui.ShowMessage (no file is created then). Faults are raised as TFault.
bool ConvertToPpm(const std::string& TiffName, const std::string& PpmName, TImageKind Variant,
    const TCommandUi& ui);

// The PPM name proposed for a TIFF name: its extension (from the last "." after the last "\",
// "/" and ":") replaced by ".PPM", or ".PPM" appended when it has none.
std::string ProposePpmName(const std::string& TiffName);

} // namespace anulex
