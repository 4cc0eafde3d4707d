#pragma once

// The table tags that begin the pages of an HTML report without page marks, found on several
// threads: every chunk of the file is read and searched apart, and the finds are handed on in the
// file's order.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace paginor {

class ReadOnlyFile;

// A "<table " (any case) at offset; inCell when the last tag opened within the 1024 bytes before
// it is a cell ("<td" and a blank or '>'): such a table is nested, not a page.
struct TableTag {
    std::int64_t offset = 0;
    bool inCell = false;
};

// Why a scan stopped short: the read's error number, cut when the file held fewer bytes, or
// outOfMemory.
struct TableTagScanError {
    int errorNumber = 0;
    bool cut = false;
    bool outOfMemory = false;
};

// The first "<table " (any case) wholly within data[from, size); size when there is none.
std::size_t FindTableTag(const char* data, std::size_t from, std::size_t size);

// Hands every table tag among the file's first size bytes to found, in order of offset, reading
// chunkBytes at a time on up to threads threads. False when a chunk cannot be read: error says
// why, and found has had every tag before that chunk. An exception found throws stops the scan
// and passes on.
bool ScanTableTags(const ReadOnlyFile& file, std::int64_t size, std::int64_t chunkBytes,
                   int threads, const std::function<void(const TableTag&)>& found,
                   TableTagScanError& error);

}  // namespace paginor
