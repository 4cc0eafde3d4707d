#pragma once

// Sheet text made on threads of its own once its place in the workbook is known: each job makes
// its text and writes it into the writer's temporary file on its thread, and the writer takes the
// pieces in the order it started the jobs, so that the workbook reads as if one thread made it.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/write/spill_file.h"

namespace paginor {

// Cuts the items [first, end) into runs of consecutive items for about parts jobs, every run but
// the last of at least minBytes: the end of each run, in order.
std::vector<std::size_t> SplitIntoRuns(const std::function<std::size_t(std::size_t)>& bytes,
                                       std::size_t first, std::size_t end, std::size_t parts,
                                       std::size_t minBytes);

class SpillJobs {
public:
    // Makes the job's text into an empty string that may keep the room of an earlier job's.
    using Make = std::function<void(std::string& text)>;
    using Take = std::function<void(const SpilledPiece& piece)>;

    // limit: the jobs in flight at once, at least 1. Makes the file.
    SpillJobs(SpillFile& spill, std::int32_t limit);
    // Waits for the jobs still in flight; what they made is dropped.
    ~SpillJobs();
    SpillJobs(const SpillJobs&) = delete;
    SpillJobs& operator=(const SpillJobs&) = delete;

    // Starts make on a thread; take receives its piece on the calling thread, in turn. With the
    // limit reached, the oldest job is waited for first. Rethrows a failure of a job waited for.
    void Run(Make make, Take take);
    // Waits for every job and hands their pieces over; rethrows the first failure.
    void Finish();
    // Waits for the oldest job and hands its piece over; false when none is in flight.
    bool FinishOldest();
    // The jobs in flight at once from now on, at least 1.
    void SetLimit(std::int32_t limit);

private:
    struct Job {
        std::thread thread;
        Take take;
        SpilledPiece piece;
        std::exception_ptr failure;
    };

    std::string takeRoom();
    void giveBack(std::string&& text);

    SpillFile& m_spill;
    std::size_t m_limit;
    std::deque<std::unique_ptr<Job>> m_jobs;
    // Texts written out, kept for the next jobs: fresh megabytes cost a page fault every 4 KiB.
    std::mutex m_roomMutex;
    std::vector<std::string> m_room;
    std::size_t m_usualLength = 0;
};

// Hands on a sheet's pieces and those its jobs add while the later jobs still run, each job
// waited for in turn: copied into the output with copy, else read back through sink in blocks of
// blockBytes. jobsInFlight counts the sheet's jobs still running; jobs may be null when none is.
void HandOnSpilled(SpillFile& spill, SpillJobs* jobs, const SpilledPieces& pieces,
                   const std::size_t& jobsInFlight, std::size_t blockBytes, const SpillCopy* copy,
                   const std::function<void(std::string_view)>& sink);

}  // namespace paginor
