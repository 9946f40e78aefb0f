/*
 * Carries libtiff's reads, writes and seeks to a TTiffHandle's own file and keeps the library's
 * errors and warnings in the handle's trap. Both ways of opening end in OpenTiff, which hands
 * libtiff the handle's address as its client data, so the handle must stay at that address while
 * the TIFF is open. The callbacks share its Position. A writer ends with CloseTiffHandle to learn
 * of failures; the destructor alone closes silently.
 */
#include "codecs/TiffIo.h"

#include "core/runtime/Messages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace anulex::codecs {

namespace {
    tmsize_t ReadProc(thandle_t H, void* Buffer, tmsize_t Size)
    {
        auto* h = static_cast<TTiffHandle*>(H);
        const int64_t n = h->File.ReadAt(h->Position, Buffer, Size, h->Trap);
        if (n < 0)
            return -1;
        // A short read still counts: 100 bytes asked at 950 of a 1000-byte file give 50, and
        // Position stops at 1000.
        if (n < Size)
            h->Trap.ReadEnded();
        h->Position += n;
        return tmsize_t(n);
    }

    tmsize_t WriteProc(thandle_t H, void* Buffer, tmsize_t Size)
    {
        auto* h = static_cast<TTiffHandle*>(H);
        // Place, memory and count must all match for the write to be skipped; the bytes themselves
        // are not compared. Otherwise the write goes out as usual.
        const auto ahead = h->Ahead.find(h->Position);
        if (ahead != h->Ahead.end() && ahead->second.From == Buffer
            && ahead->second.Count == int64_t(Size)) {
            h->Ahead.erase(ahead); // in the file already
        } else if (!h->File.WriteAt(h->Position, Buffer, Size, h->Trap)) {
            return -1;
        }
        h->Position += Size;
        // Skipped writes count too, while a write further back leaves the end alone: 8 bytes at 0
        // after an end of 5000 keep 5000.
        h->OwnEnd = std::max(h->OwnEnd, h->Position);
        return Size;
    }

    // The file's size as libtiff sees it.
    int64_t SizeOf(const TTiffHandle& H) { return H.Writing ? H.OwnEnd : H.File.Size(); }

    toff_t SeekProc(thandle_t H, toff_t Offset, int Whence)
    {
        auto* h = static_cast<TTiffHandle*>(H);
        const int64_t base = Whence == SEEK_CUR ? h->Position : Whence == SEEK_END ? SizeOf(*h) : 0;
        // libtiff passes a negative offset as its unsigned image.
        const int64_t offset = int64_t(Offset);
        int64_t target = 0;
        // From Position 100, an offset of -20 gives 80; -200 would give -100, so the seek fails
        // and Position stays.
        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            return toff_t(-1);
        h->Position = target;
        return toff_t(target);
    }

    // The handle owns the file, so TIFFClose leaves it open for CloseTiffHandle or the destructor.
    int CloseProc(thandle_t) { return 0; }
    toff_t SizeProc(thandle_t H) { return toff_t(SizeOf(*static_cast<TTiffHandle*>(H))); }
    // Zero means not mapped, so libtiff reads through ReadProc.
    int MapProc(thandle_t, void**, toff_t*) { return 0; }
    void UnmapProc(thandle_t, void*, toff_t) { }

    // libtiff names the module that speaks, or the file; the file's name is the user's already.
    const char* ModuleOf(TIFF* Tif, const char* Module)
    {
        if (Tif != nullptr && Module != nullptr && std::strcmp(Module, TIFFFileName(Tif)) == 0)
            return nullptr;
        return Module;
    }

    int OnError(TIFF* Tif, void* User, const char* Module, const char* Format, va_list Args)
    {
        static_cast<TErrorTrap*>(User)->Error(FormatWords(ModuleOf(Tif, Module), Format, Args));
        // Nonzero tells libtiff that the message is dealt with, and it calls no global handler.
        return 1;
    }

    int OnWarning(TIFF* Tif, void* User, const char* Module, const char* Format, va_list Args)
    {
        static_cast<TErrorTrap*>(User)->Warning(FormatWords(ModuleOf(Tif, Module), Format, Args));
        return 1;
    }

    // Nothing that libtiff says without a handle of ours may reach stderr either.
    void SilenceLibtiff()
    {
        // These handlers are global to the process, hence set once even when threads open files
        // together.
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(nullptr);
            TIFFSetWarningHandler(nullptr);
        });
    }

    struct TOptions {
        TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
        ~TOptions() { TIFFOpenOptionsFree(Options); }
    };
}

TTiffHandle::~TTiffHandle()
{
    // Runs before File and Trap are destroyed, as libtiff may still write and report through them
    // here.
    if (Tif != nullptr)
        TIFFClose(Tif);
}

namespace {
    void OpenTiff(TTiffHandle& Handle, const std::string& Name, const char* Mode)
    {
        SilenceLibtiff();
        TOptions options;
        if (options.Options == nullptr)
            throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options.Options, OnError, &Handle.Trap);
        TIFFOpenOptionsSetWarningHandlerExtR(options.Options, OnWarning, &Handle.Trap);
        // No single allocation of libtiff's may pass the largest block that the decoders take.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.Options, tmsize_t(256) << 20);
        // A file to write is empty: libtiff's writes are all that it holds.
        Handle.Writing = Mode[0] == 'w';
        Handle.OwnEnd = 0;
        Handle.Tif = TIFFClientOpenExt(Name.c_str(), Mode, &Handle, ReadProc, WriteProc, SeekProc,
            CloseProc, SizeProc, MapProc, UnmapProc, options.Options);
        if (Handle.Tif == nullptr)
            Handle.Trap.Raise(msg::UnsupportedNoImage, Mode[0] == 'w');
    }
}

std::unique_ptr<TTiffHandle> OpenTiffHandle(
    const std::string& Name, const char* Mode, TByteFile::TMode FileMode)
{
    auto handle = std::make_unique<TTiffHandle>(Name, FileMode);
    OpenTiff(*handle, Name, Mode);
    return handle;
}

std::unique_ptr<TTiffHandle> OpenTiffHandle(TByteFile File, const char* Mode)
{
    // Taken before File is moved from below.
    const std::string name = File.Name();
    auto handle = std::make_unique<TTiffHandle>(std::move(File));
    OpenTiff(*handle, name, Mode);
    return handle;
}

void CloseTiffHandle(TTiffHandle& Handle)
{
    TIFF* tif = Handle.Tif;
    // Cleared first, so that the destructor does not close the TIFF again when Raise throws.
    Handle.Tif = nullptr;
    // TIFFClose returns nothing, so a separate flush shows whether the last writes succeeded.
    const bool flushed = TIFFFlush(tif) != 0;
    TIFFClose(tif);
    if (!flushed && !Handle.Trap.HasError())
        Handle.Trap.Error("TIFFFlush");
    if (Handle.Trap.HasError())
        Handle.Trap.Raise(msg::UnsupportedNoImage, true);
    Handle.File.Close();
}

} // namespace anulex::codecs
