/*
 * Keeps a page set-up file as one byte block mirrored in memory: a 120-byte header of
 * little-endian 32-bit words, then a record table, a paper table and a printer table laid end to
 * end, then a heap of NUL-terminated names addressed by offsets from the heap's start. Load reads
 * and checks a file, and anything unreadable or damaged is replaced by the fresh block that
 * startNew builds. The lookups only read the tables, while SetCurrent and Update add names and
 * records through findOrAdd, addEntry and placeString and set m_changed. Save writes the used
 * bytes back only when something changed, and not while a file that could not be read is being
 * kept. Table positions and m_heap are derived from the capacities by relink, so any step that
 * changes a capacity must relink before offsets are used again.
 */
#include "app/print/page_setup_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/replacing_file.h"
#include "platform/sys_error.h"

namespace paginor {

namespace {

// The block's size is kept a whole multiple of this: startNew assigns one step, while Load and
// grow round up with roundUpToBlock.
constexpr std::int64_t kBlockStep = 65536;
constexpr std::int32_t kHeaderSize = 120;
// Records take 40 bytes, and papers and printers take 32. With the starting capacities of 8, 8 and
// 4, the tables sit at 120, 440 and 696 and the heap at 824.
constexpr std::int32_t kRecordSize = 40;
constexpr std::int32_t kEntrySize = 32;  // papers and printers
// These are zero bytes left after the heap of a fresh store, so the first names find room there
// without growing m_used; a fresh store uses 824 + 640 = 1464 bytes.
constexpr std::int32_t kNewHeap = 640;

// Header words.
constexpr std::size_t kHeaderSizeAt = 0;
// Each header field is one little-endian 32-bit word at the given byte offset; table offsets are
// counted from the block's start.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kRecordTableAt = 8;
constexpr std::size_t kRecordCountAt = 12;
constexpr std::size_t kRecordCapacityAt = 16;
constexpr std::size_t kPaperTableAt = 20;
constexpr std::size_t kPaperCountAt = 24;
constexpr std::size_t kPaperCapacityAt = 28;
constexpr std::size_t kPrinterTableAt = 32;
constexpr std::size_t kPrinterCountAt = 36;
constexpr std::size_t kPrinterCapacityAt = 40;
constexpr std::size_t kCreatedHeapAt = 44;
constexpr std::size_t kCurrentPrinterAt = 48;
constexpr std::size_t kCurrentPaperAt = 52;
constexpr std::size_t kOrientationAt = 56;

// Fields of records and entries.
constexpr std::size_t kNameOffsetField = 0;
// Field 0 holds a name offset, measured from m_heap, not from the block's start.
constexpr std::size_t kRecordPrinterField = 8;
constexpr std::size_t kRecordPaperField = 12;
constexpr std::size_t kRecordOrientationField = 16;
constexpr std::size_t kRecordKeyField = 20;
constexpr std::size_t kEntryLinkField = 8;  // a paper's last printer, a printer's last paper
constexpr std::size_t kEntryOrientationField = 12;
constexpr std::size_t kPrinterSpeedField = 16;

// Describes one table: where its count and capacity words live, its entry size, and its step,
// which the capacity grows by and must be a multiple of.
struct TableShape {
    std::size_t countAt;
    std::size_t capacityAt;
    std::int32_t entrySize;
    std::int32_t step;
};

// Records and papers grow by 8 entries and printers by 4; check also rejects any capacity that is
// not a positive multiple of these.
constexpr TableShape kRecords{kRecordCountAt, kRecordCapacityAt, kRecordSize, 8};
constexpr TableShape kPapers{kPaperCountAt, kPaperCapacityAt, kEntrySize, 8};
constexpr TableShape kPrinters{kPrinterCountAt, kPrinterCapacityAt, kEntrySize, 4};

// Example: 1464 becomes 65536, 65537 becomes 131072, and 0 stays 0.
std::int64_t roundUpToBlock(std::int64_t size) {
    return (size + kBlockStep - 1) / kBlockStep * kBlockStep;
}

// Only 0 and 1 are ever stored; any value other than 1 becomes 0, which matches what check accepts
// for the header.
int normalOrientation(int orientation) {
    return orientation == 1 ? 1 : 0;
}

}  // namespace

PageSetupStore::PageSetupStore() {
    startNew();
}

// Replaces the block with one zeroed step holding an empty store: no records, papers or printers,
// no current printer or paper (-1), and orientation 0. m_changed is set, so the fresh store is
// written by the next Save unless Load finds a good file.
void PageSetupStore::startNew() {
    m_block.assign(kBlockStep, 0);
    setWord(kHeaderSizeAt, kHeaderSize);
    setWord(kVersionAt, 1);
    setWord(kRecordCapacityAt, kRecords.step);
    setWord(kPaperCapacityAt, kPapers.step);
    setWord(kPrinterCapacityAt, kPrinters.step);
    relink();
    setWord(kCreatedHeapAt, static_cast<std::int32_t>(m_heap));
    setWord(kCurrentPrinterAt, -1);
    setWord(kCurrentPaperAt, -1);
    m_used = static_cast<std::int64_t>(m_heap) + kNewHeap;
    m_changed = true;
}

// Assembles the word byte by byte, so the layout does not depend on the host's byte order. The
// caller must keep offset + 4 inside the block.
std::int32_t PageSetupStore::word(std::size_t offset) const {
    const std::uint8_t* p = m_block.data() + offset;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void PageSetupStore::setWord(std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    std::uint8_t* p = m_block.data() + offset;
    p[0] = static_cast<std::uint8_t>(bits);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
    p[2] = static_cast<std::uint8_t>(bits >> 16);
    p[3] = static_cast<std::uint8_t>(bits >> 24);
}

// Derives the three table offsets and m_heap from the header size and the capacities, which makes
// the tables contiguous in the order records, papers, printers. It must run after any capacity
// change or block load, before recordAt, paperAt, printerAt or m_heap are used.
void PageSetupStore::relink() {
    const std::int32_t records = word(kHeaderSizeAt);
    const std::int32_t papers = records + word(kRecordCapacityAt) * kRecordSize;
    const std::int32_t printers = papers + word(kPaperCapacityAt) * kEntrySize;
    setWord(kRecordTableAt, records);
    setWord(kPaperTableAt, papers);
    setWord(kPrinterTableAt, printers);
    m_heap = static_cast<std::size_t>(printers + word(kPrinterCapacityAt) * kEntrySize);
}

// Every path starts from startNew, so whatever fails, the store ends up either holding the loaded
// file or empty and usable.
void PageSetupStore::Load(const std::string& path) {
    m_path = path;
    m_loadProblem.clear();
    m_keptError = 0;
    m_keptTold = false;
    startNew();
    // Opened without waiting, so that a named pipe in its place cannot hold the program.
    ReadOnlyFile file;
    std::string error;
    if (!file.openRegular(path, error)) {
        const int number = file.errorNumber();
        // A missing file is not a problem: the store stays fresh and changed, so the first Save
        // creates it.
        if (number == ENOENT)
            return;
        // Any other open failure is kept: m_keptError becomes non-zero, and Save then leaves the
        // existing file alone.
        keepUnread(number == EISDIR   ? path + " is a folder, not a page set-up file"
                   : number == ENODEV ? path + " is not a regular file"
                                      : "Cannot read " + path + ": " + systemErrorText(number),
                   number);
        return;
    }
    const std::int64_t length = file.size();
    // An empty file is treated like a missing one and is overwritten by the next Save.
    if (length == 0)
        return;
    std::string problem;
    if (length > kMaxFileBytes) {
        problem = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else {
        // The block is sized up to a whole step, so the bytes between the file's end and the
        // block's end start as zeros.
        m_block.assign(static_cast<std::size_t>(roundUpToBlock(length)), 0);
        if (file.readAt(0, reinterpret_cast<char*>(m_block.data()), length) != length) {
            // A short read that leaves no errno is reported as EIO. The block is reset because it
            // now holds only part of the file.
            const int number = file.errorNumber() != 0 ? file.errorNumber() : EIO;
            startNew();
            keepUnread("Cannot read " + path + ": " + systemErrorText(number), number);
            return;
        }
        m_used = length;
        // For a good file, relink re-derives m_heap (check has just confirmed the stored offsets
        // match), and m_changed is cleared so an untouched file is not rewritten.
        if (check(problem)) {
            relink();
            m_changed = false;
            return;
        }
    }
    // A too-large or damaged file is renamed to path.bad so the fresh store can take its place. If
    // the rename fails, m_keptError stays 0, so the next Save writes the fresh store over that
    // path.
    startNew();
    const std::string aside = path + ".bad";
    if (RenameFile(path, aside)) {
        m_loadProblem = path + " is damaged (" + problem + "); it was kept as " + aside +
                        " and a new one is started";
    } else {
        m_loadProblem = path + " is damaged (" + problem +
                        ") and cannot be kept aside: " + systemErrorText(FileSystemError());
    }
}

// The message says nothing is saved because Save refuses to write while m_keptError is non-zero.
void PageSetupStore::keepUnread(const std::string& problem, int errorNumber) {
    m_keptError = errorNumber;
    m_loadProblem = problem + "; it is kept as it is, and the page set-up is not saved";
}

// Validates a just-read block against what the accessors rely on and stops at the first problem,
// which it describes in problem. It checks the header size and version, then that each table
// starts where the previous one ends, has a positive capacity that is a multiple of its step and a
// count no larger than that capacity, and ends inside the used bytes.
bool PageSetupStore::check(std::string& problem) const {
    if (m_used < kHeaderSize) {
        problem = "shorter than its header";
        return false;
    }
    if (word(kHeaderSizeAt) != kHeaderSize) {
        problem = "header size " + std::to_string(word(kHeaderSizeAt));
        return false;
    }
    if (word(kVersionAt) != 1) {
        problem = "version " + std::to_string(word(kVersionAt));
        return false;
    }
    // end walks the expected layout; for fresh capacities it goes 120, 440, 696, 824.
    std::int64_t end = kHeaderSize;
    const std::pair<const char*, const TableShape*> tables[] = {
        {"record", &kRecords}, {"paper", &kPapers}, {"printer", &kPrinters}};
    const std::size_t offsetsAt[] = {kRecordTableAt, kPaperTableAt, kPrinterTableAt};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [name, shape] = tables[i];
        const std::int32_t count = word(shape->countAt);
        const std::int32_t capacity = word(shape->capacityAt);
        if (word(offsetsAt[i]) != end) {
            problem = std::string(name) + " table offset " + std::to_string(word(offsetsAt[i]));
            return false;
        }
        if (capacity <= 0 || capacity % shape->step != 0) {
            problem = std::string(name) + " capacity " + std::to_string(capacity);
            return false;
        }
        if (count < 0 || count > capacity) {
            problem = std::string(name) + " count " + std::to_string(count);
            return false;
        }
        end += static_cast<std::int64_t>(capacity) * shape->entrySize;
        if (end > m_used) {
            problem = std::string(name) + " table past the end";
            return false;
        }
    }
    // The heap starts right after the printer table, and name offsets are measured from here.
    const auto heap = static_cast<std::size_t>(end);
    const std::int32_t papers = word(kPaperCountAt);
    const std::int32_t printers = word(kPrinterCountAt);
    // An index must lie in [0, count); noneAllowed also admits -1, which stands for "no current"
    // or "no linked" entry.
    const auto inRange = [](std::int32_t index, std::int32_t count, bool noneAllowed) {
        return (noneAllowed && index == -1) || (index >= 0 && index < count);
    };
    if (!inRange(word(kCurrentPrinterAt), printers, true)) {
        problem = "current printer " + std::to_string(word(kCurrentPrinterAt));
        return false;
    }
    if (!inRange(word(kCurrentPaperAt), papers, true)) {
        problem = "current paper " + std::to_string(word(kCurrentPaperAt));
        return false;
    }
    if (word(kOrientationAt) != 0 && word(kOrientationAt) != 1) {
        problem = "orientation " + std::to_string(word(kOrientationAt));
        return false;
    }
    const std::int32_t records = word(kRecordCountAt);
    const auto recordTable = static_cast<std::size_t>(kHeaderSize);
    for (std::int32_t i = 0; i < records; ++i) {
        const std::size_t at = recordTable + static_cast<std::size_t>(i) * kRecordSize;
        if (!inRange(word(at + kRecordPrinterField), printers, false) ||
            !inRange(word(at + kRecordPaperField), papers, false)) {
            problem = "record " + std::to_string(i) + " names no paper or printer";
            return false;
        }
    }
    // A name passes when its offset lands inside the used bytes and a NUL follows before m_used,
    // so nameAt cannot run past the data. Example: with heap 824 and m_used 1464, offset 700 fails
    // because 1524 >= 1464.
    const auto nameFits = [&](std::size_t entry) {
        const std::int32_t offset = word(entry + kNameOffsetField);
        if (offset < 0 ||
            heap + static_cast<std::size_t>(offset) >= static_cast<std::size_t>(m_used))
            return false;
        const std::uint8_t* start = m_block.data() + heap + offset;
        return std::memchr(start, 0, static_cast<std::size_t>(m_used) - heap - offset) != nullptr;
    };
    const auto paperTable = static_cast<std::size_t>(word(kPaperTableAt));
    for (std::int32_t i = 0; i < papers; ++i) {
        const std::size_t at = paperTable + static_cast<std::size_t>(i) * kEntrySize;
        if (!nameFits(at)) {
            problem = "name of paper " + std::to_string(i) + " outside the file";
            return false;
        }
        if (!inRange(word(at + kEntryLinkField), printers, true)) {
            problem = "paper " + std::to_string(i) + " names no printer";
            return false;
        }
    }
    const auto printerTable = static_cast<std::size_t>(word(kPrinterTableAt));
    for (std::int32_t i = 0; i < printers; ++i) {
        const std::size_t at = printerTable + static_cast<std::size_t>(i) * kEntrySize;
        if (!nameFits(at)) {
            problem = "name of printer " + std::to_string(i) + " outside the file";
            return false;
        }
        if (!inRange(word(at + kEntryLinkField), papers, true)) {
            problem = "printer " + std::to_string(i) + " names no paper";
            return false;
        }
    }
    return true;
}

// Writes only when something changed. While an unreadable file is kept, the first call reports it
// and returns false; later calls return true without writing, so the message appears once.
bool PageSetupStore::Save(std::string& error) {
    if (!m_changed)
        return true;
    if (m_keptError != 0) {
        if (m_keptTold)
            return true;
        m_keptTold = true;
        error = "Error (" + std::to_string(m_keptError) + "): " + m_path +
                " could not be read and is kept as it is: the page set-up is not saved";
        return false;
    }
    ReplacingFile file(m_path);
    if (!file.create() || !file.write(bytes()) || !file.commit()) {
        // snprintf cuts an overlong error text to fit the 600-byte buffer.
        char text[600];
        std::snprintf(text, sizeof text, "Error (%d): %s", file.errorNumber(),
                      file.error().c_str());
        error = text;
        return false;
    }
    // m_changed is cleared only after the commit succeeds, so a failed write is tried again by the
    // next Save.
    m_changed = false;
    return true;
}

// Copies exactly the used bytes, not the block's zero tail.
std::string PageSetupStore::bytes() const {
    std::string out(reinterpret_cast<const char*>(m_block.data()),
                    static_cast<std::size_t>(m_used));
    // Name pointers are meaningful only in a running program: they are stored as 0.
    const auto clear = [&](std::size_t table, std::int32_t count, std::int32_t size) {
        for (std::int32_t i = 0; i < count; ++i)
            std::memset(out.data() + table + static_cast<std::size_t>(i) * size + 4, 0, 4);
    };
    clear(static_cast<std::size_t>(word(kRecordTableAt)), word(kRecordCountAt), kRecordSize);
    clear(static_cast<std::size_t>(word(kPaperTableAt)), word(kPaperCountAt), kEntrySize);
    clear(static_cast<std::size_t>(word(kPrinterTableAt)), word(kPrinterCountAt), kEntrySize);
    return out;
}

// Enlarges the block to whole steps covering needed, and the new bytes are zero. The resize may
// move the block's storage, so only offsets into it, never pointers, stay valid across this call.
void PageSetupStore::grow(std::int64_t needed) {
    m_block.resize(static_cast<std::size_t>(roundUpToBlock(needed)), 0);
    relink();
}

// Returns the index of a new, zeroed entry at the table's end, first making room while count
// equals capacity.
int PageSetupStore::addEntry(Table table) {
    const TableShape& shape = table == Table::Records  ? kRecords
                              : table == Table::Papers ? kPapers
                                                       : kPrinters;
    while (word(shape.countAt) == word(shape.capacityAt)) {
        // Room is made one step at a time: 8 records take 320 bytes, 8 papers 256 and 4 printers
        // 128.
        const std::int64_t move = static_cast<std::int64_t>(shape.step) * shape.entrySize;
        // Moved up to the block's very end still fits; growing to that same size would not
        // change the block, and the table would stay full for ever.
        if (m_used + move <= static_cast<std::int64_t>(m_block.size())) {
            // Everything after the full table moves up; the freed slots start as zeros.
            const std::size_t from = table == Table::Records  ? word(kPaperTableAt)
                                     : table == Table::Papers ? word(kPrinterTableAt)
                                                              : m_heap;
            // Entries are addressed by index and names relative to m_heap, so moving the later
            // tables and the heap needs no stored value rewritten; relink then shifts m_heap by
            // the same amount. Example: a fresh store's full printer table moves the heap from 824
            // to 952 and m_used from 1464 to 1592.
            std::memmove(m_block.data() + from + move, m_block.data() + from,
                         static_cast<std::size_t>(m_used) - from);
            std::memset(m_block.data() + from, 0, static_cast<std::size_t>(move));
            m_used += move;
            setWord(shape.capacityAt, word(shape.capacityAt) + shape.step);
            relink();
        } else {
            // grow only enlarges the block; the loop then comes round again and takes the move
            // branch.
            grow(m_used + move);
        }
    }
    const std::int32_t index = word(shape.countAt);
    setWord(shape.countAt, index + 1);
    m_changed = true;
    const std::size_t at = table == Table::Records  ? recordAt(index)
                           : table == Table::Papers ? paperAt(index)
                                                    : printerAt(index);
    // Unused slots of a loaded file may hold old bytes; zeroing them gives, for example, a new
    // printer a speed of 0.
    std::memset(m_block.data() + at, 0, static_cast<std::size_t>(shape.entrySize));
    return index;
}

// Copies the name and its terminator into the heap and returns its offset from m_heap. Only the
// bytes before text's first NUL count.
std::int32_t PageSetupStore::placeString(const std::string& text) {
    m_changed = true;
    const std::size_t n = std::strlen(text.c_str());
    std::size_t position = 0;
    std::size_t run = 0;
    bool found = false;
    // Searches for a run of n + 2 zero bytes and uses it from its second byte, so the run's first
    // zero, which may be the previous name's terminator, is left untouched. Example: for n = 3, a
    // run starting at k is found at i = k + 4; the name goes at k + 1 and its terminator at k + 4.
    for (std::size_t i = m_heap; i < static_cast<std::size_t>(m_used); ++i) {
        run = m_block[i] == 0 ? run + 1 : 0;
        if (run >= n + 2) {
            position = i + 1 - run + 1;
            found = true;
            break;
        }
    }
    if (!found) {
        // No gap fits, so the name is appended at the end of the used bytes.
        position = static_cast<std::size_t>(m_used);
        // The terminator needs its byte too.
        if (m_used + static_cast<std::int64_t>(n) + 1 > static_cast<std::int64_t>(m_block.size()))
            grow(m_used + static_cast<std::int64_t>(n) + 1);
        m_used += static_cast<std::int64_t>(n) + 1;
    }
    std::memcpy(m_block.data() + position, text.c_str(), n + 1);
    return static_cast<std::int32_t>(position - m_heap);
}

// Entry addresses are read from the header each time, so they follow any relink. An address taken
// before addEntry may be stale after it.
std::size_t PageSetupStore::recordAt(int index) const {
    return static_cast<std::size_t>(word(kRecordTableAt)) +
           static_cast<std::size_t>(index) * kRecordSize;
}

std::size_t PageSetupStore::paperAt(int index) const {
    return static_cast<std::size_t>(word(kPaperTableAt)) +
           static_cast<std::size_t>(index) * kEntrySize;
}

std::size_t PageSetupStore::printerAt(int index) const {
    return static_cast<std::size_t>(word(kPrinterTableAt)) +
           static_cast<std::size_t>(index) * kEntrySize;
}

// Needs the offset to point at a NUL-terminated name inside the block; check verifies this for
// loaded entries, and findOrAdd sets it through placeString for new ones.
std::string PageSetupStore::nameAt(std::size_t entry) const {
    return reinterpret_cast<const char*>(m_block.data() + m_heap + word(entry + kNameOffsetField));
}

// Searches only the paper or the printer table, by exact name, and the first match wins. The new
// entry's address is computed after addEntry and placeString, either of which may move or enlarge
// the block.
int PageSetupStore::findOrAdd(Table table, const std::string& name) {
    const bool papers = table == Table::Papers;
    const int count = word(papers ? kPaperCountAt : kPrinterCountAt);
    for (int i = 0; i < count; ++i) {
        if (nameAt(papers ? paperAt(i) : printerAt(i)) == name)
            return i;
    }
    const int index = addEntry(table);
    const std::int32_t offset = placeString(name);
    setWord((papers ? paperAt(index) : printerAt(index)) + kNameOffsetField, offset);
    return index;
}

// Makes the paper remember the printer and the printer the paper, each with the orientation, so
// LookupByPaper can return the printer last used with a paper.
void PageSetupStore::link(int paper, int printer, int orientation) {
    setWord(paperAt(paper) + kEntryLinkField, printer);
    setWord(paperAt(paper) + kEntryOrientationField, orientation);
    if (word(printerAt(printer) + kEntryLinkField) != paper)
        m_changed = true;
    setWord(printerAt(printer) + kEntryLinkField, paper);
    setWord(printerAt(printer) + kEntryOrientationField, orientation);
}

// Finds the first record with the key. The outputs are emptied first, so a miss leaves empty names
// and orientation 0.
bool PageSetupStore::LookupByKey(int key, std::string& paper, std::string& printer,
                                 int& orientation) const {
    paper.clear();
    printer.clear();
    orientation = 0;
    const int count = word(kRecordCountAt);
    for (int i = 0; i < count; ++i) {
        const std::size_t at = recordAt(i);
        if (word(at + kRecordKeyField) != key)
            continue;
        paper = nameAt(paperAt(word(at + kRecordPaperField)));
        printer = nameAt(printerAt(word(at + kRecordPrinterField)));
        orientation = word(at + kRecordOrientationField);
        return true;
    }
    return false;
}

// A link of -1 counts as no printer and makes the lookup fail; paper is only an input and is left
// as given.
bool PageSetupStore::LookupByPaper(const std::string& paper, std::string& printer,
                                   int& orientation) const {
    printer.clear();
    orientation = 0;
    const int count = word(kPaperCountAt);
    for (int i = 0; i < count; ++i) {
        const std::size_t at = paperAt(i);
        if (nameAt(at) != paper)
            continue;
        const int last = word(at + kEntryLinkField);
        if (last < 0)
            return false;
        printer = nameAt(printerAt(last));
        orientation = word(at + kEntryOrientationField);
        return true;
    }
    return false;
}

// Fails when either current index is -1, as in a fresh store.
bool PageSetupStore::LookupCurrent(std::string& paper, std::string& printer,
                                   int& orientation) const {
    paper.clear();
    printer.clear();
    orientation = 0;
    const int currentPrinter = word(kCurrentPrinterAt);
    const int currentPaper = word(kCurrentPaperAt);
    if (currentPrinter < 0 || currentPaper < 0)
        return false;
    paper = nameAt(paperAt(currentPaper));
    printer = nameAt(printerAt(currentPrinter));
    orientation = word(kOrientationAt);
    return true;
}

// The speed belongs to the current printer, and kDefaultSpeed stands in when there is none. A
// printer added by findOrAdd starts with speed 0.
int PageSetupStore::GetCurrentValue() const {
    const int current = word(kCurrentPrinterAt);
    return current < 0 ? kDefaultSpeed : word(printerAt(current) + kPrinterSpeedField);
}

// Changes and marks the store only when a current printer exists and its speed differs; without a
// current printer the value is dropped.
void PageSetupStore::SetCurrentValue(int speed) {
    const int current = word(kCurrentPrinterAt);
    if (current < 0 || word(printerAt(current) + kPrinterSpeedField) == speed)
        return;
    setWord(printerAt(current) + kPrinterSpeedField, speed);
    m_changed = true;
}

// Adding an unknown printer or paper marks the store changed even when the selection then turns
// out to be the same.
void PageSetupStore::SetCurrent(const std::string& paper, const std::string& printer,
                                int orientation) {
    orientation = normalOrientation(orientation);
    const int printerIndex = findOrAdd(Table::Printers, printer);
    const int paperIndex = findOrAdd(Table::Papers, paper);
    if (word(kCurrentPrinterAt) == printerIndex && word(kCurrentPaperAt) == paperIndex &&
        word(kOrientationAt) == orientation)
        return;
    setWord(kCurrentPrinterAt, printerIndex);
    setWord(kCurrentPaperAt, paperIndex);
    setWord(kOrientationAt, orientation);
    m_changed = true;
    // link runs only when the selection changed, so each paper's and printer's remembered partner
    // follows the current choice.
    link(paperIndex, printerIndex, orientation);
}

// Creates or updates the record for key, then makes the same paper, printer and orientation
// current. Stored names are compared with the given ones, and a field is rewritten only when they
// differ.
void PageSetupStore::Update(int key, const std::string& paper, const std::string& printer,
                            int orientation) {
    orientation = normalOrientation(orientation);
    const int count = word(kRecordCountAt);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
        if (word(recordAt(i) + kRecordKeyField) == key)
            found = i;
    }
    if (found < 0) {
        const int paperIndex = findOrAdd(Table::Papers, paper);
        const int printerIndex = findOrAdd(Table::Printers, printer);
        // The record address is taken after addEntry, which may have moved the tables. Adding
        // papers and printers first never moves the record table, because it comes first.
        const std::size_t at = recordAt(addEntry(Table::Records));
        setWord(at + kRecordPaperField, paperIndex);
        setWord(at + kRecordPrinterField, printerIndex);
        setWord(at + kRecordKeyField, key);
        setWord(at + kRecordOrientationField, orientation);
    } else {
        if (nameAt(paperAt(word(recordAt(found) + kRecordPaperField))) != paper) {
            const int paperIndex = findOrAdd(Table::Papers, paper);
            setWord(recordAt(found) + kRecordPaperField, paperIndex);
            m_changed = true;
        }
        if (nameAt(printerAt(word(recordAt(found) + kRecordPrinterField))) != printer) {
            const int printerIndex = findOrAdd(Table::Printers, printer);
            setWord(recordAt(found) + kRecordPrinterField, printerIndex);
            m_changed = true;
        }
        if (word(recordAt(found) + kRecordOrientationField) != orientation) {
            setWord(recordAt(found) + kRecordOrientationField, orientation);
            m_changed = true;
        }
    }
    // The record's choice also becomes the current one, which links its paper and printer to each
    // other.
    SetCurrent(paper, printer, orientation);
}

}  // namespace paginor
