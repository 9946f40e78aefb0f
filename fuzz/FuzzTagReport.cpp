// The tag report, written to a file and to text; both must agree line for line.
#include "FuzzSupport.h"
#include "core/imagefiles/TagReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace anulex;

namespace {

// The report replaces its file by renaming a new one over it, so it needs a folder to make that
// file in: a name in /dev/shm, removed when the process ends.
const std::string& ReportName()
{
    static const std::string name = [] {
        std::string n = "/dev/shm/anulex-fuzz-report-" + std::to_string(::getpid()) + ".txt";
        static std::string removed;
        removed = n;
        std::atexit([] { ::unlink(removed.c_str()); });
        return n;
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("report-input");
    input.Fill(data, size);
    std::string fromFile;
    bool fileListed = false, fileDone = false;
    fuzz::RunExpectingFaults([&] {
        fileListed = WriteTagReport(input.Name(), ReportName());
        fileDone = true;
    });
    if (fileDone) {
        std::FILE* f = std::fopen(ReportName().c_str(), "rb");
        if (!f)
            fuzz::Finding("the report file is missing after a complete report");
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            fromFile.append(chunk, got);
        std::fclose(f);
    }
    fuzz::RunExpectingFaults([&] {
        std::string text;
        bool listed = WriteTagReportText(input.Name(), text);
        if (!listed && text.substr(0, 7) != "ERROR: ")
            fuzz::Finding("a report that was not listed to its end holds no ERROR line");
        if (fileDone && (listed != fileListed || text != fromFile))
            fuzz::Finding("the report as a file and as text differ");
    });
    return 0;
}
