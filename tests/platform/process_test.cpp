/*
 * Checks the launching of watched programs, whose way of ending is reported through a callback
 * after the launch returns. The fixture puts a fresh folder at the front of PATH and writes into
 * it an xdg-open shell script that exits with a chosen status, so every launch reaches that fake.
 * Since the callback may come after the call returns and from elsewhere, the tests gather what it
 * reports under a mutex and wait for it with pollUntil before comparing.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/waiting.h"

namespace paginor {
namespace {

// A PATH whose only xdg-open ends with the given status, the way xdg-open ends when no program
// on the desktop opens the file (3) or the program fails (4).
class FakeOpener : public ::testing::Test {
protected:
    // The folder comes first in PATH so its script shadows any real xdg-open, while /usr/bin and
    // /bin stay reachable for the shell and the tools it needs.
    void SetUp() override {
        char pattern[] = "/tmp/paginor-process-XXXXXX";
        m_folder = mkdtemp(pattern);
        m_savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (m_folder + ":/usr/bin:/bin").c_str(), 1);
    }
    // PATH is restored before the folder goes, so later tests find the usual programs.
    void TearDown() override {
        setenv("PATH", m_savedPath.c_str(), 1);
        std::string command = "rm -rf '" + m_folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // The script is written again on each call, replacing the last one, and made executable; the
    // temporary stream is closed before chmod runs.
    void opener(int status) {
        const std::string path = m_folder + "/xdg-open";
        std::ofstream(path) << "#!/bin/sh\nexit " << status << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    std::string m_folder;
    std::string m_savedPath;
};

// Statuses 3 and 4 get their own sentences, and any other status a text that names it; exactly one
// reason is expected per launch.
TEST_F(FakeOpener, AnOpenerThatEndsWithoutSuccessIsReported) {
    const std::pair<int, std::string> cases[] = {
        {3, "no program on this desktop opens it"},
        {4, "the program that opens it failed"},
        {1, "xdg-open ended with status 1"},
    };
    for (const auto& [status, reason] : cases) {
        opener(status);
        // A fresh mutex and list for each case, so a reason from one launch is never counted for
        // the next.
        std::mutex mutex;
        std::vector<std::string> reasons;
        std::string error;
        // true means only that the program was started; the reason arrives later through the
        // callback.
        ASSERT_TRUE(openWithDefaultProgramWatched("/tmp/x.xls", error, [&](const std::string& r) {
            std::lock_guard lock(mutex);
            reasons.push_back(r);
        }));
        pollUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !reasons.empty();
            },
            "the opener to end");
        // The lock is held while comparing, so a late callback cannot change the list under the
        // check.
        std::lock_guard lock(mutex);
        EXPECT_EQ(reasons, std::vector<std::string>{reason});
    }
}

// spawnWatched reports the exit status itself; the fake that exits 0 must report exactly one 0.
TEST_F(FakeOpener, AWatchedProgramTellsHowItEnded) {
    opener(0);
    std::mutex mutex;
    std::vector<int> statuses;
    std::string error;
    ASSERT_TRUE(spawnWatched({"xdg-open", "/tmp/x.xls"}, error, [&](int status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }));
    pollUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !statuses.empty();
        },
        "the program to end");
    std::lock_guard lock(mutex);
    EXPECT_EQ(statuses, std::vector<int>{0});
}

}  // namespace
}  // namespace paginor
