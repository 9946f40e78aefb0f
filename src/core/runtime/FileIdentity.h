#pragma once
// Whether two names lead to the same file (same device and inode), following symbolic links and
// seeing through hard links. A name that does not exist is the same file as nothing.
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace anulex {

// A file's identity on disk: its device and inode.
using TFileIdentity = std::pair<dev_t, ino_t>;

// The identity of the file that name leads to; nothing when there is no such file.
std::optional<TFileIdentity> FileIdentityOf(const std::string& name);
// The identity of an open file descriptor's file; nothing when it cannot be asked.
std::optional<TFileIdentity> FileIdentityOf(int handle);

bool SameFile(const std::string& a, const std::string& b);

} // namespace anulex
