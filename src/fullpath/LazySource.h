#pragma once
// The full decoders' source of a file, opened at the first ask only, so that a job the classic
// path does whole never pays for the decoders. The opening's fault is kept for a caller that has
// no other way on.
#include "codecs/ImageSource.h"

#include <cstdint>
#include <exception>
#include <string>

namespace anulex::fullpath {

class TLazySource {
public:
    explicit TLazySource(
        std::string Name, int Page = 0, int64_t CacheBytes = codecs::DefaultCacheBytes)
        : Name_(std::move(Name))
        , Page_(Page)
        , CacheBytes_(CacheBytes)
    {
    }

    // The opened source; null when the decoders refused the file or its opening faulted.
    codecs::TImageSource* Get()
    {
        if (!Tried_) {
            Tried_ = true;
            try {
                Opened_ = codecs::OpenImageSource(Name_, Page_, CacheBytes_);
            } catch (...) {
                Fault_ = std::current_exception();
            }
        }
        return Opened_.Source.get();
    }

    // What kept the decoders from opening the file: its fault is raised again, else the
    // decoders' refusal is returned.
    const std::string& Refusal() const
    {
        if (Fault_)
            std::rethrow_exception(Fault_);
        return Opened_.Refusal;
    }

private:
    std::string Name_;
    int Page_;
    int64_t CacheBytes_;
    bool Tried_ = false;
    codecs::TOpened Opened_;
    std::exception_ptr Fault_;
};

} // namespace anulex::fullpath
