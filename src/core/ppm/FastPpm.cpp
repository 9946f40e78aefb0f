#include "core/ppm/FastPpm.h"

#include "core/fastpath/OrderedStrips.h"
#include "core/imagefiles/StripCache.h"
#include "core/imagefiles/TiffStripRun.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/runtime/Workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace anulex {

namespace {

    constexpr int64_t NoLastSample = std::numeric_limits<int64_t>::max();

    // Writes count bytes from the pieces at position, as one write where the system allows;
    // false on any failure.
    bool WritePieces(int Handle, int64_t Position, std::vector<iovec>& Pieces)
    {
        size_t first = 0;
        while (first < Pieces.size()) {
            const int count = int(std::min<size_t>(Pieces.size() - first, IOV_MAX));
            ssize_t put = ::pwritev(Handle, &Pieces[first], count, off_t(Position));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            Position += put;
            // Skip what went out, and resume inside a piece written in part.
            while (first < Pieces.size() && size_t(put) >= Pieces[first].iov_len) {
                put -= ssize_t(Pieces[first].iov_len);
                ++first;
            }
            if (put > 0) {
                Pieces[first].iov_base = static_cast<char*>(Pieces[first].iov_base) + put;
                Pieces[first].iov_len -= size_t(put);
            }
        }
        return true;
    }

    class TFastCopy {
    public:
        TFastCopy(const std::string& TiffName, TTiffFile& Tiff, TPpmFile& Ppm, bool Plain,
            const TFastPathSettings& Settings)
            : TiffName_(TiffName)
            , Tiff_(Tiff)
            , Ppm_(Ppm)
            , Plain_(Plain)
            , Settings_(Settings)
            , S_(Tiff.StripCount)
        {
        }

        // Takes the memory of the copy; false, having written nothing, when there is none.
        bool Prepare();
        void Run();

    private:
        struct TStrip {
            int16_t Size = 0; // as ReadStrip delivered it
            int32_t Text = 0; // plain: characters laid out for Size bytes, without a last sample
        };

        uint8_t* Slot(int k) const { return Ring_.Data() + size_t((k - 1) % R_) * SlotBytes_; }
        // Reads strip k into its slot (and lays out its plain fields) with worker Worker's
        // reader: false when it fails to read, which the writer then redoes.
        bool ReadOne(int Worker, int k);
        // Writes the pieces of the strips gathered since the last run; on a failing write, cuts
        // the file back and writes them again one by one with checked writes, which raise.
        void WriteRun();
        // A strip written on its own with a checked write (the plain loop's one write).
        void WriteAlone(const uint8_t* Bytes, int64_t Count);

        const std::string& TiffName_;
        TTiffFile& Tiff_;
        TPpmFile& Ppm_;
        const bool Plain_;
        const TFastPathSettings& Settings_;
        const int S_;
        int R_ = 1;
        size_t SlotBytes_ = 0;
        TBigBuffer Ring_;
        std::unique_ptr<TWorkers> Workers_;
        int RunStrips_ = 1;
        std::unique_ptr<TStrip[]> Strips_;
        // Per worker: its second reader of the source (the writer's thread, when there is no
        // worker thread, uses the command's own), and whether it was opened.
        std::vector<std::unique_ptr<TTiffFile>> Readers_;
        std::vector<uint8_t> ReaderOpened_;
        // Per strip of the run being gathered: where its piece starts and how long it is.
        std::vector<iovec> Pieces_;
    };

    bool TFastCopy::ReadOne(int Worker, int k)
    {
        TTiffFile* reader = &Tiff_;
        if (Workers_->Count() > 1) {
            auto& twin = Readers_[size_t(Worker)];
            if (!ReaderOpened_[size_t(Worker)]) {
                ReaderOpened_[size_t(Worker)] = 1;
                twin = OpenTwinReader(TiffName_, Tiff_);
            }
            reader = twin.get();
        }
        if (!reader)
            return false;
        TStrip& strip = Strips_[size_t(k)];
        try {
            const TStripBuffer* bytes = nullptr;
            int16_t size = 0;
            reader->ReadStrip(int16_t(k), bytes, size);
            strip.Size = size;
            if (Plain_) {
                // Laid out as if no last sample fell in it; the writer redoes the strip that holds
                // the last sample, or whose bytes are cut.
                int64_t left = NoLastSample;
                strip.Text = FormatPlainStrip(bytes, size, left, reinterpret_cast<char*>(Slot(k)));
            } else if (size > 0) {
                std::memcpy(Slot(k), bytes, size_t(size));
            }
            return true;
        } catch (...) {
            // The reader forgets the strip that it was loading.
            reader->BufStrip[0] = 0;
            return false;
        }
    }

    void TFastCopy::WriteAlone(const uint8_t* Bytes, int64_t Count)
    {
        if (Count > 0)
            Ppm_.DataFile.Write(Bytes, Count);
    }

    void TFastCopy::WriteRun()
    {
        if (Pieces_.empty())
            return;
        const int64_t start = Ppm_.DataFile.Position();
        int64_t total = 0;
        for (const iovec& piece : Pieces_)
            total += int64_t(piece.iov_len);
        std::vector<iovec> pieces = Pieces_;
        if (WritePieces(Ppm_.DataFile.Handle(), start, pieces)) {
            Ppm_.DataFile.Seek(start + total);
        } else {
            CutBackTo(Ppm_.DataFile, start);
            Ppm_.DataFile.Seek(start);
            for (const iovec& piece : Pieces_)
                WriteAlone(static_cast<const uint8_t*>(piece.iov_base), int64_t(piece.iov_len));
        }
        Pieces_.clear();
    }

    bool TFastCopy::Prepare()
    {
        SlotBytes_
            = Plain_ ? size_t(PlainStripTextBytes) : size_t(std::numeric_limits<int16_t>::max());
        // At least two slots, so that one strip can be read while another is written, and never
        // more than there are strips (a source of one strip has a ring of one).
        R_ = int(
            std::min<int64_t>(S_, std::max<int64_t>(2, Settings_.RingBytes / int64_t(SlotBytes_))));
        const int runStrips = std::max(1, R_ / 2);
        int threads = Settings_.Threads > 0 ? Settings_.Threads : DefaultThreadCount();
        // Raw strips only need reading, which two threads keep ahead of the writes; plain strips
        // need their fields laid out too. More threads only contend for the file and the pages.
        threads = std::clamp(threads, 1, std::min(Plain_ ? 4 : 2, std::max(1, S_ / 16)));
        // Memory for the copy is a help, not a need: without it the reference loop does the job.
        try {
            Ring_ = TBigBuffer(size_t(R_) * SlotBytes_);
            Strips_ = std::make_unique<TStrip[]>(size_t(S_) + 1);
            Readers_.resize(size_t(threads));
            ReaderOpened_.resize(size_t(threads));
            Pieces_.reserve(size_t(runStrips));
            Workers_ = std::make_unique<TWorkers>(threads);
        } catch (const std::bad_alloc&) {
            return false;
        }
        RunStrips_ = runStrips;
        return true;
    }

    void TFastCopy::Run()
    {
        const int runStrips = RunStrips_;
        TOrderedStrips::TJob job;
        job.Count = S_;
        job.Places = R_;
        job.Compute = [this](int worker, int k) { return ReadOne(worker, k); };
        TOrderedStrips strips(*Workers_, std::move(job));
        int64_t remaining = std::max<int64_t>(0, int64_t(Tiff_.Width) * Tiff_.Height * 3);
        int64_t samplesLeft = Plain_ ? remaining : 0;
        int64_t runBytes = 0;
        int runFirst = 1;
        auto flush = [&](int last) {
            WriteRun();
            runBytes = 0;
            runFirst = last + 1;
            strips.Written(last);
        };
        strips.Start();
        try {
            for (int k = 1; k <= S_; ++k) {
                TStrip& strip = Strips_[size_t(k)];
                const bool read = strips.Wait(k) == TOrderedStrips::Computed;
                const TStripBuffer* again = nullptr;
                int16_t size = strip.Size;
                if (!read) {
                    // The plain loop reads this strip now, after writing all before it.
                    flush(k - 1);
                    Tiff_.ReadStrip(int16_t(k), again, size);
                }
                const auto part = static_cast<int16_t>(
                    std::min<int64_t>(std::max<int16_t>(size, 0), remaining));
                remaining -= part;
                if (!Plain_) {
                    const uint8_t* bytes = again ? again : Slot(k);
                    if (again) {
                        WriteAlone(bytes, part);
                        strips.Written(k);
                        runFirst = k + 1;
                        continue;
                    }
                    if (part > 0) {
                        Pieces_.push_back({ Slot(k), size_t(part) });
                        runBytes += part;
                    }
                } else {
                    const int placed = std::min<int>(part, StripBufferBytes);
                    const bool laidOut
                        = !again && part == size && (samplesLeft == 0 || samplesLeft > placed);
                    int text = strip.Text;
                    if (laidOut) {
                        samplesLeft = samplesLeft > placed ? samplesLeft - placed : 0;
                    } else {
                        // Laid out again, with the image's last sample or cut bytes.
                        if (!again)
                            Tiff_.ReadStrip(int16_t(k), again, size);
                        text = FormatPlainStrip(
                            again, part, samplesLeft, reinterpret_cast<char*>(Slot(k)));
                    }
                    if (text > 0) {
                        Pieces_.push_back({ Slot(k), size_t(text) });
                        runBytes += text;
                    }
                    if (part > StripBufferBytes) {
                        // Its fields are written, then the byte beyond the strip buffer fails.
                        flush(k);
                        RaiseFault(msg::RangeCheckError);
                    }
                }
                if (k == S_ || runBytes >= Settings_.RunBytes || k - runFirst + 1 >= runStrips)
                    flush(k);
            }
        } catch (...) {
            strips.Stop();
            throw;
        }
        strips.Finish();
    }

} // namespace

namespace {
    thread_local bool LastRanFast = false;
}

bool LastCopyRanFast() { return LastRanFast; }

bool FastCopyStrips(const std::string& TiffName, TTiffFile& Tiff, TPpmFile& Ppm, TImageKind Variant,
    const TCommandUi& ui, const TFastPathSettings& settings)
{
    LastRanFast = false;
    if (settings.Reference || ui.ShowStatus || Tiff.StripCount < 1)
        return false;
    if (Variant != ikPpmRaw && Variant != ikPpmAscii)
        return false;
    struct stat info { };
    if (::stat(TiffName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The runs go out with positioned writes, which need a file; a pipe or a device gets the
    // reference loop's writes, one after another.
    if (::fstat(Ppm.DataFile.Handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    TFastCopy copy(TiffName, Tiff, Ppm, Variant == ikPpmAscii, settings);
    if (!copy.Prepare())
        return false;
    LastRanFast = true;
    copy.Run();
    return true;
}

} // namespace anulex
