#include "convert/write/spill_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "convert/write/spill_jobs.h"

namespace paginor {
namespace {

// Texts spilled in turns come back whole and in order, whatever the block size.
TEST(SpillFile, PiecesComeBackInOrder) {
    SpillFile file("rows");
    SpilledPieces first;
    SpilledPieces second;
    std::string a = "first sheet, part one;";
    std::string b(10000, 'x');
    std::string c = "first sheet, part two";
    file.Spill(a, first);
    file.Spill(b, second);
    file.Spill(c, first);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(c.empty());
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        std::string back;
        file.ReadBack(first, block, [&](std::string_view piece) {
            EXPECT_LE(piece.size(), block);
            back += piece;
        });
        EXPECT_EQ(back, "first sheet, part one;first sheet, part two");
        back.clear();
        file.ReadBack(second, block, [&](std::string_view piece) { back += piece; });
        EXPECT_EQ(back, std::string(10000, 'x'));
    }
}

// What a copy hands on, read back from the file the kernel would copy from.
std::string copiedOut(const SpillFile& file, const SpilledPieces& pieces) {
    std::string out;
    file.CopyOut(pieces, [&](const ScratchFile& from, std::int64_t offset, std::int64_t length) {
        std::string block(static_cast<std::size_t>(length), '\0');
        EXPECT_EQ(::pread(from.descriptor(), block.data(), block.size(), offset), length);
        out += block;
    });
    return out;
}

// Texts placed from several threads at once each keep a place of their own.
TEST(SpillFile, PlacedFromManyThreadsStayWhole) {
    SpillFile file("rows");
    file.Open();
    std::vector<SpilledPieces> placed(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < placed.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                placed[t].push_back(
                    file.Place(std::string(100 + t * 37 + i, static_cast<char>('a' + t))));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < placed.size(); ++t) {
        std::string expected;
        for (int i = 0; i < 50; ++i) {
            expected += std::string(100 + t * 37 + i, static_cast<char>('a' + t));
        }
        EXPECT_EQ(copiedOut(file, placed[t]), expected) << t;
        std::string back;
        file.ReadBack(placed[t], 1000, [&](std::string_view piece) { back += piece; });
        EXPECT_EQ(back, expected) << t;
    }
}

// Jobs that end out of turn still hand their pieces over in the order they were started; a
// failure comes out where the writer waits, and nothing after it is handed over.
TEST(SpillJobs, PiecesComeInTheOrderTheJobsStarted) {
    SpillFile file("rows");
    SpilledPieces pieces;
    {
        SpillJobs jobs(file, 3);
        std::atomic<int> started = 0;
        for (int i = 0; i < 10; ++i) {
            jobs.Run(
                [i, &started](std::string& text) {
                    ++started;
                    // The first of every three waits for the others, so they end before it.
                    while (i % 3 == 0 && started.load() < std::min(i + 3, 10)) {
                        std::this_thread::yield();
                    }
                    text += "job " + std::to_string(i) + ";";
                },
                [&pieces](const SpilledPiece& piece) { pieces.push_back(piece); });
        }
        jobs.Finish();
    }
    EXPECT_EQ(copiedOut(file, pieces),
              "job 0;job 1;job 2;job 3;job 4;job 5;job 6;job 7;job 8;job 9;");

    SpilledPieces taken;
    SpillJobs jobs(file, 4);
    for (int i = 0; i < 4; ++i) {
        jobs.Run(
            [i](std::string& text) {
                if (i == 1) {
                    throw std::runtime_error("no room");
                }
                text = "x";
            },
            [&taken](const SpilledPiece& piece) { taken.push_back(piece); });
    }
    EXPECT_THROW(jobs.Finish(), std::runtime_error);
    EXPECT_EQ(taken.size(), 1U);
    EXPECT_NO_THROW(jobs.Finish());
}

// Every item lands in exactly one run, in order; every run but the last holds at least the
// least bytes.
TEST(SpillJobs, RunsCoverTheItemsInOrder) {
    struct Case {
        std::vector<std::size_t> sizes;
        std::size_t first;
        std::size_t parts;
        std::size_t least;
        std::vector<std::size_t> ends;
    };
    const std::vector<Case> cases = {
        {{5, 5, 5, 5}, 0, 2, 1, {2, 4}},
        {{5, 5, 5, 5}, 0, 1, 1, {4}},
        {{5, 5, 5, 5}, 0, 8, 1, {1, 2, 3, 4}},
        {{5, 5, 5, 5}, 0, 8, 12, {3, 4}},
        {{1, 1, 1, 30}, 0, 2, 1, {4}},
        {{30, 1, 1, 1}, 0, 2, 1, {1, 4}},
        {{9, 9, 9, 9, 9}, 2, 3, 1, {3, 4, 5}},
        {{0, 0, 0}, 0, 4, 1, {3}},
        {{7}, 1, 4, 1, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> ends = SplitIntoRuns(
            [&c](std::size_t i) { return c.sizes[i]; }, c.first, c.sizes.size(), c.parts, c.least);
        EXPECT_EQ(ends, c.ends) << c.first << " " << c.parts << " " << c.least;
    }
}

}  // namespace
}  // namespace paginor
