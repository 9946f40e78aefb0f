#pragma once
// The line of key=value pairs that travels with a strip (in a TIFF's ImageDescription, a PNG's
// tEXt chunk), so that the strip can be mapped back onto its ring:
//
//   anulex-ring=1 centre=1700.37,1699.81 inner=850 outer=1700 start=classic
//   direction=counter-clockwise arc=360 rows=1000 columns=5952 rotate=1 interpolate=bilinear
//   antialias=0 outside=black source=w2.tif source-size=3400x3400
//
// (one line, pairs separated by one space). Numbers are written as std::to_chars writes them, the
// shortest text that reads back as the same double, whatever the locale; start is "classic" or
// degrees; the source's name is percent-encoded (every byte outside '!'..'~', and '%').
#include "core/sampling/RingGeometry.h"
#include "core/sampling/Sampling.h"

#include <string>
#include <string_view>

namespace anulex {

struct TStripDescription {
    TRingGeometry Ring;
    TSamplingOptions Sampling;
    std::string SourceName;
    int SourceWidth = 0;
    int SourceHeight = 0;
};

std::string FormatStripDescription(const TStripDescription& Description);

// Reads a line that FormatStripDescription wrote. False when it is not one: the first pair is not
// anulex-ring=1, a pair lacks its '=', a key comes twice, a key is missing, or a value does not
// read in full (then Out is unchanged). Keys it does not know are skipped.
bool ParseStripDescription(std::string_view Line, TStripDescription& Out);

} // namespace anulex
