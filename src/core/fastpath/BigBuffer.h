#pragma once
// Large buffers taken straight from the system's pages, for the fast paths' caches and rings.
#include <cstddef>
#include <cstdint>

namespace anulex {

// A buffer of Bytes bytes taken straight from the system's pages, with the advice to back it with
// huge pages when it is large (fewer page faults). std::bad_alloc when there is no memory. While
// the thread holds a TKeptFastPathBuffers (FastPathSettings.h), a buffer given up earlier on it
// may be handed out again as it was left: its bytes are not cleared, so a user writes every byte
// before it reads it.
class TBigBuffer {
public:
    TBigBuffer() = default;
    explicit TBigBuffer(size_t Bytes);
    ~TBigBuffer();
    TBigBuffer(TBigBuffer&& other) noexcept;
    TBigBuffer& operator=(TBigBuffer&& other) noexcept;
    TBigBuffer(const TBigBuffer&) = delete;
    TBigBuffer& operator=(const TBigBuffer&) = delete;

    uint8_t* Data() const { return Data_; }
    size_t Size() const { return Size_; }

private:
    uint8_t* Data_ = nullptr;
    size_t Size_ = 0;
    size_t Mapped_ = 0;
};

} // namespace anulex
