#pragma once
// The TIFF tag report: a plain-text listing of the entries of a TIFF file's first directory.
#include <string>
#include <string_view>

namespace anulex {

// Who chose the report file's name.
enum class TReportName {
    // The program's own fixed name: a link there may have been planted, so it is replaced by the
    // report and never written through; a link there that leads to a device or a pipe is refused
    // ("File access denied"), since it may be a link of the system's own.
    Fixed,
    // A name that the user gave: its links are followed. The regular file at their end is
    // replaced and the links stay.
    Chosen,
};

// Writes the report of TiffName into the file ReportName (CR LF line ends). True when the
// directory was listed to its end, false when the report holds an ERROR line instead. Faults
// (the report cannot be created, the TIFF cannot be opened, a read past its end, a report name
// that is the TIFF file itself) are raised as TFault. The report is written to a new file beside
// the file it replaces and renamed over it when complete (core/runtime/ReplaceFile.h), so a fault
// leaves the previous report as it was. A pipe, a terminal or a device (named as such, or, for a
// chosen name, reached through links) is written in place.
// Written, when given, receives the report's text as it went into the file (so that a front need
// not read the file back, which it cannot do with a pipe or a device).
bool WriteTagReport(const std::string& TiffName, const std::string& ReportName,
    std::string* Written = nullptr, TReportName Name = TReportName::Fixed);

// Writes Text, a report of TiffName made elsewhere, into ReportName under the rules and with the
// faults of WriteTagReport.
void WriteReportFile(const std::string& TiffName, const std::string& ReportName,
    std::string_view Text, TReportName Name = TReportName::Fixed);

// The same report as text, for fronts that print it rather than store it. On a fault, Report
// holds the lines before it. It has a name of its own so that a report file name held in a
// non-const string can never select it by overload.
bool WriteTagReportText(const std::string& TiffName, std::string& Report);

} // namespace anulex
