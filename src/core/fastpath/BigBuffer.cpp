#include "core/fastpath/BigBuffer.h"

#include "core/fastpath/FastPathSettings.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace anulex {

namespace {
    constexpr size_t Huge = size_t(2) << 20;

    // The mappings that the thread's TKeptFastPathBuffers keeps, while there is one.
    struct TKept {
        uint8_t* Data = nullptr;
        size_t Mapped = 0;
    };
    constexpr int KeptMost = 4;
    struct TKeptList {
        TKept Buffers[KeptMost];
        int Count = 0;
        size_t Bytes = 0; // mapped in the kept buffers
        size_t Most = 0; // at most this many bytes kept
    };
    thread_local TKeptList* Kept = nullptr;

    // Pages mapped for Bytes: whole huge pages, aligned, when Bytes is large.
    size_t MappedFor(size_t Bytes)
    {
        return Bytes < Huge ? Bytes : (Bytes + Huge - 1) / Huge * Huge;
    }

    // A kept mapping for Bytes: the smallest that holds them and is not more than twice what they
    // need (so that a small job does not sit on a large job's pages); null when there is none.
    uint8_t* TakeKept(size_t Bytes, size_t& Mapped)
    {
        if (!Kept)
            return nullptr;
        const size_t need = MappedFor(Bytes);
        int best = -1;
        for (int i = 0; i < Kept->Count; ++i) {
            const size_t size = Kept->Buffers[i].Mapped;
            if (size >= need && size <= 2 * need && (best < 0 || size < Kept->Buffers[best].Mapped))
                best = i;
        }
        if (best < 0)
            return nullptr;
        uint8_t* data = Kept->Buffers[best].Data;
        Mapped = Kept->Buffers[best].Mapped;
        Kept->Bytes -= Mapped;
        Kept->Buffers[best] = Kept->Buffers[--Kept->Count];
        return data;
    }

    void GiveBack(uint8_t* Data, size_t Mapped)
    {
        if (!Data)
            return;
        if (Kept && Kept->Count < KeptMost && Mapped <= Kept->Most - Kept->Bytes) {
            Kept->Buffers[Kept->Count++] = { Data, Mapped };
            Kept->Bytes += Mapped;
            return;
        }
        munmap(Data, Mapped);
    }
}

TKeptFastPathBuffers::TKeptFastPathBuffers(size_t KeepAtMost)
{
    if (Kept)
        return;
    Kept = new (std::nothrow) TKeptList;
    Owns_ = Kept != nullptr;
    if (Kept)
        Kept->Most = KeepAtMost;
}

TKeptFastPathBuffers::~TKeptFastPathBuffers()
{
    if (!Owns_)
        return;
    TKeptList* list = std::exchange(Kept, nullptr);
    for (int i = 0; i < list->Count; ++i)
        munmap(list->Buffers[i].Data, list->Buffers[i].Mapped);
    delete list;
}

TBigBuffer::TBigBuffer(size_t Bytes)
{
    if (Bytes == 0)
        return;
    if (uint8_t* kept = TakeKept(Bytes, Mapped_)) {
        Data_ = kept;
        Size_ = Bytes;
        return;
    }
    if (Bytes < Huge) {
        void* p = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        Data_ = static_cast<uint8_t*>(p);
        Size_ = Mapped_ = Bytes;
        return;
    }
    // Huge pages back only whole, aligned 2 MiB ranges: map one range more than needed, then give
    // back the unaligned head and the tail.
    const size_t mapped = MappedFor(Bytes);
    void* p
        = mmap(nullptr, mapped + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + Huge - 1) / Huge * Huge;
    if (aligned > start)
        munmap(p, aligned - start);
    uintptr_t end = start + mapped + Huge;
    if (end > aligned + mapped)
        munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE); // advice only
#endif
    Data_ = reinterpret_cast<uint8_t*>(aligned);
    Size_ = Bytes;
    Mapped_ = mapped;
}

TBigBuffer::~TBigBuffer() { GiveBack(Data_, Mapped_); }

TBigBuffer::TBigBuffer(TBigBuffer&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr))
    , Size_(std::exchange(other.Size_, 0))
    , Mapped_(std::exchange(other.Mapped_, 0))
{
}

TBigBuffer& TBigBuffer::operator=(TBigBuffer&& other) noexcept
{
    if (this != &other) {
        GiveBack(Data_, Mapped_);
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Mapped_ = std::exchange(other.Mapped_, 0);
    }
    return *this;
}

} // namespace anulex
