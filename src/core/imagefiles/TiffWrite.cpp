#include "imagefiles/Imgfiles.h"

#include "runtime/Fault.h"

namespace anulex {

int16_t TTiffFile::WriteHeader(TImageKind, int16_t, int16_t) { RaiseFault("not built yet"); }
int16_t TTiffFile::WriteStrip(int16_t, const TStripBuffer*, int16_t) { RaiseFault("not built yet"); }
int16_t TTiffFile::PutPixel(int16_t, int16_t, uint8_t, uint8_t, uint8_t) { RaiseFault("not built yet"); }
void TTiffFile::Flush() { RaiseFault("not built yet"); }
void TTiffFile::WriteStripBytes(const TStripBuffer*) { RaiseFault("not built yet"); }

} // namespace anulex
