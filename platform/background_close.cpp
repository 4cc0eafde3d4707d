#include "platform/background_close.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/program_thread.h"

namespace paginor {
namespace {

// Below this, freeing a file takes less than starting a thread.
constexpr std::int64_t kLargeFile = std::int64_t{64} << 20;

}  // namespace

void CloseInBackground(int fd) {
    if (fd < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0 &&
        status.st_size >= kLargeFile) {
        try {
            StartThread([fd] { ::close(fd); }).detach();
            return;
        } catch (...) {
            // No thread to spare: closed here.
        }
    }
    ::close(fd);
}

}  // namespace paginor
