#pragma once

#include <cstdint>
#include <string>

namespace paginor {

// What tells one state of a file from another: the file itself (device and inode) and the size
// and time of its last change.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the epoch
    bool sameFile(const FileStamp& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what path names now (links followed); false when it cannot be had.
bool stampOfPath(const std::string& path, FileStamp& stamp);

// A file opened for reading by offset. The descriptor stays open until close() or destruction,
// so a loaded report keeps reading the same file even if its path is replaced or removed.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

    // On failure returns false and sets error to "<path>: <system text>"; errorNumber() tells why.
    bool open(const std::string& path, std::string& error);
    // The same for a regular file only, whose open never waits: a FIFO, a device or a folder
    // fails with "<path>: not a regular file" (errorNumber() EISDIR for a folder, else ENODEV).
    bool openRegular(const std::string& path, std::string& error);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    std::int64_t size() const { return m_size; }
    // The file's stamp when it was opened, and now.
    const FileStamp& openedStamp() const { return m_stamp; }
    bool currentStamp(FileStamp& stamp) const;
    int errorNumber() const { return m_errno; }

    // Reads up to length bytes at offset, retrying short reads; returns the count read
    // (less only at the end of the file) or -1 on a read error.
    std::int64_t readAt(std::int64_t offset, char* destination, std::int64_t length);
    // The same, safe from several threads at once; errorNumber() does not change.
    std::int64_t readShared(std::int64_t offset, char* destination, std::int64_t length) const;

private:
    bool openWith(const std::string& path, int flags, bool regularOnly, std::string& error);

    int m_fd = -1;
    std::int64_t m_size = 0;
    FileStamp m_stamp;
    int m_errno = 0;
};

// Reads a whole file into text; false with error "<path>: <system text>" on failure.
bool readWholeFile(const std::string& path, std::string& contents, std::string& error);

}  // namespace paginor
