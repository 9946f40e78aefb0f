#pragma once
// The replacement of a file by a save. The bytes go into a new file beside the target, created
// exclusively (never through a link, never over a file of that name) under a name that cannot be
// foretold, and that file is renamed over the target only once it is whole and closed. The target
// is therefore either the file it was or the whole new one, whatever happens in between: a fault
// removes the new file again, and a kill leaves it beside the untouched target under its own name.
//
// A target that is no regular file (a pipe, a terminal, a device) is written in place: a file
// renamed over it would replace the pipe or the device node itself. A folder is "written in place"
// too, so that its opening fails with the fault that it has always given.
#include "core/runtime/ByteFile.h"

#include <functional>
#include <string>

namespace anulex {

// How the symbolic links under a target's name are treated.
enum class TLinkRule {
    // A link under the name is replaced by the new file; what it leads to is not touched. For names
    // that the program makes itself, where a link may have been planted.
    Replace,
    // As Replace, except that a link that leads to a pipe, a terminal or a device is written
    // through in place, so that a name such as /dev/stdout reaches the process's own output.
    WriteThroughToDevices,
    // The name is the user's own and its links are followed: the regular file at their end is
    // replaced beside itself and the links stay; a pipe, a terminal or a device there is written
    // in place; a link that leads nowhere yet gets its file made where it points.
    Follow,
};

// Whether a save to Target under the rule would write into a pipe, a terminal or a device.
bool IsDeviceTarget(const std::string& Target, TLinkRule Links);

class TReplaceFile {
public:
    // Opens the file that the save writes: the new file beside the target, or the target itself
    // where it is written in place. The new file gets the permission bits (and, where the system
    // allows, the owner) of the regular file that it replaces, and 0666 less the umask when there
    // is none. A regular file that cannot be written is refused as its opening always refused it.
    // Faults: those of creating the file ("File access denied" in a folder that cannot be
    // written, ...).
    TReplaceFile(const std::string& Target, TLinkRule Links);
    // Unless committed, removes the new file (a file written in place is left as it is).
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile&) = delete;
    TReplaceFile& operator=(const TReplaceFile&) = delete;

    bool InPlace() const { return InPlace_; }
    // Whether the new file is renamed over a name that is there now: a file, or a link that the
    // new file replaces.
    bool Replaces() const { return Replaces_; }
    // The name the bytes go to: the new file's, or the target's when written in place.
    const std::string& WrittenName() const { return Written_.empty() ? Target_ : Written_; }

    // The open file. A caller may move it into an object of its own, and hands it back to Commit.
    TByteFile& File() { return File_; }

    // Ends the save: closes Written (a failing close is a fault, and the target stays as it was)
    // and renames the new file over the target.
    void Commit(TByteFile& Written);
    void Commit() { Commit(File_); }

private:
    std::string Target_; // the name that the new file replaces
    std::string Written_; // the new file until it is committed or removed; empty in place
    bool InPlace_ = false;
    bool Replaces_ = false;
    TByteFile File_;
};

// For tests that hold a failing save's output against a reference: while set on a thread, a
// replacement of that thread that is not committed calls it with the new file's name just before
// the file is removed.
void SetDiscardObserverForTests(std::function<void(const std::string& Name)> Observer);

} // namespace anulex
