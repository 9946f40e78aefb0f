#include "core/fastpath/FastUnwrap.h"

#include "core/fastpath/BigBuffer.h"
#include "core/fastpath/OrderedStrips.h"
#include "core/fastpath/RingMapping.h"
#include "core/fastpath/Sampler.h"
#include "core/fastpath/StripCache.h"
#include "core/fastpath/StripSink.h"
#include "core/fastpath/TiffPixelSource.h"
#include "core/fastpath/Workers.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace anulex {

namespace {

    // Output storage strips per batch when the source does not fit in the cache.
    constexpr int BatchStrips = 64;

    // Spans: where the strip's pixels are far fewer than the bytes of the source strips that they
    // reach (a small strip of a large source), the strip cache is not filled. The source strips
    // that hold pixels are read in spans, runs of strips of up to SpanReadBytes with one read
    // each, into one small buffer that stays in the processor's cache, and only the pixels' own
    // bytes are kept. A span goes on over strips without pixels of at most SpanGap bytes.
    // Measured on the default save of a 3400 x 3400 source, whose pixels reach nearly every row:
    // one read a row (3400 reads) took twice as long as reads of 64 to 256 KiB; reads of 4 MiB,
    // beyond the processor's cache, as long again.
    constexpr int64_t SpanReadBytes = int64_t(256) << 10;
    constexpr int64_t SpanGap = 8192;
    constexpr int64_t SpanPixelRatio = 64; // the strips' bytes per byte of strip pixels, at least
    constexpr int SpanByteBits = 14; // of a pixel's key: its first byte in its strip
    constexpr uint32_t SpanByteMask = (uint32_t(1) << SpanByteBits) - 1;

    class TFastUnwrap {
    public:
        TFastUnwrap(const TUnwrapGeometry& Geometry, const std::string& SourceName,
            TTiffFile& SourceFile, TTiffFile& OutputFile, int16_t StripHeight, int16_t StripWidth,
            bool Rotate, const TCommandUi& ui, const TFastPathSettings& Settings)
            : Geometry_(Geometry)
            , SourceName_(SourceName)
            , SourceFile_(SourceFile)
            , OutputFile_(OutputFile)
            , StripHeight_(StripHeight)
            , StripWidth_(StripWidth)
            , Rotate_(Rotate)
            , Ui_(ui)
            , Settings_(Settings)
        {
        }

        void Run();

    private:
        bool Eligible() const;
        // Takes the memory and the threads of the fast path; false, with nothing written, when
        // there is no memory for them.
        bool Plan();
        void RunFromFullCache();
        void RunFromBoundedCache();
        // Spans: plans them (true when they pay), then reads them and writes the strip from the
        // pixels that they bring.
        bool PlanSpans(int64_t BandBytes);
        void RunFromSpans();
        bool GatherSpansInPlace();
        // Takes the pixels of source strip Strip, whose first Held bytes lie at Bytes, into the
        // output strips; a pixel beyond them is left to the reference loop with its output
        // strip. It takes no memory and owns nothing, so that a guarded read of a mapping may
        // leave it by a jump (GuardedMapping.h).
        void TakeSpanPixels(int32_t Strip, const uint8_t* Bytes, int64_t Held);
        // The guarded gather: Context is this and the mapped file's first byte.
        static void GatherInPlace(void* Context);
        void WriteSpanData();
        // Output storage strip k's place in the ring of computed strips.
        uint8_t* PlaceInRing(int k) const
        {
            return OutputStrips_.Data() + size_t((k - 1) % RingStrips_) * size_t(StripBytes_);
        }
        // Computes the output strips on the workers into the ring, as Job (its inputs, side work
        // and computation) says, and writes them in order.
        void WriteFromRing(TOrderedStrips::TJob Job);

        int FirstRowOf(int Strip) const { return (Strip - 1) * RowsPerStrip_ + 1; }
        int LastRowOf(int Strip) const { return std::min(Strip * RowsPerStrip_, OutputHeight_); }
        // Fills output storage strip Strip (from 1) into Out, or returns false where a pixel is
        // not plainly served from the cache.
        bool Gather(int Strip, uint8_t* Out) const;
        // The source positions of output row Y's pixels, into X[1..] and Y[1..].
        void PositionsOf(int Row, double* X, double* Y) const;
        // The source strips that output storage strip Strip can read, as one interval within the
        // band (Lo > Hi when none): the rows between the ends of each of its radii, or within
        // each of its circles, and a row more on either side.
        void StripsOf(int Strip, int64_t& Lo, int64_t& Hi) const;
        // Marks in Needed the source strips that output storage strip Strip reads.
        void MarkNeeds(int Strip, std::vector<std::atomic<uint32_t>>& Needed, uint32_t Stamp) const;
        void ShowRows(int Strip) const;

        // Writes the strips First..Last in order, the one place where strips are emitted or
        // replayed: each run of computed strips (Computed(k), which may wait for strip k), at
        // most RunStrips_ long and never past a strip where BreaksAfter(k) (its successor's bytes
        // do not follow its own at Place), goes to the sink; every other strip is redone by the
        // reference loop. Done(k) is told once the strips up to k are written.
        template <typename TComputed, typename TPlace, typename TBreaks, typename TDone>
        void WriteStrips(
            int First, int Last, TComputed Computed, TPlace Place, TBreaks BreaksAfter, TDone Done)
        {
            for (int k = First; k <= Last;) {
                if (!Computed(k)) {
                    Replay(k);
                    Done(k);
                    ++k;
                    continue;
                }
                int last = k;
                while (last < Last && last - k + 1 < RunStrips_ && !BreaksAfter(last)
                    && Computed(last + 1))
                    ++last;
                Emit(k, last, Place(k));
                Done(last);
                k = last + 1;
            }
        }
        // The strips First..Last, whose bytes lie back to back at Bytes, to the sink.
        void Emit(int First, int Last, const uint8_t* Bytes);
        // Output storage strip Strip by the reference loop.
        void Replay(int Strip) const;

        // The job.
        const TUnwrapGeometry& Geometry_;
        const std::string& SourceName_;
        TTiffFile& SourceFile_;
        TTiffFile& OutputFile_;
        const int16_t StripHeight_, StripWidth_;
        const bool Rotate_;
        const TCommandUi& Ui_;
        const TFastPathSettings& Settings_;

        // The output's layout.
        int OutputWidth_ = 0, OutputHeight_ = 0, RowsPerStrip_ = 0, StripCount_ = 0;
        int BytesPerPixel_ = 0;
        int32_t StripBytes_ = 0;
        // The source strips that any strip pixel can reach (BandLast_ < BandFirst_: none), and
        // whether they all fit in the cache.
        int64_t BandFirst_ = 1, BandLast_ = 0;
        bool FullCache_ = true;
        // Output strips per write (with nobody watching) and in the ring of computed strips.
        int RunStrips_ = 1, RingStrips_ = 1;

        std::unique_ptr<TExactRingMapping> Mapping_;
        std::unique_ptr<TSampler> Sampler_;
        TSourceRows Rows_;
        std::unique_ptr<TTiffPixelSource> Source_;
        std::unique_ptr<TStripCache> Cache_;
        std::unique_ptr<TWorkers> Workers_;
        std::unique_ptr<TTiffStripSink> Sink_;
        TBigBuffer OutputStrips_; // the ring, or one batch, of computed output strips
        TMemoryBudget::TLease Memory_;

        // Spans: runs of the source strips that hold the strip's pixels, each read with one read.
        struct TSpan {
            int32_t First, Last; // source strips
        };
        bool FromSpans_ = false;
        std::vector<TSpan> Spans_;
        int32_t SpanLongest_ = 0; // the strips of the longest span
        // The output pixels taken from the source, ordered by source strip: those of strip s
        // at SpanOrder_[SpanStart_[s] .. SpanStart_[s + 1] - 1], each an index into the output
        // (row after row, from the first pixel). SpanKey_ holds each pixel's strip (0: none) in
        // its high bits and its first byte in that strip in its low SpanByteBits bits.
        std::vector<int32_t> SpanStart_, SpanOrder_;
        std::vector<uint32_t> SpanKey_;
        // Per output storage strip (from 1): a pixel is not plainly served, and the reference
        // loop redoes the strip.
        std::vector<uint8_t> SpanDeclined_;
        TBigBuffer SpanBuffer_; // the source strips of one span
        std::vector<int64_t> SpanHeld_; // per strip of the span: the bytes that its read brought
        TBigBuffer SpanData_; // the output storage strips, in the file's order
    };

    bool TFastUnwrap::Eligible() const
    {
        if (Settings_.Reference || StripHeight_ < 1 || StripWidth_ < 1)
            return false;
        // The reference loop's first output row number, Width + 1 - Width, overflows 16 bits.
        if (Rotate_ && StripWidth_ == INT16_MAX)
            return false;
        if (SourceFile_.Kind != ikRgb && SourceFile_.Kind != ikGrey)
            return false;
        if (OutputFile_.Kind != SourceFile_.Kind)
            return false;
        if (OutputFile_.Width != (Rotate_ ? StripHeight_ : StripWidth_)
            || OutputFile_.Height != (Rotate_ ? StripWidth_ : StripHeight_))
            return false;
        // A row longer than the writer's strip buffer fails in PutPixel within the first row; the
        // reference loop gets there at once.
        const int64_t strip = int64_t(OutputFile_.RowsPerStrip) * OutputFile_.Width
            * (OutputFile_.Kind == ikRgb ? 3 : 1);
        if (OutputFile_.RowsPerStrip < 1 || strip > StripBufferBytes)
            return false;
        if (OutputFile_.StripCount
            != (OutputFile_.Height + OutputFile_.RowsPerStrip - 1) / OutputFile_.RowsPerStrip)
            return false;
        return TTiffPixelSource::Serves(SourceName_, SourceFile_);
    }

    bool TFastUnwrap::Plan()
    {
        OutputWidth_ = OutputFile_.Width;
        OutputHeight_ = OutputFile_.Height;
        RowsPerStrip_ = OutputFile_.RowsPerStrip;
        StripCount_ = OutputFile_.StripCount;
        BytesPerPixel_ = SourceFile_.Kind == ikRgb ? 3 : 1;
        StripBytes_ = RowsPerStrip_ * OutputWidth_ * BytesPerPixel_;
        try {
            Mapping_ = std::make_unique<TExactRingMapping>(Geometry_, StripHeight_, StripWidth_);
            if (BytesPerPixel_ == 3)
                Sampler_ = std::make_unique<TNearestSampler<3>>();
            else
                Sampler_ = std::make_unique<TNearestSampler<1>>();
            Source_ = std::make_unique<TTiffPixelSource>(SourceName_, SourceFile_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const TSourceLayout& source = Source_->Layout();

        // The source rows that any strip pixel can reach, and the strips that hold them.
        const double reach = Mapping_->MaxRadius() + 2;
        const int64_t rowFirst
            = std::max<int64_t>(1, int64_t(std::floor(Geometry_.CentreY - reach)));
        const int64_t rowLast
            = std::min<int64_t>(source.Height, int64_t(std::ceil(Geometry_.CentreY + reach)));
        if (rowFirst <= rowLast) {
            BandFirst_ = (rowFirst - 1) / source.RowsPerStrip + 1;
            BandLast_
                = std::min<int64_t>((rowLast - 1) / source.RowsPerStrip + 1, source.StripCount);
        }
        const int64_t bandStrips = std::max<int64_t>(0, BandLast_ - BandFirst_ + 1);
        const int64_t budgetSlots = Settings_.CacheBudget / Source_->StripCapacity();
        FullCache_ = bandStrips <= budgetSlots;
        FromSpans_ = FullCache_ && PlanSpans(bandStrips * Source_->StripCapacity());
        // At least the strips that one output storage strip can read must fit.
        const int64_t slots = FullCache_
            ? std::max<int64_t>(1, bandStrips)
            : std::max(
                budgetSlots, std::min<int64_t>(bandStrips, int64_t(RowsPerStrip_) * OutputWidth_));

        int threads = Settings_.Threads > 0 ? Settings_.Threads : DefaultThreadCount();
        // A thread pays for itself from about 200000 pixels' worth of work (a strip to read
        // counts as 100 pixels); the default save of a small file runs on the calling thread.
        // A count that the settings give is used as it is.
        const int64_t work = int64_t(OutputWidth_) * OutputHeight_ + 100 * bandStrips;
        if (Settings_.Threads <= 0) {
            threads = int(std::min<int64_t>(threads, std::max<int64_t>(1, work / 200000)));
            if (Settings_.ThreadBound > 0)
                threads = std::min(threads, Settings_.ThreadBound);
        }
        threads = std::max(1, std::min(threads, StripCount_));
        if (FromSpans_)
            threads = 1; // the spans are read and the strips written on the calling thread

        RunStrips_ = int(std::clamp<int64_t>(Settings_.RunBytes / StripBytes_, 1, StripCount_));
        RingStrips_ = int(std::min<int64_t>(StripCount_,
            std::max<int64_t>(Settings_.RingBytes / StripBytes_, 2 * int64_t(RunStrips_))));
        const int64_t outputStrips = FromSpans_ ? StripCount_
            : FullCache_                        ? RingStrips_
                                                : BatchStrips;
        const int64_t sourceBytes = FromSpans_
            ? int64_t(SpanLongest_) * Source_->StripCapacity()
            : std::min<int64_t>(slots, source.StripCount) * Source_->StripCapacity();
        // Jobs side by side wait here until their memory fits in the budget that they share.
        if (Settings_.SharedMemory)
            Memory_ = TMemoryBudget::TLease(
                *Settings_.SharedMemory, sourceBytes + outputStrips * StripBytes_);
        try {
            Workers_ = std::make_unique<TWorkers>(threads);
            if (FromSpans_) {
                SpanBuffer_ = TBigBuffer(size_t(sourceBytes));
                SpanHeld_.resize(size_t(SpanLongest_));
                SpanData_ = TBigBuffer(size_t(outputStrips) * size_t(StripBytes_));
            } else {
                Cache_ = std::make_unique<TStripCache>(*Source_, slots);
                OutputStrips_ = TBigBuffer(size_t(outputStrips) * size_t(StripBytes_));
            }
            std::function<void(int)> beforeStrip;
            if (Ui_.ShowStatus)
                beforeStrip = [this](int k) { ShowRows(k); };
            Sink_ = std::make_unique<TTiffStripSink>(
                OutputFile_, StripBytes_, std::move(beforeStrip), !Settings_.ReplacesFile);
        } catch (const std::bad_alloc&) {
            Memory_.Release();
            return false;
        }
        if (Cache_)
            Rows_ = { source.Width, source.Height, Cache_->RowTable(), Cache_->AvailTable() };
        return true;
    }

    bool TFastUnwrap::PlanSpans(int64_t BandBytes)
    {
        const TSourceLayout& source = Source_->Layout();
        const int64_t pixels = int64_t(OutputWidth_) * OutputHeight_;
        if (pixels * BytesPerPixel_ * SpanPixelRatio > BandBytes || pixels > INT32_MAX)
            return false;
        try {
            // Each output pixel's source strip (0: none, the pixel is black) and its first byte
            // in that strip, in one key, counted by strip.
            const int64_t capacity = Source_->StripCapacity();
            static_assert(StripBufferBytes <= SpanByteMask + 1, "a strip's bytes fit the key");
            if (source.StripCount > int32_t(UINT32_MAX >> SpanByteBits))
                return false;
            SpanStart_.assign(size_t(source.StripCount) + 2, 0);
            SpanKey_.assign(size_t(pixels), 0);
            SpanDeclined_.assign(size_t(StripCount_) + 1, 0);
            std::vector<double> xs(size_t(OutputWidth_) + 1), ys(size_t(OutputWidth_) + 1);
            // Per source row: its strip, and the byte of its first pixel in that strip.
            std::vector<int32_t> rowStrip(size_t(source.Height) + 1);
            std::vector<int64_t> rowByte(size_t(source.Height) + 1);
            for (int32_t y = 1; y <= source.Height; ++y) {
                rowStrip[size_t(y)] = (y - 1) / source.RowsPerStrip + 1;
                rowByte[size_t(y)]
                    = int64_t(y - 1 - int64_t(rowStrip[size_t(y)] - 1) * source.RowsPerStrip)
                    * source.RowBytes();
            }
            for (int Y = 1; Y <= OutputHeight_; ++Y) {
                const int strip = (Y - 1) / RowsPerStrip_ + 1;
                PositionsOf(Y, xs.data(), ys.data());
                for (int X = 1; X <= OutputWidth_; ++X) {
                    const size_t p = size_t(Y - 1) * size_t(OutputWidth_) + size_t(X - 1);
                    double fx, fy;
                    if (!RoundToInt16(xs[size_t(X)], fx) || !RoundToInt16(ys[size_t(X)], fy)) {
                        SpanDeclined_[size_t(strip)] = 1;
                        continue;
                    }
                    const int x = int(fx), y = int(fy);
                    if (x < 1 || x > source.Width || y < 1 || y > source.Height)
                        continue;
                    // A pixel beyond the strips, or beyond the bytes that a strip's read can
                    // bring, is not served.
                    const int32_t s = rowStrip[size_t(y)];
                    const int64_t at = rowByte[size_t(y)] + int64_t(x - 1) * BytesPerPixel_;
                    if (s > source.StripCount || at + BytesPerPixel_ > capacity) {
                        SpanDeclined_[size_t(strip)] = 1;
                        continue;
                    }
                    SpanKey_[p] = uint32_t(s) << SpanByteBits | uint32_t(at);
                    ++SpanStart_[size_t(s) + 1];
                }
            }
            for (size_t s = 1; s < SpanStart_.size(); ++s)
                SpanStart_[s] += SpanStart_[s - 1];
            SpanOrder_.assign(size_t(SpanStart_.back()), 0);
            {
                std::vector<int32_t> fill(SpanStart_.begin(), SpanStart_.end() - 1);
                for (size_t p = 0; p < size_t(pixels); ++p)
                    if (const uint32_t strip = SpanKey_[p] >> SpanByteBits; strip > 0)
                        SpanOrder_[size_t(fill[strip]++)] = int32_t(p);
            }
            // The strips with pixels, in spans.
            const int64_t spanStrips = std::max<int64_t>(1, SpanReadBytes / capacity);
            Spans_.clear();
            SpanLongest_ = 0;
            for (int32_t s = 1; s <= source.StripCount; ++s) {
                if (SpanStart_[size_t(s)] == SpanStart_[size_t(s) + 1])
                    continue;
                if (!Spans_.empty() && int64_t(s - Spans_.back().Last - 1) * capacity <= SpanGap
                    && s - Spans_.back().First + 1 <= spanStrips)
                    Spans_.back().Last = s;
                else
                    Spans_.push_back({ s, s });
                SpanLongest_ = std::max(SpanLongest_, Spans_.back().Last - Spans_.back().First + 1);
            }
            return true;
        } catch (const std::bad_alloc&) {
        }
        Spans_ = {};
        SpanStart_ = {};
        SpanOrder_ = {};
        SpanKey_ = {};
        SpanDeclined_ = {};
        return false;
    }

    void TFastUnwrap::Run()
    {
        TFastPathReport& report = LastFastPathReportForUpdate();
        report = TFastPathReport();
        if (!Eligible() || !Plan()) {
            UnwrapPixels(
                Geometry_, SourceFile_, OutputFile_, StripHeight_, StripWidth_, Rotate_, Ui_);
            return;
        }
        report.Fast = true;
        report.Bounded = !FullCache_;
        report.Spans = FromSpans_;
        report.Threads = Workers_->Count();
        if (FromSpans_)
            RunFromSpans();
        else if (FullCache_)
            RunFromFullCache();
        else
            RunFromBoundedCache();
    }

    void TFastUnwrap::PositionsOf(int Row, double* X, double* Y) const
    {
        if (Rotate_)
            Mapping_->AlongRadius(StripWidth_ - Row + 1, X, Y);
        else
            Mapping_->AlongCircle(Row, X, Y);
    }

    bool TFastUnwrap::Gather(int Strip, uint8_t* Out) const
    {
        thread_local std::vector<double> xs, ys;
        xs.resize(size_t(OutputWidth_) + 1);
        ys.resize(size_t(OutputWidth_) + 1);
        const int first = FirstRowOf(Strip), last = LastRowOf(Strip);
        const size_t rowBytes = size_t(OutputWidth_) * size_t(BytesPerPixel_);
        for (int Y = first; Y <= last; ++Y) {
            PositionsOf(Y, xs.data(), ys.data());
            if (!Sampler_->SampleRow(
                    xs.data(), ys.data(), OutputWidth_, Rows_, Out + size_t(Y - first) * rowBytes))
                return false;
        }
        // The rows of the last strip after the image's last row carry no image data: zero bytes.
        const size_t used = size_t(last - first + 1) * rowBytes;
        std::memset(Out + used, 0, size_t(StripBytes_) - used);
        return true;
    }

    void TFastUnwrap::MarkNeeds(
        int Strip, std::vector<std::atomic<uint32_t>>& Needed, uint32_t Stamp) const
    {
        const TSourceLayout& source = Source_->Layout();
        thread_local std::vector<double> xs, ys;
        xs.resize(size_t(OutputWidth_) + 1);
        ys.resize(size_t(OutputWidth_) + 1);
        for (int Y = FirstRowOf(Strip); Y <= LastRowOf(Strip); ++Y) {
            PositionsOf(Y, xs.data(), ys.data());
            for (int X = 1; X <= OutputWidth_; ++X) {
                double fx, fy;
                if (!RoundToInt16(xs[size_t(X)], fx) || !RoundToInt16(ys[size_t(X)], fy))
                    continue;
                const int x = int(fx), y = int(fy);
                if (x < 1 || x > source.Width || y < 1 || y > source.Height)
                    continue;
                const int s = (y - 1) / source.RowsPerStrip + 1;
                if (s <= source.StripCount)
                    Needed[size_t(s)].store(Stamp, std::memory_order_relaxed);
            }
        }
    }

    void TFastUnwrap::StripsOf(int Strip, int64_t& Lo, int64_t& Hi) const
    {
        const TSourceLayout& source = Source_->Layout();
        const int first = FirstRowOf(Strip), last = LastRowOf(Strip);
        double low, high;
        if (Rotate_)
            Mapping_->ReachY(false, StripWidth_ - last + 1, StripWidth_ - first + 1, low, high);
        else
            Mapping_->ReachY(true, first, last, low, high);
        Lo = 1;
        Hi = 0;
        if (!(low <= high))
            return;
        const int64_t firstRow = int64_t(std::max(1.0, std::floor(low) - 1));
        const int64_t lastRow = int64_t(std::min(double(source.Height), std::ceil(high) + 1));
        if (firstRow > lastRow)
            return;
        Lo = std::max(BandFirst_, (firstRow - 1) / source.RowsPerStrip + 1);
        Hi = std::min(BandLast_, (lastRow - 1) / source.RowsPerStrip + 1);
    }

    void TFastUnwrap::ShowRows(int Strip) const
    {
        for (int Y = FirstRowOf(Strip); Y <= LastRowOf(Strip); ++Y)
            Ui_.Status(msg::ConvertingRow(Y));
    }

    void TFastUnwrap::Emit(int First, int Last, const uint8_t* Bytes)
    {
        LastFastPathReportForUpdate().GatheredStrips += Last - First + 1;
        thread_local std::vector<TStripBytes> strips;
        strips.resize(size_t(Last - First + 1));
        for (int k = First; k <= Last; ++k)
            strips[size_t(k - First)]
                = { Bytes + size_t(k - First) * size_t(StripBytes_), StripBytes_ };
        Sink_->WriteRun(First, Last, strips.data());
    }

    void TFastUnwrap::Replay(int Strip) const
    {
        ++LastFastPathReportForUpdate().ReplayedStrips;
        ReferenceUnwrapRows(Geometry_, SourceFile_, OutputFile_, StripHeight_, StripWidth_, Rotate_,
            int16_t(FirstRowOf(Strip)), int16_t(LastRowOf(Strip)), Ui_);
    }

    void TFastUnwrap::RunFromFullCache()
    {
        // The source strips are read in the order in which the output storage strips first need
        // them, in chunks of strips that follow each other, each strip into the slot of its
        // place in the band; output strip k may be computed once the first Needed[k] chunks are
        // in: reading and computing go on side by side. The order grows an interval of strips at
        // both ends, so strips between two needed ones are read too. A chunk fills about one huge
        // page (2 MiB) of the cache, is read with one read where the strips lie back to back in
        // the file, and the page faults of the fresh memory happen side by side on the workers.
        struct TChunk {
            int32_t First, Last;
        };
        std::vector<TChunk> chunks;
        std::vector<int64_t> needed;
        try {
            needed.resize(size_t(StripCount_) + 1, 0);
        } catch (const std::bad_alloc&) {
            UnwrapPixels(
                Geometry_, SourceFile_, OutputFile_, StripHeight_, StripWidth_, Rotate_, Ui_);
            return;
        }
        const int64_t chunkStrips = std::max<int64_t>(
            16, ((int64_t(2) << 20) + Cache_->SlotBytes() - 1) / Cache_->SlotBytes());
        // The chunk that each end of the interval grows, while it is not full; -1: none.
        int64_t lowChunk = -1, highChunk = -1;
        int64_t coveredLo = 1, coveredHi = 0;
        auto grow = [&](int64_t& open, int64_t lo, int64_t hi, bool downwards) {
            while (lo <= hi) {
                if (open < 0
                    || chunks[size_t(open)].Last - chunks[size_t(open)].First + 1 >= chunkStrips) {
                    const int64_t s = downwards ? hi : lo;
                    chunks.push_back({ int32_t(s), int32_t(s) });
                    open = int64_t(chunks.size()) - 1;
                    if (downwards)
                        --hi;
                    else
                        ++lo;
                    continue;
                }
                TChunk& c = chunks[size_t(open)];
                const int64_t take
                    = std::min<int64_t>(hi - lo + 1, chunkStrips - (c.Last - c.First + 1));
                if (downwards) {
                    c.First = int32_t(c.First - take);
                    hi -= take;
                } else {
                    c.Last = int32_t(c.Last + take);
                    lo += take;
                }
            }
        };
        int64_t latest = -1; // the latest chunk that the strips so far need
        for (int k = 1; k <= StripCount_; ++k) {
            int64_t lo, hi;
            StripsOf(k, lo, hi);
            if (lo <= hi) {
                if (coveredLo > coveredHi) {
                    grow(highChunk, lo, hi, false);
                    latest = std::max(latest, highChunk);
                    coveredLo = lo;
                    coveredHi = hi;
                } else {
                    if (lo < coveredLo) {
                        grow(lowChunk, lo, coveredLo - 1, true);
                        latest = std::max(latest, lowChunk);
                    }
                    if (hi > coveredHi) {
                        grow(highChunk, coveredHi + 1, hi, false);
                        latest = std::max(latest, highChunk);
                    }
                    coveredLo = std::min(coveredLo, lo);
                    coveredHi = std::max(coveredHi, hi);
                }
            }
            needed[size_t(k)] = latest + 1;
        }
        // On one thread nothing overlaps: the strips are read first, the interval with one read.
        if (Workers_->Count() == 1 && coveredLo <= coveredHi) {
            chunks.assign(1, { int32_t(coveredLo), int32_t(coveredHi) });
            for (int64_t& n : needed)
                n = std::min<int64_t>(n, 1);
        }
        const int64_t chunkCount = int64_t(chunks.size());
        Cache_->Prepare(Workers_->Count());
        std::atomic<int64_t> nextChunk { 0 };
        std::atomic<int64_t> loaded { 0 }; // chunks 0 .. loaded - 1 are in the cache
        std::mutex chunkMutex;
        std::vector<uint8_t> chunkDone(size_t(chunkCount), 0);
        int64_t chunksInOrder = 0;
        auto loadChunk = [&](int worker) {
            const int64_t c = nextChunk.fetch_add(1, std::memory_order_acq_rel);
            if (c >= chunkCount)
                return false;
            const TChunk& chunk = chunks[size_t(c)];
            Cache_->LoadRun(worker, chunk.First, chunk.Last, chunk.First - BandFirst_);
            std::lock_guard lock(chunkMutex);
            chunkDone[size_t(c)] = 1;
            while (chunksInOrder < chunkCount && chunkDone[size_t(chunksInOrder)])
                ++chunksInOrder;
            loaded.store(chunksInOrder, std::memory_order_release);
            return true;
        };

        TOrderedStrips::TJob job;
        job.InputsReady
            = [&](int k) { return needed[size_t(k)] <= loaded.load(std::memory_order_acquire); };
        job.SideWork = loadChunk;
        job.Compute = [&](int, int k) { return Gather(k, PlaceInRing(k)); };
        WriteFromRing(std::move(job));
    }

    void TFastUnwrap::WriteFromRing(TOrderedStrips::TJob Job)
    {
        // The workers compute the output storage strips in order into a ring of RingStrips_
        // strips; the calling thread writes them in order, in runs that lie together in the ring.
        Job.Count = StripCount_;
        Job.Places = RingStrips_;
        TOrderedStrips strips(*Workers_, std::move(Job));
        strips.Start();
        try {
            WriteStrips(
                1, StripCount_, [&](int k) { return strips.Wait(k) == TOrderedStrips::Computed; },
                [&](int k) { return PlaceInRing(k); }, [&](int k) { return k % RingStrips_ == 0; },
                [&](int k) { strips.Written(k); });
        } catch (...) {
            strips.Stop();
            throw;
        }
        strips.Finish();
    }

    void TFastUnwrap::RunFromSpans()
    {
        // The output strips are laid out in SpanData_ as the file holds them: black where no
        // source pixel is taken, and the rows after the image's last row zero. The spans are
        // read on the calling thread; a pixel that its strip's read does not bring in (the bytes
        // that ReadStrip delivers end, or the file, or the strip fails to read) is left to the
        // reference loop with its output strip.
        uint8_t* const data = SpanData_.Data();
        std::memset(data, 0, SpanData_.Size());
        if (GatherSpansInPlace()) {
            WriteSpanData();
            return;
        }
        // Through reads: the pixels taken in place so far are cleared again.
        std::memset(data, 0, SpanData_.Size());
        const int64_t capacity = Source_->StripCapacity();
        Source_->PrepareReaders(1);
        for (const TSpan& span : Spans_) {
            Source_->ReadStrips(0, span.First, span.Last, SpanBuffer_.Data(), SpanHeld_.data());
            for (int32_t s = span.First; s <= span.Last; ++s)
                TakeSpanPixels(s, SpanBuffer_.Data() + size_t(s - span.First) * size_t(capacity),
                    SpanHeld_[size_t(s - span.First)]);
        }
        WriteSpanData();
    }

    void TFastUnwrap::WriteSpanData()
    {
        uint8_t* const data = SpanData_.Data();
        WriteStrips(
            1, StripCount_, [&](int k) { return SpanDeclined_[size_t(k)] == 0; },
            [&](int k) { return data + size_t(k - 1) * size_t(StripBytes_); },
            [](int) { return false; }, [](int) {});
    }

    void TFastUnwrap::TakeSpanPixels(int32_t Strip, const uint8_t* Bytes, int64_t Held)
    {
        uint8_t* const data = SpanData_.Data();
        const size_t bytesPerPixel = size_t(BytesPerPixel_);
        for (int32_t i = SpanStart_[size_t(Strip)]; i < SpanStart_[size_t(Strip) + 1]; ++i) {
            const int32_t p = SpanOrder_[size_t(i)];
            const int32_t at = int32_t(SpanKey_[size_t(p)] & SpanByteMask);
            if (at + BytesPerPixel_ <= Held)
                std::memcpy(data + size_t(p) * bytesPerPixel, Bytes + at, bytesPerPixel);
            else
                SpanDeclined_[size_t(p / OutputWidth_ / RowsPerStrip_ + 1)] = 1;
        }
    }

    void TFastUnwrap::GatherInPlace(void* Context)
    {
        const auto& [self, file]
            = *static_cast<const std::pair<TFastUnwrap*, const uint8_t*>*>(Context);
        const TTiffPixelSource& source = *self->Source_;
        for (const TSpan& span : self->Spans_)
            for (int32_t s = span.First; s <= span.Last; ++s)
                self->TakeSpanPixels(s, file + source.InPlaceAt(s), source.InPlaceBytes(s));
    }

    bool TFastUnwrap::GatherSpansInPlace()
    {
        // Only when every strip with pixels has its place; the pixels are then taken from a
        // mapping of the file, which spares copying the whole strips that a read brings in.
        if (!Settings_.ReadInPlace || Spans_.empty() || Spans_.back().Last > Source_->Placed())
            return false;
        const TGuardedMapping file = Source_->MapInPlace();
        if (!file.Data())
            return false;
        const std::vector<uint8_t> declined = SpanDeclined_;
        std::pair<TFastUnwrap*, const uint8_t*> gather { this, file.Data() };
        if (RunGuarded(file, GatherInPlace, &gather)) {
            LastFastPathReportForUpdate().InPlace = true;
            return true;
        }
        SpanDeclined_ = declined;
        return false;
    }

    void TFastUnwrap::RunFromBoundedCache()
    {
        const TSourceLayout& source = Source_->Layout();
        std::vector<std::atomic<uint32_t>> needed;
        std::vector<uint8_t> keep, gathered;
        try {
            needed = std::vector<std::atomic<uint32_t>>(size_t(source.StripCount) + 1);
            keep.resize(size_t(source.StripCount) + 1);
            gathered.resize(size_t(BatchStrips));
        } catch (const std::bad_alloc&) {
            UnwrapPixels(
                Geometry_, SourceFile_, OutputFile_, StripHeight_, StripWidth_, Rotate_, Ui_);
            return;
        }
        uint32_t stamp = 0;
        int batch = BatchStrips;
        for (int k0 = 1; k0 <= StripCount_;) {
            const int k1 = std::min(StripCount_, k0 + batch - 1);
            ++stamp;
            std::atomic<int> next { k0 };
            Workers_->Run([&](int) {
                for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) <= k1;)
                    MarkNeeds(k, needed, stamp);
            });
            std::vector<int32_t> wanted;
            for (int64_t s = BandFirst_; s <= BandLast_; ++s) {
                keep[size_t(s)] = needed[size_t(s)].load(std::memory_order_relaxed) == stamp;
                if (keep[size_t(s)])
                    wanted.push_back(int32_t(s));
            }
            // A batch that needs more strips than the cache holds is halved.
            if (int64_t(wanted.size()) > Cache_->Slots() && k1 > k0) {
                batch = std::max(1, (k1 - k0 + 1) / 2);
                continue;
            }
            Cache_->Load(wanted, keep, *Workers_);
            auto place = [&](int k) {
                return OutputStrips_.Data() + size_t(k - k0) * size_t(StripBytes_);
            };
            next = k0;
            Workers_->Run([&](int) {
                for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) <= k1;) {
                    bool ok = false;
                    try {
                        ok = Gather(k, place(k));
                    } catch (...) {
                    }
                    gathered[size_t(k - k0)] = ok;
                }
            });
            WriteStrips(
                k0, k1, [&](int k) { return gathered[size_t(k - k0)] != 0; }, place,
                [](int) { return false; }, [](int) {});
            k0 = k1 + 1;
            batch = std::min(BatchStrips, batch * 2);
        }
    }

} // namespace

void FastUnwrapPixels(const TUnwrapGeometry& Geometry, const std::string& SourceName,
    TTiffFile& Source, TTiffFile& Output, int16_t Height, int16_t Width, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings)
{
    TFastUnwrap(Geometry, SourceName, Source, Output, Height, Width, Rotate, ui, Settings).Run();
}

} // namespace anulex
