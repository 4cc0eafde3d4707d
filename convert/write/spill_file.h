#pragma once

// The writers keep their sheets until the end of an export, because what comes before the sheets
// names or counts them; sheet text that grows moves to unnamed files in the temporary folder,
// which go with the process, so memory stays that of the batches in flight however long the
// report is.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/scratch_file.h"

namespace paginor {

// The temporary file cannot be made, written or read: the disk's fault, not the report's. The
// text names the folder and the reason, a full disk in words.
class SpillFileError : public std::runtime_error {
public:
    SpillFileError(const std::string& text, int errorNumber)
        : std::runtime_error(text), m_errorNumber(errorNumber) {}
    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

// A piece of text moved out to the file: where it lies in which of the file's lanes.
struct SpilledPiece {
    std::int32_t lane = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
// The pieces of one text, in order.
using SpilledPieces = std::vector<SpilledPiece>;

// Hands length bytes of file from offset on to the output without reading them into the program.
using SpillCopy =
    std::function<void(const ScratchFile& file, std::int64_t offset, std::int64_t length)>;

class SpillFile {
public:
    // what names the text in failures ("rows", "sheets").
    explicit SpillFile(std::string what);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends text to the file and empties it; throws SpillFileError when that fails.
    void Spill(std::string& text, SpilledPieces& pieces);
    // The same, leaving text as it is.
    void Append(std::string_view text, SpilledPieces& pieces);
    // Makes the file now, so that Place may be called from several threads at once.
    void Open();
    // Writes text at a place of its own in the file; safe on several threads.
    SpilledPiece Place(std::string_view text);
    // Hands the pieces back in order, in blocks of at most blockBytes.
    void ReadBack(const SpilledPieces& pieces, std::size_t blockBytes,
                  const std::function<void(std::string_view)>& sink);
    // Hands the pieces to copy in order.
    void CopyOut(const SpilledPieces& pieces, const SpillCopy& copy) const;

private:
    // A file of its own for each thread writing at once, as the system takes one write to a
    // file at a time.
    struct Lane {
        ScratchFile file;
        std::int64_t size = 0;
    };

    [[noreturn]] void fail(const std::string& doing, int errorNumber) const;
    // A lane no other thread writes, and its number.
    Lane& takeLane(std::int32_t& number);
    ScratchFile& laneFile(std::int32_t lane);
    const ScratchFile& laneFile(std::int32_t lane) const;

    std::string m_what;
    mutable std::mutex m_mutex;
    std::deque<Lane> m_lanes;
    std::vector<std::int32_t> m_idleLanes;
    std::string m_block;
};

}  // namespace paginor
