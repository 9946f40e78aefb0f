/*
 * Gathers what SaveRingByRule needs to choose between the classic save and the full decoders, and
 * tells beforehand when the classic save would refuse a strip.
 */
#include "fullpath/SaveByRule.h"

#include "codecs/ImageSource.h"
#include "core/runtime/Fault.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"
#include "fullpath/LazySource.h"
#include "fullpath/UnwrapJob.h"

namespace anulex::fullpath {

bool SaveStripByRule(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings)
{
    const TClassicHeader header = ReadClassicHeader(SourceName);
    const bool classicFile = ClassicTakesFile(header);
    TLazySource full(SourceName);
    // The order of the test matters: for a file that the classic reader takes, the decoders are
    // not asked here, but only by SaveRingByRule when it needs them.
    if (!classicFile && !full.Get())
        return ConvertUnwrapped(
            Geometry, SourceName, OutputName, Height, Width, RoundSize, Rotate, ui, Settings);
    // Warn and SetTotal stay empty, so the row total that SaveRingByRule reports goes nowhere.
    TJobUi jobUi;
    jobUi.Ui = ui;
    return SaveRingByRule(SourceName, OutputName, header, classicFile, full, Geometry, Height,
        Width, RoundSize, Rotate, StripFileKindOf(OutputName) != TStripFileKind::Png,
        codecs::TTiffCompression::None, Settings, jobUi);
}

std::string RefuseKnownSaveFailureByRule(
    const std::string& SourceName, int16_t Width, bool RoundSize, bool Rotate)
{
    TLazySource full(SourceName);
    if (full.Get())
        return {};
    const TClassicHeader header = ReadClassicHeader(SourceName);
    // An empty result means only that no refusal is known yet; the save itself can still refuse.
    if (!header.Accepted())
        return {};
    return std::string(RefuseKnownSaveFailure(header.Kind, Width, RoundSize, Rotate));
}

} // namespace anulex::fullpath
