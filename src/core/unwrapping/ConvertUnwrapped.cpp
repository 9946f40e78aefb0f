#include "unwrapping/ConvertUnwrapped.h"

#include "runtime/Fault.h"

namespace anulex {

bool ConvertUnwrapped(TUnwrapGeometry&, const std::string&, const std::string&, int16_t, int16_t,
    bool, bool, const TCommandUi&)
{
    RaiseFault("not built yet");
}

} // namespace anulex
