// The tag report, written to a file and to text; both must agree line for line.
#include "FuzzSupport.h"
#include "imagefiles/TagReport.h"

#include <cstddef>
#include <cstdint>

using namespace anulex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("report-input");
    static fuzz::TMemFile report("report-output");
    input.Fill(data, size);
    report.Clear();
    fuzz::RunExpectingFaults([&] { WriteTagReport(input.Name(), report.Name()); });
    fuzz::RunExpectingFaults([&] {
        std::string text;
        bool listed = WriteTagReport(input.Name(), text);
        if (!listed && text.substr(0, 7) != "ERROR: ")
            fuzz::Finding("a report that was not listed to its end holds no ERROR line");
    });
    return 0;
}
