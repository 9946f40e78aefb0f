/*
 * Both functions raise a fault as soon as they are called, whatever their arguments.
 */
#include "shell/ConvertToPpm.h"

#include "runtime/Fault.h"

namespace anulex {

bool ConvertToPpm(const std::string&, const std::string&, TImageKind, const TCommandUi&)
{
    RaiseFault("not built yet");
}
std::string ProposePpmName(const std::string&) { RaiseFault("not built yet"); }

} // namespace anulex
