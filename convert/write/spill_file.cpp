/*
 * Moves text out of memory into scratch files and hands it back later, from any of several threads
 * at once. The file is split into lanes, each its own ScratchFile, and a thread writing takes an
 * idle lane under the mutex, writes outside it, and returns the lane. Each written text becomes a
 * SpilledPiece: lane, offset and length. ReadBack and CopyOut then walk a list of pieces in order.
 * Open must have made the first lane before Spill, Append or Place; any failure to make, write or
 * read becomes a SpillFileError.
 */
#include "convert/write/spill_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/background_close.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace paginor {

SpillFile::SpillFile(std::string what) : m_what(std::move(what)) {}

// The lanes together may hold much that the system frees when they close.
SpillFile::~SpillFile() {
    std::vector<int> files;
    for (Lane& lane : m_lanes) {
        files.push_back(lane.file.release());
    }
    CloseInBackground(files);
}

void SpillFile::fail(const std::string& doing, int errorNumber) const {
    // Both a full disk and an exceeded quota are reported as a full disk. The message has the form
    // "The workbook's temporary rows in <folder> cannot be written: <reason>."
    const bool full = errorNumber == ENOSPC || errorNumber == EDQUOT;
    throw SpillFileError("The workbook's temporary " + m_what + " in " + tempFolder() +
                             " cannot be " + doing + ": " +
                             (full ? "the disk is full (" + systemErrorText(errorNumber) + ")"
                                   : systemErrorText(errorNumber)) +
                             ".",
                         errorNumber);
}

void SpillFile::Spill(std::string& text, SpilledPieces& pieces) {
    Append(text, pieces);
    text.clear();
    // Shrinking as well as clearing gives the memory back, which clear alone would keep as
    // capacity.
    text.shrink_to_fit();
}

void SpillFile::Append(std::string_view text, SpilledPieces& pieces) {
    Open();
    pieces.push_back(Place(text));
}

void SpillFile::Open() {
    const std::lock_guard lock(m_mutex);
    // Only the first call makes a lane. If it fails, the half-made lane is removed, so a later
    // call tries again from nothing.
    if (m_lanes.empty()) {
        m_lanes.emplace_back();
        if (!m_lanes.back().file.open(tempFolder())) {
            const int error = m_lanes.back().file.errorNumber();
            m_lanes.pop_back();
            fail("made", error);
        }
        m_idleLanes.push_back(0);
    }
}

SpillFile::Lane& SpillFile::takeLane(std::int32_t& number) {
    const std::lock_guard lock(m_mutex);
    // A returned lane is reused before a new one is made, the most recently returned first.
    if (!m_idleLanes.empty()) {
        number = m_idleLanes.back();
        m_idleLanes.pop_back();
        return m_lanes[static_cast<std::size_t>(number)];
    }
    // m_lanes is a deque, so adding a lane leaves the references held by threads writing other
    // lanes valid.
    Lane& lane = m_lanes.emplace_back();
    if (!lane.file.open(tempFolder())) {
        const int error = lane.file.errorNumber();
        m_lanes.pop_back();
        fail("made", error);
    }
    number = static_cast<std::int32_t>(m_lanes.size() - 1);
    return lane;
}

ScratchFile& SpillFile::laneFile(std::int32_t lane) {
    const std::lock_guard lock(m_mutex);
    return m_lanes[static_cast<std::size_t>(lane)].file;
}

const ScratchFile& SpillFile::laneFile(std::int32_t lane) const {
    const std::lock_guard lock(m_mutex);
    return m_lanes[static_cast<std::size_t>(lane)].file;
}

SpilledPiece SpillFile::Place(std::string_view text) {
    std::int32_t number = 0;
    Lane& lane = takeLane(number);
    // The text goes at the lane's current end. For example, a 40-byte text on a lane holding 100
    // bytes gives the piece {lane, 100, 40}, and the lane grows to 140.
    const SpilledPiece piece{number, lane.size, static_cast<std::int64_t>(text.size())};
    // The write runs outside the mutex, because only this thread holds the lane until it is
    // returned below.
    const int error = lane.file.writeAt(piece.offset, text) ? 0 : lane.file.errorNumber();
    lane.size += piece.length;
    {
        const std::lock_guard lock(m_mutex);
        // The lane goes back before any failure is thrown, so later Place calls can still use it.
        m_idleLanes.push_back(number);
    }
    if (error != 0) {
        fail("written", error);
    }
    return piece;
}

void SpillFile::CopyOut(const SpilledPieces& pieces, const SpillCopy& copy) const {
    for (const SpilledPiece& piece : pieces) {
        copy(laneFile(piece.lane), piece.offset, piece.length);
    }
}

void SpillFile::ReadBack(const SpilledPieces& pieces, std::size_t blockBytes,
                         const std::function<void(std::string_view)>& sink) {
    for (const SpilledPiece& piece : pieces) {
        ScratchFile& file = laneFile(piece.lane);
        // Each piece goes out in blocks of at most blockBytes. For example, 2.5 MiB with 1 MiB
        // blocks gives 1, 1 and 0.5 MiB. The view passed to sink points into m_block and lasts
        // only for that call.
        for (std::int64_t done = 0; done < piece.length;) {
            const std::int64_t size =
                std::min<std::int64_t>(piece.length - done, static_cast<std::int64_t>(blockBytes));
            m_block.resize(static_cast<std::size_t>(size));
            if (!file.readAt(piece.offset + done, m_block.data(), size)) {
                fail("read back", file.errorNumber());
            }
            sink(m_block);
            done += size;
        }
    }
}

}  // namespace paginor
