#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/program_thread.h"

namespace paginor {

// Frees what a conversion no longer needs on a thread of its own, which is joined where the
// scope holding this object ends, however it ends: freeing hundreds of megabytes takes a while
// nobody needs to wait for until then.
class JoinedAtEnd {
public:
    JoinedAtEnd() = default;
    JoinedAtEnd(const JoinedAtEnd&) = delete;
    JoinedAtEnd& operator=(const JoinedAtEnd&) = delete;
    ~JoinedAtEnd() { join(); }

    // Takes held and frees it on the thread, after what was handed over before; here when no
    // thread can be started.
    template <typename Held>
    void free(Held&& held) {
        join();
        try {
            m_thread = StartThread([owned = std::move(held)]() mutable {
                [[maybe_unused]] const auto gone = std::move(owned);
            });
        } catch (const std::system_error&) {
            // Freed with the function that was to run.
        }
    }

private:
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::thread m_thread;
};

}  // namespace paginor
