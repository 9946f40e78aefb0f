#include "core/unwrapping/FastUnwrap.h"

#include "core/fastpath/OrderedStrips.h"
#include "core/imagefiles/StripCache.h"
#include "core/imagefiles/TiffStripRun.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/runtime/Workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace anulex {

namespace {
    thread_local TUnwrapReport LastReport;
}

const TUnwrapReport& LastUnwrapReport() { return LastReport; }

void PlainUnwrapRows(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, int16_t FirstRow, int16_t LastRow,
    const TCommandUi& ui)
{
    // The colour bytes of the pixel in transit live for the whole loop, as in UnwrapPixels.
    uint8_t R = 0, G = 0, B = 0;
    for (int Y = FirstRow; Y <= LastRow; ++Y) {
        ui.Status(msg::ConvertingRow(int16_t(Y)));
        if (Rotate) {
            const auto c = int16_t(Width - Y + 1); // UnwrapPixels: sub16(add16(Width, 1), Y)
            for (int k = 1; k <= Height; ++k) {
                int16_t x, y;
                Geometry.UnwrapToSource(c, int16_t(k), x, y);
                Source.GetPixel(x, y, R, G, B);
                Output.PutPixel(int16_t(k), int16_t(Y), R, G, B);
            }
        } else {
            for (int c = 1; c <= Width; ++c) {
                int16_t x, y;
                Geometry.UnwrapToSource(int16_t(c), int16_t(Y), x, y);
                Source.GetPixel(x, y, R, G, B);
                Output.PutPixel(int16_t(c), int16_t(Y), R, G, B);
            }
        }
        if (mod16(Y, Output.RowsPerStrip) == 0 || Y == Output.Height)
            Output.Flush();
    }
}

TUnwrapTable::TUnwrapTable(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
    : CentreX_(Geometry.CentreX)
    , CentreY_(Geometry.CentreY)
    , Sin_(size_t(std::max<int16_t>(Columns, 0)) + 1)
    , Cos_(size_t(std::max<int16_t>(Columns, 0)) + 1)
    , Radius_(size_t(std::max<int16_t>(Rows, 0)) + 1)
{
    for (int c = 1; c <= Columns; ++c) {
        double a = Geometry.AngleStep * c;
        Sin_[size_t(c)] = std::sin(a);
        Cos_[size_t(c)] = std::cos(a);
    }
    for (int k = 1; k <= Rows; ++k) {
        double r = Geometry.Inner + Geometry.RadialStep * k;
        Radius_[size_t(k)] = r;
        MaxRadius_ = std::max(MaxRadius_, std::fabs(r));
    }
}

namespace {

    class TFastUnwrap {
    public:
        TFastUnwrap(const TUnwrapGeometry& Geometry, const std::string& SourceName,
            TTiffFile& Source, TTiffFile& Output, int16_t Height, int16_t Width, bool Rotate,
            const TCommandUi& ui, const TFastPathSettings& Settings)
            : Geometry_(Geometry)
            , SourceName_(SourceName)
            , Source_(Source)
            , Output_(Output)
            , Height_(Height)
            , Width_(Width)
            , Rotate_(Rotate)
            , Ui_(ui)
            , Settings_(Settings)
        {
        }

        void Run();

    private:
        bool Eligible() const;
        void Plain() const
        {
            UnwrapPixels(Geometry_, Source_, Output_, Height_, Width_, Rotate_, Ui_);
        }
        void Plain(int16_t FirstRow, int16_t LastRow) const
        {
            PlainUnwrapRows(
                Geometry_, Source_, Output_, Height_, Width_, Rotate_, FirstRow, LastRow, Ui_);
        }
        int FirstRowOf(int Strip) const { return (Strip - 1) * N_ + 1; }
        int LastRowOf(int Strip) const { return std::min(Strip * N_, OutH_); }
        // Fills the output storage strip Strip (from 1) into Out, or returns false where a pixel
        // is not plainly served from the cache.
        bool Gather(int Strip, uint8_t* Out) const;
        template <int Bytes> bool GatherAs(int Strip, uint8_t* Out) const;
        // Marks in Need the source strips that the output strips First..Last read.
        void MarkNeeds(
            int First, int Last, std::vector<std::atomic<uint32_t>>& Need, uint32_t Stamp) const;
        // Redoes one output storage strip with the plain loop.
        void Replay(int Strip) const;
        // Writes the gathered strips First..Last, whose bytes lie back to back at Bytes: strip by
        // strip after the status texts of its rows, as the plain loop does, or, when no status
        // text is shown, with one write for all their data. Should that write fail, the run is
        // written again strip by strip, which meets the same fault after the same bytes.
        void EmitRun(int First, int Last, const uint8_t* Bytes) const;
        void ShowRows(int First, int Last) const;
        // Writes the strips First..Last in order, the one place where strips are emitted or
        // replayed: each run of computed strips (Computed(k), which may wait for strip k), at
        // most Run_ long and never past a strip where BreaksAfter(k) (its successor's bytes do
        // not follow its own at Place), goes out with EmitRun; every other strip is redone by
        // the reference loop. Done(k) is told once the strips up to k are written.
        template <typename TComputed, typename TPlace, typename TBreaks, typename TDone>
        void WriteStrips(int First, int Last, TComputed Computed, TPlace Place, TBreaks BreaksAfter,
            TDone Done) const
        {
            for (int k = First; k <= Last;) {
                if (!Computed(k)) {
                    Replay(k);
                    Done(k);
                    ++k;
                    continue;
                }
                int last = k;
                while (
                    last < Last && last - k + 1 < Run_ && !BreaksAfter(last) && Computed(last + 1))
                    ++last;
                EmitRun(k, last, Place(k));
                Done(last);
                k = last + 1;
            }
        }
        void RunFromFullCache(int64_t BandFirst, int64_t BandLast);
        // The source strips that output storage strip Strip can read, as one interval within the
        // band (Lo > Hi when none): the rows between the ends of each of its radii, or within
        // each of its circles, and a row more on either side.
        void StripsOf(
            int Strip, int64_t BandFirst, int64_t BandLast, int64_t& Lo, int64_t& Hi) const;
        void RunFromBoundedCache(int64_t BandFirst, int64_t BandLast);
        static constexpr int BatchStrips = 64; // output strips per batch from a bounded cache

        const TUnwrapGeometry& Geometry_;
        const std::string& SourceName_;
        TTiffFile& Source_;
        TTiffFile& Output_;
        const int16_t Height_, Width_;
        const bool Rotate_;
        const TCommandUi& Ui_;
        const TFastPathSettings& Settings_;

        int OutW_ = 0, OutH_ = 0, N_ = 0, S_ = 0, B_ = 0;
        int32_t StripBytes_ = 0;
        int Run_ = 1, Ring_ = 1;
        int SrcW_ = 0, SrcH_ = 0, SrcRps_ = 0;
        TMemoryBudget::TLease Lease_;
        std::unique_ptr<TUnwrapTable> Table_;
        std::unique_ptr<TStripCache> Cache_;
        std::unique_ptr<TWorkers> Workers_;
        TBigBuffer Out_;
        std::vector<std::atomic<uint32_t>> Need_;
    };

    bool TFastUnwrap::Eligible() const
    {
        if (Settings_.Reference || Height_ < 1 || Width_ < 1)
            return false;
        // The plain loop's first output row number, Width + 1 - Width, overflows 16 bits there.
        if (Rotate_ && Width_ == INT16_MAX)
            return false;
        if (Source_.Kind != ikRgb && Source_.Kind != ikGrey)
            return false;
        if (Output_.Kind != Source_.Kind)
            return false;
        if (Output_.Width != (Rotate_ ? Height_ : Width_)
            || Output_.Height != (Rotate_ ? Width_ : Height_))
            return false;
        // A row longer than the writer's strip buffer fails in PutPixel within the first row; the
        // plain loop gets there at once.
        const int64_t strip
            = int64_t(Output_.RowsPerStrip) * Output_.Width * (Output_.Kind == ikRgb ? 3 : 1);
        if (Output_.RowsPerStrip < 1 || strip > StripBufferBytes)
            return false;
        if (Output_.StripCount
            != (Output_.Height + Output_.RowsPerStrip - 1) / Output_.RowsPerStrip)
            return false;
        return TStripCache::Serves(SourceName_, Source_);
    }

    const uint8_t BlackPixel[3] = { 0, 0, 0 };

    // Where the bytes of one output pixel come from: the cached source pixel, BlackPixel for a
    // position outside the image, or null where the plain loop must decide.
    template <int Bytes> struct TPixelSource {
        double CentreX, CentreY;
        int SourceWidth, SourceHeight;
        const uint8_t* const* RowData;
        const std::atomic<int32_t>* RowAvail;

        const uint8_t* operator()(double Sin, double Cos, double Radius) const
        {
            double fx, fy;
            if (!TUnwrapTable::RoundToInt16(CentreX + Radius * Sin, fx)
                || !TUnwrapTable::RoundToInt16(CentreY + Radius * Cos, fy))
                return nullptr;
            const int x = int(fx), y = int(fy);
            if (x < 1 || x > SourceWidth || y < 1 || y > SourceHeight)
                return BlackPixel;
            const int32_t offset = (x - 1) * Bytes;
            if (offset + Bytes > RowAvail[y].load(std::memory_order_acquire))
                return nullptr;
            return RowData[y] + offset;
        }
    };

    template <int Bytes> bool TFastUnwrap::GatherAs(int Strip, uint8_t* Out) const
    {
        const TPixelSource<Bytes> pixel { Table_->CentreX(), Table_->CentreY(), SrcW_, SrcH_,
            Cache_->RowTable(), Cache_->AvailTable() };
        const double* sines = Table_->SinTable();
        const double* cosines = Table_->CosTable();
        const double* radii = Table_->RadiusTable();
        const int first = FirstRowOf(Strip), last = LastRowOf(Strip), width = OutW_;
        const size_t rowBytes = size_t(width) * Bytes;
        // A row's source pixels are found first and their cache lines asked for, then copied:
        // the lines arrive side by side instead of one after another.
        thread_local std::vector<const uint8_t*> from;
        from.resize(size_t(width) + 1);
        const uint8_t** at = from.data();
        for (int Y = first; Y <= last; ++Y) {
            if (Rotate_) {
                const int c = Width_ - Y + 1;
                const double s = sines[c], co = cosines[c];
                for (int X = 1; X <= width; ++X) {
                    const uint8_t* p = pixel(s, co, radii[X]);
                    if (!p)
                        return false;
                    __builtin_prefetch(p);
                    at[X] = p;
                }
            } else {
                const double r = radii[Y];
                for (int X = 1; X <= width; ++X) {
                    const uint8_t* p = pixel(sines[X], cosines[X], r);
                    if (!p)
                        return false;
                    __builtin_prefetch(p);
                    at[X] = p;
                }
            }
            uint8_t* out = Out + size_t(Y - first) * rowBytes;
            for (int X = 1; X <= width; ++X, out += Bytes)
                for (int i = 0; i < Bytes; ++i)
                    out[i] = at[X][i];
        }
        // The rows of the last strip after the image's last row carry no image data: zero bytes.
        const size_t used = size_t(last - first + 1) * rowBytes;
        std::memset(Out + used, 0, size_t(StripBytes_) - used);
        return true;
    }

    bool TFastUnwrap::Gather(int Strip, uint8_t* Out) const
    {
        return B_ == 3 ? GatherAs<3>(Strip, Out) : GatherAs<1>(Strip, Out);
    }

    void TFastUnwrap::MarkNeeds(
        int First, int Last, std::vector<std::atomic<uint32_t>>& Need, uint32_t Stamp) const
    {
        for (int Y = FirstRowOf(First); Y <= LastRowOf(Last); ++Y) {
            for (int X = 1; X <= OutW_; ++X) {
                int x, y;
                const bool mapped
                    = Rotate_ ? Table_->Map(Width_ - Y + 1, X, x, y) : Table_->Map(X, Y, x, y);
                if (!mapped || x < 1 || x > SrcW_ || y < 1 || y > SrcH_)
                    continue;
                const int s = (y - 1) / SrcRps_ + 1;
                if (s <= Source_.StripCount)
                    Need[size_t(s)].store(Stamp, std::memory_order_relaxed);
            }
        }
    }

    void TFastUnwrap::Replay(int Strip) const
    {
        ++LastReport.PlainStrips;
        Plain(int16_t(FirstRowOf(Strip)), int16_t(LastRowOf(Strip)));
    }

    void TFastUnwrap::ShowRows(int First, int Last) const
    {
        if (Ui_.ShowStatus)
            for (int Y = FirstRowOf(First); Y <= LastRowOf(Last); ++Y)
                Ui_.ShowStatus(msg::ConvertingRow(Y));
    }

    void TFastUnwrap::EmitRun(int First, int Last, const uint8_t* Bytes) const
    {
        LastReport.GatheredStrips += Last - First + 1;
        // Whoever watches the status texts sees each strip written after the texts of its rows
        // and before those of the next, as the plain loop writes it; with nobody watching, the
        // run goes out in one write.
        bool written = false;
        if (!Ui_.ShowStatus)
            written = WriteTiffStripRun(Output_, First, Last, Bytes, int16_t(StripBytes_));
        if (written)
            return;
        for (int k = First; k <= Last; ++k) {
            ShowRows(k, k);
            Output_.WriteStrip(
                int16_t(k), Bytes + size_t(k - First) * size_t(StripBytes_), int16_t(StripBytes_));
        }
    }

    void TFastUnwrap::Run()
    {
        LastReport = TUnwrapReport();
        if (!Eligible()) {
            Plain();
            return;
        }
        OutW_ = Output_.Width;
        OutH_ = Output_.Height;
        N_ = Output_.RowsPerStrip;
        S_ = Output_.StripCount;
        B_ = Source_.Kind == ikRgb ? 3 : 1;
        StripBytes_ = N_ * OutW_ * B_;
        SrcW_ = Source_.Width;
        SrcH_ = Source_.Height;
        SrcRps_ = Source_.RowsPerStrip;
        Table_ = std::make_unique<TUnwrapTable>(Geometry_, Height_, Width_);

        // The source rows that any strip pixel can reach, and the strips that hold them.
        const double reach = Table_->MaxRadius() + 2;
        const int64_t rowFirst
            = std::max<int64_t>(1, int64_t(std::floor(Geometry_.CentreY - reach)));
        const int64_t rowLast
            = std::min<int64_t>(SrcH_, int64_t(std::ceil(Geometry_.CentreY + reach)));
        int64_t bandFirst = 1, bandLast = 0;
        if (rowFirst <= rowLast) {
            bandFirst = (rowFirst - 1) / SrcRps_ + 1;
            bandLast = std::min<int64_t>((rowLast - 1) / SrcRps_ + 1, Source_.StripCount);
        }
        const int64_t bandStrips = std::max<int64_t>(0, bandLast - bandFirst + 1);
        const int64_t budgetSlots = Settings_.CacheBudget / TStripCache::SlotBytesFor(Source_);

        const bool full = bandStrips <= budgetSlots;
        // At least the strips that one output storage strip can read must fit.
        const int64_t slots = full
            ? std::max<int64_t>(1, bandStrips)
            : std::max(budgetSlots, std::min<int64_t>(bandStrips, int64_t(N_) * OutW_));
        int threads = Settings_.Threads > 0 ? Settings_.Threads : DefaultThreadCount();
        // A thread pays for itself from about 200000 pixels' worth of work (a strip to read
        // counts as 100 pixels); the default save of a small file runs on the calling thread.
        // A count that the settings give is used as it is.
        const int64_t work = int64_t(OutW_) * OutH_ + 100 * bandStrips;
        if (Settings_.Threads <= 0)
            threads = int(std::min<int64_t>(threads, std::max<int64_t>(1, work / 200000)));
        threads = std::max(1, std::min(threads, S_));
        // Memory for the fast loop is a help, not a need: without it the plain loop does the job.
        Run_ = int(std::clamp<int64_t>(Settings_.RunBytes / StripBytes_, 1, S_));
        Ring_ = int(std::min<int64_t>(
            S_, std::max<int64_t>(Settings_.RingBytes / StripBytes_, 2 * int64_t(Run_))));
        const int64_t outStrips = full ? Ring_ : BatchStrips;
        // Jobs side by side wait here until their memory fits in the budget that they share.
        if (Settings_.SharedMemory)
            Lease_ = TMemoryBudget::TLease(*Settings_.SharedMemory,
                std::min<int64_t>(slots, Source_.StripCount) * TStripCache::SlotBytesFor(Source_)
                    + outStrips * StripBytes_);
        try {
            Workers_ = std::make_unique<TWorkers>(threads);
            Cache_ = std::make_unique<TStripCache>(SourceName_, Source_, slots);
            Out_ = TBigBuffer(size_t(outStrips) * size_t(StripBytes_));
            if (!full)
                Need_ = std::vector<std::atomic<uint32_t>>(size_t(Source_.StripCount) + 1);
        } catch (const std::bad_alloc&) {
            Workers_.reset();
            Cache_.reset();
            Out_ = TBigBuffer();
            Plain();
            return;
        }
        LastReport.Fast = true;
        LastReport.Bounded = !full;
        LastReport.Threads = Workers_->Count();
        if (full)
            RunFromFullCache(bandFirst, bandLast);
        else
            RunFromBoundedCache(bandFirst, bandLast);
    }

    void TFastUnwrap::StripsOf(
        int Strip, int64_t BandFirst, int64_t BandLast, int64_t& Lo, int64_t& Hi) const
    {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        const double cy = Table_->CentreY();
        for (int Y = FirstRowOf(Strip); Y <= LastRowOf(Strip); ++Y) {
            if (Rotate_) {
                const double co = Table_->Cos(Width_ - Y + 1);
                for (double r : { Table_->Radius(1), Table_->Radius(Height_) }) {
                    low = std::min(low, cy + r * co);
                    high = std::max(high, cy + r * co);
                }
            } else {
                const double r = std::fabs(Table_->Radius(Y));
                low = std::min(low, cy - r);
                high = std::max(high, cy + r);
            }
        }
        Lo = 1;
        Hi = 0;
        if (!(low <= high))
            return;
        const int64_t first = int64_t(std::max(1.0, std::floor(low) - 1));
        const int64_t last = int64_t(std::min(double(SrcH_), std::ceil(high) + 1));
        if (first > last)
            return;
        Lo = std::max(BandFirst, (first - 1) / SrcRps_ + 1);
        Hi = std::min(BandLast, (last - 1) / SrcRps_ + 1);
    }

    void TFastUnwrap::RunFromFullCache(int64_t BandFirst, int64_t BandLast)
    {
        // The strips are read in the order in which the output storage strips first need them,
        // each into the slot of its rank, and output strip k may be computed once the first
        // Needed[k] ranks are in: reading and computing go on side by side. The order grows an
        // interval of strips at both ends, so strips between two needed ones are read too.
        std::vector<int16_t> order;
        order.reserve(size_t(std::max<int64_t>(0, BandLast - BandFirst + 1)));
        std::vector<int64_t> needed(size_t(S_) + 1, 0);
        int64_t coveredLo = 1, coveredHi = 0;
        for (int k = 1; k <= S_; ++k) {
            int64_t lo, hi;
            StripsOf(k, BandFirst, BandLast, lo, hi);
            if (lo <= hi) {
                if (coveredLo > coveredHi) {
                    for (int64_t s = lo; s <= hi; ++s)
                        order.push_back(int16_t(s));
                    coveredLo = lo;
                    coveredHi = hi;
                } else {
                    for (int64_t s = coveredLo - 1; s >= lo; --s)
                        order.push_back(int16_t(s));
                    for (int64_t s = coveredHi + 1; s <= hi; ++s)
                        order.push_back(int16_t(s));
                    coveredLo = std::min(coveredLo, lo);
                    coveredHi = std::max(coveredHi, hi);
                }
            }
            needed[size_t(k)] = int64_t(order.size());
        }
        const int64_t ranks = int64_t(order.size());
        const int64_t chunk = std::max<int64_t>(
            16, ((int64_t(2) << 20) + Cache_->SlotBytes() - 1) / Cache_->SlotBytes());
        const int64_t chunks = (ranks + chunk - 1) / chunk;
        Cache_->Prepare(Workers_->Count());

        // The workers compute the output storage strips in order into a ring of Ring_ strips,
        // and read the source strips in chunks of about a huge page while they wait for them; the
        // calling thread writes the strips in order, in runs of up to Run_ strips that lie
        // together in the ring.
        const int ring = Ring_;
        uint8_t* const out = Out_.Data();
        auto place = [&](int k) { return out + size_t((k - 1) % ring) * size_t(StripBytes_); };
        std::atomic<int64_t> nextChunk { 0 };
        std::atomic<int64_t> loaded { 0 }; // ranks 0 .. loaded - 1 are in the cache
        std::mutex chunkMutex;
        std::vector<uint8_t> chunkDone(size_t(chunks), 0);
        int64_t chunksInOrder = 0;
        auto loadChunk = [&](int worker) {
            const int64_t c = nextChunk.fetch_add(1, std::memory_order_acq_rel);
            if (c >= chunks)
                return false;
            const int64_t end = std::min(ranks, (c + 1) * chunk);
            for (int64_t i = c * chunk; i < end; ++i)
                Cache_->LoadOne(worker, order[size_t(i)], int32_t(i));
            std::lock_guard lock(chunkMutex);
            chunkDone[size_t(c)] = 1;
            while (chunksInOrder < chunks && chunkDone[size_t(chunksInOrder)])
                ++chunksInOrder;
            loaded.store(std::min(ranks, chunksInOrder * chunk), std::memory_order_release);
            return true;
        };
        TOrderedStrips::TJob job;
        job.Count = S_;
        job.Places = ring;
        job.InputsReady
            = [&](int k) { return needed[size_t(k)] <= loaded.load(std::memory_order_acquire); };
        job.SideWork = loadChunk;
        job.Compute = [&](int, int k) { return Gather(k, place(k)); };
        TOrderedStrips strips(*Workers_, std::move(job));
        strips.Start();
        try {
            WriteStrips(
                1, S_, [&](int k) { return strips.Wait(k) == TOrderedStrips::Computed; }, place,
                [&](int k) { return k % ring == 0; }, [&](int k) { strips.Written(k); });
        } catch (...) {
            strips.Stop();
            throw;
        }
        strips.Finish();
    }

    void TFastUnwrap::RunFromBoundedCache(int64_t BandFirst, int64_t BandLast)
    {
        constexpr int most = BatchStrips; // output strips per batch
        auto& out = Out_;
        auto& need = Need_;
        std::vector<uint8_t> keep(size_t(Source_.StripCount) + 1);
        std::vector<uint8_t> gathered(static_cast<size_t>(BatchStrips));
        uint32_t stamp = 0;
        int batch = most;
        for (int k0 = 1; k0 <= S_;) {
            const int k1 = std::min(S_, k0 + batch - 1);
            ++stamp;
            std::atomic<int> next { k0 };
            Workers_->Run([&](int) {
                for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) <= k1;)
                    MarkNeeds(k, k, need, stamp);
            });
            std::vector<int16_t> wanted;
            for (int64_t s = BandFirst; s <= BandLast; ++s) {
                keep[size_t(s)] = need[size_t(s)].load(std::memory_order_relaxed) == stamp;
                if (keep[size_t(s)])
                    wanted.push_back(int16_t(s));
            }
            if (int64_t(wanted.size()) > Cache_->Slots() && k1 > k0) {
                batch = std::max(1, (k1 - k0 + 1) / 2);
                continue;
            }
            Cache_->Load(wanted, keep, *Workers_);
            next = k0;
            Workers_->Run([&](int) {
                for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) <= k1;) {
                    bool ok = false;
                    try {
                        ok = Gather(k, out.Data() + size_t(k - k0) * size_t(StripBytes_));
                    } catch (...) {
                    }
                    gathered[size_t(k - k0)] = ok;
                }
            });
            WriteStrips(
                k0, k1, [&](int k) { return gathered[size_t(k - k0)] != 0; },
                [&](int k) { return out.Data() + size_t(k - k0) * size_t(StripBytes_); },
                [](int) { return false; }, [](int) {});
            k0 = k1 + 1;
            batch = std::min(most, batch * 2);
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
