/*
 * Cuts a ring out of a decoded source into a strip file, or turns such a strip back into a ring
 * image. Both saves have the output accepted first, then load a box of pixels into memory, run the
 * sampling library over a view of it and write the resulting rows with the format taken from the
 * result. The strip save loads just the box that the ring can reach, so it samples with a centre
 * shifted into that box, while the description it writes keeps the centre in source coordinates.
 */
#include "fullpath/SampledSave.h"

#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"
#include "fullpath/FullSave.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace anulex::fullpath {

namespace {

    // Beyond the ring's circles: the nearest pixel's half, the bicubic's second tap, and a pixel
    // for the rounding of the positions; the B-spline's prefilter reads 24 pixels beyond that.
    constexpr double TapMargin = 3;
    constexpr double PrefilterMargin = 24;

    int64_t ClampToImage(double Value, int32_t Size)
    {
        // Written as a negated comparison so that NaN also gives 1; the cast below is defined only
        // for values that fit the integer.
        if (!(Value > 1))
            return 1;
        if (Value >= double(Size))
            return Size;
        return int64_t(Value);
    }

    codecs::TStripFormat FormatOf(const anulex::TStripImage& Image, const std::string& Description)
    {
        codecs::TStripFormat format;
        format.Width = Image.Width;
        format.Height = Image.Height;
        format.Channels = Image.Channels;
        format.Bits = Image.Bits;
        format.Description = Description;
        return format;
    }

} // namespace

TSourceBox SampledReach(
    const TRingGeometry& Ring, TInterpolation Interpolation, int32_t Width, int32_t Height)
{
    const TRingMapping mapping(Ring);
    // The larger absolute radius covers rings given with Inner beyond Outer. With radii 100 and
    // 200 and a radial step of 1, the reach is 203.5, or 227.5 for the B-spline; around CentreX
    // 500.5 the former gives columns 297 to 704 before clamping.
    const double reach = std::max(std::fabs(Ring.Inner), std::fabs(Ring.Outer))
        + std::fabs(mapping.RadialStep()) / 2 + TapMargin
        + (Interpolation == TInterpolation::BSpline ? PrefilterMargin : 0);
    TSourceBox box;
    box.X0 = ClampToImage(std::floor(Ring.CentreX - reach), Width);
    box.X1 = ClampToImage(std::ceil(Ring.CentreX + reach), Width);
    box.Y0 = ClampToImage(std::floor(Ring.CentreY - reach), Height);
    box.Y1 = ClampToImage(std::ceil(Ring.CentreY + reach), Height);
    return box;
}

TSourcePart ReadSourcePart(codecs::TImageSource& Source, const TSourceBox& Box)
{
    const codecs::TImageInfo& info = Source.Info();
    TSourcePart part;
    part.Box = Box;
    const auto width = int32_t(Box.X1 - Box.X0 + 1), height = int32_t(Box.Y1 - Box.Y0 + 1);
    // Rounds the row up to whole 16-bit words, so every row starts aligned: 5 pixels of 3 bytes
    // take 15 bytes and get a stride of 16.
    const size_t stride = (size_t(width) * size_t(info.BytesPerPixel()) + 1) / 2 * 2;
    part.Pixels.resize(stride / 2 * size_t(height));
    auto* bytes = reinterpret_cast<uint8_t*>(part.Pixels.data());
    // The box counts from 1, ReadRows from 0.
    Source.ReadRows(int32_t(Box.Y0 - 1), height, int32_t(Box.X0 - 1), width, bytes, stride);
    part.View.Width = width;
    part.View.Height = height;
    part.View.Channels = info.Channels;
    part.View.Bits = info.Bits;
    part.View.Stride = ptrdiff_t(stride);
    // Points into part.Pixels. Moving the part keeps the vector's buffer and this pointer valid,
    // but a copy's View would still point into the original's buffer.
    part.View.Data = bytes;
    return part;
}

bool SaveSampledStrip(codecs::TImageSource& Source, const std::string& SourceName,
    TStripDescription Description, const std::string& OutputName, int16_t Height, int16_t Width,
    bool RoundSize, bool Rotate, const TSampledOptions& Options, const TCommandUi& ui)
{
    TStripFileKind kind = TStripFileKind::Classic;
    if (!AcceptStripJob(SourceName, OutputName, Height, Width, RoundSize, kind, ui))
        return false;
    const codecs::TImageInfo& info = Source.Info();
    TRingGeometry& ring = Description.Ring;
    // Set before SampledReach, whose margin depends on the mapping's radial step.
    ring.Rows = Height;
    ring.Columns = Width;
    Description.Sampling.Rotate = Rotate;
    Description.SourceWidth = info.Width;
    Description.SourceHeight = info.Height;

    const TSourcePart part = ReadSourcePart(
        Source, SampledReach(ring, Description.Sampling.Interpolation, info.Width, info.Height));
    // Box column X0 is view column 1, so with X0 = 301 a CentreX of 500.5 becomes 200.5. A copy is
    // shifted because ring refers to the Description written below.
    TRingGeometry local = ring;
    local.CentreX -= double(part.Box.X0 - 1);
    local.CentreY -= double(part.Box.Y0 - 1);
    anulex::TStripImage strip;
    UnwrapImage(part.View, local, Description.Sampling, strip, Options.Threads);
    WriteStripRows(strip.Bytes(), size_t(strip.RowBytes()),
        FormatOf(strip, FormatStripDescription(Description)), OutputName, kind, Options.Compression,
        ui);
    ui.Status(msg::Done);
    return true;
}

bool SaveRewrap(codecs::TImageSource& Strip, const std::string& StripName,
    const TStripDescription& Description, const std::string& OutputName,
    const TSampledOptions& Options, const TCommandUi& ui)
{
    TStripFileKind kind = TStripFileKind::Classic;
    if (!AcceptStripOutput(StripName, OutputName, kind, ui))
        return false;
    const codecs::TImageInfo& info = Strip.Info();
    const TRingGeometry& ring = Description.Ring;
    const bool rotate = Description.Sampling.Rotate;
    // A ring of 200 rows and 3000 columns needs a strip 3000 wide and 200 high, or 200 by 3000
    // when rotated.
    if (info.Width != (rotate ? ring.Rows : ring.Columns)
        || info.Height != (rotate ? ring.Columns : ring.Rows)) {
        ui.Message(msg::StripSizeNotRing(info.Width, info.Height, ring.Rows, ring.Columns));
        return false;
    }
    const TSourcePart part = ReadSourcePart(Strip, { 1, 1, info.Width, info.Height });
    anulex::TStripImage image;
    RewrapImage(part.View, ring, Description.Sampling, Description.SourceWidth,
        Description.SourceHeight, image, Options.Threads);
    WriteStripRows(image.Bytes(), size_t(image.RowBytes()), FormatOf(image, ""), OutputName, kind,
        Options.Compression, ui);
    ui.Status(msg::Done);
    return true;
}

} // namespace anulex::fullpath
