/*
 * Checks ReplacingFile, which writes the new contents of a target beside it and gives them the
 * target's name only on commit. The file under test is also checked for copies from a ScratchFile,
 * modes and groups, symbolic links, names near the folder's limit, what a killed writer leaves,
 * and the order of the calls that make the data durable. Parameterised tests run once with unnamed
 * temporary files and once with named hidden ones, chosen through detail::useNamedTemporaryFiles.
 * The file also checks CloseInBackground, which leaves large unlinked descriptors to a thread, and
 * the problem texts of CanCreateFile, FileProblem and DanglingLinkTarget. Some tests must run as
 * root, to mount a small file system or to act as a second user.
 */
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/background_close.h"
#include "platform/detail/replacing_file.h"
#include "platform/scratch_file.h"
#include "tests/core/temp_dir.h"
#include "tests/support/durable_calls.h"

namespace paginor {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted, so a folder's names compare equal to a vector regardless of the order the directory
// iterator gives them.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's times a minute back, as if it had been left alone that long.
void age(const std::string& path) {
    // Both the access time and the modification time go 60 seconds back.
    const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Each test runs once with unnamed files, as the file system allows here, and once with the
// hidden names of file systems that do not.
class ReplacingFileTest : public ::testing::TestWithParam<bool> {
protected:
    // TearDown switches back to unnamed files, so tests outside this suite never inherit the named
    // mode.
    void SetUp() override { detail::useNamedTemporaryFiles(GetParam()); }
    void TearDown() override { detail::useNamedTemporaryFiles(false); }
    bool named() const { return GetParam(); }

    // A writer in a child process killed with SIGKILL after it wrote into target.
    void killWriterOf(const std::string& target) {
        // The pipe makes the parent wait until the child has created and written the file, so the
        // kill lands while the write is in progress.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never returns to the test runner: it ends through _exit on failure, or waits
        // in pause until SIGKILL, which gives it no chance to clean up.
        if (child == 0) {
            ReplacingFile file(target);
            const bool made = file.create() && file.write("half of a workbook");
            const char answer = made ? 'y' : 'n';
            // A failed write of the answer, or a failed create or write, ends the child with
            // status 1; the parent then reads 'n' or nothing.
            if (::write(ready[1], &answer, 1) != 1 || !made) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(answer, 'y');
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // WIFSIGNALED confirms the child died of the signal and did not exit on its own.
        EXPECT_TRUE(WIFSIGNALED(status));
    }

    TempDir m_dir;
};

// The parameter true runs the named mode and false the unnamed one, and each test's name says
// which.
INSTANTIATE_TEST_SUITE_P(Modes, ReplacingFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

// Two rounds rewrite the same target: during the write the target still reads "old", and the
// folder holds one extra entry only in the named mode. After commit only t.xls remains with the
// new text, and mode 0644 holds. The last part writes a target that did not exist before.
TEST_P(ReplacingFileTest, TheTargetChangesOnlyAtCommit) {
    const std::string target = m_dir.write("t.xls", "old");
    for (const char* text : {"new", "newer"}) {
        ReplacingFile file(target);
        ASSERT_TRUE(file.create()) << file.error();
        ASSERT_TRUE(file.write(text));
        EXPECT_EQ(readText(target), "old");
        // An unnamed file is nowhere to be seen while it is written.
        EXPECT_EQ(entries(m_dir.path()).size(), named() ? 2u : 1u);
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(readText(target), text);
        EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"t.xls"});
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        // The target is set back to "old" so the second round starts from the same state.
        m_dir.write("t.xls", "old");
    }
    ReplacingFile fresh(m_dir.path() + "/new.xls");
    ASSERT_TRUE(fresh.create());
    ASSERT_TRUE(fresh.write("made"));
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(readText(m_dir.path() + "/new.xls"), "made");
    EXPECT_EQ(entries(m_dir.path()), (std::vector<std::string>{"new.xls", "t.xls"}));
}

// Pieces of a scratch file land after what was written, from a file of the same file system as
// from one of another, whether or not the disk was asked to write them early; a piece the
// scratch file does not hold fails.
TEST_P(ReplacingFileTest, CopiesFromAScratchFileFollowTheWrites) {
    // About 3 MB of rows, enough for the 2,000,000-byte piece taken from offset 1000.
    std::string text;
    for (int i = 0; text.size() < 3000000; ++i) {
        text += "row " + std::to_string(i) + ";";
    }
    // The scratch file lies once on the target's own file system and once under /dev/shm.
    for (const std::string& folder : {m_dir.path(), std::string("/dev/shm")}) {
        SCOPED_TRACE(folder);
        ScratchFile scratch;
        ASSERT_TRUE(scratch.open(folder));
        ASSERT_TRUE(scratch.writeAt(0, text));
        ReplacingFile file(m_dir.path() + "/copied.xml");
        ASSERT_TRUE(file.create()) << file.error();
        ASSERT_TRUE(file.write("head;"));
        // copyFrom takes an offset and a length, as the expected text below shows: 2,000,000 bytes
        // starting at byte 1000.
        ASSERT_TRUE(file.copyFrom(scratch, 1000, 2000000));
        ASSERT_TRUE(file.write(";middle;"));
        ASSERT_TRUE(file.copyFrom(scratch, 7, 5));
        file.startWriteback();
        // Ten bytes from five before the scratch file's end reach past what it holds, so the copy
        // fails with EIO and that file is abandoned.
        EXPECT_FALSE(file.copyFrom(scratch, static_cast<std::int64_t>(text.size()) - 5, 10));
        EXPECT_EQ(file.errorNumber(), EIO);
        file.abandon();
        // The second run asks for writeback between pieces and twice in a row at the end, and must
        // still commit the pieces in the order written.
        ReplacingFile whole(m_dir.path() + "/copied.xml");
        ASSERT_TRUE(whole.create());
        ASSERT_TRUE(whole.write("head;"));
        ASSERT_TRUE(whole.copyFrom(scratch, 1000, 2000000));
        whole.startWriteback();
        ASSERT_TRUE(whole.write(";middle;"));
        ASSERT_TRUE(whole.copyFrom(scratch, 7, 5));
        whole.startWriteback();
        whole.startWriteback();
        ASSERT_TRUE(whole.commit()) << whole.error();
        EXPECT_EQ(readText(m_dir.path() + "/copied.xml"),
                  "head;" + text.substr(1000, 2000000) + ";middle;" + text.substr(7, 5));
    }
}

// A disk that fills up during a copy fails the copy as a full disk, however far it got, and the
// file being written goes with the abandoned write.
TEST_P(ReplacingFileTest, ACopyOntoAFullDiskFailsAsAFullDisk) {
    // A tmpfs of 1 MiB cannot hold the 3 MiB text. The first pass fails on the first big copy; the
    // second has already copied 900 KiB (921,600 bytes, under 1,048,576) before the rest
    // overflows, and both must fail with ENOSPC and leave the folder empty.
    const std::string full = m_dir.path() + "/full";
    ASSERT_TRUE(fs::create_directory(full));
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0)
        << "the test mounts a small file system";
    const std::string text(3 << 20, 'x');
    ScratchFile scratch;
    ASSERT_TRUE(scratch.open(m_dir.path()));
    ASSERT_TRUE(scratch.writeAt(0, text));
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{900} << 10}) {
        SCOPED_TRACE(first);
        ReplacingFile file(full + "/out.xml");
        ASSERT_TRUE(file.create()) << file.error();
        ASSERT_TRUE(file.copyFrom(scratch, 0, first));
        file.startWriteback();
        EXPECT_FALSE(file.copyFrom(scratch, first, static_cast<std::int64_t>(text.size()) - first));
        EXPECT_EQ(file.errorNumber(), ENOSPC) << file.error();
        file.abandon();
        EXPECT_TRUE(fs::is_empty(full));
    }
    ::umount(full.c_str());
}

// A large file replaced ends on a thread of its own, and the new one has its name at once.
TEST_P(ReplacingFileTest, ALargeFileReplacedIsLetGoOfLater) {
    // The old file is stretched to 64 MiB (67,108,864 bytes), large enough that letting go of it
    // is left to a thread, yet the new text must hold the name as soon as commit returns.
    const std::string target = m_dir.write("big.xml", "old");
    ASSERT_EQ(::truncate(target.c_str(), off_t{64} << 20), 0);
    ReplacingFile file(target);
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.write("new"));
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(entries(m_dir.path()), (std::vector<std::string>{"big.xml"}));
}

// Only the descriptor of a large file that no name holds is closed on a thread; it is closed
// all the same.
TEST(CloseInBackground, LargeUnnamedFilesAloneAreClosedOnAThread) {
    // Only a descriptor whose file is unlinked and at least 64 MiB is closed on a thread; a named
    // file of that size, or an unlinked one a byte smaller, is closed before CloseInBackground
    // returns.
    TempDir dir;
    struct Case {
        off_t size;
        bool named;
    };
    for (const Case& file : {Case{off_t{64} << 20, false}, Case{off_t{64} << 20, true},
                             Case{(off_t{64} << 20) - 1, false}}) {
        SCOPED_TRACE(std::to_string(file.size) + (file.named ? " named" : ""));
        const std::string path = dir.write("f", "");
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, file.size), 0);
        if (!file.named) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        const bool later = !file.named && file.size >= (off_t{64} << 20);
        CloseInBackground(fd);
        if (!later) {
            // An immediate close shows at once: fcntl on the closed descriptor fails.
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        }
        // Every descriptor is closed in the end; the loop waits for the thread to do it.
        while (::fcntl(fd, F_GETFD) != -1) {
            std::this_thread::yield();
        }
        // Removes the file in the named case; in the unnamed case it is gone already and nothing
        // happens.
        fs::remove(path);
    }
}

// Files that end together go on one thread when those no name holds are large together; each
// is closed all the same, and a named one, or a small group, at once.
TEST(CloseInBackground, FilesThatEndTogetherAreWeighedTogether) {
    // The unlinked sizes of a group are added up: 32 MiB plus 32 MiB reaches 64 MiB and goes to a
    // thread; one byte less, or a single unlinked 32 MiB file, is closed at once. The named file
    // in the first group is closed at once even when the rest are not.
    TempDir dir;
    struct Case {
        std::vector<off_t> sizes;
        std::vector<bool> named;
    };
    const off_t half = off_t{32} << 20;
    for (const Case& group :
         {Case{{half, half, 0}, {false, false, true}}, Case{{half, half - 1}, {false, false}},
          Case{{half, half}, {false, true}}}) {
        // Only the first group has three files, and only it reaches the limit.
        const bool later = group.sizes.size() == 3;
        SCOPED_TRACE(later ? "large" : "small");
        std::vector<int> fds;
        for (std::size_t i = 0; i < group.sizes.size(); ++i) {
            const std::string path = dir.write("f" + std::to_string(i), "");
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, group.sizes[i]), 0);
            if (!group.named[i]) {
                ASSERT_EQ(::unlink(path.c_str()), 0);
            }
            fds.push_back(fd);
        }
        CloseInBackground(fds);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!later || group.named[i]) {
                EXPECT_EQ(::fcntl(fds[i], F_GETFD), -1) << i;
            }
            while (::fcntl(fds[i], F_GETFD) != -1) {
                std::this_thread::yield();
            }
        }
        // Clears the named files left by the group before the next one.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            fs::remove(entry.path());
        }
    }
}

// An abandoned file cannot be committed afterwards, and one dropped without commit or abandon is
// discarded by its destructor; neither touches the target or leaves anything beside it.
TEST_P(ReplacingFileTest, AbandonedFilesLeaveTheTargetAsItWas) {
    const std::string target = m_dir.write("t.xls", "old");
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.write("partial"));
        file.abandon();
        EXPECT_FALSE(file.commit());
    }
    {
        ReplacingFile dropped(target);
        ASSERT_TRUE(dropped.create());
        ASSERT_TRUE(dropped.write("partial"));
    }
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"t.xls"});
}

// A writer that opens the file by name itself, as the workbook library does.
TEST_P(ReplacingFileTest, TheTemporaryPathOpensTheFileBeingWritten) {
    const std::string target = m_dir.write("t.xlsx", "old");
    // temporaryPath must name a path that opens the file being written in both modes; opening it
    // with "wb" truncates and rewrites it, and commit then gives those bytes to the target.
    ReplacingFile file(target);
    ASSERT_TRUE(file.create());
    std::FILE* other = std::fopen(file.temporaryPath().c_str(), "wb");
    ASSERT_NE(other, nullptr) << file.temporaryPath();
    EXPECT_EQ(std::fputs("written by name", other), 1);
    EXPECT_EQ(std::fclose(other), 0);
    EXPECT_EQ(readText(target), "old");
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(readText(target), "written by name");
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"t.xlsx"});
}

// An unnamed file vanishes with the killed writer; a named one stays until a later create in that
// folder finds it aged, here a minute old, and removes it.
TEST_P(ReplacingFileTest, AKilledWriterLeavesNothingBesideTheTarget) {
    const std::string target = m_dir.write("t.xls", "old");
    killWriterOf(target);
    EXPECT_EQ(readText(target), "old");
    std::vector<std::string> left = entries(m_dir.path());
    if (named()) {
        // What it left is removed when the next file is made in that folder, once it is clear
        // that nobody writes it any more.
        ASSERT_EQ(left.size(), 2u);
        // The stale file is taken to be left[0], so its name must sort before t.xls.
        const std::string stale = m_dir.path() + "/" + left[0];
        ReplacingFile early(m_dir.path() + "/other.xls");
        ASSERT_TRUE(early.create());
        // A fresh leftover is kept, since a writer may still be using it.
        EXPECT_TRUE(fs::exists(stale));
        early.abandon();
        age(stale);
        left = entries(m_dir.path());
    }
    ReplacingFile next(m_dir.path() + "/next.xls");
    ASSERT_TRUE(next.create());
    ASSERT_TRUE(next.write("next"));
    ASSERT_TRUE(next.commit());
    EXPECT_EQ(entries(m_dir.path()), (std::vector<std::string>{"next.xls", "t.xls"}));
}

// Even when its temporary file looks a minute old, a file still held open by its ReplacingFile is
// not removed by another create in the folder, and its commit still succeeds.
TEST_P(ReplacingFileTest, AFileInUseIsNeverTakenForALeftOne) {
    const std::string target = m_dir.write("t.xls", "old");
    ReplacingFile slow(target);
    ASSERT_TRUE(slow.create());
    ASSERT_TRUE(slow.write("slow"));
    if (named()) {
        age(slow.temporaryPath());
    }
    ReplacingFile other(m_dir.path() + "/other.xls");
    ASSERT_TRUE(other.create());
    ASSERT_TRUE(other.commit());
    ASSERT_TRUE(slow.commit()) << slow.error();
    EXPECT_EQ(readText(target), "slow");
}

// The umask of the process for the life of one object.
class Umask {
public:
    // umask returns the mask it replaces; the destructor puts that mask back.
    explicit Umask(mode_t mask) : m_before(::umask(mask)) {}
    ~Umask() { ::umask(m_before); }

private:
    mode_t m_before;
};

unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask keeps the set-user, set-group and sticky bits as well as the permissions.
    return status.st_mode & 07777;
}

// Creation, writing and commit stop at the first failure, and the failure records the object's
// error text.
bool replaceWith(const std::string& target, const std::string& text,
                 FileMode mode = FileMode::Usual) {
    ReplacingFile file(target, mode);
    const bool done = file.create() && file.write(text) && file.commit();
    EXPECT_TRUE(done) << file.error();
    return done;
}

// Every name the folder takes is written, its hidden names shortened to fit; bytes count, not
// characters.
TEST_P(ReplacingFileTest, NamesUpToTheFoldersLimitAreWritten) {
    // The test expects a folder that takes names of 255 bytes.
    const long max = ::pathconf(m_dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_EQ(max, 255);
    std::string cjk;
    for (int i = 0; i < 80; ++i) {
        cjk += "\xE5\xA0\xB1";  // 報: three bytes, 80 of them 240 bytes
    }
    // The names take 204, 225, 240, 240, 255, 245 and 254 bytes; the two cjk names count 240 bytes
    // for 80 characters.
    const std::string names[] = {
        std::string(200, 'a') + ".xls",     std::string(220, 'b') + ".xlsx",
        std::string(235, 'c') + ".xlsx",    std::string(236, 'd') + ".xls",
        std::string(250, 'e') + ".xlsx",    cjk + ".xlsx",
        cjk + std::string(10, 'f') + ".xls"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        const std::string target = m_dir.path() + "/" + name;
        // Names of even length replace an existing file and the others make a new one, so both
        // paths meet long names: 204, 240, 240 and 254 replace.
        if (name.size() % 2 == 0) {
            m_dir.write(name, "old");
        }
        ASSERT_TRUE(replaceWith(target, "new"));
        EXPECT_EQ(readText(target), "new");
        ::unlink(target.c_str());
        // Nothing is left beside the target, not even a shortened hidden name.
        EXPECT_TRUE(entries(m_dir.path()).empty());
    }
}

TEST_P(ReplacingFileTest, ANameLongerThanTheFolderTakesIsRefusedAtOnce) {
    std::string cjk;
    // 85 characters of three bytes make 255 bytes, and ".xlsx" takes the name to 260.
    for (int i = 0; i < 85; ++i) {
        cjk += "\xE5\xA0\xB1";
    }
    for (const std::string& name : {std::string(256, 'a'), cjk + ".xlsx"}) {
        SCOPED_TRACE(name.size());
        const std::string target = m_dir.path() + "/" + name;
        ReplacingFile file(target);
        // create refuses the name before making anything, and CanCreateFile gives the same verdict
        // with the byte count in its text.
        EXPECT_FALSE(file.create());
        EXPECT_EQ(file.errorNumber(), ENAMETOOLONG);
        std::string problem;
        EXPECT_FALSE(CanCreateFile(target, problem));
        EXPECT_EQ(problem, "The file " + target + " cannot be written: the name takes " +
                               std::to_string(name.size()) +
                               " bytes, more than the 255 the folder " + m_dir.path() +
                               " takes (File name too long).");
        EXPECT_TRUE(entries(m_dir.path()).empty());
    }
}

// A new file follows the umask; a replaced one keeps its mode and its group; a private one is
// the user's alone whatever it was before.
TEST_P(ReplacingFileTest, ModesFollowTheUmaskOrTheReplacedFile) {
    // A new file gets 0666 less the umask, so 022 gives 0644, 077 gives 0600 and 002 gives 0664; a
    // replaced file keeps its mode whatever the umask; Private gives 0600 and PrivateProgram 0700
    // in any case.
    struct Case {
        const char* name;
        mode_t umask;
        int before;  // the replaced file's mode; -1: there is none
        FileMode mode;
        unsigned after;
    };
    const Case cases[] = {
        {"new, umask 022", 022, -1, FileMode::Usual, 0644},
        {"new, umask 077", 077, -1, FileMode::Usual, 0600},
        {"new, umask 002", 002, -1, FileMode::Usual, 0664},
        {"replaced private file", 022, 0600, FileMode::Usual, 0600},
        {"replaced shared file", 077, 0664, FileMode::Usual, 0664},
        {"replaced read-only file", 022, 0444, FileMode::Usual, 0444},
        {"private, new", 0, -1, FileMode::Private, 0600},
        {"private over a shared file", 022, 0644, FileMode::Private, 0600},
        {"program", 077, 0644, FileMode::PrivateProgram, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir.path() + "/t.xls";
        ::unlink(target.c_str());
        if (c.before >= 0) {
            m_dir.write("t.xls", "old");
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        // The mask holds until the end of the iteration and is restored before the next case sets
        // its own.
        Umask umask(c.umask);
        ASSERT_TRUE(replaceWith(target, "new", c.mode));
        EXPECT_EQ(readText(target), "new");
        EXPECT_EQ(modeOf(target), c.after);
    }
}

// The target is given a group other than the effective one, with mode 0640; the new file must
// carry both.
TEST_P(ReplacingFileTest, AReplacedFileKeepsItsGroup) {
    const std::string target = m_dir.write("t.xls", "old");
    // A group of the user's own where the user is not root; any group for root.
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    gid_t other = ::getegid();
    for (int i = 0; i < count; ++i) {
        // The last supplementary group that differs from the effective group is taken; root may
        // use group 65534 instead.
        other = groups[i] != ::getegid() ? groups[i] : other;
    }
    if (::geteuid() == 0) {
        other = 65534;
    }
    if (other == ::getegid()) {
        GTEST_SKIP() << "the user has one group only";
    }
    // The owner argument of -1 leaves the owner as it is.
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), other), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(replaceWith(target, "new"));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, other);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// Over a symbolic link the file that the link names is written, and the link stays.
TEST_P(ReplacingFileTest, ALinkKeepsPointingAtTheFileWritten) {
    ::mkdir((m_dir.path() + "/data").c_str(), 0755);
    // Mode 0600 on the real file shows that the mode kept across a link is the mode of the file
    // the link names.
    const std::string real = m_dir.write("data/real.xls", "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
        std::string written;                                     // the file that gets the text
    };
    // The links of one case keep their names in the later cases, so each case uses names of its
    // own.
    const Case cases[] = {
        {"absolute link", {{"a.xls", real}}, real},
        {"relative link", {{"r.xls", "data/real.xls"}}, real},
        {"chain of links", {{"c1.xls", "c2.xls"}, {"c2.xls", "data/real.xls"}}, real},
        {"link to a file not made yet",
         {{"d.xls", "data/new.xls"}},
         m_dir.path() + "/data/new.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, holds] : c.links) {
            ASSERT_EQ(::symlink(holds.c_str(), (m_dir.path() + "/" + name).c_str()), 0);
        }
        const std::string target = m_dir.path() + "/" + c.links.front().first;
        ASSERT_TRUE(replaceWith(target, c.name));
        EXPECT_EQ(readText(c.written), c.name);
        for (const auto& [name, holds] : c.links) {
            EXPECT_TRUE(fs::is_symlink(m_dir.path() + "/" + name)) << name;
            EXPECT_EQ(fs::read_symlink(m_dir.path() + "/" + name).string(), holds);
        }
        if (c.written == real) {
            EXPECT_EQ(modeOf(real), 0600u);
        }
    }
    // The link to a file not made yet led to data/new.xls being made beside real.xls.
    EXPECT_EQ(entries(m_dir.path() + "/data"), (std::vector<std::string>{"new.xls", "real.xls"}));

    // Two links naming each other never reach a file, so create fails with ELOOP.
    ASSERT_EQ(::symlink("loop2", (m_dir.path() + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (m_dir.path() + "/loop2").c_str()), 0);
    ReplacingFile loop(m_dir.path() + "/loop1");
    EXPECT_FALSE(loop.create());
    EXPECT_EQ(loop.errorNumber(), ELOOP);
}

// The one durability rule: the data on the disk, then the name, then the folder's record of the
// name; a file its keeper drops at the last moment never takes the name. Seen in the calls made.
TEST_P(ReplacingFileTest, TheFileIsOnTheDiskBeforeItTakesTheName) {
    // The recorder runs the check before each durable call; at the file flush the target must
    // still hold what it held before the commit.
    const std::string target = m_dir.write("t.xls", "old");
    std::string held = "old";
    testing::DurableCallRecorder recorder;
    recorder.beforeEach([&](const std::string& call) {
        // Until the rename the target holds what it held.
        if (call.starts_with("fsync file")) {
            EXPECT_EQ(readText(target), held);
        }
    });
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.write("new"));
        ASSERT_TRUE(file.commit());
    }
    // fileFlush gives the recorded text for flushing a given path; the expected order is the
    // flush, then the rename, then the fsync of the folder.
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::string>{testing::DurableCallRecorder::fileFlush(target),
                                        "rename " + target, "fsync folder " + m_dir.path()}));
    recorder.clear();
    // The first commit wrote "new", which the target must keep through the second.
    held = "new";
    std::string flushed;
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.write("dropped"));
        // The callback runs after the data is flushed and before the rename; returning false drops
        // the file, so only the flush is recorded and the error stays empty.
        EXPECT_FALSE(file.commit([&] {
            flushed = testing::DurableCallRecorder::fileFlush(file.temporaryPath());
            return false;
        }));
        EXPECT_EQ(file.error(), "");
    }
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{flushed});
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"t.xls"});
}

// The error text expected below names this uid as nobody.
constexpr uid_t kOtherUser = 65534;

// Makes a symbolic link as another user, as a colleague on the same machine would.
void plantLinkAs(uid_t user, const std::string& holds, const std::string& link) {
    // The child sets the group before the user, since after giving up root it could no longer
    // change its group; _exit keeps the child out of the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool made = ::setresgid(user, user, user) == 0 &&
                          ::setresuid(user, user, user) == 0 &&
                          ::symlink(holds.c_str(), link.c_str()) == 0;
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A link the child failed to make fails the calling test.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << link;
}

// Two users and a shared folder: a link is followed only where the kernel would follow it.
// Needs root, to be the second user.
TEST(ReplacingFileLinks, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    ASSERT_EQ(::geteuid(), 0u) << "the test plants links as another user";
    TempDir dir;
    // Mode 0755 lets the second user reach the shared folders inside.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string victim = dir.write("bashrc", "the user's own");
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    // Only one case is refused: a link in a sticky folder writable by all, whose owner is neither
    // the writing user nor the folder's owner. A folder without the sticky bit, or one others
    // cannot write, lets the link be followed.
    const Case cases[] = {
        {"another user's link in a sticky shared folder", 01777, 0, kOtherUser, false},
        {"the user's own link there", 01777, 0, 0, true},
        {"a link of the shared folder's owner", 01777, kOtherUser, kOtherUser, true},
        {"another user's link in a folder without the sticky bit", 0777, 0, kOtherUser, true},
        {"another user's link in a sticky folder others cannot write", 01775, 0, kOtherUser, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = dir.path() + "/shared" + std::to_string(++n);
        // chmod comes after chown so the folder ends with the case's mode exactly.
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/report.txt";
        if (c.linkOwner == 0) {
            ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        } else {
            // The folder is opened to all while the second user makes the link, then set back to
            // the case's mode before the write.
            ASSERT_EQ(::chmod(shared.c_str(), c.folderMode | 0777), 0);
            plantLinkAs(c.linkOwner, victim, link);
            ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        }
        ReplacingFile file(link);
        const bool written = file.create() && file.write("report text") && file.commit();
        EXPECT_EQ(written, c.followed) << file.error();
        // Whether followed or not, the link stays a link.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readText(victim), c.followed ? "report text" : "the user's own");
        // A refused link fails with EACCES, the same text comes from FileProblem and
        // CanCreateFile, and nothing is made beside the link.
        if (!c.followed) {
            EXPECT_EQ(file.errorNumber(), EACCES);
            const std::string reason = "the symbolic link " + link +
                                       " belongs to another user, nobody (uid 65534), in the "
                                       "shared folder " +
                                       shared + ", so it is not followed";
            EXPECT_EQ(file.error(), link + ": " + reason);
            EXPECT_EQ(
                FileProblem(link, file.errorNumber()),
                "The file " + link + " cannot be written: " + reason + " (Permission denied).");
            std::string problem;
            EXPECT_FALSE(CanCreateFile(link, problem));
            EXPECT_EQ(problem, FileProblem(link, EACCES));
            EXPECT_EQ(entries(shared), std::vector<std::string>{"report.txt"});
        }
        // The folder is opened and the victim's text restored, so each case starts from the same
        // victim.
        ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
        { std::ofstream(victim, std::ios::binary) << "the user's own"; }
    }

    // The rule holds at every link of a chain: the user's own link leads to another's.
    const std::string shared = dir.path() + "/chain";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    // mkdir's mode is cut by the umask, so chmod sets 01777 exactly.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    plantLinkAs(kOtherUser, victim, shared + "/planted");
    // The user's own link leads to the other user's link, and the refusal names that second link.
    ASSERT_EQ(::symlink("planted", (shared + "/mine.txt").c_str()), 0);
    ReplacingFile chained(shared + "/mine.txt");
    EXPECT_FALSE(chained.create());
    EXPECT_EQ(chained.errorNumber(), EACCES);
    EXPECT_NE(chained.error().find("the symbolic link " + shared + "/planted belongs to"),
              std::string::npos)
        << chained.error();
    EXPECT_EQ(readText(victim), "the user's own");
}

// A link to a file not made yet names that file; the problem of writing it names its folder.
TEST(ReplacingFileLinks, ADanglingLinkNamesTheFileItWouldMake) {
    // DanglingLinkTarget gives the absolute path of the file a link or chain of links would make,
    // and an empty string when the path is not a link or its file exists; a relative link is read
    // from the link's own folder.
    TempDir dir;
    const std::string real = dir.write("real.txt", "x");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
        std::string target;
        std::string made;
    };
    const Case cases[] = {
        {"no link, no file", {}, "none.txt", ""},
        {"no link, a file", {}, "real.txt", ""},
        {"a link to a file", {{"to-real", "real.txt"}}, "to-real", ""},
        {"a link to a file not made yet", {{"to-new", "new.txt"}}, "to-new", "/new.txt"},
        {"a chain to a file not made yet",
         {{"c1", "c2"}, {"c2", dir.path() + "/later.txt"}},
         "c1",
         "/later.txt"},
        {"a link into a folder that is missing",
         {{"to-missing", "missing/r.txt"}},
         "to-missing",
         "/missing/r.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, holds] : c.links) {
            ASSERT_EQ(::symlink(holds.c_str(), (dir.path() + "/" + name).c_str()), 0);
        }
        EXPECT_EQ(DanglingLinkTarget(dir.path() + "/" + c.target),
                  c.made.empty() ? "" : dir.path() + c.made);
    }
    // For a link into a missing folder, the ENOENT problem names that folder, not the link.
    EXPECT_EQ(FileProblem(dir.path() + "/to-missing", ENOENT),
              "The file " + dir.path() + "/to-missing cannot be written: the folder " + dir.path() +
                  "/missing does not exist (No such file or directory).");
}

// CanCreateFile makes nothing while it checks: the folder holds only "folder" afterwards.
TEST(CanCreateFile, SaysWhichFileAndWhatStandsInTheWay) {
    TempDir dir;
    ::mkdir((dir.path() + "/folder").c_str(), 0755);
    struct Case {
        std::string target;
        bool can;
        std::string problem;
    };
    const Case cases[] = {
        {dir.path() + "/r.xls", true, ""},
        {"/proc/x.xls", false,
         "The file /proc/x.xls cannot be written: files cannot be made in the folder /proc "
         "(No such file or directory)."},
        {dir.path() + "/none/r.xls", false,
         "The file " + dir.path() + "/none/r.xls cannot be written: the folder " + dir.path() +
             "/none does not exist (No such file or directory)."},
        {dir.path() + "/folder", false,
         "The file " + dir.path() +
             "/folder cannot be written: a folder has that name (Is a "
             "directory)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string problem;
        EXPECT_EQ(CanCreateFile(c.target, problem), c.can);
        EXPECT_EQ(problem, c.problem);
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});
    // FileProblem explains an error number for any path; /mnt/full need not exist for ENOSPC to
    // read as a full disk.
    EXPECT_EQ(FileProblem("/mnt/full/r.xls", ENOSPC),
              "The file /mnt/full/r.xls cannot be written: the disk is full (No space left on "
              "device).");
}

}  // namespace
}  // namespace paginor
