#pragma once
// A ring kept in a small JSON file, in coordinates relative to the picture's size, so that a ring
// placed on one file fits the other files of the same camera whatever their pixel counts:
//
//     {"centre": [fx, fy], "inner": fi, "outer": fo}
//
// - fx and fy place the centre as fractions of the width and the height, measured from the
//   picture's top-left corner: the centre of source pixel (X, Y) (columns and rows from 1) lies at
//   fx = (X - 0.5) / W, fy = (Y - 0.5) / H, so 0.5 is the middle of the picture on any size.
// - fi and fo are the inner and outer radii as fractions of (W + H) / 2.
//
// The reader takes the three members in any order with any white space, ignores members of other
// names, and refuses anything else (see ReadRingFile). Numbers are written in the shortest form
// that reads back to the same double, and read without regard to the locale.
#include <string>
#include <string_view>

namespace anulex {

struct TRelativeRing {
    double CentreX = 0.5, CentreY = 0.5; // fractions of the width and the height
    double Inner = 0.25, Outer = 0.5; // fractions of (width + height) / 2
};

// The ring in source pixels (real-valued): centre column and row from 1, radii.
struct TPixelRing {
    double CentreX = 1, CentreY = 1, Inner = 0, Outer = 0;
};

TRelativeRing ToRelativeRing(const TPixelRing& Ring, int Width, int Height);
TPixelRing FromRelativeRing(const TRelativeRing& Ring, int Width, int Height);

// The file's text for Ring, ending in a line feed.
std::string FormatRingFile(const TRelativeRing& Ring);
// Reads a ring from Text: true and Ring filled in, or false and Refusal set to the message that
// the user sees (msg::RingFileRefused...). Every member must be a finite number; the radii must
// not be negative.
bool ParseRingFile(std::string_view Text, TRelativeRing& Ring, std::string& Refusal);

// Writes the file Name through a replacement (the old file or the whole new one). Faults: those of
// creating and writing the file.
void WriteRingFile(const std::string& Name, const TRelativeRing& Ring);
// Reads the file Name (at most 64 KiB are looked at: a ring file is a line). Faults: those of
// opening and reading it ("File not found", ...); a text that is no ring file is a refusal.
bool ReadRingFile(const std::string& Name, TRelativeRing& Ring, std::string& Refusal);

} // namespace anulex
