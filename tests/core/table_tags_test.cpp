/*
 * Checks ScanTableTags and FindTableTag against tagsByHand, a byte-at-a-time search for "<table "
 * in any letter case. tagsByHand marks a tag as in a cell when the nearest '<' before it, within
 * 1024 bytes, opens a td tag. Random texts from mixedReport must give the same ordered list for
 * every chunk size and thread count. A file shorter than the size given to the scan must fail with
 * cut set and report only the tags of earlier chunks.
 */
#include "core/table_tags.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/core/temp_dir.h"

namespace paginor {
namespace {

// Every "<table " of text, looked for one byte at a time, with the cell test made plainly.
std::vector<std::pair<std::int64_t, bool>> tagsByHand(const std::string& text) {
    std::vector<std::pair<std::int64_t, bool>> tags;
    for (std::size_t at = 0; at + 7 <= text.size(); ++at) {
        std::string word = text.substr(at, 7);
        for (char& c : word) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (word != "<table ") {
            continue;
        }
        // The look back is limited to 1024 bytes before the tag.
        const std::size_t lowest = at >= 1024 ? at - 1024 : 0;
        bool inCell = false;
        for (std::size_t open = at; open-- > lowest;) {
            if (text[open] == '<') {
                std::string cell = text.substr(open, 3);
                // OR-ing 0x20 lower-cases the two letters, so "<TD" and "<Td" match too.
                cell[1] = static_cast<char>(cell[1] | 0x20);
                cell[2] = static_cast<char>(cell[2] | 0x20);
                const char after = text[open + 3];
                // Only the nearest '<' decides. A "<tr>" after a "<td>" means not in a cell, and
                // "<tdx>" does not count.
                inCell = cell == "<td" &&
                         (after == ' ' || after == '\n' || after == '\r' || after == '>');
                break;
            }
        }
        tags.emplace_back(static_cast<std::int64_t>(at), inCell);
    }
    return tags;
}

// Table tags among cells, near misses ("<table>", "<tablex", "<tr") and long stretches without
// a '<', so that tags and their cells fall on every side of a chunk's edge.
std::string mixedReport(unsigned seed) {
    static const char* const kPieces[] = {
        "<TABLE border=1>", "<table ",  "<td>",    "<TD class=a>", "<tr>",   "</td>",
        "<table>",          "<tablex ", "<td\r\n", "<tdx>",        "text ",  "<t",
        "<tAbLe width=5>",  "</table>", "<th ",    "<<table ",     "<table", " "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < 60000) {
        // kPieces has 18 entries, so the two extra picks make runs of up to 1499 bytes with no
        // '<'. Pick 18 gives 'x' and pick 19 gives '\n'.
        const auto pick = random() % (std::size(kPieces) + 2);
        if (pick >= std::size(kPieces)) {
            text.append(random() % 1500, pick % 2 == 0 ? 'x' : '\n');
        } else {
            text += kPieces[pick];
        }
    }
    return text;
}

TEST(TableTags, ChunksOnThreadsFindWhatOneByteAtATimeFinds) {
    TempDir folder;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string text = mixedReport(seed);
        const std::string path = folder.write("report.htm", text);
        ReadOnlyFile file;
        std::string error;
        ASSERT_TRUE(file.openRegular(path, error)) << error;
        const auto expected = tagsByHand(text);
        ASSERT_GT(expected.size(), 100u);
        // Chunks range from 1 byte up to more than the whole text. 1025 is just past the 1024-byte
        // look back.
        for (const std::int64_t chunkBytes : {1, 7, 16, 1000, 1025, 4096, 100000}) {
            for (const int threads : {1, 4}) {
                std::vector<std::pair<std::int64_t, bool>> got;
                TableTagScanError scanError;
                EXPECT_TRUE(ScanTableTags(
                    file, static_cast<std::int64_t>(text.size()), chunkBytes, threads,
                    [&got](const TableTag& tag) { got.emplace_back(tag.offset, tag.inCell); },
                    scanError));
                EXPECT_EQ(got, expected) << "seed " << seed << ", chunks of " << chunkBytes
                                         << " bytes, " << threads << " threads";
            }
        }
    }
}

TEST(TableTags, AFileShorterThanItWasStopsAtTheChunkItCannotRead) {
    TempDir folder;
    std::string text;
    for (int page = 0; page < 40; ++page) {
        text += "<table width=10><tr><td>" + std::string(200, 'a') + "</td></tr></table>\n";
    }
    const std::string path = folder.write("report.htm", text);
    ReadOnlyFile file;
    std::string error;
    ASSERT_TRUE(file.openRegular(path, error)) << error;
    for (const int threads : {1, 4}) {
        std::vector<std::int64_t> got;
        TableTagScanError scanError;
        // The size passed to the scan is 5000 bytes more than the file holds.
        EXPECT_FALSE(ScanTableTags(
            file, static_cast<std::int64_t>(text.size()) + 5000, 1000, threads,
            [&got](const TableTag& tag) { got.push_back(tag.offset); }, scanError));
        EXPECT_TRUE(scanError.cut);
        // Every tag of the chunks before the first whose read (with the tag's length after it)
        // runs past the end, and none after.
        const auto size = static_cast<std::int64_t>(text.size());
        std::int64_t shortChunk = 0;
        // Each line is 243 bytes, so the text is 9720 bytes. Chunk 9 would read from 9000 to
        // 10006, which is past the end, so shortChunk is 9 and tags below 9000 are expected.
        while (shortChunk * 1000 + 1006 <= size) {
            ++shortChunk;
        }
        std::vector<std::int64_t> before;
        for (const auto& [offset, inCell] : tagsByHand(text)) {
            if (offset < shortChunk * 1000) {
                before.push_back(offset);
            }
        }
        EXPECT_EQ(got, before) << threads << " threads";
    }
}

TEST(TableTags, FindTableTagLooksAtEveryPlaceOfTheText) {
    // A tag at each place before, across and after the sixteen bytes compared at once.
    for (std::size_t at = 0; at < 40; ++at) {
        // The size runs from one byte short of a whole tag at the end to 17 bytes past it.
        for (std::size_t size = at + 6; size < at + 24; ++size) {
            std::string text(size, 'x');
            text.replace(at, std::min<std::size_t>(7, size - at),
                         std::string("<TaBlE ").substr(0, size - at));
            // A tag cut off by the end is not found, and the search then returns the text's size.
            const std::size_t expected = size >= at + 7 ? at : size;
            EXPECT_EQ(FindTableTag(text.data(), 0, text.size()), expected)
                << "tag at " << at << " of " << size;
        }
    }
}

}  // namespace
}  // namespace paginor
