#include "codecs/BlockCache.h"

namespace anulex::codecs {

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
