#pragma once
// Whether two names lead to the same file (same device and inode), following symbolic links and
// seeing through hard links. A name that does not exist is the same file as nothing.
#include <string>

namespace anulex {

bool SameFile(const std::string& a, const std::string& b);

} // namespace anulex
