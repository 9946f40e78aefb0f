#include "core/unwrapping/ConvertUnwrapped.h"

#include "core/fastpath/FastUnwrap.h"
#include "core/runtime/Checked.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"

#include <memory>
#include <utility>

namespace anulex {

namespace {
    // A link under the output's name is replaced, unless it leads to a pipe or a device (which
    // is refused).
    constexpr TLinkRule OutputLinks = TLinkRule::WriteThroughToDevices;

    // Flush once a storage strip of the output is complete, and after its last row.
    void FlushIfStripEnds(TImageFile& Output, int16_t Row)
    {
        if (mod16(Row, Output.RowsPerStrip) == 0 || Row == Output.Height)
            Output.Flush();
    }
}

void ReferenceUnwrapRows(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, int16_t FirstRow, int16_t LastRow,
    const TCommandUi& ui)
{
    // The counters are int so that a loop up to 32767 ends; every value they take fits 16 bits.
    // The colour bytes of the pixel in transit live for the whole loop.
    int16_t x = 0, y = 0;
    uint8_t r = 0, g = 0, b = 0;
    for (int Y = FirstRow; Y <= LastRow; ++Y) {
        const auto row = static_cast<int16_t>(Y);
        if (!Rotate) {
            // Output row k is strip row k; output column c is strip column c.
            ui.Status(msg::ConvertingRow(row));
            for (int c = 1; c <= Width; ++c) {
                auto column = static_cast<int16_t>(c);
                Geometry.UnwrapToSource(column, row, x, y);
                Source.GetPixel(x, y, r, g, b);
                Output.PutPixel(column, row, r, g, b);
            }
        } else {
            // Rotated, the strip is turned a quarter: its columns become the output's rows, the
            // last column at the top, and its rows the output's columns. Output row Y holds strip
            // column Width - Y + 1 and output column k strip row k, so the inner circle ends up on
            // the left edge, and the angle runs from the bottom row up.
            const int16_t column = sub16(add16(Width, 1), row);
            ui.Status(msg::ConvertingRow(row));
            for (int k = 1; k <= Height; ++k) {
                auto stripRow = static_cast<int16_t>(k);
                Geometry.UnwrapToSource(column, stripRow, x, y);
                Source.GetPixel(x, y, r, g, b);
                Output.PutPixel(stripRow, row, r, g, b);
            }
        }
        FlushIfStripEnds(Output, row);
    }
}

void UnwrapPixels(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, const TCommandUi& ui)
{
    ReferenceUnwrapRows(
        Geometry, Source, Output, Height, Width, Rotate, 1, Rotate ? Width : Height, ui);
}

bool ConvertUnwrapped(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings)
{
    // Both objects are held so that every exit, a fault included, closes both files.
    auto Source = std::make_unique<TTiffFile>(SourceName, false);
    // An output that is the source itself is refused, as it has always been.
    if (SameFile(SourceName, OutputName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    // The strip's directory is completed after its strips, which needs a file that can seek.
    if (IsDeviceTarget(OutputName, OutputLinks)) {
        ui.Message(msg::StripNeedsAFile);
        return false;
    }
    // The file may have changed since it was displayed; a source outside the subset has no
    // pixels to read.
    int16_t tag = Source->ReadHeader();
    // A directory without BitsPerSample passes the header check with pixels of no known kind,
    // which no TIFF can be written with; refuse it before the output is created.
    if (tag == 0 && Source->Kind != ikRgb && Source->Kind != ikGrey)
        tag = 258;
    if (tag != 0) {
        ui.Message(msg::CannotProcess(tag));
        return false;
    }
    if (RoundSize) {
        RoundToMultiple(Width, 96);
        RoundToMultiple(Height, 4);
    }
    if (Width == 0 || Height == 0) {
        ui.Message(msg::StripSizeZero);
        return false;
    }
    Geometry.Setup(Height, Width);

    // The strip goes into a new file that replaces the output only once it is whole; it is
    // declared before the output object, so that on a fault the file is closed before it goes.
    TReplaceFile target(OutputName, OutputLinks);
    auto Output = std::make_unique<TTiffFile>(OutputName, std::move(target.File()));
    Output->XResolution = 100;
    Output->YResolution = 100;
    if (Rotate)
        Output->WriteHeader(Source->Kind, Width, Height);
    else
        Output->WriteHeader(Source->Kind, Height, Width);

    TFastPathSettings settings = Settings;
    settings.ReplacesFile = target.Replaces();
    FastUnwrapPixels(Geometry, SourceName, *Source, *Output, Height, Width, Rotate, ui, settings);

    Source.reset();
    // Closed here rather than in the destructor, so that a failing close is reported.
    target.Commit(Output->DataFile);
    Output.reset();
    ui.Status(msg::Done);
    return true;
}

} // namespace anulex
