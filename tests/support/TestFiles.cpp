/*
 * Gives tests a scratch directory and simple whole-file and shell helpers. The directory becomes
 * the current one for the whole process, so relative names in the other helpers resolve inside it
 * while the object lives. Reads and writes go through the byte versions, which throw when a file
 * cannot be opened.
 */
#include "support/TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace anulex::test {

TTempDir::TTempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable string, and pattern then holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "anulex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    Path_ = pattern;
    Previous_ = std::filesystem::current_path();
    std::filesystem::current_path(Path_);
}

TTempDir::~TTempDir()
{
    std::error_code ignored;
    // Leave the directory before removing it. Errors are dropped throughout because a destructor
    // must not throw.
    std::filesystem::current_path(Previous_, ignored);
    // Folders that a test made read-only must be writable again before they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(Path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The mode is changed before the iterator advances, since advancing is what opens the
        // folder.
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ignored);
    }
    // The iteration yields only what is inside Path_, not Path_ itself.
    std::filesystem::permissions(
        Path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Path_, ignored);
}

TBytes ReadBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + name);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& name)
{
    TBytes bytes = ReadBytes(name);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& name, const TBytes& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + name);
}

void WriteText(const std::string& name, const std::string& text)
{
    WriteBytes(name, TBytes(text.begin(), text.end()));
}

bool FileExists(const std::string& name)
{
    std::error_code ignored;
    // The link itself is examined, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(name, ignored));
}

std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty element of PATH stands for the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

int RunCommand(const std::string& command, const std::string& output_file)
{
    // The quotes keep spaces in the file name intact; the name itself must not contain a single
    // quote.
    std::string full
        = command + " > " + (output_file.empty() ? "/dev/null" : "'" + output_file + "'") + " 2>&1";
    int status = std::system(full.c_str());
    if (status == -1)
        return -1;
    // A signal is reported as the shell does it: exit 3 gives 3, death by signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SystemPython()
{
    if (::access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    return FindTool("python3");
}

long FirstDifference(const TBytes& a, const TBytes& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    // When one string is a prefix of the other, they part at the shorter length: 5 and 8 bytes
    // give 5.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

} // namespace anulex::test
