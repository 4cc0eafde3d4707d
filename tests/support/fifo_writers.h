#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace paginor::testing {

// Plays the writers of a FIFO: every opening for reading that waits for a writer gets one, which
// closes at once, until the object goes. A reader that would wait for ever without them reads an
// empty file instead, so that a test of it fails rather than hangs.
class FifoWriters {
public:
    explicit FifoWriters(std::string path)
        : m_path(std::move(path)), m_thread([this] {
              while (!m_stop) {
                  const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                  }
              }
          }) {}
    ~FifoWriters() {
        m_stop = true;
        // A reader of our own lets the last writer's opening through.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FifoWriters(const FifoWriters&) = delete;
    FifoWriters& operator=(const FifoWriters&) = delete;

private:
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace paginor::testing
