#include "core/fastpath/BigBuffer.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace anulex {

TBigBuffer::TBigBuffer(size_t Bytes)
{
    if (Bytes == 0)
        return;
    constexpr size_t huge = size_t(2) << 20;
    if (Bytes < huge) {
        void* p = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        Data_ = static_cast<uint8_t*>(p);
        Size_ = Mapped_ = Bytes;
        return;
    }
    // Huge pages back only whole, aligned 2 MiB ranges: map one range more than needed, then give
    // back the unaligned head and the tail.
    const size_t mapped = (Bytes + huge - 1) / huge * huge;
    void* p
        = mmap(nullptr, mapped + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + huge - 1) / huge * huge;
    if (aligned > start)
        munmap(p, aligned - start);
    uintptr_t end = start + mapped + huge;
    if (end > aligned + mapped)
        munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE); // advice only
#endif
    Data_ = reinterpret_cast<uint8_t*>(aligned);
    Size_ = Bytes;
    Mapped_ = mapped;
}

TBigBuffer::~TBigBuffer()
{
    if (Data_)
        munmap(Data_, Mapped_);
}

TBigBuffer::TBigBuffer(TBigBuffer&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr))
    , Size_(std::exchange(other.Size_, 0))
    , Mapped_(std::exchange(other.Mapped_, 0))
{
}

TBigBuffer& TBigBuffer::operator=(TBigBuffer&& other) noexcept
{
    if (this != &other) {
        if (Data_)
            munmap(Data_, Mapped_);
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Mapped_ = std::exchange(other.Mapped_, 0);
    }
    return *this;
}

} // namespace anulex
