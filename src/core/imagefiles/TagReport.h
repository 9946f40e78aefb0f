#pragma once
// The TIFF tag report: a plain-text listing of the entries of a TIFF file's first directory.
#include <string>

namespace anulex {

// Writes the report of TiffName into the file ReportName (CR LF line ends). True when the
// directory was listed to its end, false when the report holds an ERROR line instead. Faults
// (the report cannot be created, the TIFF cannot be opened, a read past its end, a report name
// that is the TIFF file itself) are raised as TFault. The report is written to a new file beside
// ReportName and renamed over it when complete, so a link under that name is replaced, never
// written through, and a fault leaves the previous report as it was. A device or a pipe named as
// such is written in place; a link that leads to one is refused ("File access denied").
// Written, when given, receives the report's text as it went into the file (so that a front need
// not read the file back, which it cannot do with a pipe or a device).
bool WriteTagReport(
    const std::string& TiffName, const std::string& ReportName, std::string* Written = nullptr);

// The same report as text, for fronts that print it rather than store it. On a fault, Report
// holds the lines before it. It has a name of its own so that a report file name held in a
// non-const string can never select it by overload.
bool WriteTagReportText(const std::string& TiffName, std::string& Report);

} // namespace anulex
