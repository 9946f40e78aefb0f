#include "fullpath/FullReport.h"

#include "codecs/ImageSource.h"
#include "core/imagefiles/TagReport.h"
#include "core/runtime/Messages.h"
#include "fullpath/FullSave.h"

namespace anulex::fullpath {

bool WriteFullTagReport(const std::string& TiffName, const std::string& ReportName)
{
    if (ClassicTakesFile(ReadClassicHeader(TiffName)))
        return WriteTagReport(TiffName, ReportName);
    codecs::TOpened opened;
    try {
        opened = codecs::OpenImageSource(TiffName);
    } catch (...) {
        // The decoders cannot read it either: the classic report says what is wrong.
    }
    if (!opened.Source)
        return WriteTagReport(TiffName, ReportName);

    std::string text;
    try {
        if (!WriteTagReportText(TiffName, text))
            text.clear();
    } catch (...) {
        text.clear();
    }
    text += msg::DecodedHeading;
    text += "\r\n";
    for (const std::string& line : codecs::Describe(opened.Source->Info())) {
        text += line;
        text += "\r\n";
    }
    opened.Source.reset(); // the file is closed before its report is written
    WriteReportFile(TiffName, ReportName, text);
    return true;
}

} // namespace anulex::fullpath
