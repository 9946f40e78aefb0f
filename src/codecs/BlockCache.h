#pragma once
// Decoded storage blocks (strips or tiles, already converted to the output form), shared by the
// twins of one source on several threads and kept within a byte budget: when a new block does not
// fit, the blocks used longest ago are let go. A block that a reader still holds stays alive until
// it lets go of it, so the budget can be passed by the blocks in use at one moment.
#include "core/sampling/Image.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace anulex::codecs {

// A block's bytes are made without a value: the decoder writes every one.
using TBlock = std::vector<uint8_t, TSampleAllocator<uint8_t>>;

class TBlockCache {
public:
    explicit TBlockCache(int64_t BudgetBytes);

    // A block of Bytes bytes, their values unset: the storage of a block let go earlier where one
    // is spare (so that its pages are not taken from the system and faulted in again), else new.
    std::shared_ptr<TBlock> Make(size_t Bytes);

    std::shared_ptr<const TBlock> Find(int64_t Key);
    // Keeps Block under Key (or the one another thread put there first, which is returned).
    std::shared_ptr<const TBlock> Keep(int64_t Key, std::shared_ptr<const TBlock> Block);

    int64_t HeldBytes() const;
    int64_t Budget() const { return Budget_; }

private:
    struct TEntry {
        std::shared_ptr<const TBlock> Block;
        std::list<int64_t>::iterator Use;
    };
    // The storage of blocks let go, up to a part of the budget; the blocks made here hold it
    // weakly, so that a block may outlive the cache.
    struct TSpare {
        std::mutex Lock;
        std::vector<std::unique_ptr<TBlock>> Free;
        int64_t Bytes = 0;
        int64_t Limit = 0;
    };
    std::shared_ptr<TSpare> Spare_;
    mutable std::mutex Lock_;
    int64_t Budget_;
    int64_t Held_ = 0;
    std::unordered_map<int64_t, TEntry> Entries_;
    std::list<int64_t> Uses_; // most recent first
};

} // namespace anulex::codecs
