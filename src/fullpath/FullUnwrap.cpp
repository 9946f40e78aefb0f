#include "fullpath/FullUnwrap.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace anulex::fullpath {

TStripImage UnwrapSource(codecs::TImageSource& Source, const TStripSampler& Sampler,
    int32_t StripWidth, int32_t StripHeight, bool Rotate, const TEngineSettings& Settings)
{
    const codecs::TImageInfo& info = Source.Info();
    TStripImage strip;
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
        return strip;

    int threads = Settings.Threads > 0
        ? Settings.Threads
        : std::min(8, std::max(1, int(std::thread::hardware_concurrency())));
    if (!info.RandomAccess)
        threads = 1;

    // Bands of whole rows of storage blocks, counted from the image's top so that no block is
    // decoded for two bands. On several threads, at least four bands a thread where the blocks
    // allow, so that the decode is shared evenly: a few large bands would leave threads idle.
    const int64_t rowBytes = (box.X1 - box.X0 + 1) * strip.BytesPerPixel;
    const int64_t block = std::max<int32_t>(info.BlockHeight, 1);
    int64_t bandRows
        = std::max<int64_t>(1, Settings.BandBytes / std::max<int64_t>(rowBytes, 1) / block) * block;
    if (threads > 1) {
        const int64_t shareRows = (box.Y1 - box.Y0 + 1 + 4 * threads - 1) / (4 * threads);
        bandRows = std::min(bandRows, (shareRows + block - 1) / block * block);
    }
    const int64_t firstBand = (box.Y0 - 1) / bandRows;
    const int64_t bands = (box.Y1 - 1) / bandRows - firstBand + 1;
    const int64_t margin = Sampler.Margin();
    threads = int(std::min<int64_t>(threads, bands));

    // One source a thread: the first is the caller's, the others its twins.
    std::vector<std::unique_ptr<codecs::TImageSource>> twins;
    for (int t = 1; t < threads; ++t)
        twins.push_back(Source.Twin());

    std::atomic<int64_t> next { 0 };
    std::atomic<bool> stop { false };
    std::mutex faultLock;
    int64_t faultBand = bands;
    std::exception_ptr fault;

    auto work = [&](codecs::TImageSource& source) {
        for (int64_t b = next++; b < bands && !stop; b = next++) {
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
            } catch (...) {
                std::lock_guard<std::mutex> hold(faultLock);
                if (b < faultBand) {
                    faultBand = b;
                    fault = std::current_exception();
                }
                // Bands above this one may still be running; those below need not start.
                stop = true;
            }
        }
    };

    std::vector<std::thread> running;
    try {
        for (auto& twin : twins)
            running.emplace_back(work, std::ref(*twin));
    } catch (...) {
        stop = true;
        for (auto& thread : running)
            thread.join();
        throw;
    }
    work(Source);
    for (auto& thread : running)
        thread.join();
    if (fault)
        std::rethrow_exception(fault);
    return strip;
}

} // namespace anulex::fullpath
