#include "core/ppm/ConvertToPpm.h"

#include "core/fastpath/FastPpm.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace anulex {

bool ConvertToPpm(const std::string& TiffName, const std::string& PpmName, TImageKind Variant,
    const TCommandUi& ui, const TFastPathSettings& Settings)
{
    // Both objects are held so that every exit, a fault included, closes both files.
    auto Tiff = std::make_unique<TTiffFile>(TiffName, false);
    // A PPM name that is the TIFF itself is refused, as it has always been.
    if (SameFile(TiffName, PpmName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    int16_t tag = Tiff->ReadHeader();
    if (tag != 0) {
        ui.Message(msg::PpmCannotProcess(tag));
        return false;
    }
    if (Tiff->Kind != ikRgb) {
        ui.Message(msg::PpmOnlyRgb);
        return false;
    }

    // The PPM goes into a new file that replaces the named one only once it is whole (a pipe or a
    // device is written in place); declared before the PPM object, so that on a fault the file is
    // closed before it goes.
    TReplaceFile target(PpmName, TLinkRule::WriteThroughToDevices);
    auto Ppm = std::make_unique<TPpmFile>(PpmName, std::move(target.File()));
    Ppm->WriteHeader(Variant, Tiff->Height, Tiff->Width);
    // The header promises Width x Height pixels; a last strip that is longer than its rows need
    // (a writer that stores full strips) must not add bytes beyond them.
    int64_t imageBytes = std::max<int64_t>(0, int64_t { Tiff->Width } * Tiff->Height * 3);
    const bool copied = FastCopyStrips(*Tiff, *Ppm, Variant, ui, Settings);
    for (int i = 1; !copied && i <= Tiff->StripCount; ++i) {
        auto strip = static_cast<int16_t>(i);
        const TStripBuffer* bytes = nullptr;
        int16_t size = 0;
        Tiff->ReadStrip(strip, bytes, size);
        auto imagePart
            = static_cast<int16_t>(std::min<int64_t>(std::max<int16_t>(size, 0), imageBytes));
        Ppm->WriteStrip(strip, bytes, imagePart);
        imageBytes -= imagePart;
        ui.Status(msg::ConvertingStrip(strip, size));
    }
    // Strips that hold fewer bytes than the header promises would leave a PPM that no reader
    // can take whole.
    if (!copied && imageBytes > 0)
        RaiseFault(msg::ReadBeyondEnd);

    Tiff.reset();
    // Closed here rather than in the destructor, so that a failing close is reported.
    target.Commit(Ppm->DataFile);
    Ppm.reset();
    ui.Status(msg::Done);
    return true;
}

std::string ProposePpmName(const std::string& TiffName)
{
    size_t folderEnd = TiffName.find_last_of("\\/:");
    size_t dot = TiffName.rfind('.');
    bool hasExtension
        = dot != std::string::npos && (folderEnd == std::string::npos || dot > folderEnd);
    return (hasExtension ? TiffName.substr(0, dot) : TiffName) + ".PPM";
}

} // namespace anulex
