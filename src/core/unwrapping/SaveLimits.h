#pragma once
// What the save of the unwrapped strip can be known to fail on before it starts, so that the
// fronts refuse it before the user chooses an output and before any file is touched.
#include "core/imagefiles/Imgfiles.h"

#include <cstdint>
#include <string_view>

namespace anulex {

// The most columns of an unrotated RGB strip: one row of it must fit a strip buffer of the writer.
inline constexpr int16_t MaxUnrotatedRgbColumns = StripBufferBytes / 3; // 3413

// The refusal of a save that cannot succeed, or empty: an unrotated RGB strip wider than
// MaxUnrotatedRgbColumns (msg::UnrotatedRgbTooWide), which the save would end with "Range check
// error" in its first row. Width is the width as given; RoundSize rounds it first, as the save
// does. ConvertUnwrapped itself does not ask this: each front asks it in one place before it
// starts the save.
std::string_view RefuseKnownSaveFailure(
    TImageKind SourceKind, int16_t Width, bool RoundSize, bool Rotate);

} // namespace anulex
