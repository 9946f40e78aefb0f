#include "imagefiles/Imgfiles.h"

#include "runtime/Fault.h"

namespace anulex {

int16_t TTiffFile::ReadHeader() { RaiseFault("not built yet"); }
int16_t TTiffFile::ReadStrip(int16_t, const TStripBuffer*&, int16_t&)
{
    RaiseFault("not built yet");
}
int16_t TTiffFile::GetPixel(int16_t, int16_t, uint8_t&, uint8_t&, uint8_t&)
{
    RaiseFault("not built yet");
}

} // namespace anulex
