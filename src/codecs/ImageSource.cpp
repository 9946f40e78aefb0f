/*
 * Recognises a picture file by its first bytes, hands it to the matching decoder, and gives the
 * decoders their common front. The public read calls check the region once and pass it to the
 * decoder's virtual methods, which can rely on it. A decoder that cannot lend its own rows
 * inherits a version that copies them into buffers of the source. The description of an opened
 * picture is built from its info alone, without touching the file.
 */
#include "codecs/ImageSource.h"

#include "codecs/Sources.h"
#include "core/runtime/ByteFile.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cstring>

namespace anulex::codecs {

void TImageSource::ReadRows(
    int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out, size_t Stride)
{
    // Subtracting from the size avoids the overflow that Y0 + Rows could meet. In an image of 100
    // rows, Y0 90 with 11 rows fails, as 11 > 10. A row of 10 RGB pixels of 16 bits needs a Stride
    // of at least 60.
    if (Y0 < 0 || Rows <= 0 || X0 < 0 || Width <= 0 || Rows > Info_.Height - Y0
        || Width > Info_.Width - X0 || Stride < size_t(Width) * size_t(Info_.BytesPerPixel()))
        RaiseFault(msg::RangeCheckError);
    ReadRegion(Y0, Rows, X0, Width, Out, Stride);
}

const uint8_t* const* TImageSource::HoldRows(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width)
{
    if (Y0 < 0 || Rows <= 0 || X0 < 0 || Width <= 0 || Rows > Info_.Height - Y0
        || Width > Info_.Width - X0)
        RaiseFault(msg::RangeCheckError);
    return HoldRegion(Y0, Rows, X0, Width);
}

const uint8_t* const* TImageSource::HoldRegion(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width)
{
    const size_t rowBytes = size_t(Width) * size_t(Info_.BytesPerPixel());
    // The buffer gets its size before any pointer into it is taken, since growing it may move the
    // bytes. The next call reuses both vectors, which ends the life of the pointers handed out.
    HeldBytes_.resize(rowBytes * size_t(Rows));
    ReadRegion(Y0, Rows, X0, Width, HeldBytes_.data(), rowBytes);
    HeldRows_.resize(size_t(Rows));
    for (int32_t y = 0; y < Rows; ++y)
        HeldRows_[size_t(y)] = HeldBytes_.data() + size_t(y) * rowBytes;
    return HeldRows_.data();
}

TOpened OpenImageSource(const std::string& Name, int Page, int64_t CacheBytes)
{
    // The zeros matter for a file shorter than 8 bytes: what was not read matches no signature.
    uint8_t head[8] = {};
    {
        TByteFile file(Name, TByteFile::TMode::Read);
        file.ReadAt(0, head, std::min<int64_t>(sizeof head, file.Size()));
    }
    static const uint8_t png[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // Both byte orders are taken, each with version 42 (classic) or 43 (BigTIFF).
    const bool tiff
        = (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
        || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
    // TIFF goes first because it alone may hold several pages; its decoder gets Page unchecked.
    if (tiff)
        return OpenTiff(Name, Page, CacheBytes);
    TOpened opened;
    // For the other formats any page but 0 is refused, before the format is even known. Page
    // counts from 0 and the text from 1, so Page 2 is reported as page 3 of 1.
    if (Page != 0) {
        opened.Refusal = msg::DecoderNoPage(Page + 1, 1);
        return opened;
    }
    if (std::memcmp(head, png, sizeof png) == 0)
        return OpenPng(Name);
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return OpenJpeg(Name);
    // An unknown format comes back as a refusal with a null Source, not as a fault.
    opened.Refusal = msg::DecoderNotAnImage;
    return opened;
}

std::vector<std::string> Describe(const TImageInfo& I)
{
    auto num = [](int64_t v) { return std::to_string(v); };
    std::vector<std::string> lines;
    std::string format(msg::DecodedFormat);
    switch (I.Format) {
    case TFileFormat::Tiff:
        format += I.BigTiff ? msg::DecodedBigTiff : msg::DecodedTiff;
        format += I.BigEndian ? msg::DecodedBigEndian : msg::DecodedLittleEndian;
        break;
    case TFileFormat::Png:
        format += msg::DecodedPng;
        break;
    case TFileFormat::Jpeg:
        format += msg::DecodedJpeg;
        break;
    }
    lines.push_back(format);
    // The page line is left out for a file of one page.
    if (I.Pages > 1)
        lines.push_back(std::string(msg::DecodedPage) + num(I.Page + 1)
            + std::string(msg::DecodedOf) + num(I.Pages));
    lines.push_back(
        std::string(msg::DecodedSize) + num(I.Width) + std::string(msg::DecodedBy) + num(I.Height));
    lines.push_back(std::string(msg::DecodedSamples) + num(I.StoredSamples));
    lines.push_back(std::string(msg::DecodedBits) + num(I.StoredBits));
    lines.push_back(std::string(msg::DecodedColour) + I.Colour);
    lines.push_back(std::string(msg::DecodedCompression) + I.Compression);
    if (I.Format == TFileFormat::Tiff) {
        // Blocks counts one plane only, so a planar file holds that many for each plane.
        if (I.Tiled)
            lines.push_back(std::string(msg::DecodedTiles) + num(I.Blocks)
                + std::string(msg::DecodedOf) + num(I.StoredBlockWidth)
                + std::string(msg::DecodedBy) + num(I.StoredBlockHeight));
        else
            lines.push_back(std::string(msg::DecodedStrips) + num(I.Blocks)
                + std::string(msg::DecodedRowsOf) + num(I.StoredBlockHeight)
                + std::string(msg::DecodedRows));
        if (I.Planar)
            lines.emplace_back(msg::DecodedPlanar);
    }
    // One flag serves two formats: progressive for a JPEG, interlaced for the others.
    if (I.Interlaced)
        lines.emplace_back(
            I.Format == TFileFormat::Jpeg ? msg::DecodedProgressive : msg::DecodedInterlaced);
    // The last line tells the form in which pixels come out, which can differ from the stored one
    // above: a palette image of 4 bits ends as RGB with 8 bits.
    lines.push_back(std::string(msg::DecodedResult)
        + std::string(I.Channels == 1 ? msg::DecodedGrey : msg::DecodedRgb)
        + std::string(msg::ReportListSeparator) + num(I.Bits)
        + std::string(msg::DecodedBitsSuffix));
    return lines;
}

} // namespace anulex::codecs
