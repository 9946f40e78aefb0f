/*
 * Compares files by the device and inode that stat reports, so different paths to one file match.
 */
#include "core/runtime/FileIdentity.h"

#include <sys/stat.h>

namespace anulex {

std::optional<TFileIdentity> FileIdentityOf(const std::string& name)
{
    struct stat info { };
    if (::stat(name.c_str(), &info) != 0)
        return std::nullopt;
    return TFileIdentity { info.st_dev, info.st_ino };
}

std::optional<TFileIdentity> FileIdentityOf(int handle)
{
    struct stat info { };
    if (handle < 0 || ::fstat(handle, &info) != 0)
        return std::nullopt;
    return TFileIdentity { info.st_dev, info.st_ino };
}

bool SameFile(const std::string& a, const std::string& b)
{
    const std::optional<TFileIdentity> first = FileIdentityOf(a);
    // Testing first keeps two missing names from matching, since two empty optionals compare
    // equal.
    return first && first == FileIdentityOf(b);
}

} // namespace anulex
