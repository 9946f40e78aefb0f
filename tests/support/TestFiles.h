#pragma once
// Helpers for tests that touch files: a temporary directory that is made current for the test's
// lifetime, whole-file reads and writes, and the lookup of independent tools.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace anulex::test {

using TBytes = std::vector<uint8_t>;

// Makes a fresh directory under the system's temporary folder, makes it current, and on
// destruction goes back to the previous current directory and removes it with all it holds.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return Path_; }
    std::string File(const std::string& name) const { return (Path_ / name).string(); }

private:
    std::filesystem::path Path_;
    std::filesystem::path Previous_;
};

TBytes ReadBytes(const std::string& name);
std::string ReadText(const std::string& name);
void WriteBytes(const std::string& name, const TBytes& bytes);
void WriteText(const std::string& name, const std::string& text);
bool FileExists(const std::string& name);

// The full path of an installed program, or empty when it is not on PATH.
std::string FindTool(const std::string& name);
// Runs a shell command and returns its exit status; its output goes to the given file when one
// is named, else it is discarded.
int RunCommand(const std::string& command, const std::string& output_file = "");
// The Debian python (with Pillow and numpy), not a user's own python that may lack them.
std::string SystemPython();

// The first differing offset of two byte strings, or -1 when they are equal; for messages that
// show where a golden file and an output part.
long FirstDifference(const TBytes& a, const TBytes& b);

} // namespace anulex::test
