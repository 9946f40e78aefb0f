/*
 * Works out a per-user cache folder from the environment or the password database, creates what is
 * missing and returns the path.
 */
#include "gui/shell/ReportFolder.h"

#include "core/runtime/Fault.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Makes a folder that may exist already.
void MakeFolder(const std::string& name)
{
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
        anulex::RaiseIoError(errno);
}

std::string HomeFolder()
{
    // An empty HOME counts as unset, and the user's password entry is tried next; with neither,
    // ENOENT is raised.
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* user = ::getpwuid(::getuid());
    if (user && user->pw_dir && *user->pw_dir)
        return user->pw_dir;
    anulex::RaiseIoError(ENOENT);
}

} // namespace

std::string ReportFolder()
{
    const char* given = std::getenv("XDG_CACHE_HOME");
    std::string cache;
    if (given && given[0] == '/') {
        cache = given;
    } else {
        cache = HomeFolder() + "/.cache";
    }
    // mkdir makes one level only, so the parent has to come first.
    MakeFolder(cache);
    const std::string folder = cache + "/anulex";
    MakeFolder(folder);
    return folder;
}
