/*
 * Predicts a save's failure from kind, width and rotation alone, touching no file.
 */
#include "core/unwrapping/SaveLimits.h"

#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"

namespace anulex {

std::string_view RefuseKnownSaveFailure(
    TImageKind SourceKind, int16_t Width, bool RoundSize, bool Rotate)
{
    if (SourceKind != ikRgb || Rotate)
        return {};
    // 3410 would fit as given, but rounds to 3456 and is refused.
    if (RoundSize)
        RoundToMultiple(Width, 96);
    return Width > MaxUnrotatedRgbColumns ? msg::UnrotatedRgbTooWide : std::string_view {};
}

} // namespace anulex
