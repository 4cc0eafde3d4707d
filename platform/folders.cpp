/*
 * Works out the per-user folders the program uses. The home folder comes from HOME, else from the
 * password entry of the effective user, and the XDG base folders come from their variables, else
 * from fixed paths under home. The program's own subfolders of those are created through
 * makeFolders, and an empty string is returned whenever a folder cannot be had. The private
 * temporary folder is checked for owner, mode and links; when the usual name belongs to someone
 * else, a mkdtemp folder is made once and remembered under a mutex for later calls.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace paginor {

namespace {

// An unset variable gives the empty string, so unset and set-but-empty are treated alike by every
// caller.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A lone "/" is kept so the root stays the root: "///" becomes "/", "/home/u/" becomes "/home/u".
std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// HOME wins even when it names nothing that exists. Otherwise the password entry is used, and
// empty comes back when both fail.
std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return stripTrailingSlashes(home);
    }
    // A fixed buffer: an entry too large for it makes getpwuid_r fail with ERANGE, and the result
    // is then empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return stripTrailingSlashes(result->pw_dir);
    }
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under home.
std::string xdgFolder(const char* variable, const char* homeRelative) {
    std::string value = environment(variable);
    // A relative value such as "data" is ignored and the fallback under home is used instead.
    if (!value.empty() && value.front() == '/') {
        return stripTrailingSlashes(value);
    }
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/" + homeRelative;
}

std::string ownSubfolder(const char* variable, const char* homeRelative) {
    std::string base = xdgFolder(variable, homeRelative);
    if (base.empty()) {
        return {};
    }
    std::string folder = base + "/paginor";
    return makeFolders(folder) ? folder : std::string();
}

}  // namespace

// Parents are made first by recursion; slash > 0 stops it at the root. For "/x/y" with /x missing,
// "/x" is made, then "/x/y". An existing non-folder gives false, and EEXIST is accepted when
// another process made the folder in between.
bool makeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
        return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string appDataFolder() {
    return ownSubfolder("XDG_DATA_HOME", ".local/share");
}

std::string configFolder() {
    return ownSubfolder("XDG_CONFIG_HOME", ".config");
}

std::string cacheFolder() {
    return ownSubfolder("XDG_CACHE_HOME", ".cache");
}

std::string tempFolder() {
    // The first variable naming an existing folder wins; one naming a missing path or a file is
    // skipped.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        std::string value = environment(name);
        struct stat st {};
        if (!value.empty() && ::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return stripTrailingSlashes(value);
        }
    }
    return "/tmp";
}

namespace {

// A folder of the user's alone: this user's, not a link, and nobody else may use it.
bool ownPrivateFolder(const std::string& folder) {
    // lstat, so a link to a folder is rejected rather than followed.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0077) == 0;
}

std::mutex g_freshMutex;
// The fresh folder taken when the usual one was another's, kept for the whole run.
std::string g_freshFolder;

}  // namespace

std::string privateTempFolder() {
    std::string problem;
    return privateTempFolder(problem);
}

std::string privateTempFolder(std::string& problem) {
    const std::string base = tempFolder();
    const std::string folder = base + "/paginor-" + std::to_string(geteuid());
    // EEXIST also covers a file or link of that name, which ownPrivateFolder then rejects.
    const bool there = ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    const int madeError = errno;
    if (there && ownPrivateFolder(folder)) {
        return folder;
    }
    // Whoever made the usual name first, another user or a link, must not keep this user out:
    // a new folder with a name nobody could foresee takes its place.
    std::lock_guard lock(g_freshMutex);
    // The prefix check makes sure a remembered folder still lies under the current base, in case
    // the temp variables changed between calls.
    if (g_freshFolder.starts_with(folder + "-") && ownPrivateFolder(g_freshFolder)) {
        return g_freshFolder;
    }
    std::string pattern = folder + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        // The errno reported depends on which step failed: mkdtemp's when the usual name exists,
        // else the one saved from mkdir.
        problem = there ? "No private temporary folder can be had: " + folder +
                              " is not the user's alone, and no new folder can be made in " + base +
                              " (" + systemErrorText(errno) + ")"
                        : "No private temporary folder can be made in " + base + " (" +
                              systemErrorText(madeError) + ")";
        return {};
    }
    g_freshFolder = pattern;
    return g_freshFolder;
}

std::string executableFolder() {
    std::vector<char> buffer(4096);
    // readlink does not add a terminating NUL, so only the n bytes it returns are used;
    // "/usr/bin/prog" gives "/usr/bin", "/prog" gives "/".
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" as xdg-user-dirs writes it: quoted, "$HOME/" or absolute.
std::string userDirsDocuments(const std::string& home) {
    std::ifstream file(xdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    const std::string key = "XDG_DOCUMENTS_DIR=";
    std::string found;
    // Every matching line overwrites found, so the last one in the file wins. Lines that do not
    // begin exactly with the key, such as comments or indented lines, are skipped.
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", "$HOME/Documents" becomes "/home/u/Documents"; any other value is
        // taken as written and must be absolute to pass isFolder.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            value = home + value.substr(5);
        }
        found = value;
    }
    return stripTrailingSlashes(found);
}

}  // namespace

std::string documentsFolder() {
    const std::string home = homeFolder();
    const std::string named = stripTrailingSlashes(environment("XDG_DOCUMENTS_DIR"));
    if (isFolder(named)) {
        return named;
    }
    const std::string listed = userDirsDocuments(home);
    return isFolder(listed) ? listed : home;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    std::vector<char> buffer(4096);
    // The buffer doubles on ERANGE up to about 1 MiB; any other failure leaves the path as given.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string folder = buffer.data();
    std::string rest = path;
    // Leading "./" segments and the slashes after them are dropped: ".//a/b" becomes "a/b".
    while (rest.rfind("./", 0) == 0) {
        rest.erase(0, rest.find_first_not_of('/', 2));
    }
    // No extra slash is added when the working folder is "/" itself.
    return folder + (folder.back() == '/' ? "" : "/") + rest;
}

}  // namespace paginor
