#include "platform/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/background_close.h"
#include "platform/detail/replacing_file.h"
#include "platform/program_thread.h"
#include "platform/sys_error.h"

namespace paginor {
namespace {

constexpr std::string_view kMark = ".paginor-";
constexpr std::size_t kUniqueChars = 6;
// Tries at a unique name: a clash of six random characters is rare, and a folder that makes
// every try fail must not hold the program for ever.
constexpr int kNameAttempts = 100;
// Links followed from the target to the file it names, as the kernel follows them.
constexpr int kMaxLinks = 40;
constexpr long kUsualNameMax = 255;
// Copies move through a pipe this large in steps a file system writes faster than in the 64 KiB
// of copy_file_range's own pipe; larger pipes were slower again, and a smaller one brings nothing.
constexpr int kPipeBytes = 256 * 1024;

std::atomic<bool> g_namedOnly{false};
std::mutex g_callsMutex;
detail::DurableCalls g_calls = detail::systemDurableCalls();

detail::DurableCalls durableCalls() {
    std::lock_guard lock(g_callsMutex);
    return g_calls;
}

std::string folderOf(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : target.substr(0, slash);
}

std::string nameOf(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The longest name the folder takes; the usual limit where the folder cannot tell.
long nameMaxOf(const std::string& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? max : kUsualNameMax;
}

// "<folder>/.<name>.paginor-": the hidden names this class writes under, the name cut (never
// inside a character) so that the whole hidden name fits in nameMax bytes.
std::string hiddenPrefix(const std::string& target, long nameMax) {
    const std::string folder = folderOf(target);
    std::string name = nameOf(target);
    const long fixed = static_cast<long>(1 + kMark.size() + kUniqueChars);
    const std::size_t room = nameMax > fixed ? static_cast<std::size_t>(nameMax - fixed) : 0;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return (folder == "/" ? "" : folder) + "/." + name + std::string(kMark);
}

std::string uniqueChars() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kUniqueChars] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only uniqueness matters here; a clash is retried.
        static std::atomic<unsigned> counter{0};
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u +
                              counter.fetch_add(1) + static_cast<unsigned>(std::time(nullptr));
        for (std::size_t i = 0; i < kUniqueChars; ++i) {
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
        }
    }
    std::string text;
    for (const unsigned char byte : bytes) {
        text.push_back(kChars[byte % (sizeof kChars - 1)]);
    }
    return text;
}

bool isOurHiddenName(std::string_view name) {
    const std::size_t mark = name.rfind(kMark);
    if (name.empty() || name[0] != '.' || mark == std::string_view::npos || mark == 0 ||
        name.size() != mark + kMark.size() + kUniqueChars) {
        return false;
    }
    for (const char c : name.substr(mark + kMark.size())) {
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// Removes hidden files of ours that a process left when it ended before committing or
// abandoning them: nobody holds their lock, they are this user's and were left alone for a while.
void removeStaleFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isOurHiddenName(entry->d_name)) {
            continue;
        }
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            now - opened.st_mtime >= detail::kStaleTemporaryAge.count() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Where writing a path leads once its symbolic links are followed.
struct LinkWalk {
    // The file written: the path itself, or the file its last link names.
    std::string final;
    bool throughLink = false;
    // errno when the walk stops: ELOOP for a chain that does not end, EACCES for a link that
    // is not followed.
    int error = 0;
    // The link not followed, its owner and its folder.
    std::string refusedLink;
    uid_t refusedOwner = 0;
    std::string sharedFolder;
};

// The kernel's rule for links in a shared folder (fs.protected_symlinks), kept whatever the
// system's setting: in a sticky folder that everybody may write to, a link is followed only
// when it belongs to the follower or to the folder's owner. Otherwise anybody could point a
// name there at a file of the follower's.
bool mayFollow(const std::string& link, const struct stat& linkStatus) {
    const uid_t self = ::geteuid();
    if (linkStatus.st_uid == self) {
        return true;
    }
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || folder.st_uid == linkStatus.st_uid;
}

// A link to a file that does not exist yet names that file.
LinkWalk walkLinks(const std::string& path) {
    LinkWalk walk;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // Whatever else stands in the way is met when the file is made.
            walk.final = std::move(current);
            return walk;
        }
        walk.throughLink = true;
        if (links == kMaxLinks) {
            walk.error = ELOOP;
            return walk;
        }
        if (!mayFollow(current, status)) {
            walk.error = EACCES;
            walk.sharedFolder = folderOf(current);
            walk.refusedLink = std::move(current);
            walk.refusedOwner = status.st_uid;
            return walk;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0) {
            walk.error = errno;
            return walk;
        }
        if (static_cast<std::size_t>(length) >= text.size()) {
            walk.error = ENAMETOOLONG;
            return walk;
        }
        text.resize(static_cast<std::size_t>(length));
        if (text.empty()) {
            walk.error = ENOENT;
            return walk;
        }
        if (text.front() != '/') {
            const std::string folder = folderOf(current);
            text = (folder == "/" ? "" : folder) + "/" + text;
        }
        current = std::move(text);
    }
}

std::string userNamed(uid_t uid) {
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return std::string(found->pw_name) + " (" + number + ")";
    }
    return number;
}

// Why a link was not followed, in words a user reads.
std::string refusedLinkReason(const LinkWalk& walk) {
    return "the symbolic link " + walk.refusedLink + " belongs to another user, " +
           userNamed(walk.refusedOwner) + ", in the shared folder " + walk.sharedFolder +
           ", so it is not followed";
}

// A new file's permission bits before the umask.
mode_t creationMode(FileMode mode) {
    switch (mode) {
        case FileMode::Private:
            return 0600;
        case FileMode::PrivateProgram:
            return 0700;
        case FileMode::Usual:
            break;
    }
    return 0666;
}

// Makes the rename that gave a file its name durable; the file's data already is.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        durableCalls().fsync(fd);
        ::close(fd);
    }
}

}  // namespace

namespace detail {

void useNamedTemporaryFiles(bool named) {
    g_namedOnly = named;
}

DurableCalls systemDurableCalls() {
    return {&::fsync, &::rename};
}

void setDurableCalls(const DurableCalls& calls) {
    std::lock_guard lock(g_callsMutex);
    g_calls = calls;
}

}  // namespace detail

// The writes go on while the calling thread copies on; a range handed over while one is
// written waits for it. Where no thread can be started, the calling thread starts them.
struct ReplacingFile::Writeback {
    std::mutex mutex;
    std::condition_variable wake;
    off_t from = 0;
    off_t to = 0;
    bool stop = false;
    std::thread thread;
};

bool ReplacingFile::create() {
    abandon();
    m_error.clear();
    if (m_target.empty()) {
        return fail(ENOENT);
    }
    LinkWalk walk = walkLinks(m_target);
    if (walk.error != 0) {
        fail(walk.error);
        if (!walk.refusedLink.empty()) {
            m_error = m_target + ": " + refusedLinkReason(walk);
        }
        return false;
    }
    m_final = std::move(walk.final);
    const std::string folder = folderOf(m_final);
    m_nameMax = nameMaxOf(folder);
    // The longest path the write uses is the hidden name beside the target: known too long
    // now, not once the file is written.
    if (static_cast<long>(nameOf(m_final).size()) > m_nameMax ||
        hiddenPrefix(m_final, m_nameMax).size() + kUniqueChars >= PATH_MAX) {
        return fail(ENAMETOOLONG);
    }
    struct stat replaced {};
    m_replacing = ::stat(m_final.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    m_keptMode = static_cast<unsigned>(replaced.st_mode & 0777);
    m_keptGroup = static_cast<unsigned>(replaced.st_gid);
    if (!createUnnamed(folder) && (m_errorNumber != 0 || !createNamed(folder))) {
        return false;
    }
    if (!applyMode()) {
        abandon();
        return false;
    }
    return true;
}

// False with no error recorded when the file system cannot hold unnamed files.
bool ReplacingFile::createUnnamed(const std::string& folder) {
    m_errorNumber = 0;
    if (g_namedOnly) {
        return false;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode(m_mode));
    if (fd < 0) {
        // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? false : fail(errno);
    }
    // The file is given its name through /proc: without it, it could never get one.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::access(self.c_str(), F_OK) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_unnamed = true;
    m_temporary = self;
    // Locked like a named one, for the moment between its link and the rename.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    return true;
}

bool ReplacingFile::createNamed(const std::string& folder) {
    removeStaleFiles(folder);
    const std::string prefix = hiddenPrefix(m_final, m_nameMax);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = prefix + uniqueChars();
        // Made by open with the mode, so that the umask applies as to any new file.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              creationMode(m_mode));
        if (fd >= 0) {
            m_fd = fd;
            m_unnamed = false;
            m_temporary = std::move(name);
            // The lock tells a later cleaning that the file is in use.
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST) {
            return fail(errno);
        }
    }
    return fail(EEXIST);
}

// A replaced file's group first: giving a file another group may clear bits of its mode.
bool ReplacingFile::applyMode() {
    if (m_mode != FileMode::Usual) {
        return ::fchmod(m_fd, creationMode(m_mode)) == 0 || fail(errno);
    }
    if (!m_replacing) {
        return true;
    }
    // Where the user is not of the replaced file's group, the new file keeps the user's own.
    if (::fchown(m_fd, static_cast<uid_t>(-1), static_cast<gid_t>(m_keptGroup)) != 0) {
        struct stat made {};
        if (::fstat(m_fd, &made) == 0 && made.st_gid != m_keptGroup) {
            // The group the file has now gets no more than everybody had before.
            const unsigned others = m_keptMode & S_IRWXO;
            m_keptMode = (m_keptMode & ~static_cast<unsigned>(S_IRWXG)) |
                         (m_keptMode & S_IRWXG & (others << 3));
        }
    }
    return ::fchmod(m_fd, static_cast<mode_t>(m_keptMode)) == 0 || fail(errno);
}

bool ReplacingFile::write(std::string_view data) {
    if (m_fd < 0) {
        return fail(EBADF);
    }
    while (!data.empty()) {
        const ssize_t count = ::write(m_fd, data.data(), data.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fail(count == 0 ? EIO : errno);
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

bool ReplacingFile::copyFrom(const ScratchFile& source, std::int64_t offset, std::int64_t length) {
    if (m_fd < 0 || source.descriptor() < 0) {
        return fail(EBADF);
    }
    spliceFrom(source.descriptor(), offset, length);
    // The kernel copies without the bytes passing through the program; between file systems, or
    // where it cannot, sendfile still spares the copy into the program, then a plain copy does.
    bool kernelCopy = true;
    bool sendFile = true;
    std::string block;
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30));
        loff_t from = static_cast<loff_t>(offset);
        ssize_t count = -1;
        if (kernelCopy) {
            count = ::copy_file_range(source.descriptor(), &from, m_fd, nullptr, want, 0);
            if (count < 0 && errno != EINTR) {
                kernelCopy = false;
                continue;
            }
        } else if (sendFile) {
            off_t at = static_cast<off_t>(offset);
            count = ::sendfile(m_fd, source.descriptor(), &at, want);
            if (count < 0 && errno != EINTR) {
                sendFile = false;
                continue;
            }
        } else {
            block.resize(std::min<std::size_t>(want, std::size_t{1} << 20));
            count = ::pread(source.descriptor(), block.data(), block.size(),
                            static_cast<off_t>(offset));
            if (count > 0 &&
                !write(std::string_view(block.data(), static_cast<std::size_t>(count)))) {
                return false;
            }
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fail(count == 0 ? EIO : errno);
        }
        offset += count;
        length -= count;
    }
    return true;
}

// The pipe only hands the kernel's pages on: whatever stops it, the bytes it holds are still in
// the source, and the copies above take over from the last byte written, failures and all.
void ReplacingFile::spliceFrom(int source, std::int64_t& offset, std::int64_t& length) {
    if (m_pipeFailed || length <= 0) {
        return;
    }
    if (m_pipe[0] < 0) {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            m_pipeFailed = true;
            return;
        }
        if (::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
            closePipe();
            m_pipeFailed = true;
            return;
        }
    }
    while (length > 0) {
        loff_t from = static_cast<loff_t>(offset);
        const ssize_t got =
            ::splice(source, &from, m_pipe[1], nullptr,
                     static_cast<std::size_t>(std::min<std::int64_t>(length, kPipeBytes)), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        ssize_t left = got;
        while (left > 0) {
            const ssize_t put =
                ::splice(m_pipe[0], nullptr, m_fd, nullptr, static_cast<std::size_t>(left), 0);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                break;
            }
            left -= put;
        }
        if (got > 0) {
            offset += got - left;
            length -= got - left;
        }
        if (got <= 0 || left > 0) {
            closePipe();
            m_pipeFailed = true;
            return;
        }
    }
}

void ReplacingFile::closePipe() {
    for (int& end : m_pipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

void ReplacingFile::startWriteback() {
    if (m_fd < 0) {
        return;
    }
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    if (end <= m_writebackFrom) {
        return;
    }
    const off_t from = static_cast<off_t>(m_writebackFrom);
    m_writebackFrom = end;
    if (!m_writeback) {
        auto writeback = std::make_unique<Writeback>();
        Writeback& shared = *writeback;
        const int fd = m_fd;
        try {
            writeback->thread = StartThread([&shared, fd] {
                std::unique_lock lock(shared.mutex);
                for (;;) {
                    shared.wake.wait(lock,
                                     [&shared] { return shared.stop || shared.to > shared.from; });
                    if (shared.stop) {
                        return;
                    }
                    const off_t start = shared.from;
                    const off_t stop = shared.to;
                    shared.from = stop;
                    lock.unlock();
                    // Only a hint: a failure to write shows in the sync.
                    ::sync_file_range(fd, start, stop - start, SYNC_FILE_RANGE_WRITE);
                    lock.lock();
                }
            });
        } catch (const std::system_error&) {
            ::sync_file_range(m_fd, from, end - from, SYNC_FILE_RANGE_WRITE);
            return;
        }
        m_writeback = std::move(writeback);
    }
    {
        const std::lock_guard lock(m_writeback->mutex);
        if (m_writeback->to == m_writeback->from) {
            m_writeback->from = from;
        }
        m_writeback->to = end;
    }
    m_writeback->wake.notify_one();
}

void ReplacingFile::finishWriteback() {
    if (!m_writeback) {
        return;
    }
    {
        const std::lock_guard lock(m_writeback->mutex);
        m_writeback->stop = true;
    }
    m_writeback->wake.notify_one();
    m_writeback->thread.join();
    m_writeback.reset();
}

bool ReplacingFile::sync() {
    if (m_fd < 0) {
        return fail(EBADF);
    }
    finishWriteback();
    return durableCalls().fsync(m_fd) == 0 || fail(errno);
}

bool ReplacingFile::commit() {
    return commit(nullptr);
}

bool ReplacingFile::commit(const std::function<bool()>& keep) {
    if (!sync()) {
        return false;
    }
    closePipe();
    if (keep && !keep()) {
        abandon();
        m_error.clear();
        m_errorNumber = 0;
        return false;
    }
    std::string linked;
    if (m_unnamed) {
        // A link cannot replace a name: link under a unique one, then rename that over.
        const std::string prefix = hiddenPrefix(m_final, m_nameMax);
        for (int attempt = 0; attempt < kNameAttempts && linked.empty(); ++attempt) {
            std::string name = prefix + uniqueChars();
            if (::linkat(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                linked = std::move(name);
            } else if (errno != EEXIST) {
                return fail(errno);
            }
        }
        if (linked.empty()) {
            return fail(EEXIST);
        }
    } else {
        linked = m_temporary;
    }
    const int fd = m_fd;
    m_fd = -1;
    // Held over the rename, so that the file replaced ends when this lets go of it, not in the
    // rename.
    const int replaced =
        m_replacing ? ::open(m_final.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (::close(fd) != 0 || durableCalls().rename(linked.c_str(), m_final.c_str()) != 0) {
        const int error = errno;
        ::unlink(linked.c_str());
        m_temporary.clear();
        m_unnamed = false;
        if (replaced >= 0) {
            ::close(replaced);
        }
        return fail(error);
    }
    m_temporary.clear();
    m_unnamed = false;
    syncFolder(folderOf(m_final));
    CloseInBackground(replaced);
    return true;
}

ReplacingFile::ReplacingFile(std::string target, FileMode mode)
    : m_target(std::move(target)), m_mode(mode) {}

ReplacingFile::~ReplacingFile() {
    abandon();
}

void ReplacingFile::abandon() {
    finishWriteback();
    closePipe();
    m_pipeFailed = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_writebackFrom = 0;
    if (!m_unnamed && !m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
    }
    m_temporary.clear();
    m_unnamed = false;
}

bool ReplacingFile::fail(int errorNumber) {
    m_errorNumber = errorNumber;
    m_error = m_target + ": " + systemErrorText(errorNumber);
    return false;
}

bool CanCreateFile(const std::string& target, std::string& problem) {
    if (isDirectory(target)) {
        problem = FileProblem(target, EISDIR);
        return false;
    }
    ReplacingFile probe(target);
    if (!probe.create()) {
        problem = FileProblem(target, probe.errorNumber());
        return false;
    }
    probe.abandon();
    return true;
}

std::string DanglingLinkTarget(const std::string& target) {
    const LinkWalk walk = walkLinks(target);
    struct stat status {};
    if (!walk.throughLink || walk.error != 0 || ::lstat(walk.final.c_str(), &status) == 0 ||
        errno != ENOENT) {
        return {};
    }
    return walk.final;
}

std::string FileProblem(const std::string& target, int errorNumber) {
    // Named after the file the links lead to: that is where the file would be made.
    const LinkWalk walk = walkLinks(target);
    const std::string& written = walk.error == 0 ? walk.final : target;
    const std::string folder = folderOf(written);
    std::string reason;
    switch (errorNumber) {
        case ENOENT:
        case ENOTDIR:
            reason = isDirectory(folder) ? "files cannot be made in the folder " + folder
                                         : "the folder " + folder + " does not exist";
            break;
        case EACCES:
        case EPERM:
            reason = !walk.refusedLink.empty()
                         ? refusedLinkReason(walk)
                         : "there is no permission to write in the folder " + folder;
            break;
        case EROFS:
            reason = "the folder " + folder + " is on a disk that is read-only";
            break;
        case ENOSPC:
        case EDQUOT:
            reason = "the disk is full";
            break;
        case EISDIR:
            reason = "a folder has that name";
            break;
        case ENAMETOOLONG: {
            const std::size_t bytes = nameOf(written).size();
            const long max = nameMaxOf(folder);
            const std::size_t added =
                hiddenPrefix(written, max).size() + kUniqueChars - written.size();
            const std::size_t longest = PATH_MAX - 1 > added ? PATH_MAX - 1 - added : 0;
            reason = static_cast<long>(bytes) > max
                         ? "the name takes " + std::to_string(bytes) + " bytes, more than the " +
                               std::to_string(max) + " the folder " + folder + " takes"
                     : written.size() > longest
                         ? "the path takes " + std::to_string(written.size()) +
                               " bytes, more than the " + std::to_string(longest) +
                               " a file written there may take"
                         : "the name is too long";
            break;
        }
        case EOPNOTSUPP:
        case EINVAL:
            reason = "files cannot be made in the folder " + folder;
            break;
        default:
            return "The file " + target + " cannot be written: " + systemErrorText(errorNumber) +
                   ".";
    }
    return "The file " + target + " cannot be written: " + reason + " (" +
           systemErrorText(errorNumber) + ").";
}

}  // namespace paginor
