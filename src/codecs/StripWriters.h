#pragma once
// Writers for the strips that the classic TIFF writer cannot hold (an RGB strip wider than its
// rows allow, any 16-bit strip, a strip with an alpha channel or a description), through libtiff,
// and for PNG output, through libpng.
//
// The rows come in order from the top, in the decoded sources' form: Channels samples of Bits
// (16-bit samples as uint16_t in the machine's byte order). Finish completes the file; a writer
// destroyed without Finish closes what it wrote without raising, and the caller removes it.
// Faults: the run time's texts when the file cannot be created or written ("Disk full", ...),
// msg::ImageNotWritten with the library's words when it refuses.
#include "core/runtime/ByteFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace anulex::codecs {

struct TStripFormat {
    int32_t Width = 0;
    int32_t Height = 0;
    int Channels = 3; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha (unassociated)
    int Bits = 8; // 8 or 16
    // Pixels per inch, or 0 for none written.
    int PixelsPerInch = 0;
    // A line of text that travels with the strip: a TIFF's ImageDescription tag, a PNG's tEXt
    // chunk "Description" (before the image data). Empty: none written. Printable ASCII only.
    std::string Description;
    // The file is renamed over another of its name once whole: a large TIFF is then written out
    // to the disk as it is written (TCodecFile::WriteOutAsWritten).
    bool ReplacesFile = false;
};

enum class TTiffCompression : uint8_t { None, Lzw, Deflate };

class TStripWriter {
public:
    virtual ~TStripWriter() = default;
    TStripWriter(const TStripWriter&) = delete;
    TStripWriter& operator=(const TStripWriter&) = delete;

    // Count rows from Rows, Stride bytes apart.
    virtual void WriteRows(const uint8_t* Rows, int32_t Count, size_t Stride) = 0;
    virtual void Finish() = 0;
    // The rows that reach the file together: a strip of an uncompressed TIFF, written once its
    // last row is given (and straight from the caller's rows when WriteRows gets the whole strip,
    // rows back to back). 0 when the rows are taken one by one and written at some later call.
    virtual int32_t RowsPerWrite() const { return 0; }
    // Puts the rows of one strip (RowsPerWrite() rows from First, a multiple of it, or fewer at the
    // end) into the file where they will lie, before the rows above them are given: the WriteRows
    // that gives them later must give them from the same memory, and then writes nothing (and
    // reads nothing there: the memory may hold other bytes by then). True when put; only an
    // uncompressed TIFF writer with rows back to back (Stride the row's bytes) puts rows ahead,
    // the others return false and write nothing.
    virtual bool WriteAhead(int32_t First, const uint8_t* Rows, size_t Stride)
    {
        (void)First;
        (void)Rows;
        (void)Stride;
        return false;
    }
    // Where in the file WriteAhead puts the rows from First, so that a caller can lay them out
    // within cache lines as the file does (the system copies such a write into its cache faster);
    // -1 when the writer puts no rows ahead.
    virtual int64_t PlaceAhead(int32_t First) const
    {
        (void)First;
        return -1;
    }

protected:
    TStripWriter() = default;
};

// Creates Name (emptying a file of that name); the caller gives the name it will rename.
std::unique_ptr<TStripWriter> CreateTiffWriter(
    const std::string& Name, const TStripFormat& Format, TTiffCompression Compression);
// The same into File, an empty file open for writing (libtiff's words name it as it was opened);
// Finish closes it. A file that was just made needs no second opening that empties it, which the
// file system may take as a request to write the file out at its close.
std::unique_ptr<TStripWriter> CreateTiffWriter(
    TByteFile File, const TStripFormat& Format, TTiffCompression Compression);
std::unique_ptr<TStripWriter> CreatePngWriter(const std::string& Name, const TStripFormat& Format);

// The description that these writers write: a TIFF's ImageDescription (of the first page), or the
// text of the first tEXt chunk "Description" before a PNG's image data. Empty when the file has
// none, or is neither a TIFF nor a PNG. Faults: those of opening and reading the file, and
// libtiff's words for a TIFF it cannot open.
std::string ReadStripDescription(const std::string& Name);

} // namespace anulex::codecs
