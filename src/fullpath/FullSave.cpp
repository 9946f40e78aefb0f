#include "fullpath/FullSave.h"

#include "codecs/Pixels.h"
#include "core/fastpath/StripSink.h"
#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/RingSampler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace anulex::fullpath {

namespace {
    // As ConvertUnwrapped: a link under the output's name is replaced, unless it leads to a pipe or
    // a device.
    constexpr TLinkRule OutputLinks = TLinkRule::WriteThroughToDevices;
    constexpr int ClassicResolution = 100;

    bool EndsWith(const std::string& Name, std::string_view Suffix)
    {
        if (Name.size() < Suffix.size())
            return false;
        return std::equal(Suffix.begin(), Suffix.end(), Name.end() - std::ptrdiff_t(Suffix.size()),
            [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
            });
    }

    int64_t ClassicRowBytes(const TClassicHeader& H)
    {
        return int64_t(H.Width) * (H.Kind == ikRgb ? 3 : 1);
    }
    // The bytes of the source's strips as the writer meant them; a strip table that holds other
    // counts is met by the classic path's own limit fault, after which the front may still turn
    // to the full decoders.
    int64_t ClassicStripBytes(const TClassicHeader& H)
    {
        if (H.SingleStrip || H.RowsPerStrip <= 0)
            return ClassicRowBytes(H);
        return std::min<int64_t>(H.RowsPerStrip, std::max<int16_t>(H.Height, 1))
            * ClassicRowBytes(H);
    }

    // The classic layout writer: the strips of the classic save, one WriteStrip each.
    void WriteClassicLayout(const TStripImage& Strip, TImageKind Kind, TReplaceFile& Target,
        const std::string& OutputName, const TCommandUi& ui)
    {
        auto Output = std::make_unique<TTiffFile>(OutputName, std::move(Target.File()));
        Output->XResolution = ClassicResolution;
        Output->YResolution = ClassicResolution;
        const auto outW = int16_t(Strip.OutWidth()), outH = int16_t(Strip.OutHeight());
        Output->WriteHeader(Kind, outH, outW);
        const size_t rowBytes = Strip.RowBytes();
        // Every strip is RowsPerStrip rows long, the last one padded with zeros, as PutPixel
        // allocates it. The others are the strip's own rows; the sink writes them with a few
        // writes, or strip by strip after each strip's status texts when those are shown.
        const size_t stripBytes = size_t(Output->RowsPerStrip) * rowBytes;
        const int strips = Output->StripCount;
        std::vector<TStripBytes> pieces(size_t(std::max(strips, 0)));
        for (int s = 1; s < strips; ++s)
            pieces[size_t(s - 1)]
                = { Strip.Pixels.data() + size_t(s - 1) * stripBytes, int64_t(stripBytes) };
        std::vector<uint8_t> last(stripBytes, 0);
        if (strips > 0) {
            const size_t lastFirst = size_t(strips - 1) * size_t(Output->RowsPerStrip);
            std::copy_n(Strip.Pixels.data() + lastFirst * rowBytes,
                (size_t(outH) - lastFirst) * rowBytes, last.data());
            pieces[size_t(strips - 1)] = { last.data(), int64_t(stripBytes) };
        }
        std::function<void(int)> showRows;
        if (ui.ShowStatus)
            showRows = [&](int s) {
                const int first = (s - 1) * Output->RowsPerStrip + 1;
                const int lastRow = std::min(s * Output->RowsPerStrip, int(outH));
                for (int y = first; y <= lastRow; ++y)
                    ui.Status(msg::ConvertingRow(int16_t(y)));
            };
        TTiffStripSink sink(*Output, int32_t(stripBytes), std::move(showRows));
        if (strips > 0)
            sink.WriteRun(1, strips, pieces.data());
        Target.Commit(Output->DataFile);
    }

    constexpr int64_t PpmPieceBytes = StripBufferBytes;

} // namespace

TClassicHeader ReadClassicHeader(const std::string& Name)
{
    TClassicHeader header;
    try {
        TTiffFile tiff(Name, false);
        header.Tag = tiff.ReadHeader();
        header.Width = tiff.Width;
        header.Height = tiff.Height;
        header.Kind = tiff.Kind;
        header.SingleStrip = tiff.SingleStrip;
        header.RowsPerStrip = tiff.RowsPerStrip;
    } catch (...) {
        header.Fault = std::current_exception();
    }
    return header;
}

bool ClassicTakesFile(const TClassicHeader& H)
{
    if (!H.Accepted() || (H.Kind != ikRgb && H.Kind != ikGrey))
        return false;
    return ClassicRowBytes(H) <= StripBufferBytes && ClassicStripBytes(H) <= StripBufferBytes;
}

bool ClassicTakesPpm(const TClassicHeader& H, TImageKind Variant)
{
    if (!H.Accepted() || H.Kind != ikRgb)
        return false;
    return ClassicStripBytes(H) <= (Variant == ikPpmAscii ? StripBufferBytes : INT16_MAX);
}

bool ClassicTakesJob(const TClassicHeader& H, const TUnwrapGeometry& Geometry, int16_t Height,
    int16_t Width, bool RoundSize, bool Rotate)
{
    if (!RefuseKnownSaveFailure(H.Kind, Width, RoundSize, Rotate).empty())
        return false;
    if (RoundSize) {
        RoundToMultiple(Width, 96);
        RoundToMultiple(Height, 4);
    }
    if (Width <= 0 || Height <= 0)
        return true;
    TUnwrapGeometry set = Geometry;
    set.Setup(Height, Width);
    const TSourceBox reach = MakeNearestSampler(set, Height, Width)->Reach();
    return reach.X0 >= INT16_MIN && reach.Y0 >= INT16_MIN && reach.X1 <= INT16_MAX
        && reach.Y1 <= INT16_MAX;
}

TRingDefaults FullDefaultRing(int32_t Width, int32_t Height)
{
    if (Width <= INT16_MAX && Height <= INT16_MAX)
        return DefaultRing(int16_t(Width), int16_t(Height));
    auto spin = [](int32_t MinValue, int32_t MaxValue, int32_t Value) {
        return TSpinSetting { MinValue, MaxValue, ClampSpinValue(Value, MinValue, MaxValue) };
    };
    TRingDefaults ring {};
    const int32_t longer = std::max(Width, Height);
    ring.Reduction = int16_t(std::min<int32_t>((longer - 1) / 500 + 1, INT16_MAX));
    ring.Y = spin(SpinYMin, Height, Height / 2);
    ring.X = spin(SpinXMin, Width, Width / 2);
    const auto radiusMax = int32_t((int64_t(Height) + Width) / 2);
    ring.Inner = spin(SpinInnerMin, radiusMax, radiusMax / 4);
    ring.Outer = spin(SpinOuterMin, radiusMax, radiusMax / 2);
    return ring;
}

TStripFileKind StripFileKindOf(const std::string& Name)
{
    if (EndsWith(Name, ".png"))
        return TStripFileKind::Png;
    if (EndsWith(Name, ".tif") || EndsWith(Name, ".tiff"))
        return TStripFileKind::Tiff;
    return TStripFileKind::Classic;
}

void WriteStripFile(const TStripImage& Strip, int Channels, int Bits, const std::string& OutputName,
    TStripFileKind Kind, codecs::TTiffCompression Compression, const TCommandUi& ui)
{
    const bool classicHolds = Kind != TStripFileKind::Png && Bits == 8
        && Compression == codecs::TTiffCompression::None
        && int64_t(Strip.OutWidth()) * Channels <= StripBufferBytes;
    if (classicHolds) {
        TReplaceFile target(OutputName, OutputLinks);
        WriteClassicLayout(Strip, Channels == 3 ? ikRgb : ikGrey, target, OutputName, ui);
        return;
    }
    codecs::TStripFormat format;
    format.Width = Strip.OutWidth();
    format.Height = Strip.OutHeight();
    format.Channels = Channels;
    format.Bits = Bits;
    WriteStripRows(
        Strip.Pixels.data(), Strip.RowBytes(), format, OutputName, Kind, Compression, ui);
}

void WriteStripRows(const uint8_t* Pixels, size_t RowBytes, const codecs::TStripFormat& Format,
    const std::string& OutputName, TStripFileKind Kind, codecs::TTiffCompression Compression,
    const TCommandUi& ui)
{
    // A file that will be renamed over another of its name (a link under the name, too).
    struct stat existing { };
    const bool named = ::lstat(OutputName.c_str(), &existing) == 0;
    TReplaceFile target(OutputName, OutputLinks);
    codecs::TStripFormat format = Format;
    format.PixelsPerInch = ClassicResolution;
    format.ReplacesFile = named && !target.InPlace();
    {
        auto writer = Kind == TStripFileKind::Png
            ? codecs::CreatePngWriter(target.WrittenName(), format)
            : codecs::CreateTiffWriter(std::move(target.File()), format, Compression);
        const int32_t group = writer->RowsPerWrite();
        if (group <= 0) {
            for (int32_t y = 1; y <= format.Height; ++y) {
                ui.Status(msg::ConvertingRow(y));
                writer->WriteRows(Pixels + size_t(y - 1) * RowBytes, 1, RowBytes);
            }
        } else {
            // Whole strips at once, each after the status text of the row that follows it: the
            // point where a strip given row by row reached the file.
            int32_t shown = 0;
            for (int32_t y0 = 1; y0 <= format.Height; y0 += group) {
                const int32_t rows = std::min(group, format.Height - y0 + 1);
                for (; shown < std::min(y0 + rows, format.Height); ++shown)
                    ui.Status(msg::ConvertingRow(shown + 1));
                writer->WriteRows(Pixels + size_t(y0 - 1) * RowBytes, rows, RowBytes);
            }
        }
        writer->Finish();
    }
    target.Commit();
}

bool AcceptStripOutput(const std::string& SourceName, const std::string& OutputName,
    TStripFileKind& Kind, const TCommandUi& ui)
{
    if (SameFile(SourceName, OutputName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    Kind = StripFileKindOf(OutputName);
    if (Kind != TStripFileKind::Png && IsDeviceTarget(OutputName, OutputLinks)) {
        ui.Message(msg::StripNeedsAFile);
        return false;
    }
    if (Kind == TStripFileKind::Classic) {
        ui.Message(msg::StripNameUnknown);
        return false;
    }
    return true;
}

bool SaveFullStrip(codecs::TImageSource& Source, const std::string& SourceName,
    TUnwrapGeometry& Geometry, const std::string& OutputName, int16_t Height, int16_t Width,
    bool RoundSize, bool Rotate, const TFullSaveOptions& Options, const TCommandUi& ui)
{
    TStripFileKind kind = TStripFileKind::Classic;
    if (!AcceptStripOutput(SourceName, OutputName, kind, ui))
        return false;
    if (RoundSize) {
        RoundToMultiple(Width, 96);
        RoundToMultiple(Height, 4);
    }
    if (Width <= 0 || Height <= 0) {
        ui.Message(msg::StripSizeZero);
        return false;
    }
    Geometry.Setup(Height, Width);
    const auto sampler = MakeNearestSampler(Geometry, Height, Width);
    const TStripImage strip = UnwrapSource(Source, *sampler, Width, Height, Rotate, Options.Engine);
    const codecs::TImageInfo& info = Source.Info();
    WriteStripFile(strip, info.Channels, info.Bits, OutputName, kind, Options.Compression, ui);
    ui.Status(msg::Done);
    return true;
}

int64_t PpmPieces(int32_t Width, int32_t Height)
{
    const int64_t rowBytes = int64_t(Width) * 3;
    if (rowBytes <= 0 || Height <= 0)
        return 0;
    if (rowBytes > PpmPieceBytes)
        return (rowBytes + PpmPieceBytes - 1) / PpmPieceBytes * Height;
    const int64_t rows = PpmPieceBytes / rowBytes;
    return (Height + rows - 1) / rows;
}

bool ConvertToPpmFull(codecs::TImageSource& Source, const std::string& SourceName,
    const std::string& PpmName, TImageKind Variant, const TCommandUi& ui)
{
    if (SameFile(SourceName, PpmName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    if (Variant != ikPpmRaw && Variant != ikPpmAscii)
        RaiseFault(msg::RangeCheckError);
    const codecs::TImageInfo& info = Source.Info();
    TReplaceFile target(PpmName, TLinkRule::WriteThroughToDevices);
    TByteFile& file = target.File();
    const std::string header = std::string(Variant == ikPpmRaw ? "P6" : "P3") + '\r'
        + std::to_string(info.Width) + ' ' + std::to_string(info.Height) + '\r' + "255" + '\r';
    file.Write(header.data(), int64_t(header.size()));

    const int64_t rowBytes = int64_t(info.Width) * 3;
    // Rows of pieces read at once: whole pieces of about 8 MiB.
    const int64_t pieceRows = rowBytes > PpmPieceBytes ? 1 : PpmPieceBytes / rowBytes;
    const int64_t bandRows
        = std::max<int64_t>(1, (int64_t(8) << 20) / (rowBytes * pieceRows)) * pieceRows;
    std::vector<uint8_t> decoded, rgb;
    std::vector<char> text(Variant == ikPpmAscii ? size_t(PlainStripTextBytes) : 0);
    int64_t samplesLeft = rowBytes * info.Height;
    int piece = 0;
    const size_t inPixel = size_t(info.BytesPerPixel());
    for (int64_t y0 = 0; y0 < info.Height; y0 += bandRows) {
        const auto rows = int32_t(std::min<int64_t>(bandRows, info.Height - y0));
        decoded.resize(size_t(rows) * size_t(info.Width) * inPixel);
        Source.ReadRows(
            int32_t(y0), rows, 0, info.Width, decoded.data(), size_t(info.Width) * inPixel);
        rgb.resize(size_t(rows) * size_t(rowBytes));
        const size_t pixels = size_t(rows) * size_t(info.Width);
        for (size_t i = 0; i < pixels; ++i) {
            uint8_t* out = rgb.data() + i * 3;
            for (int s = 0; s < 3; ++s) {
                const int channel = info.Channels == 3 ? s : 0;
                if (info.Bits == 16) {
                    uint16_t v;
                    std::copy_n(decoded.data() + (i * size_t(info.Channels) + size_t(channel)) * 2,
                        2, reinterpret_cast<uint8_t*>(&v));
                    out[s] = codecs::Round16To8(v);
                } else {
                    out[s] = decoded[i * size_t(info.Channels) + size_t(channel)];
                }
            }
        }
        // The pieces of this band: whole rows, or 10240-byte parts of one row.
        for (int32_t r = 0; r < rows; r += int32_t(pieceRows)) {
            const int32_t pieceRowCount = int32_t(std::min<int64_t>(pieceRows, rows - r));
            const uint8_t* bytes = rgb.data() + size_t(r) * size_t(rowBytes);
            const int64_t length = rowBytes * pieceRowCount;
            for (int64_t at = 0; at < length; at += PpmPieceBytes) {
                const int size = int(std::min<int64_t>(PpmPieceBytes, length - at));
                if (Variant == ikPpmRaw) {
                    file.Write(bytes + at, size);
                } else {
                    const int chars = FormatPlainStrip(bytes + at, size, samplesLeft, text.data());
                    file.Write(text.data(), chars);
                }
                ui.Status(msg::ConvertingStrip(++piece, size));
            }
        }
    }
    target.Commit(file);
    ui.Status(msg::Done);
    return true;
}

} // namespace anulex::fullpath
