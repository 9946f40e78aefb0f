#pragma once
// A file addressed by byte position, for every read and write of the program. It opens or creates
// a file, moves to a position, and reads or writes an exact number of bytes there. Each operation
// is checked at once: a failure raises a TFault whose text is the one the user sees, a read that
// comes up short being "Read beyond end of file", a write that comes up short "Disk full", and any
// other errno the text that IoErrorText gives it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace anulex {

class TByteFile {
public:
    enum class TMode { Read, Create, CreateNew };

    TByteFile() = default;
    TByteFile(const std::string& name, TMode mode) { Open(name, mode); }
    ~TByteFile(); // closes without raising
    TByteFile(const TByteFile&) = delete;
    TByteFile& operator=(const TByteFile&) = delete;
    TByteFile(TByteFile&& other) noexcept;
    TByteFile& operator=(TByteFile&& other) noexcept;

    // The most bytes a source without positions is read into memory; beyond it Open raises
    // "Out of memory".
    static constexpr int64_t StreamLimit = int64_t { 1 } << 30;

    // Read: opens an existing file. Create: creates the file, emptying one of that name.
    // CreateNew: creates a file that does not exist yet, never through a link; a name that is
    // taken fails with EEXIST's text.
    // A source that cannot be read by position (a pipe, a terminal) is read whole into memory
    // when it is first opened, up to streamLimit bytes, and every later Open of it in this
    // process gets the same bytes: it reads as a file would, at any position and from any
    // thread, while the pipe itself can be read only once.
    void Open(const std::string& name, TMode mode, int64_t streamLimit = StreamLimit);
    void Close();
    bool IsOpen() const { return Handle_ >= 0; }
    int Handle() const { return Handle_; }
    const std::string& Name() const { return Name_; }

    // A position before the start of the file raises "Read beyond end of file"; one past its end
    // is allowed, and the read that follows fails.
    void Seek(int64_t position);
    int64_t Position() const { return Position_; }
    int64_t Size() const;

    // Reads exactly count bytes at the position and moves it on.
    void Read(void* buffer, int64_t count);
    // Writes exactly count bytes at the position and moves it on.
    void Write(const void* buffer, int64_t count);

    // Positioned forms that leave the position alone; safe to call from several threads at once
    // on a file opened for reading.
    void ReadAt(int64_t position, void* buffer, int64_t count) const;
    void WriteAt(int64_t position, const void* buffer, int64_t count);

private:
    int Handle_ = -1;
    int64_t Position_ = 0;
    std::string Name_;
    // The whole content of a source without positions; null for a file read by position.
    std::shared_ptr<const std::vector<uint8_t>> Memory_;
};

} // namespace anulex
