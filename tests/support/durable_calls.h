#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/detail/replacing_file.h"

namespace paginor::testing {

// Records the flushes and renames the whole-file writer makes, as the calls are made, and
// hands each on to the system. A flushed file is named by its inode, since an unnamed file has
// no name yet: "fsync file <inode>", "fsync folder <path>", "rename <to>". One at a time.
class DurableCallRecorder {
public:
    DurableCallRecorder() {
        s_current = this;
        detail::setDurableCalls({&recordFsync, &recordRename});
    }
    ~DurableCallRecorder() {
        detail::setDurableCalls(detail::systemDurableCalls());
        s_current = nullptr;
    }
    DurableCallRecorder(const DurableCallRecorder&) = delete;
    DurableCallRecorder& operator=(const DurableCallRecorder&) = delete;

    // Called before each call is handed on, with its record.
    void beforeEach(std::function<void(const std::string&)> hook) { m_hook = std::move(hook); }
    const std::vector<std::string>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

    // The record a flush of the file that now has this name gets.
    static std::string fileFlush(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return "fsync file " + std::to_string(status.st_ino);
    }

private:
    static void record(std::string call) {
        if (s_current->m_hook) {
            s_current->m_hook(call);
        }
        s_current->m_calls.push_back(std::move(call));
    }
    static int recordFsync(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            std::string path(4096, '\0');
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t length = ::readlink(self.c_str(), path.data(), path.size());
            path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
            record("fsync folder " + path);
        } else {
            record("fsync file " + std::to_string(status.st_ino));
        }
        return detail::systemDurableCalls().fsync(fd);
    }
    static int recordRename(const char* from, const char* to) {
        record(std::string("rename ") + to);
        return detail::systemDurableCalls().rename(from, to);
    }

    inline static DurableCallRecorder* s_current = nullptr;
    std::function<void(const std::string&)> m_hook;
    std::vector<std::string> m_calls;
};

}  // namespace paginor::testing
