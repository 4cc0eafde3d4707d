#include "platform/background_close.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/program_thread.h"

namespace paginor {
namespace {

// Below this, freeing a file takes less than starting a thread.
constexpr std::int64_t kLargeFile = std::int64_t{64} << 20;

// The size of fd's file when it is a regular file that no name holds; -1 otherwise.
std::int64_t unnamedSize(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0) {
        return status.st_size;
    }
    return -1;
}

}  // namespace

void CloseInBackground(int fd) {
    CloseInBackground(std::vector<int>{fd});
}

void CloseInBackground(const std::vector<int>& fds) {
    std::vector<int> later;
    std::int64_t size = 0;
    for (const int fd : fds) {
        if (fd < 0) {
            continue;
        }
        const std::int64_t own = unnamedSize(fd);
        if (own < 0) {
            ::close(fd);
            continue;
        }
        later.push_back(fd);
        size += own;
    }
    if (size >= kLargeFile) {
        try {
            StartThread([later] {
                for (const int fd : later) {
                    ::close(fd);
                }
            }).detach();
            return;
        } catch (...) {
            // No thread to spare: closed here.
        }
    }
    for (const int fd : later) {
        ::close(fd);
    }
}

}  // namespace paginor
