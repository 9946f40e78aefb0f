/*
 * Holds the help texts as compile-time C strings, which Module.cpp hands to pybind11: Module as
 * the module's own docstring, the others as the last argument of the m.def call of the same
 * function. They are raw literals, so line breaks, quotes and column alignment reach the reader as
 * typed. Each function's text opens with its call and a line of two dashes, the form from which
 * CPython takes a built-in function's signature. The defaults written there repeat those of the
 * py::arg list in Module.cpp and nothing compares the two, so a changed default has to be changed
 * in both places.
 */
#pragma once
// The docstrings of anulex._core: what help(anulex.unwrap) shows, written as the manual page of
// anulex-cli describes the same commands.

namespace anulex::python::docs {

// Has no signature part, since it describes a module and not a call. The class names in it are the
// ones that RaiseError and Warn in Module.cpp look up in the anulex package, so a renamed class
// has to be renamed here, there and in the package.
inline constexpr const char* Module = R"(Unwrap the ring of an image into a rectangular strip.

The same core as anulex-cli: the same readers (the classic TIFF reader first, then libtiff,
libpng and libjpeg-turbo), the same ring defaults and clamping, the same strips byte for byte.

Errors raise anulex.Error (a ValueError) whose message is exactly the text that anulex-cli
prints after "anulex-cli: " (refusals begin with "ERROR: "); a fault of the file system
("File not found", "Disk full", ...) raises anulex.FileError, an Error and an OSError. A value
that the clamping changes gives an anulex.Warning with anulex-cli's warning text.)";

// CPython cuts the first line and the dashes off as the signature, and what follows is what
// __doc__ gives. The call therefore stands a second time with its return type, which the first
// line can't carry: the closing bracket must be followed at once by the line of dashes. Pages
// count from 0 here as in PageOf, which takes 0 to 65535 and, with classic, only 0.
inline constexpr const char* Read = R"(read(path, page=0, classic=False)
--

read(path, page=0, classic=False) -> numpy.ndarray

Read an image file's pixels as anulex-cli reads a source.

path     a TIFF, PNG or JPEG file (str or os.PathLike).
page     the page of a multi-page TIFF, from 0 (anulex-cli's --page N is page=N-1).
classic  read with the classic TIFF reader only, with its refusals (8-bit RGB or grey,
         uncompressed, little-endian, in strips).

Returns a new array that owns its pixels: H x W for grey, H x W x 3 for RGB; uint8, or uint16
for a 16-bit file. Alpha is dropped onto black, palettes become RGB, 1-, 2- and 4-bit samples
are scaled to 8 bits, min-is-white is inverted. The classic reader serves the files that it
reads whole; the full decoders read the others.

Raises anulex.Error with the reader's refusal, anulex.FileError for a file-system fault.)";

// The order in size is (height, width), as RingOptionsOf reads it, while centre is (x, y). For an
// image of 640 x 480 the default radii come to ((640+480)/2)/4 = 140 and ((640+480)/2)/2 = 280.
// The default strip of 76 x 384 is already a multiple of 4 and of 96, so round leaves it alone;
// with rotate the returned array is then 384 rows of 76 pixels.
inline constexpr const char* Unwrap
    = R"(unwrap(image, centre=None, inner=None, outer=None, size=None, round=True, rotate=True, interpolate="nearest", antialias=False, start_angle=None, clockwise=False, arc=360.0, outside="black")
--

unwrap(image, centre=None, inner=None, outer=None, size=None, round=True, rotate=True, interpolate="nearest", antialias=False, start_angle=None, clockwise=False, arc=360.0, outside="black") -> numpy.ndarray

Unwrap the ring of an image in memory into a strip, as anulex-cli unwrap does for a file of
those pixels: the returned pixels are those that unwrap_file writes.

image        any object with the buffer protocol (a NumPy array, ...) of uint8 or uint16
             samples: H x W or H x W x 1 (grey) or H x W x 3 (RGB). RGBA (H x W x 4), other
             dtypes and other shapes are refused (anulex.Error). A C-contiguous array is read
             in place; any other (a slice with steps, a transposed or Fortran-ordered array)
             is copied first. No reference to it is kept after the call returns.
centre       (x, y) of the ring's centre in source pixels, pixel centres at whole numbers
             from 1; default the image's middle (W/2, H/2); clamped to 1..W and 1..H.
inner        inner radius in source pixels (default ((W+H)/2)/4); clamped to 10..(W+H)/2.
outer        outer radius (default ((W+H)/2)/2); clamped to 50..(W+H)/2.
             An int is a whole number; a float a decimal (a whole float counts as an int).
size         (height, width) of the strip: rows from the inner to the outer circle (default
             76, clamped to 1..1000) and columns around the ring (default 384, 1..6000).
round        round the width to a multiple of 96 and the height to a multiple of 4.
rotate       turn the strip a quarter counter-clockwise, as the classic save does (the result
             is then height pixels wide and width pixels high).
interpolate  "nearest" (the classic pixels), "bilinear", "bicubic" (Keys cubic, a = -0.5) or
             "bspline" (cubic B-spline, prefiltered).
antialias    average each strip pixel over its footprint in the source.
start_angle  the angle of the strip's first column in degrees, 0 straight down, growing
             counter-clockwise on the screen (default: the classic column 1).
clockwise    run the strip's columns clockwise on the screen.
arc          unwrap only this many degrees of the ring from the start angle (above 0, at
             most 360).
outside      what lies outside the picture: "black", "edge" (the nearest edge pixel) or
             "transparent" (an alpha channel, 0 there: H x W x 2 or H x W x 4).

Whole numbers with every sampling option at its default give the classic ring's nearest
pixels; a decimal value or any sampling option goes through the sampling library. Returns a
new uint8 or uint16 array (H x W for grey). Values that the clamping changes give an
anulex.Warning; a strip that rounds to 0 pixels raises anulex.Error. The GIL is released while
the strip is made, on the core's worker threads (ANULEX_THREADS sets their number).)";

// The options that classic is said to refuse are those of the table in Module.cpp's UnwrapFile,
// with compress checked after it; an option added there belongs in this list too. An option given
// at its default, such as arc=360.0 or outside="black", is not refused. The returned path is a str
// even when out was given as an os.PathLike, and jobs may be 0 to 256.
inline constexpr const char* UnwrapFile
    = R"(unwrap_file(src, out, centre=None, inner=None, outer=None, size=None, round=True, rotate=True, interpolate="nearest", antialias=False, start_angle=None, clockwise=False, arc=360.0, outside="black", page=0, compress=None, classic=False, ring=None, auto=False, jobs=0)
--

unwrap_file(src, out, centre=None, inner=None, outer=None, size=None, round=True, rotate=True, interpolate="nearest", antialias=False, start_angle=None, clockwise=False, arc=360.0, outside="black", page=0, compress=None, classic=False, ring=None, auto=False, jobs=0) -> str

Unwrap the ring of the image file src into the strip file out, byte for byte as
"anulex-cli unwrap SRC OUT" with the same options, and return out.

src, out     paths (str or os.PathLike). out: a TIFF (.tif, .tiff, or any other name for the
             classic TIFF) or a PNG (.png); it replaces an existing file only once complete.
centre ... outside
             as for unwrap: --centre, --inner, --outer, --height/--width, --no-round,
             --no-rotate, --interpolate, --antialias, --start-angle, --clockwise, --arc,
             --outside.
page         the page of a multi-page TIFF, from 0 (--page N is page=N-1).
compress     None or "none", "lzw" or "deflate": the compression of a TIFF written through
             libtiff (--compress).
classic      exactly as the classic program ran it: its TIFF subset, refusals, limits and
             texts (--classic); the sampling options, ring, auto and compress are refused.
ring         a ring file (JSON, relative to the image's size) for the centre and radii
             (--ring); centre, inner and outer override its parts.
auto         find the ring in the source (--auto); a source without a ring that stands out
             is refused. Not with ring.
jobs         threads for the save; 0: the core's default (one per processor, at most 8, or
             ANULEX_THREADS).

The classic save does every job that it does whole (the same bytes, its own texts), the full
decoders and writers the others. Warnings and errors as anulex-cli's, without its
"anulex-cli: " prefix. The GIL is released during the save.)";

// Most defaults are None here where unwrap_file has values, because None has to mean "as the strip
// says": interpolate="nearest" is a choice that goes to the job, interpolate=None leaves the
// option unset. The order of source_size is that of a NumPy shape, the reverse of the command
// line's WxH, so --size 640x480 is source_size=(480, 640).
inline constexpr const char* Rewrap
    = R"(rewrap(strip, out, source_size=None, centre=None, inner=None, outer=None, ring=None, rotate=None, interpolate=None, antialias=False, start_angle=None, clockwise=False, arc=None, outside=None, compress=None, jobs=0)
--

rewrap(strip, out, source_size=None, centre=None, inner=None, outer=None, ring=None, rotate=None, interpolate=None, antialias=False, start_angle=None, clockwise=False, arc=None, outside=None, compress=None, jobs=0) -> str

Map a strip file back onto a ring image of its source's size, as "anulex-cli rewrap STRIP OUT":
with the ring and sampling that the strip carries, or those given; returns out.

source_size  (height, width) of the source, for a strip that carries no ring (or to override
             it); anulex-cli's --size WxH.
rotate       False: the strip is not rotated (--no-rotate), for a strip that carries no ring.
interpolate, antialias, outside, start_angle, clockwise, arc, centre, inner, outer, ring
             over the strip's own, as for unwrap_file; None keeps the strip's.
compress, jobs
             as for unwrap_file.)";

// Exactly one of to_strip and to_source has to be given, and at least one of strip and
// source_size; Where in Module.cpp refuses other calls before any work. Points run across first,
// (x, y) or (column, row), but both sizes run down first, (height, width), so the two kinds of
// pair must not be mixed up.
inline constexpr const char* Where
    = R"(where(to_strip=None, to_source=None, strip=None, source_size=None, centre=None, inner=None, outer=None, ring=None, size=None, round=True, start_angle=None, clockwise=False, arc=None)
--

where(to_strip=None, to_source=None, strip=None, source_size=None, centre=None, inner=None, outer=None, ring=None, size=None, round=True, start_angle=None, clockwise=False, arc=None) -> tuple[float, float]

Convert a point of the source to the strip, or of the strip to the source, as "anulex-cli where".

to_strip     (x, y): a source position (columns and rows from 1, pixel centres at whole
             numbers); returns the strip's (column, row).
to_source    (column, row): a strip position (columns around the ring, rows from the inner
             circle, from 1); returns the source's (x, y).
strip        a strip whose description gives the ring (--from).
source_size  (height, width) of the source, without strip (or to override it); --size WxH.
centre, inner, outer, ring, size, round, start_angle, clockwise, arc
             the ring and the strip's size, as for unwrap_file.

A source point at the centre has no strip point: anulex.Error.)";

// The list comes from LinesOf, which takes CR, LF and CR LF each as one line end and keeps empty
// lines in the middle of the text, so an index in the list is a line of the report. The error's
// message is the same text cut at its first line end.
inline constexpr const char* Report = R"(report(path, classic=False)
--

report(path, classic=False) -> list[str]

The tag report's lines, without their line ends.

classic=False: the report that the desktop program's Open shows: the classic tag report, and for
a file that the classic reader does not serve but the full decoders read, what they found.
classic=True: the classic tag report alone, as "anulex-cli report" prints it.

A file that is not reported on raises anulex.Error with the report's first line.)";

} // namespace anulex::python::docs
