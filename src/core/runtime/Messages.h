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
// After the last Bits/Sample value shown, when the entry holds more than the report shows.
inline constexpr std::string_view ReportListMore = ", ...";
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
// The position to a tenth of a pixel, given in tenths, with a point whatever the locale, as
// "X=%6.1f  Y=%6.1f" would show it ("X= 160.5  Y=  20.0"), short enough for the status line.
std::string PointerPositionTenths(int64_t x, int64_t y);
// The image window's check box that lets the centre and radii take tenths of a pixel.
inline constexpr std::string_view SubPixelCheck = "Sub-pixel";
std::string ProcessingRow(int row); // "Processing row: %d"
std::string ConvertingRow(int row); // "Converting row: %d "
std::string ImageCaption(std::string_view name, int w, int h, int r); // "%s  %d x %d   %d:1"
// The image window's zoom, in the status line: screen pixels for source pixels ("Zoom 1:7",
// "Zoom 8:1").
std::string ZoomScale(int screen, int source); // "Zoom %d:%d"
// The ring files (core/unwrapping/RingFile.h).
inline constexpr std::string_view RingFileRefused
    = "ERROR: not a ring file; a ring file reads {\"centre\": [x, y], \"inner\": r, \"outer\": r}";
inline constexpr std::string_view RingFileBadNumber
    = "ERROR: a ring file's centre and radii must be numbers, and the radii not negative";
// The open dialog of the main window: the classic TIFF entry first, then every image that the
// full decoders read.
inline constexpr std::string_view OpenFileFilter
    = "TIFF files|*.TIF|Images|*.tif;*.tiff;*.png;*.jpg;*.jpeg|All Files|*.*";
// The image window's caption after ImageCaption for a file that the full decoders read.
inline constexpr std::string_view FullDecoderCaption = " (full decoder)";
inline constexpr std::string_view RingFileFilter = "Ring files|*.json|All Files|*.*";
inline constexpr std::string_view RingButton = "Ring";
inline constexpr std::string_view RingUndo = "&Undo ring change";
inline constexpr std::string_view RingRedo = "&Redo ring change";
inline constexpr std::string_view RingSave = "&Save Ring...";
inline constexpr std::string_view RingLoad = "&Load Ring...";
inline constexpr std::string_view ZoomIn = "Zoom &in";
inline constexpr std::string_view ZoomOut = "Zoom &out";
inline constexpr std::string_view RingSaveTitle = "Save Ring";
inline constexpr std::string_view RingLoadTitle = "Load Ring";
// The image window's automatic detection of the ring.
inline constexpr std::string_view FindRingButton = "Find Ring";
inline constexpr std::string_view FindRingAction = "&Find Ring";
inline constexpr std::string_view FindingRing = "Finding the ring...";
// "Ring found: residual 0.04 px, confidence 0.68", the numbers with a point whatever the locale.
std::string RingFound(double residual, double confidence);
inline constexpr std::string_view FindRingNoRing
    = "ERROR: no ring stands out in this picture; place it by hand";
// The open dialog's refusal of a name that leads to no file.
std::string NoSuchFile(std::string_view name); // "ERROR: there is no file %s"

// Refusals that guard the user's data and the job's inputs.
inline constexpr std::string_view OutputIsSource
    = "ERROR: the output file is the source file; choose another name";
inline constexpr std::string_view StripSizeZero
    = "ERROR: the strip size is 0; choose a larger width and height";
// A TIFF file is written with seeks (the directory is completed after the strips), which a pipe, a
// terminal or a device cannot take.
inline constexpr std::string_view StripNeedsAFile
    = "ERROR: a TIFF strip cannot be written to a pipe or a device; name a file";

// The command-line front.
// What begins every message line that anulex-cli prints on stderr.
inline constexpr std::string_view CliPrefix = "anulex-cli: ";
// "warning: %s %lld is out of range; %d is used": an explicit value that the controls' clamping
// changed, with the option's name.
std::string ValueClamped(std::string_view option, long long given, int used);
inline constexpr std::string_view CentreNotAPair
    = "--centre: give the centre as X,Y, two whole numbers";
inline constexpr std::string_view UsageHint = "Run anulex-cli --help for the commands and options.";
// "warning: %s %s is out of range; %s is used" for a decimal value (or one from a ring file or the
// detection), the numbers in the shortest form that reads back as the same double.
std::string ValueClampedReal(std::string_view option, double given, double used);
// The sampling path takes decimals, where the classic one takes whole numbers only.
inline constexpr std::string_view CentreNotNumbers
    = "--centre: give the centre as X,Y, two numbers";
// anulex-cli's sampling and orientation options with --classic (CLI11 puts the option's name and
// ": " before it).
inline constexpr std::string_view SamplingNeedsFullPath
    = "the classic path samples the nearest pixel of the classic ring only; leave out --classic";
inline constexpr std::string_view ArcNotInRange = "give an angle above 0 and at most 360";
inline constexpr std::string_view AngleNotFinite = "give the angle as a number of degrees";
inline constexpr std::string_view SizeNotAPair
    = "--size: give the source's size as WxH, two whole numbers from 1";
inline constexpr std::string_view WhereNeedsPoint
    = "where: give --to-strip X,Y or --to-source COL,ROW";
inline constexpr std::string_view PointNotAPair = "give the point as X,Y, two numbers";
inline constexpr std::string_view WhereNeedsRing
    = "where: give --from STRIP, or --size WxH of the source with the ring's options";
// rewrap and where.
inline constexpr std::string_view RewrapNoDescription
    = "ERROR: this strip carries no ring description; give --size WxH (the source's size) and the "
      "ring options that it was unwrapped with";
inline constexpr std::string_view StripDescriptionBad
    = "ERROR: the strip's ring description holds no ring that can be mapped";
// "ERROR: the strip is %d x %d pixels, but its ring has %d rows and %d columns"
std::string StripSizeNotRing(int width, int height, int rows, int columns);
inline constexpr std::string_view WhereAtCentre = "ERROR: this point maps to no point of the strip "
                                                  "(it is the ring's centre, or the ring has no "
                                                  "width)";

// Batch use of anulex-cli unwrap (several sources, -o DIR).
inline constexpr std::string_view BatchOutputTaken
    = "ERROR: an earlier source of this batch has the same output name; rename one of them";
inline constexpr std::string_view OutputDirIsAFile
    = "ERROR: the output folder is a file; name a folder with -o";
inline constexpr std::string_view UnwrapNeedsOutput = "OUT is required";
inline constexpr std::string_view BatchStandardInput
    = "unwrap: standard input (-) is a source for one file only: give it as TIFF OUT";
inline constexpr std::string_view BatchNeedsOutputDir
    = "unwrap: give -o DIR for several sources, or exactly one source and one output";

// What gets past a limit of the reader or the writer that a fault met: the CLI prints it on stderr
// before the fault's own text, and the desktop program shows it in the main window's status bar
// after the error box.
inline constexpr std::string_view LimitSourceStripBytes
    = "the source's storage strips hold more than 10240 bytes; rewrite it with one row a strip: "
      "`tiffcp -r 1 in.tif out.tif` or `convert in.tif -define tiff:rows-per-strip=1 out.tif`";
inline constexpr std::string_view LimitSourceRowBytes
    = "a row of the source holds more than 10240 bytes (RGB wider than 3413 pixels, greyscale "
      "wider than 10240); scale it down, one row a strip: "
      "`convert in.tif -resize 3413x -define tiff:rows-per-strip=1 out.tif`";
inline constexpr std::string_view LimitOutputRowBytes
    = "an unrotated RGB strip holds at most 3413 columns (3408 before rounding to 96); choose a "
      "smaller width, or rotate the strip";
inline constexpr std::string_view LimitPlainPpmStrip
    = "the plain PPM variant takes source strips of at most 10240 bytes; save the raw variant, or "
      "rewrite the source with one row a strip: `tiffcp -r 1 in.tif out.tif`";

// A save that would end in "Range check error" is refused before it starts.
inline constexpr std::string_view UnrotatedRgbTooWide
    = "ERROR: an unrotated RGB strip holds at most 3413 columns (3408 before rounding to 96); "
      "choose a smaller width, or rotate the strip";
// The save-options dialog's note under the width.
inline constexpr std::string_view SaveWidthLimit = "RGB: at most 3413 columns unrotated";

// The report file that Open writes and shows: the place in the main window's status line.
std::string ReportWrittenTo(std::string_view name); // "Report: %s"

// anulex-cli's usage texts of its own (CLI11 puts the option's name and ": " before it).
inline constexpr std::string_view JobsNotInRange = "give a whole number from 0 to 1024";
// A batch whose output folder is gone: said before the fault of each file that it stops.
inline constexpr std::string_view OutputDirMissing
    = "the output folder is missing (removed during the batch); make it again, or name another "
      "with -o";

// The full path of unwrap: a strip that only the full path writes needs a name that says its
// format.
inline constexpr std::string_view StripNameUnknown
    = "ERROR: this strip is written by the full decoders' path, which needs an output name ending "
      "in .tif, .tiff or .png";
// anulex-cli's --compress with --classic (CLI11 puts the option's name and ": " before it).
inline constexpr std::string_view CompressNeedsFullPath
    = "the classic path writes uncompressed strips only; leave out --classic";
// anulex-cli's --page other than 1 with --classic (CLI11 puts the option's name and ": " before
// it).
inline constexpr std::string_view PageNeedsFullPath
    = "the classic reader reads the first page only; leave out --classic";

// The full decoders (TIFF through libtiff, PNG, JPEG) and the writers beside the classic one.
// A file that is neither a TIFF, nor a PNG, nor a JPEG.
inline constexpr std::string_view DecoderNotAnImage = "ERROR: not a TIFF, PNG or JPEG file";
// "ERROR: this image cannot be read: %s", naming what the decoders do not take.
std::string DecoderUnsupported(std::string_view what);
// "ERROR: the file has no page %d; it has %d" (pages counted from 1).
std::string DecoderNoPage(int page, int pages);
// The fault of a file whose data a library found broken: "The image data is damaged: %s", with
// the library's own words.
std::string ImageDamaged(std::string_view words);
// The fault of a writer's library refusing a strip: "The image cannot be written: %s".
std::string ImageNotWritten(std::string_view words);
// What DecoderUnsupported names.
std::string UnsupportedBits(int bits); // "%d bits per sample"
inline constexpr std::string_view UnsupportedSampleFormat = "signed or floating-point samples";
std::string UnsupportedPhotometric(int code); // "photometric interpretation %d"
inline constexpr std::string_view UnsupportedSamples = "too few samples per pixel";
inline constexpr std::string_view UnsupportedBlockSize = "a storage block larger than 256 MiB";
inline constexpr std::string_view UnsupportedJpegColour = "a CMYK or YCCK JPEG";
inline constexpr std::string_view UnsupportedCompression = "a compression that cannot be decoded";
inline constexpr std::string_view UnsupportedImageSize
    = "an image of more than 2147483647 pixels a side";
inline constexpr std::string_view UnsupportedNoImage = "no image data";
// The words of a damaged file when a second reader finds another image than the first.
inline constexpr std::string_view FileChangedWords = "the file changed while it was read";
// The description of a file as the full decoder found it, line by line.
// The heading of those lines in the report window (after the classic report's lines, or in
// place of its ERROR line).
inline constexpr std::string_view DecodedHeading = "Read by the full decoder:";
inline constexpr std::string_view DecodedFormat = "  Format = ";
inline constexpr std::string_view DecodedTiff = "TIFF";
inline constexpr std::string_view DecodedBigTiff = "BigTIFF";
inline constexpr std::string_view DecodedPng = "PNG";
inline constexpr std::string_view DecodedJpeg = "JPEG";
inline constexpr std::string_view DecodedLittleEndian = ", little-endian";
inline constexpr std::string_view DecodedBigEndian = ", big-endian";
inline constexpr std::string_view DecodedPage = "  Page = "; // "%d of %d"
inline constexpr std::string_view DecodedOf = " of ";
inline constexpr std::string_view DecodedSize = "  Size = "; // "%d x %d"
inline constexpr std::string_view DecodedBy = " x ";
inline constexpr std::string_view DecodedSamples = "  Samples/Pixel = ";
inline constexpr std::string_view DecodedBits = "  Bits/Sample = ";
inline constexpr std::string_view DecodedColour = "  Colour = ";
inline constexpr std::string_view DecodedCompression = "  Compression = ";
inline constexpr std::string_view DecodedStrips = "  Strips = "; // "%d of %d rows"
inline constexpr std::string_view DecodedTiles = "  Tiles = "; // "%d of %d x %d"
inline constexpr std::string_view DecodedRowsOf = " of ";
inline constexpr std::string_view DecodedRows = " rows";
inline constexpr std::string_view DecodedPlanar = "  Planes = separate";
inline constexpr std::string_view DecodedInterlaced = "  Interlaced";
inline constexpr std::string_view DecodedProgressive = "  Progressive";
inline constexpr std::string_view DecodedResult = "  Decoded to = "; // "RGB, 8 bits"
inline constexpr std::string_view DecodedGrey = "grey";
inline constexpr std::string_view DecodedRgb = "RGB";
inline constexpr std::string_view DecodedPalette = "palette";
inline constexpr std::string_view DecodedMinIsWhite = "min-is-white";
inline constexpr std::string_view DecodedYcbcr = "YCbCr";
inline constexpr std::string_view DecodedWithAlpha = " with alpha";
inline constexpr std::string_view DecodedBitsSuffix = " bits";
inline constexpr std::string_view DecodedNone = "none";
inline constexpr std::string_view DecodedDeflate = "Deflate";

// Automatic ring detection.
inline constexpr std::string_view DetectNoRing
    = "ERROR: no ring stands out in this picture; give --centre, --inner and --outer";
inline constexpr std::string_view DetectBadPicture
    = "ERROR: ring detection takes 8-bit or 16-bit grey or RGB pictures of at least 16 x 16 pixels";

// The Python module (anulex). Its keyword arguments are named before the colon.
inline constexpr std::string_view PyNotAnImage
    = "image: give a C-contiguous or strided array of uint8 or uint16 samples, H x W (grey), "
      "H x W x 1 or H x W x 3 (RGB)";
inline constexpr std::string_view PyImageTooLarge
    = "image: give at least 1 x 1 pixels and at most 2147483647 a side";
inline constexpr std::string_view PyPairNeeded = ": give a pair of numbers";
inline constexpr std::string_view PySizeNeeded = "size: give (height, width), two whole numbers";
inline constexpr std::string_view PySourceSizeNeeded
    = "source_size: give the source's (height, width), two whole numbers from 1";
inline constexpr std::string_view PyNumberNeeded = ": give a number";
inline constexpr std::string_view PyWholeNeeded
    = ": the classic path takes whole numbers only; leave out classic=True";
inline constexpr std::string_view PyPageNeedsFullPath
    = "page: the classic reader reads the first page only; leave out classic=True";
inline constexpr std::string_view PyRingOrAuto = "auto: give either ring or auto=True, not both";
inline constexpr std::string_view PyPageNotInRange = "page: give a page from 0 to 65535";
inline constexpr std::string_view PyJobsNotInRange = "jobs: give a number of threads from 0 to 256";
inline constexpr std::string_view PyWhereNeedsPoint
    = "where: give to_strip=(x, y) or to_source=(column, row), one of them";
inline constexpr std::string_view PyWhereNeedsRing
    = "where: give strip=STRIP, or source_size=(height, width) with the ring's options";
// "interpolate: give one of nearest, bilinear, bicubic, bspline"
std::string PyNotAChoice(std::string_view name, std::string_view choices);

} // namespace anulex::msg
