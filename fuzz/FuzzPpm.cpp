// The PPM conversion, raw and plain, from the fuzzed TIFF file to a file of the output folder.
#include "FuzzSupport.h"
#include "core/ppm/ConvertToPpm.h"

#include <cstddef>
#include <cstdint>

using namespace anulex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("ppm-input");
    static fuzz::TOutputFile output("ppm-output");
    input.Fill(data, size);
    TCommandUi ui;
    ui.ShowMessage = [](std::string_view text) { fuzz::CheckRefusal(text); };
    for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
        output.Clear();
        fuzz::RunExpectingFaults([&] { ConvertToPpm(input.Name(), output.Name(), variant, ui); });
    }
    return 0;
}
