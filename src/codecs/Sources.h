#pragma once
// The openers of each format, for OpenImageSource.
#include "codecs/ImageSource.h"

namespace anulex::codecs {

TOpened OpenTiff(const std::string& Name, int Page, int64_t CacheBytes);
TOpened OpenPng(const std::string& Name);
TOpened OpenJpeg(const std::string& Name);

} // namespace anulex::codecs
