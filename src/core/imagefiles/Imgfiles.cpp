#include "core/imagefiles/Imgfiles.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <utility>

namespace anulex {

TImageKind ToImageKind(int64_t code)
{
    if (code < 0 || code > 6)
        RaiseFault(msg::RangeCheckError);
    return static_cast<TImageKind>(code);
}

TImageFile::TImageFile(const std::string& Name, bool ForWriting)
    : FileName(Name)
{
    DataFile.Open(FileName, ForWriting ? TByteFile::TMode::Create : TByteFile::TMode::Read);
}

TImageFile::TImageFile(const std::string& Name, TByteFile&& File)
    : FileName(Name)
    , DataFile(std::move(File))
{
}

TImageFile::~TImageFile()
{
    // Bytes a writer still holds are not written: writers Flush before Done. The buffers go with
    // the table; closing here cannot report a failure, so callers that must know close first.
}

void TImageFile::FindStrip(int16_t StripNo, TStripBuffer*& Buffer, int16_t& Bytes)
{
    Buffer = nullptr;
    Bytes = 0;
    for (size_t entry = 0; entry < 3; ++entry) {
        if (BufStrip[entry] == StripNo) {
            Buffer = StripBuf[entry].get();
            Bytes = Buffer ? BufBytes[entry] : int16_t { 0 };
            return;
        }
    }
}

} // namespace anulex
