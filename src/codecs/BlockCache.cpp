#include "codecs/BlockCache.h"

#include <algorithm>

namespace anulex::codecs {

namespace {
    // Spare storage kept for new blocks: a quarter of the budget, and at least a few blocks of 4
    // MiB.
    constexpr int64_t MinSpareBytes = int64_t(16) << 20;
    constexpr size_t PageBytes = 4096;
}

TBlockCache::TBlockCache(int64_t BudgetBytes)
    : Spare_(std::make_shared<TSpare>())
    , Budget_(BudgetBytes)
{
    Spare_->Limit = std::max(MinSpareBytes, BudgetBytes / 4);
}

std::shared_ptr<TBlock> TBlockCache::Make(size_t Bytes)
{
    std::unique_ptr<TBlock> storage;
    {
        std::lock_guard<std::mutex> guard(Spare_->Lock);
        auto& free = Spare_->Free;
        auto fits = std::find_if(free.rbegin(), free.rend(),
            [&](const std::unique_ptr<TBlock>& b) { return b->capacity() >= Bytes; });
        if (fits != free.rend()) {
            storage = std::move(*fits);
            free.erase(std::next(fits).base());
            Spare_->Bytes -= int64_t(storage->capacity());
        }
    }
    if (!storage) {
        storage = std::make_unique<TBlock>();
        storage->resize(Bytes);
        // Fresh pages are faulted in here, by a write of this thread: a page first met inside a
        // system call (a decoder's read straight into the block) is faulted in under the lock of
        // the whole address space, where it waits for every other thread's change of a mapping.
        for (size_t at = 0; at < Bytes; at += PageBytes)
            (*storage)[at] = 0;
    }
    storage->resize(Bytes);
    std::weak_ptr<TSpare> spare = Spare_;
    return std::shared_ptr<TBlock>(storage.release(), [spare](TBlock* Block) {
        std::unique_ptr<TBlock> own(Block);
        const std::shared_ptr<TSpare> to = spare.lock();
        if (!to)
            return;
        std::lock_guard<std::mutex> guard(to->Lock);
        const auto bytes = int64_t(own->capacity());
        if (to->Bytes + bytes <= to->Limit) {
            to->Bytes += bytes;
            to->Free.push_back(std::move(own));
        }
    });
}

std::shared_ptr<const TBlock> TBlockCache::Find(int64_t Key)
{
    std::lock_guard<std::mutex> guard(Lock_);
    auto it = Entries_.find(Key);
    if (it == Entries_.end())
        return nullptr;
    Uses_.splice(Uses_.begin(), Uses_, it->second.Use);
    return it->second.Block;
}

std::shared_ptr<const TBlock> TBlockCache::Keep(int64_t Key, std::shared_ptr<const TBlock> Block)
{
    std::lock_guard<std::mutex> guard(Lock_);
    auto it = Entries_.find(Key);
    if (it != Entries_.end())
        return it->second.Block;
    const int64_t bytes = int64_t(Block->size());
    while (!Uses_.empty() && Held_ + bytes > Budget_) {
        auto old = Entries_.find(Uses_.back());
        Held_ -= int64_t(old->second.Block->size());
        Entries_.erase(old);
        Uses_.pop_back();
    }
    Uses_.push_front(Key);
    Entries_.emplace(Key, TEntry { Block, Uses_.begin() });
    Held_ += bytes;
    return Block;
}

int64_t TBlockCache::HeldBytes() const
{
    std::lock_guard<std::mutex> guard(Lock_);
    return Held_;
}

} // namespace anulex::codecs
