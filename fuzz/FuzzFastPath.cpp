// The fast paths against the reference loops on the same input: the save of the unwrapped strip
// and the PPM conversion, each run by the reference loop and by the fast path (with status texts
// shown, and without, when the strips go out in runs), must give the same result, the same file
// byte for byte, the same status texts and messages, and the same fault. The input is laid out as
// the unwrap target's (fuzz/FuzzUnwrap.cpp): a 16-byte job, then the source file. Bit 2 of the
// options byte asks for the PPM conversion instead (bit 3: plain), and the top four bits choose
// the fast path's thread count, cache budget and ring, so that every way of the fast path runs.
#include "FuzzSupport.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/unwrapping/ConvertUnwrapped.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace anulex;

namespace {

constexpr size_t JobBytes = 16;
constexpr int64_t StripPixelLimit = 1 << 14;

int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

struct TOutcome {
    bool Written = false;
    std::string Fault;
    std::vector<std::string> Statuses, Messages;
    std::string File;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < JobBytes)
        return 0;
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("fastpath-input");
    static fuzz::TOutputFile outputs[3] = { fuzz::TOutputFile("fastpath-reference"),
        fuzz::TOutputFile("fastpath-watched"), fuzz::TOutputFile("fastpath-unwatched") };

    TUnwrapGeometry job;
    job.CentreX = S16(data + 0);
    job.CentreY = S16(data + 2);
    job.Inner = S16(data + 4);
    job.Outer = S16(data + 6);
    const int16_t height = S16(data + 8), width = S16(data + 10);
    const uint8_t options = data[12];
    const bool round = options & 1, rotate = options & 2, ppm = options & 4, plain = options & 8;
    int64_t pixels = int64_t { height } * width;
    if (pixels < 0)
        pixels = -pixels;
    if (!ppm && pixels > StripPixelLimit)
        return 0;

    TFastPathSettings fast;
    fast.Threads = 1 + (options >> 4 & 3); // 1 to 4
    if (options & 0x40)
        fast.CacheBudget = 16 << 10; // a bounded cache, in batches
    if (options & 0x80) {
        fast.RingBytes = 1; // the smallest ring and runs
        fast.RunBytes = 1;
    }
    TFastPathSettings reference;
    reference.Reference = true;

    input.Fill(data + JobBytes, size - JobBytes);
    auto run = [&](int which, const TFastPathSettings& settings, bool watched) {
        TOutcome o;
        outputs[which].Clear();
        TCommandUi ui;
        if (watched)
            ui.ShowStatus = [&](std::string_view text) { o.Statuses.emplace_back(text); };
        ui.ShowMessage = [&](std::string_view text) { o.Messages.emplace_back(text); };
        TUnwrapGeometry geometry = job;
        fuzz::RunExpectingFaults([&] {
            try {
                o.Written = ppm ? ConvertToPpm(input.Name(), outputs[which].Name(),
                                plain ? ikPpmAscii : ikPpmRaw, ui, settings)
                                : ConvertUnwrapped(geometry, input.Name(), outputs[which].Name(),
                                    height, width, round, rotate, ui, settings);
            } catch (const std::exception& fault) {
                o.Fault = fault.what();
                throw;
            }
        });
        o.File = outputs[which].Bytes();
        return o;
    };
    const TOutcome expected = run(0, reference, true);
    const TOutcome watched = run(1, fast, true);
    const TOutcome unwatched = run(2, fast, false);
    for (const TOutcome* o : { &watched, &unwatched }) {
        if (o->Written != expected.Written || o->Fault != expected.Fault)
            fuzz::Finding("the fast path ends otherwise than the reference loop: \"" + o->Fault
                + "\" against \"" + expected.Fault + "\"");
        if (o->Messages != expected.Messages)
            fuzz::Finding("the fast path shows other messages than the reference loop");
        if (o->File != expected.File)
            fuzz::Finding("the fast path writes another file than the reference loop");
    }
    if (watched.Statuses != expected.Statuses)
        fuzz::Finding("the fast path shows other status texts than the reference loop");
    return 0;
}
