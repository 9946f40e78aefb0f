#pragma once
// A libtiff handle over a TCodecFile, with every message of the library going to the handle's
// trap: nothing is printed, and the first error is what the user sees.
#include "codecs/CodecIo.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

typedef struct tiff TIFF;

namespace anulex::codecs {

struct TTiffHandle {
    TTiffHandle(const std::string& Name, TByteFile::TMode Mode)
        : File(Name, Mode)
    {
    }
    explicit TTiffHandle(TByteFile Opened)
        : File(std::move(Opened))
    {
    }
    ~TTiffHandle(); // closes the TIFF without raising
    TTiffHandle(const TTiffHandle&) = delete;
    TTiffHandle& operator=(const TTiffHandle&) = delete;

    TCodecFile File;
    TErrorTrap Trap;
    int64_t Position = 0;
    TIFF* Tif = nullptr;

    // A handle that writes puts some bytes into the file ahead of libtiff, where libtiff will
    // write them: by their place, the memory that they came from and their count. libtiff's
    // write of the same bytes to the same place is then skipped, and the file's end that libtiff
    // sees is the end of its own writes, so that it lays out the file as it would without them.
    struct TAhead {
        const void* From = nullptr;
        int64_t Count = 0;
    };
    std::map<int64_t, TAhead> Ahead;
    bool Writing = false; // opened in a mode that writes
    int64_t OwnEnd = 0; // the end of libtiff's writes
};

// Opens Name in libtiff's Mode ("rm" to read, "w" or "w8" to write). Faults: the run time's
// texts when the file cannot be opened, else what libtiff said of it.
std::unique_ptr<TTiffHandle> OpenTiffHandle(
    const std::string& Name, const char* Mode, TByteFile::TMode FileMode);
// The same over a file that the caller has opened (named as it was opened).
std::unique_ptr<TTiffHandle> OpenTiffHandle(TByteFile File, const char* Mode);

// Closes the TIFF, writing what it still holds; raises what went wrong.
void CloseTiffHandle(TTiffHandle& Handle);

} // namespace anulex::codecs
