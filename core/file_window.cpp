/*
 * Reads the report file through a window buffer. SeekWindow maps a file offset to an index in
 * m_window and refills the window through ReadFileRange when the offset lies outside it or near
 * its end; windowAt, findByte and CopyToStringBuffer scan from there. m_windowStart is the file
 * offset of the window's first byte, and m_windowValid the count of bytes read into it from that
 * point. A read shorter than m_fileSize, the size at opening, promised raises the message of
 * raiseFileCut.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/report_core.h"
#include "core/text_scan.h"

namespace paginor {

// Reads from fileOffset into the window at index destination, and makes the window start at
// fileOffset minus destination. A length of 0 reads as much as both the window and the file have
// left; a length past the file's end reads what remains and returns 1010 rather than raising.
std::int32_t CReportCore::ReadFileRange(std::int64_t fileOffset, std::int64_t destination,
                                        std::int64_t length) {
    if (!m_file.isOpen()) {
        raise(1001);
    }
    if (m_window.empty()) {
        raise(1002);
    }
    const std::int64_t size = windowSize();
    if (destination < 0 || destination > size) {
        raise(1003);
    }
    std::int32_t result = 0;
    std::int64_t wanted = length;
    if (length == 0) {
        wanted = std::min(size - destination, m_fileSize - fileOffset);
    } else if (fileOffset + length > m_fileSize) {
        wanted = std::max<std::int64_t>(0, m_fileSize - fileOffset);
        result = 1010;
    }
    // Never past the window's end: with destination 100 in a 1000-byte window, at most 900 bytes
    // are read.
    wanted = std::clamp<std::int64_t>(wanted, 0, size - destination);
    std::int64_t got = m_file.readAt(fileOffset, m_window.data() + destination, wanted);
    if (got < 0) {
        SetSystemErrorText("RTBRd1", m_file.errorNumber());
        raise(-1);
    }
    if (got < wanted) {
        raiseFileCut();
    }
    m_windowStart = fileOffset - destination;
    // With length 0, the bytes before destination count as valid: destination 50 and 900 bytes
    // read give 950.
    if (length == 0) {
        m_windowValid = destination + got;
    } else {
        // SeekWindow calls this form after moving the window's bytes up by length, so those bytes
        // stay valid behind the ones read in front; the count is capped at the window size.
        m_windowValid = std::min(m_windowValid + destination + length, size);
    }
    return result;
}

// Sets index to where offset sits in the window and moves the window when offset lies before it or
// within kMoveMargin of its end. Returns ReadFileRange's result, or 0. After a move, kLookBehind
// bytes precede offset where the file has them.
std::int32_t CReportCore::SeekWindow(std::int64_t offset, std::int64_t& index) {
    if (!m_file.isOpen()) {
        raise(1001);
    }
    if (m_window.empty()) {
        raise(1002);
    }
    if (offset < 0 || offset >= m_fileSize) {
        raise(1005);
    }
    const std::int64_t start = m_windowStart;
    const std::int64_t size = windowSize();
    const std::int64_t i = offset - start;
    if (start <= offset && i < size - kMoveMargin) {
        index = i;
        return 0;
    }
    std::int32_t result = 0;
    if (offset >= start) {
        // The valid bytes already reach the file's end, so nothing more can come in and the window
        // stays.
        if (start + m_windowValid >= m_fileSize) {
            index = i;
            return 0;
        }
        const std::int64_t beyond = offset - (start + size);
        // Too far past the window to keep anything: reload so that offset lands kLookBehind bytes
        // in.
        if (beyond >= kLookBehind) {
            result = ReadFileRange(offset - kLookBehind, 0, 0);
        } else {
            // Were the window 1000 bytes from offset 0 and kLookBehind 100, offset 1050 keeps
            // bytes 950 to 999 at the front and reads from 1000 into index 50; the window then
            // starts at 950, with offset at index 100.
            const std::int64_t keepFrom = i - kLookBehind;
            const std::int64_t keep = size - keepFrom;
            std::memmove(m_window.data(), m_window.data() + keepFrom,
                         static_cast<std::size_t>(keep));
            if (start + size >= m_fileSize) {
                raise(1004);
            }
            result = ReadFileRange(start + size, keep, 0);
        }
        index = kLookBehind;
    } else {
        // Backwards, the window starts kLookBehind before offset, or at 0. Its bytes slide up by
        // the shift and only the gap in front is read, unless the shift spans the whole window.
        const std::int64_t newStart = std::max<std::int64_t>(0, offset - kLookBehind);
        const std::int64_t shift = start - newStart;
        if (shift < size) {
            std::memmove(m_window.data() + shift, m_window.data(),
                         static_cast<std::size_t>(size - shift));
            result = ReadFileRange(newStart, 0, shift);
        } else {
            result = ReadFileRange(newStart, 0, 0);
        }
        // Equals kLookBehind unless the start was clamped to 0.
        index = offset - newStart;
    }
    return result;
}

// A read that ends before the size the file had when it was opened: another program rewrote or
// cut the file meanwhile, and what is read now would not be the report that was split into pages.
void CReportCore::raiseFileCut() {
    raiseText("The report file " + m_reportPath +
              " was changed or cut on disk after it was opened: it no longer holds the " +
              std::to_string(m_fileSize) + " bytes it held then. Open the report again.");
}

// Empty when no file is open, when the file matches its stamp from opening, or when its current
// stamp cannot be taken. A different file under the path is checked first, then size, then
// modification time; a path that cannot be stamped falls through to the checks on the open file.
std::string CReportCore::FileChangeText() const {
    if (!m_file.isOpen()) {
        return {};
    }
    const FileStamp& opened = m_file.openedStamp();
    FileStamp now;
    std::string why;
    FileStamp named;
    if (stampOfPath(m_reportPath, named) && !named.sameFile(opened)) {
        why = "another file now stands under its name";
    } else if (!m_file.currentStamp(now)) {
        return {};
    } else if (now.size != opened.size) {
        why = "it no longer holds the " + std::to_string(opened.size) + " bytes it held then";
    } else if (now.modifiedNs != opened.modifiedNs) {
        why = "it was written again since";
    } else {
        return {};
    }
    return "The report file " + m_reportPath +
           " was changed or cut on disk after it was opened: " + why + ". Open the report again.";
}

void CReportCore::CheckFileUnchanged() {
    std::string text = FileChangeText();
    if (!text.empty()) {
        raiseText(std::move(text));
    }
}

// available is the count of valid bytes from the returned pointer onward.
const char* CReportCore::windowAt(std::int64_t offset, std::int64_t& available) {
    std::int64_t index = 0;
    SeekWindow(offset, index);
    available = m_windowValid - index;
    return m_window.data() + index;
}

// segmentStart is the file offset of the window's first byte, the lowest the caller can step back
// to from the returned pointer.
const char* CReportCore::windowBackFrom(std::int64_t offset, std::int64_t& segmentStart) {
    std::int64_t index = 0;
    SeekWindow(offset, index);
    segmentStart = m_windowStart;
    return m_window.data() + index;
}

// Returns the file offset of the first c at or after from, or -1, scanning one window's valid
// bytes at a time.
std::int64_t CReportCore::findByte(std::int64_t from, char c) {
    std::int64_t at = from;
    while (at < m_fileSize) {
        std::int64_t available = 0;
        const char* p = windowAt(at, available);
        const void* hit = std::memchr(p, c, static_cast<std::size_t>(available));
        if (hit != nullptr) {
            return at + (static_cast<const char*>(hit) - p);
        }
        at += available;
    }
    return -1;
}

// Past the file's end, the answer is false rather than an error; case is ignored.
bool CReportCore::textAtNoCase(std::int64_t offset, const char* keyword) {
    const std::int64_t n = static_cast<std::int64_t>(std::strlen(keyword));
    if (offset < 0 || offset + n > m_fileSize) {
        return false;
    }
    std::int64_t available = 0;
    const char* p = windowAt(offset, available);
    return EqualNoCaseN(p, static_cast<int>(n), keyword, static_cast<int>(n));
}

// Reads straight from the file and leaves the window as it is; a failed allocation is reported as
// ENOMEM.
std::string CReportCore::readRange(std::int64_t offset, std::int64_t length) {
    std::string text;
    try {
        text.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        SetSystemErrorText("InitGA3", ENOMEM);
        raise(-1);
    }
    std::int64_t got = m_file.readAt(offset, text.data(), length);
    if (got < 0) {
        SetSystemErrorText("RTBRd2", m_file.errorNumber());
        raise(-1);
    }
    if (got < length) {
        raiseFileCut();
    }
    return text;
}

// Copies a run of the file into m_tagBuffer, ends it with a NUL and records its offset and length.
// A length of 0 or less means measure: from offset 100 with endChar at 109, the length becomes 10.
// Either way, the length is cut at the file's end.
std::int32_t CReportCore::CopyToStringBuffer(std::int64_t offset, char endChar,
                                             std::int64_t& length) {
    if (!m_file.isOpen()) {
        raise(1001);
    }
    if (offset < 0 || offset >= m_fileSize) {
        raise(1005);
    }
    const bool measured = length <= 0;
    if (measured) {
        // Measure up to and including the first endChar, or to the end of the file.
        length = m_fileSize - offset;
        std::int64_t at = offset;
        while (at < m_fileSize) {
            std::int64_t available = 0;
            const char* p = windowAt(at, available);
            const void* hit = std::memchr(p, endChar, static_cast<std::size_t>(available));
            if (hit != nullptr) {
                length = at + (static_cast<const char*>(hit) - p) + 1 - offset;
                break;
            }
            at += available;
        }
    }
    length = std::min(length, m_fileSize - offset);
    const std::int64_t needed = length + 1;
    if (static_cast<std::int64_t>(m_tagBuffer.size()) < needed) {
        // Grows in whole steps with room for the NUL: with a step of 256, needing 300 gives 512.
        const std::int64_t grown = (needed / kTagBufferStep + 1) * kTagBufferStep;
        try {
            m_tagBuffer.resize(static_cast<std::size_t>(grown), '\0');
        } catch (const std::bad_alloc&) {
            SetSystemErrorText("CTSBGL2", ENOMEM);
            raise(-1);
        }
    }
    // A measured run (a tag, as a rule) was just scanned in the window: take it from there.
    if (measured && offset >= m_windowStart && offset + length <= m_windowStart + m_windowValid) {
        std::memcpy(m_tagBuffer.data(), m_window.data() + (offset - m_windowStart),
                    static_cast<std::size_t>(length));
    } else {
        // A given length, or a run outside the valid window, is read from the file without moving
        // the window.
        std::int64_t got = m_file.readAt(offset, m_tagBuffer.data(), length);
        if (got < 0) {
            SetSystemErrorText("CTSBOp2", m_file.errorNumber());
            raise(-1);
        }
        if (got < length) {
            raiseFileCut();
        }
    }
    m_tagBuffer[static_cast<std::size_t>(length)] = '\0';
    m_tagUsed = length;
    m_tagOffset = offset;
    return 0;
}

}  // namespace paginor
