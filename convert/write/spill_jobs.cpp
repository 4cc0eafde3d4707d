#include "convert/write/spill_jobs.h"

#include <algorithm>
#include <utility>

#include "platform/program_thread.h"

namespace paginor {

SpillJobs::SpillJobs(SpillFile& spill, std::int32_t limit)
    : m_spill(spill), m_limit(static_cast<std::size_t>(std::max(limit, 1))) {
    m_spill.Open();
}

SpillJobs::~SpillJobs() {
    for (const auto& job : m_jobs) {
        job->thread.join();
    }
}

void SpillJobs::Run(Make make, Take take) {
    while (m_jobs.size() >= m_limit) {
        finishOldest();
    }
    auto job = std::make_unique<Job>();
    job->take = std::move(take);
    Job* const running = job.get();
    m_jobs.push_back(std::move(job));
    try {
        running->thread = StartThread([this, running, make = std::move(make)] {
            try {
                std::string text = takeRoom();
                make(text);
                running->piece = m_spill.Place(text);
                giveBack(std::move(text));
            } catch (...) {
                running->failure = std::current_exception();
            }
        });
    } catch (...) {
        m_jobs.pop_back();
        throw;
    }
}

void SpillJobs::Finish() {
    while (!m_jobs.empty()) {
        finishOldest();
    }
}

void SpillJobs::finishOldest() {
    const std::unique_ptr<Job> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    job->thread.join();
    if (job->failure) {
        // The jobs after it belong to a workbook that cannot be written any more.
        for (const auto& later : m_jobs) {
            later->thread.join();
        }
        m_jobs.clear();
        std::rethrow_exception(job->failure);
    }
    job->take(job->piece);
}

std::string SpillJobs::takeRoom() {
    const std::lock_guard<std::mutex> lock(m_roomMutex);
    if (m_room.empty()) {
        return {};
    }
    std::string text = std::move(m_room.back());
    m_room.pop_back();
    return text;
}

// Keeps at most a text per job in flight, and none far larger than the jobs' usual text, so that
// one outsized job does not hold its memory to the end.
void SpillJobs::giveBack(std::string&& text) {
    constexpr std::size_t kLargerThanUsual = 4;
    const std::lock_guard<std::mutex> lock(m_roomMutex);
    m_usualLength = m_usualLength == 0 ? text.size() : (3 * m_usualLength + text.size()) / 4;
    if (m_room.size() < m_limit && text.capacity() <= kLargerThanUsual * m_usualLength) {
        text.clear();
        m_room.push_back(std::move(text));
    }
}

}  // namespace paginor
