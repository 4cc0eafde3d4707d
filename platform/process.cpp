/*
 * Starts programs without a shell through posix_spawn, and estimates how much memory the process
 * may still take. The internal spawn resolves argv[0] on PATH through findProgram, points standard
 * input and output at /dev/null and can start a new session. spawnWatched and spawnDetached then
 * leave a detached thread to reap the child and pass its wait status to a callback, while
 * runAndWait reaps on the calling thread. availableMemory keeps the smallest readable bound among
 * /proc/meminfo's estimate, the cgroup v2 room, and the address space limit less what is mapped.
 */
#include "platform/process.h"
#include "platform/program_thread.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so that the child inherits the current environment.
extern char** environ;

namespace paginor {
namespace {

// A name holding a '/' is used as given, relative to the working directory; a bare name must be
// found on PATH, or nothing is started.
bool spawn(const std::vector<std::string>& argv, bool newSession, pid_t& pid, std::string& error) {
    if (argv.empty() || argv.front().empty()) {
        error = "no program to start";
        return false;
    }
    std::string program = argv.front();
    if (program.find('/') == std::string::npos) {
        program = findProgram(program);
        if (program.empty()) {
            error = "program not found: " + argv.front();
            return false;
        }
    }
    // posix_spawn needs a null-terminated char* array; the pointers borrow argv's strings, which
    // stay alive until posix_spawn returns.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptors 0 and 1 are reopened in the child; standard error and descriptors without
    // close-on-exec are inherited as they are.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession) {
        // A new session keeps signals sent to this program's terminal or process group from
        // reaching the child.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, hence strerror(result).
    if (result != 0) {
        error = "cannot start " + program + ": " + std::strerror(result);
        return false;
    }
    return true;
}

}  // namespace

// Folders are tried in PATH order and the first regular executable file wins; empty entries are
// skipped. For PATH "/a::/b" it tries /a/name, then /b/name.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The '<=' lets the folder after the last colon be read; after it start is size + 1 and the
    // loop ends, and an empty PATH only yields an empty folder.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

bool spawnDetached(const std::vector<std::string>& argv, std::string& error) {
    return spawnWatched(argv, error, nullptr);
}

bool spawnWatched(const std::vector<std::string>& argv, std::string& error,
                  std::function<void(int status)> ended) {
    // The reaping thread owns pid and ended; spawnDetached passes no callback, so its thread only
    // reaps the child.
    pid_t pid = 0;
    if (!spawn(argv, true, pid, error)) {
        return false;
    }
    StartThread([pid, ended = std::move(ended)] {
        int status = 0;
        // waitpid is retried when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (ended) {
            ended(status);
        }
    }).detach();
    return true;
}

bool runAndWait(const std::vector<std::string>& argv, std::string& error) {
    pid_t pid = 0;
    // No new session here: the child stays in this program's session while it is waited for.
    if (!spawn(argv, false, pid, error)) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
    }
    // A child ended by a signal or a nonzero exit fails. The message shows the raw wait status, so
    // exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = argv.front() + " failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

bool openWithDefaultProgram(const std::string& pathOrUrl, std::string& error) {
    return spawnDetached({"xdg-open", pathOrUrl}, error);
}

bool openWithDefaultProgramWatched(const std::string& pathOrUrl, std::string& error,
                                   std::function<void(const std::string& reason)> failed) {
    // failed is called only after the child ends without success, on the reaping thread.
    return spawnWatched({"xdg-open", pathOrUrl}, error, [failed = std::move(failed)](int status) {
        if (!failed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            return;
        }
        // xdg-open's own exit codes.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        failed(code == 2   ? "xdg-open did not find the file"
               : code == 3 ? "no program on this desktop opens it"
               : code == 4 ? "the program that opens it failed"
               : code < 0  ? "xdg-open ended by signal " + std::to_string(WTERMSIG(status))
                           : "xdg-open ended with status " + std::to_string(code));
    });
}

namespace {

// The number after name in a "Name: value kB" file such as /proc/meminfo, in bytes; -1 without.
std::int64_t fieldOf(const char* path, const std::string& name, std::int64_t unit) {
    // Lines match by prefix, so name carries its colon; "MemAvailable: 2048 kB" with unit 1024
    // gives 2097152.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) {
            std::istringstream value(line.substr(name.size()));
            std::int64_t number = -1;
            if (value >> number && number >= 0) {
                return number * unit;
            }
        }
    }
    return -1;
}

// A cgroup v2 control file's number; -1 for "max" or when there is none.
std::int64_t cgroupNumber(const std::string& path) {
    std::ifstream in(path);
    std::int64_t number = -1;
    // "max" fails the extraction and so yields -1, as a missing file does.
    return in >> number && number >= 0 ? number : -1;
}

std::int64_t cgroupRoom() {
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        // "0::/" names the root group, /sys/fs/cgroup; "0::/user.slice" gives
        // /sys/fs/cgroup/user.slice.
        const std::string folder = "/sys/fs/cgroup" + (line.size() > 4 ? line.substr(3) : "");
        const std::int64_t limit = cgroupNumber(folder + "/memory.max");
        const std::int64_t used = cgroupNumber(folder + "/memory.current");
        // Usage above the limit gives 0, not a negative room.
        return limit >= 0 && used >= 0 ? std::max<std::int64_t>(limit - used, 0) : -1;
    }
    return -1;
}

}  // namespace

std::int64_t availableMemory() {
    // tighten lowers room to each bound it can read; a bound of -1 is skipped, and a readable
    // bound replaces an unreadable start.
    std::int64_t room = fieldOf("/proc/meminfo", "MemAvailable:", 1024);
    const auto tighten = [&room](std::int64_t other) {
        if (other >= 0) {
            room = room < 0 ? other : std::min(room, other);
        }
    };
    tighten(cgroupRoom());
    rlimit limit{};
    // An unlimited RLIMIT_AS adds no bound. Otherwise the room is the limit less VmSize: a 4 GiB
    // limit with 3 GiB mapped leaves 1 GiB.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::int64_t mapped = fieldOf("/proc/self/status", "VmSize:", 1024);
        tighten(std::max<std::int64_t>(
            static_cast<std::int64_t>(limit.rlim_cur) - std::max<std::int64_t>(mapped, 0), 0));
    }
    return room;
}

}  // namespace paginor
