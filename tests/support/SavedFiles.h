#pragma once
// What a save leaves in its folder.
//
// A failing save removes the file it was writing, so that the user never sees it. The fast paths
// must nevertheless have written the same bytes as the plain loop up to the fault (a pipe or a
// device, written in place, shows them). For the guard's lifetime, the bytes of the last file that
// a failing save of this thread removed are kept for the test to compare.
#include "core/runtime/ReplaceFile.h"
#include "support/TestFiles.h"

#include <filesystem>
#include <set>
#include <string>

namespace anulex::test {

class TDiscardedOutput {
public:
    TDiscardedOutput()
    {
        SetDiscardObserverForTests([this](const std::string& name) {
            Bytes = ReadBytes(name);
            Seen = true;
        });
    }
    ~TDiscardedOutput() { SetDiscardObserverForTests(nullptr); }
    TDiscardedOutput(const TDiscardedOutput&) = delete;
    TDiscardedOutput& operator=(const TDiscardedOutput&) = delete;

    // What the save to output wrote: what it removed when it failed, else the file.
    TBytes Of(const std::string& output) const
    {
        if (Seen)
            return Bytes;
        return FileExists(output) ? ReadBytes(output) : TBytes {};
    }

    TBytes Bytes;
    bool Seen = false;
};

// The names in a folder, "." and ".." left out.
inline std::set<std::string> FolderEntries(const std::string& folder = ".")
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The file that a save to output is writing now: the one whose name begins with output's and
// ".partial-"; empty when there is none, or more than one.
inline std::string FileBeingWritten(const std::string& output)
{
    const std::filesystem::path path(output);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const std::string prefix = path.filename().string() + ".partial-";
    std::string found;
    for (const std::string& name : FolderEntries(folder.string())) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        if (!found.empty())
            return "";
        found = (folder / name).string();
    }
    return found;
}

} // namespace anulex::test
