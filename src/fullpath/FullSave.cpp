#include "fullpath/FullSave.h"

#include "codecs/Pixels.h"
#include "core/fastpath/RingMapping.h"
#include "core/fastpath/StripSink.h"
#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"
#include "core/sampling/Sampling.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/RingSampler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace anulex::fullpath {

namespace {
    // As ConvertUnwrapped: a link under the output's name is replaced, unless it leads to a pipe or
    // a device.
    constexpr TLinkRule OutputLinks = TLinkRule::WriteThroughToDevices;
    constexpr int ClassicResolution = 100;

    bool EndsWith(const std::string& Name, std::string_view Suffix)
    {
        if (Name.size() < Suffix.size())
            return false;
        return std::equal(Suffix.begin(), Suffix.end(), Name.end() - std::ptrdiff_t(Suffix.size()),
            [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
            });
    }

    int64_t ClassicRowBytes(const TClassicHeader& H)
    {
        return int64_t(H.Width) * (H.Kind == ikRgb ? 3 : 1);
    }
    // The bytes of the source's strips as the writer meant them; a strip table that holds other
    // counts is met by the classic path's own limit fault, after which the front may still turn
    // to the full decoders.
    int64_t ClassicStripBytes(const TClassicHeader& H)
    {
        if (H.SingleStrip || H.RowsPerStrip <= 0)
            return ClassicRowBytes(H);
        return std::min<int64_t>(H.RowsPerStrip, std::max<int16_t>(H.Height, 1))
            * ClassicRowBytes(H);
    }

    // The classic layout writer: the strips of the classic save, one WriteStrip each.
    void WriteClassicLayout(const TStripImage& Strip, TImageKind Kind, TReplaceFile& Target,
        const std::string& OutputName, const TCommandUi& ui)
    {
        auto Output = std::make_unique<TTiffFile>(OutputName, std::move(Target.File()));
        Output->XResolution = ClassicResolution;
        Output->YResolution = ClassicResolution;
        const auto outW = int16_t(Strip.OutWidth()), outH = int16_t(Strip.OutHeight());
        Output->WriteHeader(Kind, outH, outW);
        const size_t rowBytes = Strip.RowBytes();
        // Every strip is RowsPerStrip rows long, the last one padded with zeros, as PutPixel
        // allocates it. The others are the strip's own rows; the sink writes them with a few
        // writes, or strip by strip after each strip's status texts when those are shown.
        const size_t stripBytes = size_t(Output->RowsPerStrip) * rowBytes;
        const int strips = Output->StripCount;
        std::vector<TStripBytes> pieces(size_t(std::max(strips, 0)));
        for (int s = 1; s < strips; ++s)
            pieces[size_t(s - 1)]
                = { Strip.Pixels.data() + size_t(s - 1) * stripBytes, int64_t(stripBytes) };
        std::vector<uint8_t> last(stripBytes, 0);
        if (strips > 0) {
            const size_t lastFirst = size_t(strips - 1) * size_t(Output->RowsPerStrip);
            std::copy_n(Strip.Pixels.data() + lastFirst * rowBytes,
                (size_t(outH) - lastFirst) * rowBytes, last.data());
            pieces[size_t(strips - 1)] = { last.data(), int64_t(stripBytes) };
        }
        std::function<void(int)> showRows;
        if (ui.ShowStatus)
            showRows = [&](int s) {
                const int first = (s - 1) * Output->RowsPerStrip + 1;
                const int lastRow = std::min(s * Output->RowsPerStrip, int(outH));
                for (int y = first; y <= lastRow; ++y)
                    ui.Status(msg::ConvertingRow(int16_t(y)));
            };
        TTiffStripSink sink(*Output, int32_t(stripBytes), std::move(showRows));
        if (strips > 0)
            sink.WriteRun(1, strips, pieces.data());
        Target.Commit(Output->DataFile);
    }

    constexpr int64_t PpmPieceBytes = StripBufferBytes;

} // namespace

TClassicHeader ReadClassicHeader(const std::string& Name)
{
    TClassicHeader header;
    try {
        TTiffFile tiff(Name, false);
        header.Tag = tiff.ReadHeader();
        header.Width = tiff.Width;
        header.Height = tiff.Height;
        header.Kind = tiff.Kind;
        header.SingleStrip = tiff.SingleStrip;
        header.RowsPerStrip = tiff.RowsPerStrip;
    } catch (...) {
        header.Fault = std::current_exception();
    }
    return header;
}

bool ClassicTakesFile(const TClassicHeader& H)
{
    if (!H.Accepted() || (H.Kind != ikRgb && H.Kind != ikGrey))
        return false;
    return ClassicRowBytes(H) <= StripBufferBytes && ClassicStripBytes(H) <= StripBufferBytes;
}

bool ClassicTakesPpm(const TClassicHeader& H, TImageKind Variant)
{
    if (!H.Accepted() || H.Kind != ikRgb)
        return false;
    return ClassicStripBytes(H) <= (Variant == ikPpmAscii ? StripBufferBytes : INT16_MAX);
}

bool ClassicTakesJob(const TClassicHeader& H, const TUnwrapGeometry& Geometry, int16_t Height,
    int16_t Width, bool RoundSize, bool Rotate)
{
    if (!RefuseKnownSaveFailure(H.Kind, Width, RoundSize, Rotate).empty())
        return false;
    if (RoundSize) {
        RoundToMultiple(Width, 96);
        RoundToMultiple(Height, 4);
    }
    if (Width <= 0 || Height <= 0)
        return true;
    TUnwrapGeometry set = Geometry;
    set.Setup(Height, Width);
    const TSourceBox reach = MakeNearestSampler(set, Height, Width)->Reach();
    return reach.X0 >= INT16_MIN && reach.Y0 >= INT16_MIN && reach.X1 <= INT16_MAX
        && reach.Y1 <= INT16_MAX;
}

TRingDefaults FullDefaultRing(int32_t Width, int32_t Height)
{
    if (Width <= INT16_MAX && Height <= INT16_MAX)
        return DefaultRing(int16_t(Width), int16_t(Height));
    auto spin = [](int32_t MinValue, int32_t MaxValue, int32_t Value) {
        return TSpinSetting { MinValue, MaxValue, ClampSpinValue(Value, MinValue, MaxValue) };
    };
    TRingDefaults ring {};
    const int32_t longer = std::max(Width, Height);
    ring.Reduction = int16_t(std::min<int32_t>((longer - 1) / 500 + 1, INT16_MAX));
    ring.Y = spin(SpinYMin, Height, Height / 2);
    ring.X = spin(SpinXMin, Width, Width / 2);
    const auto radiusMax = int32_t((int64_t(Height) + Width) / 2);
    ring.Inner = spin(SpinInnerMin, radiusMax, radiusMax / 4);
    ring.Outer = spin(SpinOuterMin, radiusMax, radiusMax / 2);
    return ring;
}

TStripFileKind StripFileKindOf(const std::string& Name)
{
    if (EndsWith(Name, ".png"))
        return TStripFileKind::Png;
    if (EndsWith(Name, ".tif") || EndsWith(Name, ".tiff"))
        return TStripFileKind::Tiff;
    return TStripFileKind::Classic;
}

namespace {
    bool ClassicHolds(const TStripImage& Strip, int Channels, int Bits, TStripFileKind Kind,
        codecs::TTiffCompression Compression)
    {
        return Kind != TStripFileKind::Png && Bits == 8
            && Compression == codecs::TTiffCompression::None
            && int64_t(Strip.OutWidth()) * Channels <= StripBufferBytes;
    }

    codecs::TStripFormat FormatOf(int32_t Width, int32_t Height, int Channels, int Bits)
    {
        codecs::TStripFormat format;
        format.Width = Width;
        format.Height = Height;
        format.Channels = Channels;
        format.Bits = Bits;
        return format;
    }

    // The libtiff or libpng writer on the new file that replaces OutputName once whole.
    class TLibraryOutput {
    public:
        TLibraryOutput(const std::string& OutputName, const codecs::TStripFormat& Format,
            TStripFileKind Kind, codecs::TTiffCompression Compression)
            : Target_(OutputName, OutputLinks)
            , Format_(Format)
        {
            Format_.PixelsPerInch = ClassicResolution;
            Format_.ReplacesFile = Target_.Replaces();
            Writer_ = Kind == TStripFileKind::Png
                ? codecs::CreatePngWriter(Target_.WrittenName(), Format_)
                : codecs::CreateTiffWriter(std::move(Target_.File()), Format_, Compression);
        }

        codecs::TStripWriter& Writer() { return *Writer_; }

        // Writes Format.Height rows of RowBytes bytes from Pixels (the rows put ahead among
        // them), with the status text "Converting row: %d " for every row, and replaces the
        // output.
        void Write(const uint8_t* Pixels, size_t RowBytes, const TCommandUi& ui)
        {
            Write([&](int32_t Row) { return Pixels + size_t(Row) * RowBytes; }, RowBytes, ui);
        }
        // The same from the rows that RowAt gives (from 0), each group of RowsPerWrite() rows
        // from the first row of the group on, back to back.
        void Write(const std::function<const uint8_t*(int32_t Row)>& RowAt, size_t RowBytes,
            const TCommandUi& ui)
        {
            const int32_t group = Writer_->RowsPerWrite();
            const int32_t height = Format_.Height;
            if (group <= 0) {
                for (int32_t y = 1; y <= height; ++y) {
                    ui.Status(msg::ConvertingRow(y));
                    Writer_->WriteRows(RowAt(y - 1), 1, RowBytes);
                }
            } else {
                // Whole strips at once, each after the status text of the row that follows it:
                // the point where a strip given row by row reached the file.
                int32_t shown = 0;
                for (int32_t y0 = 1; y0 <= height; y0 += group) {
                    const int32_t rows = std::min(group, height - y0 + 1);
                    for (; shown < std::min(y0 + rows, height); ++shown)
                        ui.Status(msg::ConvertingRow(shown + 1));
                    Writer_->WriteRows(RowAt(y0 - 1), rows, RowBytes);
                }
            }
            Writer_->Finish();
            Writer_.reset();
            Target_.Commit();
        }

    private:
        TReplaceFile Target_;
        codecs::TStripFormat Format_;
        std::unique_ptr<codecs::TStripWriter> Writer_;
    };

    // The strips of a rotated strip file, Rows rows of the file each (one strip column a row),
    // with the source rows that each reads (one more on either side for the rounding, and Margin).
    struct TFileStrip {
        int64_t Row0, Row1;
        int32_t First; // the strip's first row in the file, from 0
    };
    std::vector<TFileStrip> FileStrips(const TUnwrapGeometry& Geometry, int16_t Height,
        int16_t Width, int32_t Rows, int64_t Margin)
    {
        std::vector<TFileStrip> strips;
        const TExactRingMapping map(Geometry, Height, Width);
        for (int32_t first = 0; first < Width; first += Rows) {
            double low = HUGE_VAL, high = -HUGE_VAL;
            // File row y is strip column Width - y (rows from 0); its source rows run from those
            // of the strip's first row to those of its last.
            for (int32_t y = first; y < std::min<int32_t>(first + Rows, Width); ++y)
                for (int k : { 1, int(Height) }) {
                    const double at = map.CentreY() + map.Radius(k) * map.Cos(Width - y);
                    low = std::min(low, at);
                    high = std::max(high, at);
                }
            constexpr double Far = 1e18;
            strips.push_back({ int64_t(std::floor(std::max(low, -Far))) - 1 - Margin,
                int64_t(std::ceil(std::min(high, Far))) + 1 + Margin, first });
        }
        return strips;
    }

    // The thread that puts the strips of a file into it ahead, as the bands make them whole.
    class TAheadWriter {
    public:
        TAheadWriter() = default;
        TAheadWriter(const TAheadWriter&) = delete;
        TAheadWriter& operator=(const TAheadWriter&) = delete;
        ~TAheadWriter() { Stop(); }

        // Starts the thread; without one (the system refused it) nothing is put ahead.
        void Start(codecs::TStripWriter& Writer, std::vector<TFileStrip> Strips)
        {
            Writer_ = &Writer;
            Pending_ = std::move(Strips);
            try {
                Thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
            }
        }
        bool Running() const { return Thread_.joinable(); }

        // From the engine: the rows of Strip whose source rows lie in Row0..Row1 are whole.
        void Made(int64_t Row0, int64_t Row1, const TStripImage& Strip)
        {
            {
                std::lock_guard<std::mutex> hold(Lock_);
                // The runs of source rows made, merged where they meet (the ends of the first and
                // the last band are the ends of int64_t).
                const auto before = [](int64_t Row) { return Row > INT64_MIN ? Row - 1 : Row; };
                const auto after = [](int64_t Row) { return Row < INT64_MAX ? Row + 1 : Row; };
                auto next = Made_.upper_bound(Row0);
                if (next != Made_.begin() && std::prev(next)->second >= before(Row0)) {
                    --next;
                    next->second = std::max(next->second, Row1);
                } else {
                    next = Made_.emplace(Row0, Row1).first;
                }
                for (auto later = std::next(next);
                     later != Made_.end() && later->first <= after(next->second);
                     later = Made_.erase(later))
                    next->second = std::max(next->second, later->second);
                // The strip's pixels, not the strip: the engine hands its strip on by moving it,
                // which keeps the pixels where they are.
                Pixels_ = Strip.Pixels.data();
                RowBytes_ = Strip.RowBytes();
                ++Changes_;
            }
            Wake_.notify_one();
        }

        // Stops the thread once it has put the strip it is at; raises what its writes raised.
        void Finish()
        {
            Stop();
            if (Fault_)
                std::rethrow_exception(Fault_);
        }

    private:
        void Stop()
        {
            if (!Thread_.joinable())
                return;
            {
                std::lock_guard<std::mutex> hold(Lock_);
                Stopping_ = true;
            }
            Wake_.notify_one();
            Thread_.join();
        }

        // Whether the source rows Row0..Row1 are all made.
        bool Whole(int64_t Row0, int64_t Row1) const
        {
            auto run = Made_.upper_bound(Row0);
            return run != Made_.begin() && std::prev(run)->second >= Row1;
        }

        void Run()
        {
            try {
                std::unique_lock<std::mutex> hold(Lock_);
                uint64_t seen = 0;
                for (;;) {
                    Wake_.wait(hold, [&] { return Stopping_ || Changes_ != seen; });
                    if (Stopping_)
                        return;
                    seen = Changes_;
                    std::vector<int32_t> whole;
                    for (auto it = Pending_.begin(); it != Pending_.end();) {
                        if (Whole(it->Row0, it->Row1)) {
                            whole.push_back(it->First);
                            it = Pending_.erase(it);
                        } else {
                            ++it;
                        }
                    }
                    const uint8_t* pixels = Pixels_;
                    const size_t rowBytes = RowBytes_;
                    hold.unlock();
                    for (int32_t first : whole)
                        Writer_->WriteAhead(first, pixels + size_t(first) * rowBytes, rowBytes);
                    hold.lock();
                }
            } catch (...) {
                Fault_ = std::current_exception();
            }
        }

        codecs::TStripWriter* Writer_ = nullptr;
        std::vector<TFileStrip> Pending_; // the strips not put yet
        std::mutex Lock_;
        std::condition_variable Wake_;
        std::map<int64_t, int64_t> Made_; // the runs of source rows made: first, last
        uint64_t Changes_ = 0;
        const uint8_t* Pixels_ = nullptr;
        size_t RowBytes_ = 0;
        bool Stopping_ = false;
        std::exception_ptr Fault_;
        std::thread Thread_;
    };

    // A source held whole in the cache of decoded blocks is no larger than this, and one mapped
    // for its rays is no larger either: a larger file may not lie in the system's cache, and its
    // rays would read it from the disk at random.
    constexpr int64_t MappedSourceBytes = codecs::DefaultCacheBytes;

    // The memory of the strips of a file that are sampled one by one: each strip's rows back to
    // back, laid out within cache lines as the file lays them (the system copies such a write
    // into its cache at twice the speed), and the memory of a strip that is in the file used again
    // for one still to come. Take and GiveBack may be called from several threads at once.
    class TStripMemory {
    public:
        TStripMemory(int Strips, size_t Bytes)
            : Bytes_(Bytes)
            , Where_(size_t(Strips), nullptr)
        {
        }

        // Memory for strip Strip, which lies at Place in the file; its bytes are left as they are.
        uint8_t* Take(int Strip, int64_t Place)
        {
            std::unique_ptr<uint8_t[]> block;
            {
                std::lock_guard<std::mutex> hold(Lock_);
                if (!Free_.empty()) {
                    block = std::move(Free_.back());
                    Free_.pop_back();
                }
            }
            if (!block)
                block.reset(new uint8_t[Bytes_ + CacheLine]);
            uint8_t* base = block.get();
            const auto line = [](uint64_t At) { return size_t(At % CacheLine); };
            base += (line(uint64_t(std::max<int64_t>(Place, 0))) + CacheLine
                        - line(reinterpret_cast<uintptr_t>(base)))
                % CacheLine;
            std::lock_guard<std::mutex> hold(Lock_);
            Where_[size_t(Strip)] = base;
            Held_.emplace(Strip, std::move(block));
            return base;
        }
        // Strip is in the file: its memory serves another.
        void GiveBack(int Strip)
        {
            std::lock_guard<std::mutex> hold(Lock_);
            const auto held = Held_.find(Strip);
            if (held == Held_.end())
                return;
            Free_.push_back(std::move(held->second));
            Held_.erase(held);
        }
        // Where Strip's rows were taken (the memory may hold another strip's by now).
        const uint8_t* Where(int Strip) const
        {
            std::lock_guard<std::mutex> hold(Lock_);
            return Where_[size_t(Strip)];
        }

    private:
        static constexpr size_t CacheLine = 64;
        size_t Bytes_;
        std::vector<const uint8_t*> Where_;
        std::map<int, std::unique_ptr<uint8_t[]>> Held_;
        std::vector<std::unique_ptr<uint8_t[]>> Free_;
        mutable std::mutex Lock_;
    };

    // Part Part of Parts of the pages of the mapped rows of Pixels are let go of (they stay in
    // the system's cache of the file, and come back when read again).
    void ForgetPages(const TPixelsInMemory& Pixels, int Part, int Parts)
    {
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        const auto first = reinterpret_cast<uintptr_t>(Pixels.Data);
        const uintptr_t end = first + uintptr_t(Pixels.Height) * uintptr_t(Pixels.Stride);
        const uintptr_t share = ((end - first) / uintptr_t(Parts) + page - 1) / page * page;
        // Whole pages within the rows only.
        const uintptr_t from = std::max(
            (first + page - 1) / page * page, first / page * page + share * uintptr_t(Part));
        const uintptr_t to
            = std::min(end / page * page, first / page * page + share * uintptr_t(Part + 1));
        if (from < to)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED); // advice only
    }

    // The rotated strip of an uncompressed TIFF from a source mapped into memory: each strip of
    // the file is a run of rays, sampled whole on one of the threads into memory that is used
    // again once the strip is in the file, and put there at once by the calling thread, where
    // libtiff will lay it out. So the strip is never held whole, in fresh pages that the system
    // must clear first, and the source's rows are read where the system's cache holds them. The
    // file's writes go one at a time, and take longer than the sampling: one thread makes them
    // back to back, from the strips that the others have sampled meanwhile (a few more than the
    // threads at most, so that the memory stays small). Raises the first fault (a write's, or a
    // thread's), the other threads then stop; else writes the file through Output, whose writer
    // skips the strips put ahead.
    bool SampleMappedStrips(const codecs::TImageSource::TMappedPixels& Mapped,
        const TPixelsInMemory& Pixels, const TUnwrapGeometry& Geometry, int16_t Height,
        int16_t Width, int Threads, TLibraryOutput& Output, const TCommandUi& ui)
    {
        codecs::TStripWriter& writer = Output.Writer();
        const int32_t rows = writer.RowsPerWrite();
        const size_t rowBytes = size_t(Height) * size_t(Pixels.BytesPerPixel);
        const TRotatedNearestRows sampler(Geometry, Height, Width);
        const int strips = (Width + rows - 1) / rows;
        TStripMemory memory(strips, size_t(rows) * rowBytes);
        const int threads = std::clamp(Threads > 0
                ? Threads
                : std::min(8, std::max(1, int(std::thread::hardware_concurrency()))),
            1, strips);
        // The source is read inside the guard only; false when the file lost a page meanwhile.
        struct TPiece {
            const TRotatedNearestRows* Sampler;
            const TPixelsInMemory* Pixels;
            int32_t First, Count;
            uint8_t* Out;
            int64_t* Work;
        };
        auto sample = [&](int Strip, int64_t* Work) {
            const int32_t first = Strip * rows;
            TPiece piece { &sampler, &Pixels, first, std::min(rows, Width - first),
                memory.Take(Strip, writer.PlaceAhead(first)), Work };
            return RunGuarded(
                *Mapped.Mapping,
                [](void* Context) {
                    const auto& p = *static_cast<const TPiece*>(Context);
                    p.Sampler->Rows(*p.Pixels, p.First, p.Count, p.Out, p.Work);
                },
                &piece);
        };
        auto put = [&](int Strip) {
            if (writer.WriteAhead(Strip * rows, memory.Where(Strip), rowBytes))
                memory.GiveBack(Strip);
        };
        std::atomic<int> next { 0 };
        std::mutex lock;
        std::condition_variable sampled, room;
        std::vector<int> ready; // sampled, to be put into the file
        int held = 0; // strips taken and not yet put
        const int most = threads + 4;
        bool failed = false;
        std::atomic<bool> lost { false };
        {
            TLentWorkers workers(threads);
            if (workers->Count() <= 1) {
                // One thread: each strip put as soon as it is sampled.
                std::vector<int64_t> work(sampler.WorkSize());
                for (int s = 0; s < strips; ++s) {
                    if (!sample(s, work.data()))
                        return false;
                    put(s);
                }
            } else {
                const int count = workers->Count();
                int finished = 0; // threads that have sampled their last strip
                std::condition_variable allSampled;
                workers->Start([&](int Index) {
                    try {
                        std::vector<int64_t> work(sampler.WorkSize());
                        // The threads' strips in turn from as many sectors of the ring, one
                        // after another in each: threads that start on neighbouring rays would
                        // bring in the same pages of the source at once and wait for each other.
                        const int sectors = threads, sector = (strips + sectors - 1) / sectors;
                        for (int i = next++; i < sectors * sector; i = next++) {
                            const int s = (i % sectors) * sector + i / sectors;
                            if (s >= strips)
                                continue;
                            {
                                std::unique_lock<std::mutex> hold(lock);
                                room.wait(hold, [&] { return failed || held < most; });
                                if (failed)
                                    return;
                                ++held;
                            }
                            const bool made = sample(s, work.data());
                            {
                                std::lock_guard<std::mutex> hold(lock);
                                if (made) {
                                    ready.push_back(s);
                                } else {
                                    lost = true;
                                    failed = true;
                                }
                            }
                            sampled.notify_one();
                            if (!made) {
                                room.notify_all();
                                return;
                            }
                        }
                        // Once every strip is sampled, the threads let go of the mapping's
                        // pages, a part each, while the last strips are written: the system
                        // then has none left to let go of one by one on the calling thread
                        // when the mapping ends.
                        {
                            std::unique_lock<std::mutex> hold(lock);
                            if (++finished == count)
                                allSampled.notify_all();
                            allSampled.wait(hold, [&] { return failed || finished == count; });
                            if (failed)
                                return;
                        }
                        ForgetPages(Pixels, Index, count);
                    } catch (...) {
                        {
                            std::lock_guard<std::mutex> hold(lock);
                            failed = true;
                        }
                        sampled.notify_one();
                        room.notify_all();
                        throw;
                    }
                });
                try {
                    std::vector<int> batch;
                    for (int done = 0; done < strips;) {
                        {
                            std::unique_lock<std::mutex> hold(lock);
                            sampled.wait(hold, [&] { return failed || !ready.empty(); });
                            if (failed)
                                break; // a thread's fault, which Wait raises
                            batch.swap(ready);
                        }
                        for (int s : batch) {
                            put(s);
                            {
                                std::lock_guard<std::mutex> hold(lock);
                                --held;
                            }
                            room.notify_one();
                            ++done;
                        }
                        batch.clear();
                    }
                } catch (...) {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        failed = true;
                    }
                    room.notify_all();
                    try {
                        workers->Wait();
                    } catch (...) {
                        // The write's fault came first.
                    }
                    throw;
                }
                workers->Wait();
            }
        }
        if (lost)
            return false;
        Output.Write(
            [&](int32_t Row) {
                const int32_t strip = Row / rows;
                return memory.Where(strip) + size_t(Row - strip * rows) * rowBytes;
            },
            rowBytes, ui);
        return true;
    }

} // namespace

void WriteStripFile(const TStripImage& Strip, int Channels, int Bits, const std::string& OutputName,
    TStripFileKind Kind, codecs::TTiffCompression Compression, const TCommandUi& ui)
{
    if (ClassicHolds(Strip, Channels, Bits, Kind, Compression)) {
        TReplaceFile target(OutputName, OutputLinks);
        WriteClassicLayout(Strip, Channels == 3 ? ikRgb : ikGrey, target, OutputName, ui);
        return;
    }
    WriteStripRows(Strip.Pixels.data(), Strip.RowBytes(),
        FormatOf(Strip.OutWidth(), Strip.OutHeight(), Channels, Bits), OutputName, Kind,
        Compression, ui);
}

void WriteStripRows(const uint8_t* Pixels, size_t RowBytes, const codecs::TStripFormat& Format,
    const std::string& OutputName, TStripFileKind Kind, codecs::TTiffCompression Compression,
    const TCommandUi& ui)
{
    TLibraryOutput output(OutputName, Format, Kind, Compression);
    output.Write(Pixels, RowBytes, ui);
}

bool AcceptStripOutput(const std::string& SourceName, const std::string& OutputName,
    TStripFileKind& Kind, const TCommandUi& ui)
{
    if (SameFile(SourceName, OutputName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    Kind = StripFileKindOf(OutputName);
    if (Kind != TStripFileKind::Png && IsDeviceTarget(OutputName, OutputLinks)) {
        ui.Message(msg::StripNeedsAFile);
        return false;
    }
    if (Kind == TStripFileKind::Classic) {
        ui.Message(msg::StripNameUnknown);
        return false;
    }
    return true;
}

bool AcceptStripJob(const std::string& SourceName, const std::string& OutputName, int16_t& Height,
    int16_t& Width, bool RoundSize, TStripFileKind& Kind, const TCommandUi& ui)
{
    if (!AcceptStripOutput(SourceName, OutputName, Kind, ui))
        return false;
    if (RoundSize) {
        RoundToMultiple(Width, 96);
        RoundToMultiple(Height, 4);
    }
    if (Width <= 0 || Height <= 0) {
        ui.Message(msg::StripSizeZero);
        return false;
    }
    return true;
}

bool SaveFullStrip(codecs::TImageSource& Source, const std::string& SourceName,
    TUnwrapGeometry& Geometry, const std::string& OutputName, int16_t Height, int16_t Width,
    bool RoundSize, bool Rotate, const TFullSaveOptions& Options, const TCommandUi& ui)
{
    TStripFileKind kind = TStripFileKind::Classic;
    if (!AcceptStripJob(SourceName, OutputName, Height, Width, RoundSize, kind, ui))
        return false;
    Geometry.Setup(Height, Width);
    const auto sampler = MakeNearestSampler(Geometry, Height, Width);
    const codecs::TImageInfo& info = Source.Info();
    TStripImage probe;
    probe.StripWidth = Width;
    probe.StripHeight = Height;
    probe.Rotate = Rotate;
    if (!Rotate || ClassicHolds(probe, info.Channels, info.Bits, kind, Options.Compression)) {
        const TStripImage strip
            = UnwrapSource(Source, *sampler, Width, Height, Rotate, Options.Engine);
        WriteStripFile(strip, info.Channels, info.Bits, OutputName, kind, Options.Compression, ui);
        ui.Status(msg::Done);
        return true;
    }
    // A rotated strip that libtiff or libpng writes: an uncompressed TIFF's strips go into the
    // file as soon as the bands have made them whole (the file's rows are the strip's columns,
    // from every part of the ring), on a thread of their own while the bands below are sampled.
    const codecs::TStripFormat format
        = FormatOf(probe.OutWidth(), probe.OutHeight(), info.Channels, info.Bits);
    auto output = std::make_unique<TLibraryOutput>(OutputName, format, kind, Options.Compression);
    TEngineSettings engine = Options.Engine;
    // The strip outlives the thread that reads it (which stops before it is let go, on a fault
    // too), and the thread the writer.
    TStripImage strip;
    TAheadWriter ahead;
    const int32_t rows = output->Writer().RowsPerWrite();
    if (kind == TStripFileKind::Tiff && Options.Compression == codecs::TTiffCompression::None
        && rows > 0) {
        const codecs::TImageSource::TMappedPixels mapped
            = int64_t(info.Width) * info.Height * info.BytesPerPixel() <= MappedSourceBytes
            ? Source.MapPixels()
            : codecs::TImageSource::TMappedPixels {};
        if (mapped.Data != nullptr) {
            const TPixelsInMemory pixels { mapped.Data, ptrdiff_t(mapped.Stride), info.Width,
                info.Height, info.BytesPerPixel() };
            if (SampleMappedStrips(
                    mapped, pixels, Geometry, Height, Width, Options.Engine.Threads, *output, ui)) {
                ui.Status(msg::Done);
                return true;
            }
            // The file lost pages while it was read: the bands read it as it is now, into a new
            // file (the one begun is removed).
            output.reset();
            output
                = std::make_unique<TLibraryOutput>(OutputName, format, kind, Options.Compression);
        }
        ahead.Start(output->Writer(), FileStrips(Geometry, Height, Width, rows, sampler->Margin()));
        if (ahead.Running())
            engine.Sampled = [&](int64_t Row0, int64_t Row1, const TStripImage& Strip) {
                ahead.Made(Row0, Row1, Strip);
            };
    }
    UnwrapSourceInto(strip, Source, *sampler, Width, Height, Rotate, engine);
    ahead.Finish();
    output->Write(strip.Pixels.data(), strip.RowBytes(), ui);
    ui.Status(msg::Done);
    return true;
}

int64_t PpmPieces(int32_t Width, int32_t Height)
{
    const int64_t rowBytes = int64_t(Width) * 3;
    if (rowBytes <= 0 || Height <= 0)
        return 0;
    if (rowBytes > PpmPieceBytes)
        return (rowBytes + PpmPieceBytes - 1) / PpmPieceBytes * Height;
    const int64_t rows = PpmPieceBytes / rowBytes;
    return (Height + rows - 1) / rows;
}

bool ConvertToPpmFull(codecs::TImageSource& Source, const std::string& SourceName,
    const std::string& PpmName, TImageKind Variant, const TCommandUi& ui)
{
    if (SameFile(SourceName, PpmName)) {
        ui.Message(msg::OutputIsSource);
        return false;
    }
    if (Variant != ikPpmRaw && Variant != ikPpmAscii)
        RaiseFault(msg::RangeCheckError);
    const codecs::TImageInfo& info = Source.Info();
    TReplaceFile target(PpmName, TLinkRule::WriteThroughToDevices);
    TByteFile& file = target.File();
    const std::string header = std::string(Variant == ikPpmRaw ? "P6" : "P3") + '\r'
        + std::to_string(info.Width) + ' ' + std::to_string(info.Height) + '\r' + "255" + '\r';
    file.Write(header.data(), int64_t(header.size()));

    const int64_t rowBytes = int64_t(info.Width) * 3;
    // Rows of pieces read at once: whole pieces of about 8 MiB.
    const int64_t pieceRows = rowBytes > PpmPieceBytes ? 1 : PpmPieceBytes / rowBytes;
    const int64_t bandRows
        = std::max<int64_t>(1, (int64_t(8) << 20) / (rowBytes * pieceRows)) * pieceRows;
    std::vector<uint8_t> decoded, rgb;
    std::vector<char> text(Variant == ikPpmAscii ? size_t(PlainStripTextBytes) : 0);
    int64_t samplesLeft = rowBytes * info.Height;
    int piece = 0;
    const size_t inPixel = size_t(info.BytesPerPixel());
    for (int64_t y0 = 0; y0 < info.Height; y0 += bandRows) {
        const auto rows = int32_t(std::min<int64_t>(bandRows, info.Height - y0));
        decoded.resize(size_t(rows) * size_t(info.Width) * inPixel);
        Source.ReadRows(
            int32_t(y0), rows, 0, info.Width, decoded.data(), size_t(info.Width) * inPixel);
        rgb.resize(size_t(rows) * size_t(rowBytes));
        const size_t pixels = size_t(rows) * size_t(info.Width);
        for (size_t i = 0; i < pixels; ++i) {
            uint8_t* out = rgb.data() + i * 3;
            for (int s = 0; s < 3; ++s) {
                const int channel = info.Channels == 3 ? s : 0;
                if (info.Bits == 16) {
                    uint16_t v;
                    std::copy_n(decoded.data() + (i * size_t(info.Channels) + size_t(channel)) * 2,
                        2, reinterpret_cast<uint8_t*>(&v));
                    out[s] = codecs::Round16To8(v);
                } else {
                    out[s] = decoded[i * size_t(info.Channels) + size_t(channel)];
                }
            }
        }
        // The pieces of this band: whole rows, or 10240-byte parts of one row.
        for (int32_t r = 0; r < rows; r += int32_t(pieceRows)) {
            const int32_t pieceRowCount = int32_t(std::min<int64_t>(pieceRows, rows - r));
            const uint8_t* bytes = rgb.data() + size_t(r) * size_t(rowBytes);
            const int64_t length = rowBytes * pieceRowCount;
            for (int64_t at = 0; at < length; at += PpmPieceBytes) {
                const int size = int(std::min<int64_t>(PpmPieceBytes, length - at));
                if (Variant == ikPpmRaw) {
                    file.Write(bytes + at, size);
                } else {
                    const int chars = FormatPlainStrip(bytes + at, size, samplesLeft, text.data());
                    file.Write(text.data(), chars);
                }
                ui.Status(msg::ConvertingStrip(++piece, size));
            }
        }
    }
    target.Commit(file);
    ui.Status(msg::Done);
    return true;
}

} // namespace anulex::fullpath
