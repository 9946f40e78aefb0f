#include "imagefiles/TagReport.h"

#include "runtime/Fault.h"

namespace anulex {

bool WriteTagReport(const std::string&, const std::string&) { RaiseFault("not built yet"); }
bool WriteTagReport(const std::string&, std::string&) { RaiseFault("not built yet"); }

} // namespace anulex
