/*
 * Tests the folder helpers against a throwaway root. SetUp points the XDG data, config and cache
 * variables and HOME into that root, and TearDown deletes it. The tests check that the data,
 * config and cache folders are made on demand and how the documents folder is picked. They also
 * check that TMPDIR is honoured, and that the private temporary folder is accepted only when it is
 * the user's own, not a link, and mode 0700; otherwise a fresh one is made. Two tests outside the
 * fixture check executableFolder and absolutePath.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace paginor {
namespace {

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a
        // literal.
        char pattern[] = "/tmp/paginor-folders-XXXXXX";
        m_root = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        // The trailing slash checks that the result does not get a doubled separator.
        setenv("XDG_CONFIG_HOME", (m_root + "/config/").c_str(), 1);
        // A relative value, which the cache test expects to be ignored.
        setenv("XDG_CACHE_HOME", "relative/ignored", 1);
        setenv("HOME", (m_root + "/home").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        std::string command = "rm -rf '" + m_root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string m_root;
};

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(FoldersTest, XdgFoldersAreCreatedOnDemand) {
    EXPECT_EQ(appDataFolder(), m_root + "/data/paginor");
    EXPECT_EQ(configFolder(), m_root + "/config/paginor");
    // A relative XDG value is not valid and falls back to the folder under home.
    EXPECT_EQ(cacheFolder(), m_root + "/home/.cache/paginor");
    // Both folders exist after the calls, so the getters create what they return.
    EXPECT_TRUE(isFolder(m_root + "/data/paginor"));
    EXPECT_TRUE(isFolder(m_root + "/home/.cache/paginor"));
}

TEST_F(FoldersTest, DocumentsFolderFollowsTheUsersDirectoriesElseHome) {
    struct Case {
        const char* name;
        std::string variable;  // XDG_DOCUMENTS_DIR; empty: unset
        std::string userDirs;  // user-dirs.dirs; empty: none
        std::string folder;
    };
    const std::string home = m_root + "/home";
    // The cases expect only folders that exist to be chosen, so home and the candidate folders are
    // made first.
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/Dokumente").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_root + "/docs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_root + "/config").c_str(), 0700), 0);
    // The cases cover each rule. $HOME expands, and a trailing slash is dropped. A folder named in
    // user-dirs that does not exist, or a relative variable, falls back to home. The variable
    // outranks the file.
    const Case cases[] = {
        {"nothing said", "", "", home},
        {"user-dirs relative to home", "",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home + "/Dokumente"},
        {"user-dirs absolute", "", "XDG_DOCUMENTS_DIR=\"" + m_root + "/docs/\"\n",
         m_root + "/docs"},
        {"user-dirs naming a missing folder", "", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home},
        {"the variable first", m_root + "/docs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         m_root + "/docs"},
        {"a relative variable is ignored", "docs", "", home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable.empty()) {
            unsetenv("XDG_DOCUMENTS_DIR");
        } else {
            setenv("XDG_DOCUMENTS_DIR", c.variable.c_str(), 1);
        }
        const std::string dirs = m_root + "/config/user-dirs.dirs";
        // The previous case's file is removed first, so an empty userDirs means no file at all.
        unlink(dirs.c_str());
        if (!c.userDirs.empty()) {
            FILE* file = fopen(dirs.c_str(), "w");
            ASSERT_NE(file, nullptr);
            fputs(c.userDirs.c_str(), file);
            fclose(file);
        }
        EXPECT_EQ(documentsFolder(), c.folder);
    }
    unsetenv("XDG_DOCUMENTS_DIR");
}

TEST_F(FoldersTest, TempFolderHonoursTmpdir) {
    // A trailing slash is dropped, and a TMPDIR that does not exist is not used.
    setenv("TMPDIR", (m_root + "/").c_str(), 1);
    EXPECT_EQ(tempFolder(), m_root);
    setenv("TMPDIR", "/nonexistent/paginor", 1);
    EXPECT_NE(tempFolder(), "/nonexistent/paginor");
    unsetenv("TMPDIR");
}

TEST_F(FoldersTest, PrivateTempFolderIsTheUsersAlone) {
    setenv("TMPDIR", m_root.c_str(), 1);
    const std::string folder = privateTempFolder();
    // The usual name is a fixed prefix plus the effective user id, made with mode 0700.
    EXPECT_EQ(folder, m_root + "/paginor-" + std::to_string(geteuid()));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder that others may write to is not taken.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    // After the chmod to 0777, the same call returns some other folder.
    EXPECT_NE(privateTempFolder(), folder);
    unsetenv("TMPDIR");
}

// Uses lstat, not stat, so a link to a folder fails the check.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// Whoever takes the usual name first cannot keep the user out: a fresh folder of her own is
// made, and the same one serves the rest of the run.
TEST_F(FoldersTest, ASquattedPrivateTempFolderGivesWayToAFreshOne) {
    // Each case occupies the usual name inside a fresh TMPDIR of mode 01777, like a shared
    // temporary folder.
    const std::string usual = "/paginor-" + std::to_string(geteuid());
    struct Case {
        const char* name;
        std::function<void(const std::string&)> squat;
    };
    const Case cases[] = {
        {"another user's folder",
         [](const std::string& path) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }},
        {"a folder others may write to",
         [](const std::string& path) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(chmod(path.c_str(), 0777), 0);
         }},
        {"a link to a folder",
         [this](const std::string& path) {
             ASSERT_EQ(mkdir((m_root + "/elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(symlink((m_root + "/elsewhere").c_str(), path.c_str()), 0);
         }},
        {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tmp = m_root + "/tmp" + std::to_string(++n);
        ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
        setenv("TMPDIR", tmp.c_str(), 1);
        c.squat(tmp + usual);
        std::string problem;
        const std::string folder = privateTempFolder(problem);
        EXPECT_EQ(problem, "");
        // The fresh folder is the usual name plus '-' and six characters, the length of a mkdtemp
        // pattern.
        EXPECT_TRUE(folder.starts_with(tmp + usual + "-")) << folder;
        EXPECT_EQ(folder.size(), (tmp + usual + "-XXXXXX").size());
        EXPECT_TRUE(isPrivateFolder(folder)) << folder;
        // A second call with the same TMPDIR returns the same fresh folder.
        EXPECT_EQ(privateTempFolder(), folder);
    }
    // None can be made: the user is told why.
    setenv("TMPDIR", "/proc", 1);
    std::string problem;
    // Nothing can be made under /proc, so the result is empty, and problem names the folder and
    // the system's reason.
    EXPECT_EQ(privateTempFolder(problem), "");
    EXPECT_EQ(problem,
              "No private temporary folder can be made in /proc (No such file or "
              "directory)");
    unsetenv("TMPDIR");
}

TEST(Folders, ExecutableFolderIsAbsolute) {
    std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
}

TEST(Folders, AbsolutePathTakesARelativePathFromTheWorkingFolder) {
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    const std::string here = folder;
    // At the root, the base is '/' alone, so joined paths never start with '//'.
    const std::string base = here == "/" ? "/" : here + "/";
    // A relative path is joined to the working folder. Leading './' and './/' are dropped, '..' is
    // kept unresolved, and an empty path stays empty.
    const struct {
        const char* path;
        std::string whole;
    } cases[] = {
        {"/etc/hosts", "/etc/hosts"},    {"rep/sales-summary.htm", base + "rep/sales-summary.htm"},
        {"./a.htm", base + "a.htm"},     {".//a.htm", base + "a.htm"},
        {"../a.htm", base + "../a.htm"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(absolutePath(c.path), c.whole) << c.path;
    }
}

}  // namespace
}  // namespace paginor
