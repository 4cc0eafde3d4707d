/*
 * Opens files for reading only and reads them at given offsets with pread. A ReadOnlyFile owns at
 * most one descriptor and remembers, from the fstat at open, the file's size and a FileStamp of
 * device, inode, size and modification time in nanoseconds. currentStamp takes a fresh stamp from
 * the same descriptor so callers can compare the two. Moving hands the descriptor over and leaves
 * the source closed. Failures keep their errno for errorNumber and give a "path: reason" text, and
 * readWholeFile joins open and read.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/sys_error.h"

namespace paginor {

namespace {

FileStamp stampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    // For example, 5 s and 250 ns give 5000000250.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

}  // namespace

bool stampOfPath(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    stamp = stampOf(st);
    return true;
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

// m_errno is copied, not reset, so the source still reports its last failure.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_size(std::exchange(other.m_size, 0)),
      m_stamp(std::exchange(other.m_stamp, FileStamp{})),
      m_errno(other.m_errno) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
        m_stamp = std::exchange(other.m_stamp, FileStamp{});
        m_errno = other.m_errno;
    }
    return *this;
}

bool ReadOnlyFile::open(const std::string& path, std::string& error) {
    return openWith(path, O_RDONLY | O_CLOEXEC, false, error);
}

bool ReadOnlyFile::openRegular(const std::string& path, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    return openWith(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, true, error);
}

bool ReadOnlyFile::openWith(const std::string& path, int flags, bool regularOnly,
                            std::string& error) {
    // Any file already open is closed first, so a failed open leaves the object closed.
    close();
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        m_errno = errno;
        error = path + ": " + systemErrorText(m_errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_errno = errno;
        ::close(fd);
        error = path + ": " + systemErrorText(m_errno);
        return false;
    }
    // FIFOs, devices and sockets fail with ENODEV, and directories with EISDIR.
    if (regularOnly && !S_ISREG(st.st_mode)) {
        m_errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    // Directories are refused even by plain open.
    if (S_ISDIR(st.st_mode)) {
        m_errno = EISDIR;
        ::close(fd);
        error = path + ": " + systemErrorText(m_errno);
        return false;
    }
    m_fd = fd;
    m_size = st.st_size;
    m_stamp = stampOf(st);
    m_errno = 0;
    return true;
}

bool ReadOnlyFile::currentStamp(FileStamp& stamp) const {
    struct stat st {};
    // Stats the open descriptor, not the path, so the stamp follows this file even after it is
    // renamed or replaced by name.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return false;
    }
    stamp = stampOf(st);
    return true;
}

void ReadOnlyFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
    m_stamp = FileStamp{};
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, char* destination, std::int64_t length) {
    const std::int64_t done = readShared(offset, destination, length);
    // errno is read right after readShared returns -1, before anything else can change it.
    if (done < 0) {
        m_errno = errno;
    }
    return done;
}

// Touches no member but the descriptor and doesn't move its file offset, so reads at different
// offsets don't disturb each other.
std::int64_t ReadOnlyFile::readShared(std::int64_t offset, char* destination,
                                      std::int64_t length) const {
    std::int64_t done = 0;
    // Retries EINTR and keeps going after short reads. A 0 return means end of file, so the result
    // may be less than length.
    while (done < length) {
        ssize_t n = ::pread(m_fd, destination + done, static_cast<size_t>(length - done),
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

bool readWholeFile(const std::string& path, std::string& contents, std::string& error) {
    ReadOnlyFile file;
    if (!file.open(path, error)) {
        return false;
    }
    // Sized by the size seen at open. If the file has shrunk, the string is cut to what was read;
    // bytes added since open are not read.
    contents.resize(static_cast<std::size_t>(file.size()));
    std::int64_t n = file.readAt(0, contents.data(), file.size());
    if (n < 0) {
        error = path + ": " + systemErrorText(file.errorNumber());
        return false;
    }
    contents.resize(static_cast<std::size_t>(n));
    return true;
}

}  // namespace paginor
