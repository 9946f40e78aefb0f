#pragma once
// The full decoders: a TIFF (through libtiff), a PNG (libpng) or a JPEG (libjpeg-turbo), opened
// as a source of decoded pixels that is read by region.
//
// Whatever the file stores, the pixels come out in one of four forms: grey or RGB, 8 or 16 bits a
// sample (16-bit samples as uint16_t in the machine's byte order). Alpha is dropped onto black
// (value * alpha / max, rounded); associated alpha is already so. Palette images are expanded to
// RGB (8 bits), 1-, 2- and 4-bit samples are scaled to 8 bits (1 bit: 0 and 255), min-is-white is
// inverted, and 16-bit stays 16-bit.
//
// The interface is small on purpose, to sit behind the core's pixel source: a caller asks for a
// band of rows (any part of them) and gets plain rows; no call is made per pixel. The storage
// grid (BlockWidth x BlockHeight) tells a caller how to cut its work so that each band meets
// whole strips or tiles.
//
// Faults (TFault): the file cannot be opened or read (the errno texts of the run time), or a
// library found the data broken (msg::ImageDamaged with the library's words). Nothing a library
// says ever reaches stderr; its warnings are kept in Warnings().
#include "core/runtime/GuardedMapping.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace anulex::codecs {

enum class TFileFormat : uint8_t { Tiff, Png, Jpeg };

// What the decoder found, for the caller's sizes and for the report window.
struct TImageInfo {
    TFileFormat Format = TFileFormat::Tiff;
    int32_t Width = 0;
    int32_t Height = 0;
    int Channels = 0; // 1 grey or 3 RGB, as the pixels come out
    int Bits = 0; // 8 or 16, as the pixels come out
    // The grid in which the source decodes: a TIFF's tiles, its strips, or bands of rows of a
    // strip too large to hold; a PNG's rows; a JPEG's rows of MCUs.
    int32_t BlockWidth = 0;
    int32_t BlockHeight = 0;
    // False for PNG and JPEG: their rows decode in order, so reading down the image is cheap, and a
    // band above one already read starts the decode again.
    bool RandomAccess = true;
    // For a source that decodes from the top: what passing over a row costs against decoding it.
    // 1 where the rows above a band must be decoded (PNG, progressive JPEG); a baseline JPEG
    // passes over rows with its entropy decoding only.
    double SkipCost = 1;

    // As stored.
    int StoredSamples = 0; // samples per pixel, alpha included
    int StoredBits = 0;
    std::string Colour; // "RGB", "grey", "palette", "min-is-white", "RGB with alpha", ...
    std::string Compression; // the codec's name ("LZW", "Deflate", "none", ...)
    bool Tiled = false;
    int64_t Blocks = 0; // strips or tiles (per plane)
    int32_t StoredBlockWidth = 0; // a tile's width, or the width for strips
    int32_t StoredBlockHeight = 0; // a tile's height, or the rows of a strip
    bool Planar = false;
    bool BigEndian = false;
    bool BigTiff = false;
    bool Interlaced = false; // PNG Adam7, progressive JPEG
    int Page = 0; // from 0
    int Pages = 1;

    int BytesPerPixel() const { return Channels * (Bits / 8); }
};

// The lines that the report window shows for a file that the classic report cannot describe.
std::vector<std::string> Describe(const TImageInfo& Info);

class TImageSource {
public:
    virtual ~TImageSource() = default;
    TImageSource(const TImageSource&) = delete;
    TImageSource& operator=(const TImageSource&) = delete;

    const TImageInfo& Info() const { return Info_; }

    // Copies the pixels of columns X0 to X0 + Width - 1 of rows Y0 to Y0 + Rows - 1 (from 0) to
    // Out, row after row, Stride bytes apart. A region that does not lie within the image, or a
    // Stride shorter than its row, is "Range check error".
    void ReadRows(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out, size_t Stride);

    // The same region as ReadRows, as a pointer to the first pixel of each of its rows, valid until
    // the next call on this source. Where the decoded blocks hold whole rows of the region (strips,
    // or a region within one column of tiles), the pointers lead into them and nothing is copied;
    // else the region is copied into a buffer of this source's. Faults as ReadRows.
    const uint8_t* const* HoldRows(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width);

    // The image's pixels where the file holds them as rows at one stride in the form in which
    // they come out (an uncompressed TIFF whose samples need no conversion, its strips back to
    // back and within the file), in a guarded mapping of the file: Data leads to pixel (0, 0),
    // row y Stride bytes further per row, for as long as a copy of Mapping is kept. Else Data is
    // null (the rows are then read by HoldRows), as for a file that the system does not map. The
    // rows are read from the system's cache of the file without a call, a copy or a block of
    // memory of our own, and only inside RunGuarded(*Mapping, ...): a page that the file loses
    // meanwhile cuts the reading short instead of ending the process.
    struct TMappedPixels {
        const uint8_t* Data = nullptr;
        int64_t Stride = 0;
        std::shared_ptr<const TGuardedMapping> Mapping;
    };
    virtual TMappedPixels MapPixels() { return {}; }

    // Another source on the same file and page for another thread; TIFF twins share one bounded
    // cache of decoded blocks. A source itself serves one thread at a time.
    virtual std::unique_ptr<TImageSource> Twin() = 0;

    // The library's warnings so far, in its words (at most a few dozen are kept).
    const std::vector<std::string>& Warnings() const { return Warnings_; }

protected:
    TImageSource() = default;
    // ReadRows for a region that has been checked.
    virtual void ReadRegion(
        int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out, size_t Stride)
        = 0;
    // HoldRows for a region that has been checked; this one copies it through ReadRegion.
    virtual const uint8_t* const* HoldRegion(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width);

    TImageInfo Info_;
    std::vector<std::string> Warnings_;
    // What HoldRows hands out: a pointer a row, and the buffer of a copied region.
    std::vector<const uint8_t*> HeldRows_;
    std::vector<uint8_t> HeldBytes_;
};

// The result of an open: a source, or the refusal text ("ERROR: ...") when the file is not one
// that the decoders read.
struct TOpened {
    std::unique_ptr<TImageSource> Source;
    std::string Refusal;
};

// The most bytes of decoded blocks that the twins of one TIFF source keep between them.
inline constexpr int64_t DefaultCacheBytes = int64_t(256) << 20;

// Opens Name, recognised by its first bytes, at page Page (from 0; TIFF only, else 0).
TOpened OpenImageSource(
    const std::string& Name, int Page = 0, int64_t CacheBytes = DefaultCacheBytes);

} // namespace anulex::codecs
