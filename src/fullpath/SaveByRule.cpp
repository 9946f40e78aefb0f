#include "fullpath/SaveByRule.h"

#include "codecs/ImageSource.h"
#include "core/runtime/Fault.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"

#include <exception>

namespace anulex::fullpath {

namespace {

    // The full decoders' source of a file, opened at the first ask; the fault of the opening is
    // kept for a caller that has no other way on.
    class TLazySource {
    public:
        explicit TLazySource(const std::string& name)
            : Name_(name)
        {
        }
        codecs::TImageSource* Get()
        {
            if (!Tried_) {
                Tried_ = true;
                try {
                    Opened_ = codecs::OpenImageSource(Name_);
                } catch (...) {
                    Fault_ = std::current_exception();
                }
            }
            return Opened_.Source.get();
        }
        // What kept the decoders from opening the file: its fault raised, or its refusal shown.
        bool Refuse(const TCommandUi& ui) const
        {
            if (Fault_)
                std::rethrow_exception(Fault_);
            ui.ShowMessage(Opened_.Refusal);
            return false;
        }

    private:
        std::string Name_;
        bool Tried_ = false;
        codecs::TOpened Opened_;
        std::exception_ptr Fault_;
    };

} // namespace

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
    if (!full.Get())
        return pngOutput ? full.Refuse(ui) : classicSave();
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
