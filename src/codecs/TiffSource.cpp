// The TIFF source: libtiff decodes each storage block (a tile, a strip, or a band of rows of a
// strip too large to hold), and the block is converted once to the output form and kept in the
// cache that the source's twins share.
#include "codecs/BlockCache.h"
#include "codecs/CodecIo.h"
#include "codecs/ImageSource.h"
#include "codecs/Pixels.h"
#include "codecs/Sources.h"
#include "codecs/TiffIo.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace anulex::codecs {

namespace {

    // A strip whose decoded bytes exceed this is read row by row in bands of BandBytes.
    constexpr int64_t WholeStripBytes = int64_t(16) << 20;
    constexpr int64_t BandBytes = int64_t(4) << 20;
    // The largest block that is decoded in one piece, before and after conversion.
    constexpr int64_t MaxBlockBytes = int64_t(256) << 20;

    struct TLayout {
        uint32_t Width = 0, Height = 0;
        uint16_t Samples = 1, Bits = 1, Photometric = 0, Planar = PLANARCONFIG_CONTIG;
        uint16_t Compression = COMPRESSION_NONE;
        bool Tiled = false;
        uint32_t TileWidth = 0, TileHeight = 0, RowsPerStrip = 0;
        // Direct conversion of the decoded samples, or libtiff's RGBA interface for the colour
        // spaces that only it converts (CMYK, Lab, YCbCr without JPEG, old-style JPEG, ...).
        bool Rgba = false;
        bool Bands = false; // strips read by scanline in bands of BlockHeight rows
        // Uncompressed strips whose stored bytes are the output's (see PlainSamples), in the bit
        // and byte order that libtiff would hand them on in: rows are read from the file as they
        // lie there.
        bool Direct = false;
        int Base = 1; // colour samples: 1 grey or palette index, 3 RGB
        int Alpha = -1; // the sample that holds unassociated alpha, or -1
        std::array<std::vector<uint16_t>, 3> Map; // the palette, scaled to 8 bits
        int64_t RawBytes = 0; // decoded bytes of one block of one plane
        int64_t RawRowBytes = 0;
        int32_t BlockWidth = 0, BlockHeight = 0;
        int64_t Across = 0, Down = 0;
        int OutChannels = 1, OutBits = 8;

        int Planes() const { return Planar == PLANARCONFIG_SEPARATE ? Samples : 1; }
        bool SameImage(const TLayout& o) const
        {
            return Width == o.Width && Height == o.Height && Samples == o.Samples && Bits == o.Bits
                && Photometric == o.Photometric && Planar == o.Planar
                && Compression == o.Compression && Tiled == o.Tiled && TileWidth == o.TileWidth
                && TileHeight == o.TileHeight && RowsPerStrip == o.RowsPerStrip;
        }
    };

    // What the twins of one source share.
    struct TShared {
        std::string Name;
        int Page = 0;
        TLayout Layout;
        TImageInfo Info;
        TBlockCache Cache;
        TShared(int64_t CacheBytes)
            : Cache(CacheBytes)
        {
        }
    };

    // Reads the page's layout; an empty string, or the refusal.
    std::string ReadLayout(TIFF* Tif, TLayout& L)
    {
        uint32_t width = 0, height = 0;
        TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &height);
        if (width == 0 || height == 0)
            return msg::DecoderUnsupported(msg::UnsupportedNoImage);
        if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
            return msg::DecoderUnsupported(msg::UnsupportedImageSize);
        L.Width = width;
        L.Height = height;
        uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLESPERPIXEL, &L.Samples);
        TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &L.Bits);
        TIFFGetFieldDefaulted(Tif, TIFFTAG_PLANARCONFIG, &L.Planar);
        TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(Tif, TIFFTAG_COMPRESSION, &L.Compression);
        if (!TIFFGetField(Tif, TIFFTAG_PHOTOMETRIC, &L.Photometric))
            L.Photometric = L.Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        if (!TIFFIsCODECConfigured(L.Compression))
            return msg::DecoderUnsupported(msg::UnsupportedCompression);
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
            return msg::DecoderUnsupported(msg::UnsupportedSampleFormat);
        if (L.Samples == 0)
            return msg::DecoderUnsupported(msg::UnsupportedSamples);
        L.Tiled = TIFFIsTiled(Tif) != 0;
        if (L.Tiled) {
            TIFFGetField(Tif, TIFFTAG_TILEWIDTH, &L.TileWidth);
            TIFFGetField(Tif, TIFFTAG_TILELENGTH, &L.TileHeight);
            if (L.TileWidth == 0 || L.TileHeight == 0)
                return msg::DecoderUnsupported(msg::UnsupportedNoImage);
        } else {
            TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &L.RowsPerStrip);
            L.RowsPerStrip = std::clamp<uint32_t>(L.RowsPerStrip, 1, L.Height);
        }

        switch (L.Photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            L.Base = 1;
            break;
        case PHOTOMETRIC_RGB:
            L.Base = 3;
            break;
        case PHOTOMETRIC_PALETTE: {
            L.Base = 1;
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (L.Bits > 8 || !TIFFGetField(Tif, TIFFTAG_COLORMAP, &r, &g, &b))
                return msg::DecoderUnsupported(msg::UnsupportedPhotometric(L.Photometric));
            const size_t n = size_t(1) << L.Bits;
            // Old writers stored 8-bit colours; then no entry reaches 256.
            bool eight = true;
            for (size_t i = 0; i < n; ++i)
                eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
            const uint16_t* maps[3] = { r, g, b };
            for (int c = 0; c < 3; ++c) {
                L.Map[size_t(c)].resize(n);
                for (size_t i = 0; i < n; ++i)
                    L.Map[size_t(c)][i] = eight ? maps[c][i] : uint16_t(maps[c][i] >> 8);
            }
            break;
        }
        case PHOTOMETRIC_YCBCR:
            if (L.Compression == COMPRESSION_JPEG && L.Bits == 8) {
                // libjpeg turns YCbCr into RGB as it decodes.
                TIFFSetField(Tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                L.Base = 3;
                break;
            }
            L.Rgba = true;
            break;
        default:
            L.Rgba = true;
            break;
        }
        if (L.Rgba) {
            char why[1024] = "";
            if (!TIFFRGBAImageOK(Tif, why))
                return msg::DecoderUnsupported(msg::UnsupportedPhotometric(L.Photometric));
            L.OutChannels = 3;
            L.OutBits = 8;
        } else {
            if (L.Bits != 1 && L.Bits != 2 && L.Bits != 4 && L.Bits != 8 && L.Bits != 16)
                return msg::DecoderUnsupported(msg::UnsupportedBits(L.Bits));
            if (L.Samples < L.Base)
                return msg::DecoderUnsupported(msg::UnsupportedSamples);
            if (L.Samples > L.Base && L.Photometric != PHOTOMETRIC_PALETTE) {
                uint16_t count = 0;
                uint16_t* kinds = nullptr;
                TIFFGetFieldDefaulted(Tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
                // Associated alpha is on black already, and an extra sample of no stated
                // meaning is left out as libtiff's own RGBA reader does.
                if (count > 0 && kinds != nullptr && kinds[0] == EXTRASAMPLE_UNASSALPHA)
                    L.Alpha = L.Base;
            }
            L.OutChannels = L.Photometric == PHOTOMETRIC_PALETTE ? 3 : L.Base;
            L.OutBits = L.Bits == 16 ? 16 : 8;
        }

        // A block's decoded bytes, and its bytes in the output form (RGBA: 4 bytes a pixel as
        // libtiff delivers them), each within MaxBlockBytes.
        const int64_t outPixel = L.Rgba ? 4 : int64_t(L.OutChannels) * (L.OutBits / 8);
        if (L.Tiled) {
            L.RawBytes = int64_t(TIFFTileSize64(Tif));
            L.RawRowBytes = int64_t(TIFFTileRowSize64(Tif));
            L.BlockWidth = int32_t(std::min<uint32_t>(L.TileWidth, uint32_t(INT32_MAX)));
            L.BlockHeight = int32_t(std::min<uint32_t>(L.TileHeight, uint32_t(INT32_MAX)));
            if (L.RawBytes <= 0 || L.RawBytes > MaxBlockBytes
                || int64_t(L.TileWidth) * L.TileHeight * outPixel > MaxBlockBytes)
                return msg::DecoderUnsupported(msg::UnsupportedBlockSize);
        } else {
            L.RawRowBytes = int64_t(TIFFScanlineSize64(Tif));
            L.BlockWidth = int32_t(L.Width);
            L.BlockHeight = int32_t(L.RowsPerStrip);
            if (L.RawRowBytes <= 0)
                return msg::DecoderUnsupported(msg::UnsupportedNoImage);
            const int64_t rowBytes = std::max(L.RawRowBytes, int64_t(L.Width) * outPixel);
            if (rowBytes > MaxBlockBytes)
                return msg::DecoderUnsupported(msg::UnsupportedBlockSize);
            if (rowBytes * L.RowsPerStrip > WholeStripBytes) {
                // libtiff's RGBA reader takes whole strips only.
                if (L.Rgba && rowBytes * L.RowsPerStrip > MaxBlockBytes)
                    return msg::DecoderUnsupported(msg::UnsupportedBlockSize);
                if (!L.Rgba) {
                    L.Bands = true;
                    L.BlockHeight
                        = int32_t(std::clamp<int64_t>(BandBytes / rowBytes, 1, L.RowsPerStrip));
                }
            }
            L.RawBytes = L.RawRowBytes * L.BlockHeight;
        }
        L.Across = (int64_t(L.Width) + L.BlockWidth - 1) / L.BlockWidth;
        L.Down = (int64_t(L.Height) + L.BlockHeight - 1) / L.BlockHeight;
        return {};
    }

    std::string CodecName(uint16_t Compression)
    {
        if (Compression == COMPRESSION_NONE)
            return std::string(msg::DecodedNone);
        const TIFFCodec* codec = TIFFFindCODEC(Compression);
        if (codec != nullptr && codec->name != nullptr)
            return codec->name;
        return std::to_string(Compression);
    }

    TImageInfo InfoOf(TIFF* Tif, const TLayout& L, int Page, int Pages)
    {
        TImageInfo info;
        info.Format = TFileFormat::Tiff;
        info.Width = int32_t(L.Width);
        info.Height = int32_t(L.Height);
        info.Channels = L.OutChannels;
        info.Bits = L.OutBits;
        info.BlockWidth = L.BlockWidth;
        info.BlockHeight = L.BlockHeight;
        info.RandomAccess = true;
        info.StoredSamples = L.Samples;
        info.StoredBits = L.Bits;
        switch (L.Photometric) {
        case PHOTOMETRIC_MINISWHITE:
            info.Colour = msg::DecodedMinIsWhite;
            break;
        case PHOTOMETRIC_MINISBLACK:
            info.Colour = msg::DecodedGrey;
            break;
        case PHOTOMETRIC_RGB:
            info.Colour = msg::DecodedRgb;
            break;
        case PHOTOMETRIC_PALETTE:
            info.Colour = msg::DecodedPalette;
            break;
        case PHOTOMETRIC_YCBCR:
            info.Colour = msg::DecodedYcbcr;
            break;
        default:
            info.Colour = msg::UnsupportedPhotometric(L.Photometric);
            break;
        }
        if (L.Samples > L.Base && !L.Rgba && L.Photometric != PHOTOMETRIC_PALETTE)
            info.Colour += msg::DecodedWithAlpha;
        info.Compression = CodecName(L.Compression);
        info.Tiled = L.Tiled;
        info.StoredBlockWidth = int32_t(L.Tiled ? L.TileWidth : L.Width);
        info.StoredBlockHeight = int32_t(L.Tiled ? L.TileHeight : L.RowsPerStrip);
        info.Blocks = L.Tiled ? int64_t(TIFFNumberOfTiles(Tif)) / L.Planes()
                              : int64_t(TIFFNumberOfStrips(Tif)) / L.Planes();
        info.Planar = L.Planar == PLANARCONFIG_SEPARATE && L.Samples > 1;
        info.BigEndian = TIFFIsBigEndian(Tif) != 0;
        info.BigTiff = TIFFIsBigTIFF(Tif) != 0;
        info.Page = Page;
        info.Pages = Pages;
        return info;
    }

    // One sample of a row: Bits of 1, 2, 4, 8 or 16, sample number I of the row.
    inline uint32_t SampleAt(const uint8_t* Row, int Bits, size_t I)
    {
        switch (Bits) {
        case 8:
            return Row[I];
        case 16: {
            uint16_t v;
            std::memcpy(&v, Row + 2 * I, 2);
            return v;
        }
        default: {
            const size_t bit = I * size_t(Bits);
            return uint32_t(Row[bit >> 3] >> (8 - Bits - int(bit & 7))) & ((1u << Bits) - 1);
        }
        }
    }

    // The decoded samples are the output's: contiguous grey or RGB of 8 or 16 bits, nothing to
    // drop, expand or invert.
    bool PlainSamples(const TLayout& L)
    {
        return !L.Rgba && L.Planes() == 1 && L.Alpha < 0 && L.Photometric != PHOTOMETRIC_PALETTE
            && L.Photometric != PHOTOMETRIC_MINISWHITE && L.Samples == L.Base
            && (L.Bits == 8 || L.Bits == 16);
    }

    // Converts Count pixels from column X0 of one decoded row (Rows[p] for each plane) to Out.
    void ConvertRow(
        const TLayout& L, const uint8_t* const* Rows, int32_t X0, int32_t Count, uint8_t* Out)
    {
        const bool planar = L.Planes() > 1;
        if (PlainSamples(L)) {
            const size_t bpp = size_t(L.Samples) * (L.Bits / 8);
            std::memcpy(Out, Rows[0] + size_t(X0) * bpp, size_t(Count) * bpp);
            return;
        }
        const uint32_t max = (1u << L.Bits) - 1;
        auto sample = [&](int s, size_t x) {
            return planar ? SampleAt(Rows[s], L.Bits, x)
                          : SampleAt(Rows[0], L.Bits, x * L.Samples + size_t(s));
        };
        for (int32_t i = 0; i < Count; ++i) {
            const size_t x = size_t(X0) + size_t(i);
            if (L.Photometric == PHOTOMETRIC_PALETTE) {
                const uint32_t index = sample(0, x);
                for (int c = 0; c < 3; ++c)
                    *Out++ = uint8_t(L.Map[size_t(c)][index]);
                continue;
            }
            const uint32_t alpha = L.Alpha >= 0 ? sample(L.Alpha, x) : max;
            for (int c = 0; c < L.Base; ++c) {
                uint32_t v = sample(c, x);
                if (L.Photometric == PHOTOMETRIC_MINISWHITE)
                    v = max - v;
                if (L.Alpha >= 0)
                    v = Premultiply(v, alpha, max);
                if (L.Bits == 16) {
                    const uint16_t w = uint16_t(v);
                    std::memcpy(Out, &w, 2);
                    Out += 2;
                } else {
                    *Out++ = L.Bits == 8 ? uint8_t(v) : ScaleTo8(v, max);
                }
            }
        }
    }

    class TTiffSource final : public TImageSource {
    public:
        TTiffSource(std::shared_ptr<TShared> Shared, std::unique_ptr<TTiffHandle> Handle)
            : Shared_(std::move(Shared))
            , Handle_(std::move(Handle))
        {
            Info_ = Shared_->Info;
            Handle_->Trap.SetWarnings(&Warnings_);
        }

        void ReadRegion(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out,
            size_t Stride) override
        {
            const TLayout& L = Shared_->Layout;
            const size_t bpp = size_t(Info_.BytesPerPixel());
            const int64_t y1 = int64_t(Y0) + Rows, x1 = int64_t(X0) + Width;
            for (int64_t by = Y0 / L.BlockHeight; by * L.BlockHeight < y1; ++by) {
                const int64_t top = by * L.BlockHeight;
                for (int64_t bx = X0 / L.BlockWidth; bx * L.BlockWidth < x1; ++bx) {
                    const int64_t left = bx * L.BlockWidth;
                    const int64_t cw = std::min<int64_t>(L.BlockWidth, int64_t(L.Width) - left);
                    std::shared_ptr<const TBlock> block = Block(bx, by);
                    const int64_t ya = std::max<int64_t>(Y0, top);
                    const int64_t yb = std::min<int64_t>(y1, top + L.BlockHeight);
                    const int64_t xa = std::max<int64_t>(X0, left);
                    const int64_t xb = std::min<int64_t>(x1, left + cw);
                    for (int64_t y = ya; y < yb; ++y)
                        std::memcpy(Out + size_t(y - Y0) * Stride + size_t(xa - X0) * bpp,
                            block->data()
                                + (size_t(y - top) * size_t(cw) + size_t(xa - left)) * bpp,
                            size_t(xb - xa) * bpp);
                }
            }
        }

        // Strips, or a region within one column of tiles: pointers into the blocks, which stay held
        // until the next call.
        const uint8_t* const* HoldRegion(
            int32_t Y0, int32_t Rows, int32_t X0, int32_t Width) override
        {
            const TLayout& L = Shared_->Layout;
            if (L.Direct && ReadRowsDirect(Y0, Rows)) {
                HeldBlocks_.clear();
                HeldRows_.resize(size_t(Rows));
                const size_t rowBytes = size_t(L.RawRowBytes);
                const size_t left = size_t(X0) * size_t(Info_.BytesPerPixel());
                for (int32_t y = 0; y < Rows; ++y)
                    HeldRows_[size_t(y)] = Direct_.data() + size_t(y) * rowBytes + left;
                return HeldRows_.data();
            }
            const int64_t bx = X0 / L.BlockWidth;
            if ((int64_t(X0) + Width - 1) / L.BlockWidth != bx)
                return TImageSource::HoldRegion(Y0, Rows, X0, Width);
            const size_t bpp = size_t(Info_.BytesPerPixel());
            const int64_t left = bx * L.BlockWidth;
            const int64_t cw = std::min<int64_t>(L.BlockWidth, int64_t(L.Width) - left);
            const int64_t y1 = int64_t(Y0) + Rows;
            HeldBlocks_.clear();
            HeldRows_.resize(size_t(Rows));
            for (int64_t by = Y0 / L.BlockHeight; by * L.BlockHeight < y1; ++by) {
                const int64_t top = by * L.BlockHeight;
                std::shared_ptr<const TBlock> block = Block(bx, by);
                const int64_t ya = std::max<int64_t>(Y0, top);
                const int64_t yb = std::min<int64_t>(y1, top + L.BlockHeight);
                for (int64_t y = ya; y < yb; ++y)
                    HeldRows_[size_t(y - Y0)]
                        = block->data() + (size_t(y - top) * size_t(cw) + size_t(X0 - left)) * bpp;
                HeldBlocks_.push_back(std::move(block));
            }
            return HeldRows_.data();
        }

        TMappedPixels MapPixels() override;

        std::unique_ptr<TImageSource> Twin() override;

    private:
        std::shared_ptr<const TBlock> Block(int64_t Bx, int64_t By)
        {
            const TLayout& L = Shared_->Layout;
            const int64_t key = By * L.Across + Bx;
            if (auto held = Shared_->Cache.Find(key))
                return held;
            return Shared_->Cache.Keep(key, Decode(Bx, By));
        }

        // Raises what the library said when Ok is false or it reported an error all the same.
        void Check(bool Ok)
        {
            if (!Ok || Handle_->Trap.HasError())
                Handle_->Trap.Raise(msg::UnsupportedNoImage);
        }

        std::shared_ptr<const TBlock> Decode(int64_t Bx, int64_t By);
        bool ReadRowsDirect(int32_t Y0, int32_t Rows);
        // Where uncompressed strip Strip (from 0) begins in the file, or -1 when its table entries
        // cannot be read or it holds fewer bytes than its rows.
        int64_t DirectStripAt(uint32_t Strip) const;
        int64_t ReadBand(uint16_t Plane, uint32_t Top, int32_t Rows, uint8_t* Out);

        std::shared_ptr<TShared> Shared_;
        std::unique_ptr<TTiffHandle> Handle_;
        std::vector<std::shared_ptr<const TBlock>> HeldBlocks_; // what HoldRegion handed out
        std::vector<std::vector<uint8_t>> Raw_; // per plane
        std::vector<uint32_t> Raster_;
        TBlock Direct_; // the rows that HoldRegion read from the file as they lie there
        // Where libtiff's scanline reading stands: the strip and the next row it decodes.
        uint32_t BandStrip_ = UINT32_MAX;
        uint32_t BandNext_ = 0;
    };

    int64_t TTiffSource::DirectStripAt(uint32_t Strip) const
    {
        const TLayout& L = Shared_->Layout;
        TIFF* tif = Handle_->Tif;
        const int64_t top = int64_t(Strip) * L.RowsPerStrip;
        const int64_t rows = std::min<int64_t>(L.RowsPerStrip, int64_t(L.Height) - top);
        int err = 0;
        const auto offset = int64_t(TIFFGetStrileOffsetWithErr(tif, Strip, &err));
        const auto count = int64_t(TIFFGetStrileByteCountWithErr(tif, Strip, &err));
        if (err != 0 || offset <= 0 || count < rows * L.RawRowBytes)
            return -1;
        return offset;
    }

    // Reads rows Y0 to Y0 + Rows - 1 into Direct_, the rows that lie back to back in the file with
    // one read. False, with nothing held, when a strip holds fewer bytes than its rows or the file
    // ends early: the blocks' way then reads them and reports what is wrong as libtiff says it.
    bool TTiffSource::ReadRowsDirect(int32_t Y0, int32_t Rows)
    {
        const TLayout& L = Shared_->Layout;
        const int64_t rowBytes = L.RawRowBytes;
        Direct_.resize(size_t(Rows) * size_t(rowBytes));
        int64_t runStart = 0, runEnd = 0; // the file's bytes of the rows not read yet
        int32_t runFirst = 0; // the first of those rows
        auto flush = [&] {
            const int64_t bytes = runEnd - runStart;
            if (bytes == 0)
                return true;
            Handle_->Trap.Clear();
            return Handle_->File.ReadAt(runStart,
                       Direct_.data() + size_t(runFirst) * size_t(rowBytes), bytes, Handle_->Trap)
                == bytes;
        };
        const int64_t y1 = int64_t(Y0) + Rows;
        for (int64_t y = Y0; y < y1;) {
            const auto strip = uint32_t(y / L.RowsPerStrip);
            const int64_t top = int64_t(strip) * L.RowsPerStrip;
            const int64_t stripRows = std::min<int64_t>(L.RowsPerStrip, int64_t(L.Height) - top);
            const int64_t offset = DirectStripAt(strip);
            if (offset < 0)
                return false;
            const int64_t last = std::min(y1, top + stripRows);
            const int64_t from = offset + (y - top) * rowBytes;
            if (from != runEnd) {
                if (!flush())
                    return false;
                runStart = runEnd = from;
                runFirst = int32_t(y - Y0);
            }
            runEnd += (last - y) * rowBytes;
            y = last;
        }
        return flush();
    }

    TImageSource::TMappedPixels TTiffSource::MapPixels()
    {
        const TLayout& L = Shared_->Layout;
        if (!L.Direct)
            return {};
        const int64_t rowBytes = L.RawRowBytes;
        const auto strips = int64_t(TIFFNumberOfStrips(Handle_->Tif));
        const int64_t start = DirectStripAt(0);
        if (start < 0 || strips != (int64_t(L.Height) - 1) / L.RowsPerStrip + 1)
            return {};
        // Every strip where the one before it ends.
        for (int64_t s = 1; s < strips; ++s)
            if (DirectStripAt(uint32_t(s)) != start + s * L.RowsPerStrip * rowBytes)
                return {};
        const int64_t end = start + int64_t(L.Height) * rowBytes;
        const int64_t size = Handle_->File.Size();
        if (end > size || uint64_t(end) > SIZE_MAX)
            return {};
        auto mapping = std::make_shared<TGuardedMapping>(Handle_->File.Handle(), end);
        if (mapping->Data() == nullptr)
            return {};
        TMappedPixels mapped;
        mapped.Data = mapping->Data() + start;
        mapped.Stride = rowBytes;
        mapped.Mapping = std::move(mapping);
        return mapped;
    }

    // Most codecs cannot seek within a strip, so the rows above the band are decoded and let go,
    // from where the last band ended, or else from the strip's top.
    int64_t TTiffSource::ReadBand(uint16_t Plane, uint32_t Top, int32_t Rows, uint8_t* Out)
    {
        const TLayout& L = Shared_->Layout;
        TIFF* tif = Handle_->Tif;
        const uint32_t strip = TIFFComputeStrip(tif, Top, Plane);
        uint32_t row = Top - Top % L.RowsPerStrip;
        if (strip == BandStrip_ && BandNext_ <= Top)
            row = BandNext_;
        BandStrip_ = UINT32_MAX;
        std::vector<uint8_t> skipped(row < Top ? size_t(L.RawRowBytes) : 0);
        for (; row < Top; ++row)
            if (TIFFReadScanline(tif, skipped.data(), row, Plane) < 0)
                return -1;
        for (int32_t y = 0; y < Rows; ++y)
            if (TIFFReadScanline(
                    tif, Out + size_t(y) * size_t(L.RawRowBytes), Top + uint32_t(y), Plane)
                < 0)
                return -1;
        BandStrip_ = strip;
        BandNext_ = Top + uint32_t(Rows);
        return L.RawRowBytes * Rows;
    }

    std::shared_ptr<const TBlock> TTiffSource::Decode(int64_t Bx, int64_t By)
    {
        const TLayout& L = Shared_->Layout;
        TIFF* tif = Handle_->Tif;
        Handle_->Trap.Clear();
        const uint32_t left = uint32_t(Bx * L.BlockWidth), top = uint32_t(By * L.BlockHeight);
        const int32_t cw = int32_t(std::min<int64_t>(L.BlockWidth, int64_t(L.Width) - left));
        const int32_t ch = int32_t(std::min<int64_t>(L.BlockHeight, int64_t(L.Height) - top));
        const size_t outRow = size_t(cw) * size_t(Info_.BytesPerPixel());
        std::shared_ptr<TBlock> block = Shared_->Cache.Make(outRow * size_t(ch));

        if (L.Rgba) {
            const size_t rasterWidth = L.Tiled ? L.TileWidth : L.Width;
            const size_t rasterRows = L.Tiled ? L.TileHeight : size_t(ch);
            Raster_.assign(rasterWidth * rasterRows, 0);
            const int ok = L.Tiled ? TIFFReadRGBATileExt(tif, left, top, Raster_.data(), 1)
                                   : TIFFReadRGBAStripExt(tif, top, Raster_.data(), 1);
            Check(ok != 0);
            // The raster's first row is the block's last.
            for (int32_t y = 0; y < ch; ++y) {
                const uint32_t* in = Raster_.data() + (rasterRows - 1 - size_t(y)) * rasterWidth;
                uint8_t* out = block->data() + size_t(y) * outRow;
                for (int32_t x = 0; x < cw; ++x) {
                    *out++ = uint8_t(TIFFGetR(in[x]));
                    *out++ = uint8_t(TIFFGetG(in[x]));
                    *out++ = uint8_t(TIFFGetB(in[x]));
                }
            }
            return block;
        }

        // Decodes the block of plane P into Out, Bytes long; a block that the codec ends early
        // keeps no bytes of an earlier one. libtiff's JBIG codec decodes one bit a pixel and
        // reports the whole block as read when the file claims more bits, with only a warning:
        // what it did not write is zero, not what the storage held before.
        auto decode = [&](int P, uint8_t* Out, size_t Bytes) {
            if (L.Compression == COMPRESSION_JBIG)
                std::memset(Out, 0, Bytes);
            int64_t got = 0;
            if (L.Tiled) {
                got = TIFFReadEncodedTile(
                    tif, TIFFComputeTile(tif, left, top, 0, uint16_t(P)), Out, tmsize_t(Bytes));
            } else if (!L.Bands) {
                got = TIFFReadEncodedStrip(
                    tif, TIFFComputeStrip(tif, top, uint16_t(P)), Out, tmsize_t(Bytes));
            } else {
                got = ReadBand(uint16_t(P), top, ch, Out);
            }
            Check(got >= 0);
            if (size_t(got) < Bytes)
                std::memset(Out + got, 0, Bytes - size_t(got));
        };
        // Samples that need no conversion are decoded straight into the block, where its rows are
        // the decoded rows: strips, and tiles away from the image's right and bottom edges.
        if (PlainSamples(L) && int64_t(outRow) == L.RawRowBytes
            && (!L.Tiled || (ch == L.BlockHeight && int64_t(outRow) * ch == L.RawBytes))) {
            decode(0, block->data(), block->size());
            return block;
        }
        const int planes = L.Planes();
        Raw_.resize(size_t(planes));
        for (int p = 0; p < planes; ++p) {
            std::vector<uint8_t>& raw = Raw_[size_t(p)];
            raw.resize(size_t(L.RawBytes));
            decode(p, raw.data(), raw.size());
        }
        std::vector<const uint8_t*> rows(static_cast<size_t>(planes));
        for (int32_t y = 0; y < ch; ++y) {
            for (int p = 0; p < planes; ++p)
                rows[size_t(p)] = Raw_[size_t(p)].data() + size_t(y) * size_t(L.RawRowBytes);
            ConvertRow(L, rows.data(), 0, cw, block->data() + size_t(y) * outRow);
        }
        return block;
    }

    // Opens Name at Page; the refusal, or the handle with the page's layout in L.
    std::string OpenPage(const std::string& Name, int Page, std::unique_ptr<TTiffHandle>& Handle,
        TLayout& L, int& Pages)
    {
        Handle = OpenTiffHandle(Name, "rm", TByteFile::TMode::Read);
        TIFF* tif = Handle->Tif;
        Pages = int(std::min<tdir_t>(TIFFNumberOfDirectories(tif), INT_MAX));
        if (Page < 0 || Page >= Pages)
            return msg::DecoderNoPage(Page + 1, Pages);
        if (Page > 0 && !TIFFSetDirectory(tif, tdir_t(Page)))
            Handle->Trap.Raise(msg::UnsupportedNoImage);
        std::string refusal = ReadLayout(tif, L);
        if (refusal.empty() && Handle->Trap.HasError())
            Handle->Trap.Raise(msg::UnsupportedNoImage);
        if (refusal.empty()) {
            uint16_t fill = FILLORDER_MSB2LSB;
            TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
            L.Direct = !L.Tiled && !L.Bands && L.Compression == COMPRESSION_NONE && PlainSamples(L)
                && fill == FILLORDER_MSB2LSB && !TIFFIsByteSwapped(tif)
                && L.RawRowBytes == int64_t(L.Width) * L.Samples * (L.Bits / 8);
        }
        return refusal;
    }

    std::unique_ptr<TImageSource> TTiffSource::Twin()
    {
        std::unique_ptr<TTiffHandle> handle;
        TLayout layout;
        int pages = 0;
        std::string refusal = OpenPage(Shared_->Name, Shared_->Page, handle, layout, pages);
        if (!refusal.empty() || !layout.SameImage(Shared_->Layout))
            RaiseFault(msg::ImageDamaged(msg::FileChangedWords));
        return std::make_unique<TTiffSource>(Shared_, std::move(handle));
    }

} // namespace

TOpened OpenTiff(const std::string& Name, int Page, int64_t CacheBytes)
{
    auto shared = std::make_shared<TShared>(CacheBytes);
    shared->Name = Name;
    shared->Page = Page;
    std::unique_ptr<TTiffHandle> handle;
    int pages = 0;
    TOpened opened;
    opened.Refusal = OpenPage(Name, Page, handle, shared->Layout, pages);
    if (!opened.Refusal.empty())
        return opened;
    shared->Info = InfoOf(handle->Tif, shared->Layout, Page, pages);
    opened.Source = std::make_unique<TTiffSource>(shared, std::move(handle));
    return opened;
}

} // namespace anulex::codecs
