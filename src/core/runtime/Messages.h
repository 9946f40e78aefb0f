#pragma once
// Every text that the user sees, shared by the GUI, the CLI and the tests. Tests compare these with
// ==, so a change here is a change of the program's behaviour.
#include <cstdint>
#include <string>
#include <string_view>

namespace anulex::msg {

// Run-time faults.
inline constexpr std::string_view FileNotFound = "File not found";
inline constexpr std::string_view FileAccessDenied = "File access denied";
inline constexpr std::string_view InvalidFilename = "Invalid filename";
inline constexpr std::string_view TooManyOpenFiles = "Too many open files";
inline constexpr std::string_view ReadBeyondEnd = "Read beyond end of file";
inline constexpr std::string_view DiskFull = "Disk full";
inline constexpr std::string_view RangeCheckError = "Range check error";
inline constexpr std::string_view IntegerOverflow = "Integer overflow";
inline constexpr std::string_view DivisionByZero = "Division by zero";
inline constexpr std::string_view OutOfMemory = "Out of memory";
// "I/O error %d" for an error code without a text of its own.
std::string IoError(int code);

// The tag report.
inline constexpr std::string_view ReportFileNotFound = "ERROR: File not found: ";
inline constexpr std::string_view ReportNotPcTiff = "ERROR: Not a PC TIFF file";
inline constexpr std::string_view ReportHeading = "Tag   Contents";
inline constexpr std::string_view ReportRule = "-----|----------------------------";
inline constexpr std::string_view ReportOverSource
    = "The report cannot be written over the file it reports on";
// The pieces of the report's entry lines, in the order in which a line joins them.
inline constexpr std::string_view ReportNewSubFileType = "  NewSubFileType = ";
inline constexpr std::string_view ReportWidth = "  Width  = ";
inline constexpr std::string_view ReportHeight = "  Height = ";
inline constexpr std::string_view ReportBitsPerSample = "  Bits/Sample = ";
inline constexpr std::string_view ReportListSeparator = ", ";
inline constexpr std::string_view ReportUncompressed = "  Data is uncompressed";
inline constexpr std::string_view ReportCompression = "  Datacompression = ";
inline constexpr std::string_view ReportRgbImage = "  RGB Image";
inline constexpr std::string_view ReportGreyImage = "  Greyscale image";
inline constexpr std::string_view ReportPhotometric = "  PhotometricInterpretation = ";
inline constexpr std::string_view ReportThereAre = "  There are ";
inline constexpr std::string_view ReportStripOffsetsAt = " strip offsets starting at offset ";
inline constexpr std::string_view ReportStripCountsAt = " strip byte counts starting at offset ";
inline constexpr std::string_view ReportDataType = " DataType = ";
inline constexpr std::string_view ReportSingleStrip
    = "  There is a single strip starting at offset ";
inline constexpr std::string_view ReportSingleCount = "  There is a single strip byte count of ";
inline constexpr std::string_view ReportSamplesPerPixel = "  Samples/Pixel = ";
inline constexpr std::string_view ReportRowsPerStrip = "  Rows/Strip = ";
inline constexpr std::string_view ReportXResolution = "  XResolution = ";
inline constexpr std::string_view ReportYResolution = "  YResolution = ";
inline constexpr std::string_view ReportPlanar = "  PlanarConfiguration = ";
inline constexpr std::string_view ReportUnitNone = "  Resolution Unit is not defined";
inline constexpr std::string_view ReportUnitInch = "  Resolution Unit is INCH";
inline constexpr std::string_view ReportUnitCm = "  Resolution Unit is CM";
inline constexpr std::string_view ReportUnitOther = "  Unknown Resolution Unit, value = ";
inline constexpr std::string_view ReportSoftware = "  Software = ";
inline constexpr std::string_view ReportUnknownTag = "  Unkown directory entry. Tag = ";
inline constexpr std::string_view ReportCount = " Count = ";
inline constexpr std::string_view ReportContents = " Contents = ";

// The text that every TIFF file the program writes carries in its Software tag (20 characters).
inline constexpr std::string_view TiffSoftware = "Zentrovalisk Special";

// The shell.
inline constexpr std::string_view MainCaption = "Anulex V2.02";
inline constexpr std::string_view ProgramFileName = "anulex"; // the title of the message boxes
inline constexpr std::string_view HelpTitle = "Anulex Help";
// The help viewer's own words when the help document is missing; the folders searched follow.
inline constexpr std::string_view HelpNotFound
    = "The help document anulex-help.html cannot be found. It was looked for in these folders:";
inline constexpr std::string_view AboutPrefix = "Program ";
inline constexpr std::string_view AboutNotice
    = "Unwraps a ring of a TIFF image into a strip. Free software.";
inline constexpr std::string_view PpmQuestion
    = "Save in PPM P6 raw format?\r\r(Press \"No\" for P3 ASCII format)";
std::string PpmCannotProcess(int tag); // "ERROR: cannot process this file, refer TAG %d"
inline constexpr std::string_view PpmOnlyRgb = "ERROR: can only copy RGB images";
std::string ConvertingStrip(int strip, int bytes); // "Converting strip: %d size (bytes): %d"
inline constexpr std::string_view Done = "Done";

// Unwrapping.
std::string CannotProcess(int tag); // "ERROR: cannot process this file, refer to TAG %d"
std::string ReadingRow(int row); // "Reading row: %d"
std::string PointerPosition(int x, int y); // "X = %4d  Y = %4d"
std::string ProcessingRow(int row); // "Processing row: %d"
std::string ConvertingRow(int row); // "Converting row: %d "
std::string ImageCaption(std::string_view name, int w, int h, int r); // "%s  %d x %d   %d:1"

// Refusals that guard the user's data and the job's inputs.
inline constexpr std::string_view OutputIsSource
    = "ERROR: the output file is the source file; choose another name";
inline constexpr std::string_view StripSizeZero
    = "ERROR: the strip size is 0; choose a larger width and height";

// The command-line front.
// What begins every message line that anulex-cli prints on stderr.
inline constexpr std::string_view CliPrefix = "anulex-cli: ";
// "warning: %s %lld is out of range; %d is used": an explicit value that the controls' clamping
// changed, with the option's name.
std::string ValueClamped(std::string_view option, long long given, int used);
inline constexpr std::string_view CentreNotAPair
    = "--centre: give the centre as X,Y, two whole numbers";
inline constexpr std::string_view UsageHint = "Run anulex-cli --help for the commands and options.";

// Batch use of anulex-cli unwrap (several sources, -o DIR).
inline constexpr std::string_view BatchOutputTaken
    = "ERROR: an earlier source of this batch has the same output name; rename one of them";
inline constexpr std::string_view OutputDirIsAFile
    = "ERROR: the output folder is a file; name a folder with -o";
inline constexpr std::string_view UnwrapNeedsOutput = "OUT is required";
inline constexpr std::string_view BatchNeedsOutputDir
    = "unwrap: give -o DIR for several sources, or exactly one source and one output";

// Automatic ring detection.
inline constexpr std::string_view DetectNoRing
    = "ERROR: no ring stands out in this picture; give --centre, --inner and --outer";
inline constexpr std::string_view DetectBadPicture
    = "ERROR: ring detection takes 8-bit or 16-bit grey or RGB pictures of at least 16 x 16 pixels";

} // namespace anulex::msg
