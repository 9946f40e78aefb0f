#include "unwrapping/RingDefaults.h"

#include "runtime/Fault.h"

namespace anulex {

int32_t ClampSpinValue(int32_t, int32_t, int32_t) { RaiseFault("not built yet"); }
int32_t SpinValueFromText(std::string_view, int32_t, int32_t) { RaiseFault("not built yet"); }
TRingDefaults DefaultRing(int16_t, int16_t) { RaiseFault("not built yet"); }

} // namespace anulex
