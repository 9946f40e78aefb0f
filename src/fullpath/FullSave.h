#pragma once
// The saves of the full path, and the questions that send a job to the classic path or to this
// one. The fronts (anulex-cli, and the desktop program's Save..., Save Stretched... and Stretch)
// ask, in this order:
//  1. ReadClassicHeader: what the classic reader makes of the file (it never raises).
//  2. ClassicTakesFile (for unwrap) / ClassicTakesPpm (for the PPM conversion): whether the
//     classic reader serves every pixel of the file. If not, OpenImageSource (codecs); when that
//     refuses too, the classic command runs as it always did and gives its own refusal or fault.
//  3. With the source's size, FullDefaultRing gives the ring's defaults and bounds (DefaultRing's
//     for the sizes it takes) and the front clamps what it was given.
//  4. ClassicTakesJob: whether the classic save can do this ring and strip whole (the same bytes
//     then come from either path; the classic path keeps its texts). If so, ConvertUnwrapped;
//     else SaveFullStrip.
#include "codecs/ImageSource.h"
#include "codecs/StripWriters.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/Geometry.h"
#include "core/unwrapping/RingDefaults.h"
#include "fullpath/FullUnwrap.h"

#include <cstdint>
#include <exception>
#include <string>

namespace anulex::fullpath {

// What the classic reader's ReadHeader found: its result, or the fault it raised.
struct TClassicHeader {
    std::exception_ptr Fault;
    int16_t Tag = 0;
    int16_t Width = 0, Height = 0;
    TImageKind Kind = ikPpmAscii;
    bool SingleStrip = false;
    int16_t RowsPerStrip = 0;
    bool Accepted() const { return !Fault && Tag == 0; }
};
TClassicHeader ReadClassicHeader(const std::string& Name);

// The header is accepted, the pixels are RGB or grey, and every storage strip lies within what the
// classic reader serves (a row and a strip of at most 10240 bytes; one strip is served in rows).
bool ClassicTakesFile(const TClassicHeader& Header);
// The header is accepted, the pixels are RGB, and every strip is one that the conversion copies
// (raw: at most 32767 bytes; plain: at most 10240).
bool ClassicTakesPpm(const TClassicHeader& Header, TImageKind Variant);
// For a file that ClassicTakesFile: the save of this ring into a strip of Height x Width (as given;
// RoundSize rounds them first) meets no limit of the classic path: no unrotated RGB strip wider
// than the writer's rows hold, no source position beyond 16 bits. True as well for a size that
// rounds to 0, which the classic save refuses in its own words.
bool ClassicTakesJob(const TClassicHeader& Header, const TUnwrapGeometry& Geometry, int16_t Height,
    int16_t Width, bool RoundSize, bool Rotate);

// The ring's defaults and bounds for a source of Width x Height: DefaultRing where the sizes fit
// 16 bits, else the same rules in 32 bits (the reduction then held at 32767).
TRingDefaults FullDefaultRing(int32_t Width, int32_t Height);

// What a strip's file name asks for: ".png" (any letter case) a PNG, ".tif" or ".tiff" a TIFF;
// any other name the classic TIFF, which only the classic path writes.
enum class TStripFileKind : uint8_t { Classic, Tiff, Png };
TStripFileKind StripFileKindOf(const std::string& Name);

// The refusals of every strip save before it reads the source, in this order: the output is the
// source (msg::OutputIsSource), a TIFF output is a pipe or a device (msg::StripNeedsAFile), the
// output's name is neither a TIFF's nor a PNG's (msg::StripNameUnknown). False when refused through
// ui.Message; else true, with the output's kind.
bool AcceptStripOutput(const std::string& SourceName, const std::string& OutputName,
    TStripFileKind& Kind, const TCommandUi& ui);

// AcceptStripOutput, then the strip's size: rounded to multiples of 96 by 4 when RoundSize, and
// refused (msg::StripSizeZero) when a side is 0.
bool AcceptStripJob(const std::string& SourceName, const std::string& OutputName, int16_t& Height,
    int16_t& Width, bool RoundSize, TStripFileKind& Kind, const TCommandUi& ui);

// Writes Format.Height rows of RowBytes bytes from Pixels into OutputName through the libtiff or
// the libpng writer (Kind Tiff or Png), replacing the output only once whole, with the status text
// "Converting row: %d " for every row.
void WriteStripRows(const uint8_t* Pixels, size_t RowBytes, const codecs::TStripFormat& Format,
    const std::string& OutputName, TStripFileKind Kind, codecs::TTiffCompression Compression,
    const TCommandUi& ui);

struct TFullSaveOptions {
    codecs::TTiffCompression Compression = codecs::TTiffCompression::None;
    TEngineSettings Engine;
};

// The save of the strip from a decoded source, as ConvertUnwrapped does it from the classic
// reader: true when written, false when refused through ui.ShowMessage (nothing is created then).
// Refusals, in this order: the output is the source (msg::OutputIsSource), a TIFF output is a
// pipe or a device (msg::StripNeedsAFile), the output's name is neither a TIFF's nor a PNG's
// (msg::StripNameUnknown), the size is 0 after rounding (msg::StripSizeZero). The strip keeps the
// source's depth and colours: an 8-bit strip that the classic writer holds is written in its
// layout, byte for byte as the classic save writes it; any other TIFF strip (unrotated RGB wider
// than 3413 columns, 16 bits, compressed) goes through libtiff, a PNG through libpng. The file
// replaces the output only once whole (core/runtime/ReplaceFile.h). Status texts: "Converting
// row: %d " for every output row, then "Done". Geometry is set up for the (rounded) size.
bool SaveFullStrip(codecs::TImageSource& Source, const std::string& SourceName,
    TUnwrapGeometry& Geometry, const std::string& OutputName, int16_t Height, int16_t Width,
    bool RoundSize, bool Rotate, const TFullSaveOptions& Options, const TCommandUi& ui);

// Writes a strip that UnwrapSource made into OutputName, as SaveFullStrip does (no refusals).
void WriteStripFile(const TStripImage& Strip, int Channels, int Bits, const std::string& OutputName,
    TStripFileKind Kind, codecs::TTiffCompression Compression, const TCommandUi& ui);

// The PPM conversion of a decoded source, reduced to 8-bit RGB (grey repeated in the three
// samples, 16-bit samples scaled to 8 bits, rounded). Refuses an output that is the source
// (msg::OutputIsSource). The body is cut into pieces of whole rows of at most 10240 bytes (a piece
// of 10240 bytes when one row is more), as the classic conversion cuts a file of one strip; the
// plain variant lays out each piece as the classic one lays out a strip, and the status line shows
// "Converting strip: %d size (bytes): %d" for each. Written as the classic conversion writes.
bool ConvertToPpmFull(codecs::TImageSource& Source, const std::string& SourceName,
    const std::string& PpmName, TImageKind Variant, const TCommandUi& ui);
// The pieces that ConvertToPpmFull cuts a source of Width x Height into.
int64_t PpmPieces(int32_t Width, int32_t Height);

} // namespace anulex::fullpath
