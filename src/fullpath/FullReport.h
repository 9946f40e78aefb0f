#pragma once
// The report that the desktop program's Open shows: the classic tag report, and for a file that
// the classic reader does not serve but the full decoders read, what they found.
#include <string>

namespace anulex::fullpath {

// Writes the report of TiffName into ReportName (the program's fixed name, CR LF line ends):
//  - a file that the classic reader serves (ClassicTakesFile), or that the full decoders do not
//    read: the classic tag report, exactly as WriteTagReport writes it, with its result and faults;
//  - any other file: the classic report's lines when it lists the directory to its end, then the
//    heading msg::DecodedHeading and the lines of codecs::Describe; in place of the classic
//    report's ERROR line (not a PC TIFF: a PNG, a JPEG, a big-endian TIFF) or of its fault, the
//    heading and those lines alone. The result is then true.
bool WriteFullTagReport(const std::string& TiffName, const std::string& ReportName);

} // namespace anulex::fullpath
