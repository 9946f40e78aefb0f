#include "fullpath/SaveByRule.h"

#include "codecs/ImageSource.h"
#include "core/runtime/Fault.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"
#include "fullpath/LazySource.h"

namespace anulex::fullpath {

bool SaveStripByRule(TUnwrapGeometry& Geometry, const std::string& SourceName,
    const std::string& OutputName, int16_t Height, int16_t Width, bool RoundSize, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings)
{
    auto classicSave = [&] {
        return ConvertUnwrapped(
            Geometry, SourceName, OutputName, Height, Width, RoundSize, Rotate, ui, Settings);
    };
    const bool pngOutput = StripFileKindOf(OutputName) == TStripFileKind::Png;
    const TClassicHeader header = ReadClassicHeader(SourceName);
    const bool classicFile = ClassicTakesFile(header);
    TLazySource full(SourceName);
    if (!classicFile && !full.Get())
        return classicSave();
    if (classicFile && !pngOutput
        && ClassicTakesJob(header, Geometry, Height, Width, RoundSize, Rotate)) {
        try {
            return classicSave();
        } catch (const TLimitFault& fault) {
            if (fault.Limit() == TLimit::None || !full.Get())
                throw;
        }
    }
    if (!full.Get()) {
        if (pngOutput) {
            ui.Message(full.Refusal());
            return false;
        }
        return classicSave();
    }
    return SaveFullStrip(
        *full.Get(), SourceName, Geometry, OutputName, Height, Width, RoundSize, Rotate, {}, ui);
}

std::string RefuseKnownSaveFailureByRule(
    const std::string& SourceName, int16_t Width, bool RoundSize, bool Rotate)
{
    TLazySource full(SourceName);
    if (full.Get())
        return {};
    const TClassicHeader header = ReadClassicHeader(SourceName);
    if (!header.Accepted())
        return {};
    return std::string(RefuseKnownSaveFailure(header.Kind, Width, RoundSize, Rotate));
}

} // namespace anulex::fullpath
