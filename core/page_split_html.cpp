#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "core/report_core.h"
#include "core/table_tags.h"
#include "core/text_scan.h"

namespace paginor {

namespace {

constexpr std::int64_t kShortPageBytes = 500;
constexpr std::int64_t kTableScanChunk = 2 * 1024 * 1024;
constexpr unsigned kMostLoadThreads = 8;
// Content that shows without any text character.
constexpr const char* kEmbeddedContent[] = {"<img", "<object", "<embed", "<input"};

// A large report is searched on every core, as an export converts it.
int loadThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostLoadThreads));
}

}  // namespace

bool CReportCore::isEmptyShortPage(const tagPageInfo& page) {
    if (page.length >= kShortPageBytes || hasTextIn(page.start, page.start + page.length)) {
        return false;
    }
    // A short page lies wholly in the window: it keeps at least kMoveMargin bytes ahead.
    std::int64_t available = 0;
    const char* first = windowAt(page.start, available);
    const char* last = first + std::min(available, page.length) - 1;
    for (const char* keyword : kEmbeddedContent) {
        if (FindNoCaseInRange(first, last, keyword) != nullptr) {
            return false;
        }
    }
    return true;
}

std::int32_t CReportCore::GetEachPageInfo_HTML() {
    m_pageTable.clear();
    m_pageCount = 0;
    const auto found = [this](const TableTag& tag) {
        if (tag.inCell) {
            m_nestedTable = true;
            return;
        }
        try {
            m_pageTable.push_back({tag.offset, 0});
        } catch (const std::bad_alloc&) {
            SetSystemErrorText("GEPIGA1", ENOMEM);
            raise(-1);
        }
        reportProgress(tag.offset);
    };
    TableTagScanError error;
    if (!ScanTableTags(m_file, m_fileSize, kTableScanChunk, loadThreads(), found, error)) {
        if (error.cut) {
            raiseFileCut();
        }
        SetSystemErrorText(error.outOfMemory ? "GEPIGA1" : "RTBRd1",
                           error.outOfMemory ? ENOMEM : error.errorNumber);
        raise(-1);
    }
    if (m_pageTable.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < m_pageTable.size(); ++i) {
        const std::int64_t end = i + 1 < m_pageTable.size() ? m_pageTable[i + 1].start : m_fileSize;
        m_pageTable[i].length = end - m_pageTable[i].start;
    }

    // Drop pages that show nothing, but never the last one left.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_pageTable.size(); ++i) {
        const tagPageInfo page = m_pageTable[i];
        const bool onlyOneLeft = kept == 0 && i + 1 == m_pageTable.size();
        if (!onlyOneLeft && isEmptyShortPage(page)) {
            continue;
        }
        m_pageTable[kept++] = page;
    }
    m_pageTable.resize(kept);
    setPageCount(static_cast<std::int64_t>(m_pageTable.size()));
    return 0;
}

}  // namespace paginor
