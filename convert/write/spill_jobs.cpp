/*
 * Runs text-making jobs on their own threads and hands their results back in the order they were
 * started. Run queues a Job, and its thread takes a reused string, fills it through make, writes
 * it with SpillFile::Place and returns the string. FinishOldest joins the front job on the calling
 * thread and passes its piece to take, or rethrows its failure. SplitIntoRuns cuts an item range
 * into byte-balanced runs for such jobs. HandOnSpilled streams a sheet's pieces while waiting for
 * the jobs that still add to them.
 */
#include "convert/write/spill_jobs.h"

#include <algorithm>
#include <utility>

#include "platform/program_thread.h"

namespace paginor {

std::vector<std::size_t> SplitIntoRuns(const std::function<std::size_t(std::size_t)>& bytes,
                                       std::size_t first, std::size_t end, std::size_t parts,
                                       std::size_t minBytes) {
    std::size_t total = 0;
    for (std::size_t i = first; i < end; ++i) {
        total += bytes(i);
    }
    // Each run is at least the larger of minBytes and the total divided by parts, rounded up. For
    // example, items of 10, 10, 10 and 10 bytes over [0, 4) with parts 2 and minBytes 5 give least
    // 20 and the ends {2, 4}.
    const std::size_t least =
        std::max(minBytes, (total + parts - 1) / std::max<std::size_t>(parts, 1));
    std::vector<std::size_t> ends;
    std::size_t run = 0;
    for (std::size_t i = first; i < end; ++i) {
        run += bytes(i);
        // No cut is made after the last item, since end is pushed separately below. This makes the
        // last run possibly short, and an empty range gives no ends at all.
        if (run >= least && i + 1 < end) {
            ends.push_back(i + 1);
            run = 0;
        }
    }
    if (end > first) {
        ends.push_back(end);
    }
    return ends;
}

SpillJobs::SpillJobs(SpillFile& spill, std::int32_t limit)
    : m_spill(spill), m_limit(static_cast<std::size_t>(std::max(limit, 1))) {
    // The file is made here on the calling thread, so a failure to make it throws from the
    // constructor rather than inside a job.
    m_spill.Open();
}

SpillJobs::~SpillJobs() {
    for (const auto& job : m_jobs) {
        // Joining is all that happens here: failures and pieces of unfinished jobs are dropped
        // without calling their take.
        job->thread.join();
    }
}

void SpillJobs::Run(Make make, Take take) {
    while (m_jobs.size() >= m_limit) {
        FinishOldest();
    }
    auto job = std::make_unique<Job>();
    job->take = std::move(take);
    // The Job lives on the heap behind a unique_ptr, so the raw pointer the thread captures stays
    // valid while the deque moves its entries.
    Job* const running = job.get();
    m_jobs.push_back(std::move(job));
    try {
        running->thread = StartThread([this, running, make = std::move(make)] {
            try {
                // Any exception, from make or from Place, is kept in failure and rethrown on the
                // calling thread by FinishOldest.
                std::string text = takeRoom();
                make(text);
                running->piece = m_spill.Place(text);
                giveBack(std::move(text));
            } catch (...) {
                running->failure = std::current_exception();
            }
        });
    } catch (...) {
        // If the thread could not start, the job is removed again, so no join is ever attempted on
        // it.
        m_jobs.pop_back();
        throw;
    }
}

void SpillJobs::SetLimit(std::int32_t limit) {
    // The jobs read it when they give their room back.
    const std::lock_guard<std::mutex> lock(m_roomMutex);
    m_limit = static_cast<std::size_t>(std::max(limit, 1));
}

void SpillJobs::Finish() {
    while (FinishOldest()) {
    }
}

bool SpillJobs::FinishOldest() {
    if (m_jobs.empty()) {
        return false;
    }
    // The job is removed before joining, so each take runs in the order the jobs were started and
    // runs only once.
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
    return true;
}

std::string SpillJobs::takeRoom() {
    const std::lock_guard<std::mutex> lock(m_roomMutex);
    // With no kept string, the job starts from an empty one.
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
    // The usual length is a running average that weighs the old value three to one. For example,
    // 1000 followed by a 2000-byte text gives (3000 + 2000) / 4 = 1250.
    m_usualLength = m_usualLength == 0 ? text.size() : (3 * m_usualLength + text.size()) / 4;
    // With a usual length of 1250, only strings with a capacity of 5000 bytes or less are kept.
    // Clearing keeps that capacity for the next job.
    if (m_room.size() < m_limit && text.capacity() <= kLargerThanUsual * m_usualLength) {
        text.clear();
        m_room.push_back(std::move(text));
    }
}

void HandOnSpilled(SpillFile& spill, SpillJobs* jobs, const SpilledPieces& pieces,
                   const std::size_t& jobsInFlight, std::size_t blockBytes, const SpillCopy* copy,
                   const std::function<void(std::string_view)>& sink) {
    for (std::size_t done = 0;;) {
        // The pieces are copied first, because a take run by FinishOldest may append to pieces and
        // move its storage. done marks how far the list was already handed on.
        const SpilledPieces ready(pieces.begin() + static_cast<std::ptrdiff_t>(done), pieces.end());
        done = pieces.size();
        if (copy != nullptr) {
            spill.CopyOut(ready, *copy);
        } else {
            spill.ReadBack(ready, blockBytes, sink);
        }
        // jobsInFlight is read through a reference, so a take that lowers it is seen here. jobs is
        // used only while the count is nonzero, and the loop ends when it reaches zero.
        if (jobsInFlight == 0 || !jobs->FinishOldest()) {
            break;
        }
    }
}

}  // namespace paginor
