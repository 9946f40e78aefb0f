#include "fullpath/FullUnwrap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace anulex::fullpath {

namespace {
    constexpr int BandsAThread = 16;
}

TStripImage UnwrapSource(codecs::TImageSource& Source, const TStripSampler& Sampler,
    int32_t StripWidth, int32_t StripHeight, bool Rotate, const TEngineSettings& Settings)
{
    TStripImage strip;
    UnwrapSourceInto(strip, Source, Sampler, StripWidth, StripHeight, Rotate, Settings);
    return strip;
}

void UnwrapSourceInto(TStripImage& strip, codecs::TImageSource& Source,
    const TStripSampler& Sampler, int32_t StripWidth, int32_t StripHeight, bool Rotate,
    const TEngineSettings& Settings)
{
    const codecs::TImageInfo& info = Source.Info();
    strip = TStripImage {};
    strip.StripWidth = StripWidth;
    strip.StripHeight = StripHeight;
    strip.Rotate = Rotate;
    strip.BytesPerPixel = info.BytesPerPixel();
    // Zero pages: black wherever no sample is put, and cleared by the threads that fill them.
    strip.Pixels.resize(size_t(StripWidth) * size_t(StripHeight) * size_t(strip.BytesPerPixel));

    // The part of the reach that lies in the image; nothing to read when it misses the image.
    TSourceBox box = Sampler.Reach();
    box.X0 = std::max<int64_t>(box.X0, 1);
    box.Y0 = std::max<int64_t>(box.Y0, 1);
    box.X1 = std::min<int64_t>(box.X1, info.Width);
    box.Y1 = std::min<int64_t>(box.Y1, info.Height);
    if (box.Empty())
        return;

    int threads = Settings.Threads > 0
        ? Settings.Threads
        : std::min(8, std::max(1, int(std::thread::hardware_concurrency())));
    // A source that decodes from the top is read on one thread, unless it passes over rows for
    // less than it takes to decode them: then each thread reads one run of bands with a twin of
    // its own, after passing over the rows above it.
    const bool runs = !info.RandomAccess && info.SkipCost < 1;
    if (!info.RandomAccess && !runs)
        threads = 1;

    // Bands of whole rows of storage blocks, counted from the image's top so that no block is
    // decoded for two bands. On several threads, up to sixteen bands a thread where the blocks
    // allow, so that the work is shared evenly: with four, the threads still waited a tenth of the
    // time for the last band of a 16-bit W2 strip.
    const int64_t rowBytes = (box.X1 - box.X0 + 1) * strip.BytesPerPixel;
    const int64_t block = std::max<int32_t>(info.BlockHeight, 1);
    int64_t bandRows
        = std::max<int64_t>(1, Settings.BandBytes / std::max<int64_t>(rowBytes, 1) / block) * block;
    if (threads > 1) {
        const int64_t shareRows
            = (box.Y1 - box.Y0 + 1 + BandsAThread * threads - 1) / (BandsAThread * threads);
        bandRows = std::min(bandRows, (shareRows + block - 1) / block * block);
    }
    const int64_t firstBand = (box.Y0 - 1) / bandRows;
    const int64_t bands = (box.Y1 - 1) / bandRows - firstBand + 1;
    const int64_t margin = Sampler.Margin();
    threads = int(std::min<int64_t>(threads, bands));

    // One source a thread: the first is the caller's, the others its twins, each opened just
    // before its thread starts (the threads before it are at work meanwhile).
    std::vector<std::unique_ptr<codecs::TImageSource>> twins;

    // The runs: thread t reads bands Run[t] to Run[t + 1] - 1. A thread passes over the rows of
    // the runs above its own at SkipCost of their decode, so the runs are shorter further down,
    // in such lengths that all threads end together: run t begins at the part
    // (1 - q^t) / (1 - q^n) of the bands, q = 1 - SkipCost, for n threads.
    std::vector<int64_t> run(size_t(threads) + 1, bands);
    if (runs) {
        const double q = 1 - std::clamp(info.SkipCost, 0.01, 0.99);
        for (int t = 0; t < threads; ++t)
            run[size_t(t)] = int64_t(
                std::lround(double(bands) * (1 - std::pow(q, t)) / (1 - std::pow(q, threads))));
    }

    std::atomic<int64_t> next { 0 };
    // Bands from this one on need not start: one above them failed.
    std::atomic<int64_t> stopAt { bands };
    std::mutex faultLock;
    int64_t faultBand = bands;
    std::exception_ptr fault;

    // The calls of Settings.Sampled, one at a time.
    std::mutex reportLock;
    auto work = [&](codecs::TImageSource& source, int t) {
        const int64_t end = runs ? run[size_t(t) + 1] : bands;
        for (int64_t b = runs ? run[size_t(t)] : next++; b < end && b < stopAt;
             b = runs ? b + 1 : next++) {
            try {
                const int64_t own0 = std::max(box.Y0, (firstBand + b) * bandRows + 1);
                const int64_t own1 = std::min(box.Y1, (firstBand + b + 1) * bandRows);
                TSourceBand band;
                band.Box = { box.X0, std::max<int64_t>(own0 - margin, 1), box.X1,
                    std::min<int64_t>(own1 + margin, info.Height) };
                band.BytesPerPixel = strip.BytesPerPixel;
                band.Rows = source.HoldRows(int32_t(band.Box.Y0 - 1),
                    int32_t(band.Box.Y1 - band.Box.Y0 + 1), int32_t(box.X0 - 1),
                    int32_t(box.X1 - box.X0 + 1));
                Sampler.SampleBand(band, own0, own1, strip);
                if (Settings.Sampled) {
                    // The rows beyond the first and the last band have no pixels to put.
                    std::lock_guard<std::mutex> hold(reportLock);
                    Settings.Sampled(
                        b == 0 ? INT64_MIN : own0, b == bands - 1 ? INT64_MAX : own1, strip);
                }
            } catch (...) {
                std::lock_guard<std::mutex> hold(faultLock);
                if (b < faultBand) {
                    faultBand = b;
                    fault = std::current_exception();
                }
                // Bands above this one still run (or are still to come in another thread's run),
                // and the topmost fault is raised; those below need not start.
                stopAt = faultBand;
            }
        }
    };

    std::vector<std::thread> running;
    try {
        for (int t = 1; t < threads; ++t) {
            twins.push_back(Source.Twin());
            running.emplace_back(work, std::ref(*twins.back()), t);
        }
    } catch (...) {
        stopAt = 0;
        for (auto& thread : running)
            thread.join();
        throw;
    }
    work(Source, 0);
    for (auto& thread : running)
        thread.join();
    if (fault)
        std::rethrow_exception(fault);
}

} // namespace anulex::fullpath
