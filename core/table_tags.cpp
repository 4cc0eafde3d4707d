/*
 * Finds every "<table " tag in a file and notes whether each sits inside a "<td" cell.
 * ScanTableTags splits the first size bytes into chunks of chunkBytes. scanChunk reads each chunk
 * with up to 1024 bytes before it and six after, and keeps only the tags whose first byte lies
 * inside the chunk. With more than one thread and more than one chunk, ChunkScan workers claim
 * chunks from a shared counter and publish them under a mutex, while the caller takes them back in
 * index order, so found sees offsets in ascending order on either path.
 */
#include "core/table_tags.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/text_scan.h"
#include "platform/file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paginor {

namespace {

constexpr std::size_t kTagLength = 7;  // "<table "
// How far back a table looks for the cell tag that holds it; a "<td ...>" with many attributes
// is far longer than a few dozen bytes.
constexpr std::int64_t kCellLookBack = 1024;

bool isTableTagAt(const char* p) {
    return EqualNoCaseN(p, static_cast<int>(kTagLength), "<table ", static_cast<int>(kTagLength));
}

// Whether the last '<' in data[lowest, tag) opens a cell tag.
bool sitsInCell(const char* data, std::size_t lowest, std::size_t tag) {
    const void* hit = memrchr(data + lowest, '<', tag - lowest);
    if (hit == nullptr) {
        return false;
    }
    const char* open = static_cast<const char*>(hit);
    // Example: in "<td class=a><table " the nearest '<' begins "<td class" and its fourth byte is
    // a blank, so the table is in a cell, while "<tr><table " gives false.
    return EqualNoCaseN(open, 3, "<td", 3) && (IsBlank(open[3]) || open[3] == '>');
}

struct Chunk {
    std::vector<TableTag> tags;
    TableTagScanError error;
    bool failed = false;
};

// The tags starting in [start, end), read with the look-back before and the tag's length after.
void scanChunk(const ReadOnlyFile& file, std::int64_t size, std::int64_t start, std::int64_t end,
               std::string& buffer, Chunk& chunk) {
    // With 4096-byte chunks and size 10000, chunk 1 covers [4096, 8192) and reads [3072, 8198), so
    // a tag starting at 8191 is still matched in full and a tag at 4096 can look back 1024 bytes;
    // the last chunk's bytes are clamped to size.
    const std::int64_t first = std::max<std::int64_t>(0, start - kCellLookBack);
    const std::int64_t last = std::min<std::int64_t>(size, end + kTagLength - 1);
    const auto length = static_cast<std::size_t>(last - first);
    try {
        if (buffer.size() < length) {
            buffer.resize(length);
        }
    } catch (const std::bad_alloc&) {
        chunk.failed = true;
        chunk.error.outOfMemory = true;
        return;
    }
    const std::int64_t got = file.readShared(first, buffer.data(), last - first);
    if (got < 0 || got < last - first) {
        chunk.failed = true;
        chunk.error.errorNumber = got < 0 ? errno : 0;
        chunk.error.cut = got >= 0;
        return;
    }
    const char* data = buffer.data();
    const auto to = static_cast<std::size_t>(end - first);
    // The search may run to length, so a tag's seven bytes can reach past end, but only tags
    // starting before to are kept, so each tag belongs to exactly one chunk; FindTableTag returns
    // length when nothing is left, which ends the loop.
    for (std::size_t at = FindTableTag(data, static_cast<std::size_t>(start - first), length);
         at < to; at = FindTableTag(data, at + kTagLength, length)) {
        const std::int64_t offset = first + static_cast<std::int64_t>(at);
        const auto lowest =
            static_cast<std::size_t>(std::max<std::int64_t>(0, offset - kCellLookBack) - first);
        try {
            chunk.tags.push_back({offset, sitsInCell(data, lowest, at)});
        } catch (const std::bad_alloc&) {
            chunk.failed = true;
            chunk.error.outOfMemory = true;
            return;
        }
    }
}

// Chunks read on worker threads, taken from one counter, and handed back in order.
class ChunkScan {
public:
    // The chunk count rounds up: size 10000 with chunkBytes 4096 gives 3, and size 0 gives none.
    // m_finished is sized from m_chunks, which works because m_chunks is declared first.
    ChunkScan(const ReadOnlyFile& file, std::int64_t size, std::int64_t chunkBytes)
        : m_file(file),
          m_size(size),
          m_chunkBytes(chunkBytes),
          m_chunks(static_cast<std::size_t>((size + chunkBytes - 1) / chunkBytes)),
          m_finished(m_chunks.size(), false) {}
    ChunkScan(const ChunkScan&) = delete;
    ChunkScan& operator=(const ChunkScan&) = delete;
    // Workers test m_stop before claiming another chunk, so after an early false return, or an
    // exception from found, each finishes at most its current chunk before join returns.
    ~ChunkScan() {
        m_stop = true;
        for (std::thread& worker : m_workers) {
            worker.join();
        }
    }

    std::size_t count() const { return m_chunks.size(); }

    void start(int threads) {
        const auto wanted = std::min<std::size_t>(static_cast<std::size_t>(threads), count());
        for (std::size_t i = 0; i < wanted; ++i) {
            m_workers.emplace_back([this] { work(); });
        }
    }

    // Waits for chunk i and takes what it found.
    Chunk take(std::size_t i) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished[i]; });
        return std::move(m_chunks[i]);
    }

private:
    void work() {
        std::string buffer;
        // Fetch-and-add on m_next hands each index to one worker only; workers never wait for the
        // caller, so finished chunks stay in m_chunks until taken.
        for (std::size_t i = m_next++; i < count() && !m_stop; i = m_next++) {
            Chunk chunk;
            const std::int64_t start = static_cast<std::int64_t>(i) * m_chunkBytes;
            scanChunk(m_file, m_size, start, std::min(m_size, start + m_chunkBytes), buffer, chunk);
            {
                // The mutex also guards m_finished itself: vector<bool> packs flags into shared
                // words, so workers setting neighbouring flags would otherwise race.
                std::lock_guard lock(m_mutex);
                m_chunks[i] = std::move(chunk);
                m_finished[i] = true;
            }
            m_changed.notify_all();
        }
    }

    const ReadOnlyFile& m_file;
    const std::int64_t m_size;
    const std::int64_t m_chunkBytes;
    std::vector<Chunk> m_chunks;
    std::vector<bool> m_finished;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
};

bool handOn(Chunk& chunk, const std::function<void(const TableTag&)>& found,
            TableTagScanError& error) {
    for (const TableTag& tag : chunk.tags) {
        found(tag);
    }
    if (chunk.failed) {
        error = chunk.error;
        return false;
    }
    return true;
}

}  // namespace

std::size_t FindTableTag(const char* data, std::size_t from, std::size_t size) {
    if (size < kTagLength) {
        return size;
    }
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen places at a time: '<', a 't' of either case behind it and the blank six further.
    constexpr std::size_t kLanes = 16;
    const __m128i open = _mm_set1_epi8('<');
    const __m128i letter = _mm_set1_epi8('t');
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i blank = _mm_set1_epi8(' ');
    // The bound keeps the third load, which reads 16 bytes from at + 6, inside data: for size 30
    // the vector loop runs only for at 0, and the plain loop checks 16 to 23.
    for (; at + kLanes + kTagLength - 1 <= size; at += kLanes) {
        const auto* p = reinterpret_cast<const __m128i*>(data + at);
        const __m128i opens = _mm_cmpeq_epi8(_mm_loadu_si128(p), open);
        // OR with 0x20 maps only 'T' and 't' to 't'; the mask is a filter, and each hit is
        // confirmed by isTableTagAt, lowest offset first.
        const __m128i letters = _mm_cmpeq_epi8(
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1)), fold),
            letter);
        const __m128i blanks = _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + kTagLength - 1)), blank);
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(opens, letters), blanks)));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (isTableTagAt(data + candidate)) {
                return candidate;
            }
        }
    }
#endif
    for (; at + kTagLength <= size; ++at) {
        if (data[at] == '<' && isTableTagAt(data + at)) {
            return at;
        }
    }
    return size;
}

bool ScanTableTags(const ReadOnlyFile& file, std::int64_t size, std::int64_t chunkBytes,
                   int threads, const std::function<void(const TableTag&)>& found,
                   TableTagScanError& error) {
    ChunkScan scan(file, size, chunkBytes);
    if (threads <= 1 || scan.count() <= 1) {
        std::string buffer;
        for (std::int64_t start = 0; start < size; start += chunkBytes) {
            Chunk chunk;
            scanChunk(file, size, start, std::min(size, start + chunkBytes), buffer, chunk);
            if (!handOn(chunk, found, error)) {
                return false;
            }
        }
        return true;
    }
    scan.start(threads);
    // Chunks are taken in index order even when later ones finish first. One thread or one chunk
    // is instead scanned above on the calling thread, and size 0 returns true at once.
    for (std::size_t i = 0; i < scan.count(); ++i) {
        Chunk chunk = scan.take(i);
        if (!handOn(chunk, found, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace paginor
