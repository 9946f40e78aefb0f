#include "imagefiles/Imgfiles.h"

#include "runtime/Fault.h"

namespace anulex {

int16_t TPpmFile::WriteHeader(TImageKind, int16_t, int16_t) { RaiseFault("not built yet"); }
int16_t TPpmFile::WriteStrip(int16_t, const TStripBuffer*, int16_t) { RaiseFault("not built yet"); }

} // namespace anulex
