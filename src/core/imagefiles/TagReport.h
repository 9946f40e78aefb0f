#pragma once
// The TIFF tag report: a plain-text listing of the entries of a TIFF file's first directory.
#include <string>

namespace anulex {

// Writes the report of TiffName into the file ReportName (CR LF line ends). True when the
// directory was listed to its end, false when the report holds an ERROR line instead. Faults
// (the report cannot be created, the TIFF cannot be opened, a read past its end, a report name
// that is the TIFF file itself) are raised as TFault.
bool WriteTagReport(const std::string& TiffName, const std::string& ReportName);

// The same report as text, for fronts that print it rather than store it.
bool WriteTagReport(const std::string& TiffName, std::string& Report);

} // namespace anulex
