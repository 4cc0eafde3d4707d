/*
 * Stores settings as hives of keys holding named values. SettingsStore's public calls check the
 * key path and value name, then run a lambda over the hive's tree: withHive for reads, updateHive
 * for changes. FileSettingsStore keeps each hive as a .reg file in the configuration folder. Reads
 * take a shared flock on a companion .lock file when one exists. Writes take an exclusive flock,
 * reread the file, apply the change and rewrite the whole file through ReplacingFile only when the
 * tree was marked dirty. MemorySettingsStore keeps both trees behind a mutex and can be set to
 * fail every write; in both stores LocalMachine is read-only.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/detail/settings_tree.h"
#include "platform/folders.h"
#include "platform/replacing_file.h"
#include "platform/sys_error.h"

namespace paginor {

using namespace detail;

namespace {

std::string hiveFileName(SettingsHive hive) {
    return std::string(hiveRoot(hive)) + ".reg";
}

// An empty keyPath gives the hive's root alone; keyPath "A\B" gives the root followed by "\A\B".
std::string fullKeyName(SettingsHive hive, std::string_view keyPath) {
    std::string name(hiveRoot(hive));
    if (!keyPath.empty()) {
        name += '\\';
        name += keyPath;
    }
    return name;
}

// Caller input quoted for a message, other bytes than printable ASCII as \xHH.
std::string quotedForMessage(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (isPrintable(c)) {
            out += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            // The high four bits of the byte pick the first digit and the low four bits the
            // second, so every such byte becomes exactly four characters.
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        }
    }
    return out + "\"";
}

bool checkKeyPath(std::string_view path, KeyNames& names, std::string& error) {
    if (splitKeyPath(path, names, error)) {
        return true;
    }
    // Puts the quoted path in front of splitKeyPath's own message, so the caller sees which input
    // was refused.
    error = "invalid key path " + quotedForMessage(path) + ": " + error;
    return false;
}

bool checkValueName(std::string_view name, std::string& error) {
    // Value names are checked against kMaxSettingsValueNameBytes; the message is then prefixed
    // with the quoted name, as for key paths.
    if (checkName(name, kMaxSettingsValueNameBytes, "the name", error)) {
        return true;
    }
    error = "invalid value name " + quotedForMessage(name) + ": " + error;
    return false;
}

// ---- files ----

class Descriptor {
public:
    // Owns fd from here on; a negative value is held as the result of a failed open and is never
    // closed.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string fileError(const std::string& path, int errorNumber) {
    return path + ": " + systemErrorText(errorNumber);
}

// Closing the lock file's descriptor releases the lock.
bool lockFile(const Descriptor& file, int operation) {
    // Retries only after EINTR; any other failure returns false and leaves errno for the caller to
    // report.
    while (::flock(file.get(), operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Whether an opened file is a regular one; a named pipe or a device put in the place of one of
// the program's files is refused, with what it is, in error.
bool isRegularFile(const Descriptor& file, const std::string& path, std::string& error) {
    struct stat st {};
    // fstat looks at the file that was actually opened, not at whatever the path names by now.
    if (::fstat(file.get(), &st) != 0) {
        error = fileError(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

// A missing file is an empty hive. Opened without waiting: a named pipe in its place would
// hold every open until somebody wrote into it.
bool readHiveFile(const std::string& path, SettingsHive hive, SettingsTree& tree,
                  std::string& error) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        // A hive that has never been written reads as an empty tree, with no error.
        if (errno == ENOENT) {
            return true;
        }
        error = fileError(path, errno);
        return false;
    }
    if (!isRegularFile(file, path, error)) {
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = fileError(path, errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after every append, so reading stops at most one buffer past it
        // instead of taking in a file of any size.
        if (text.size() > kMaxSettingsFileBytes) {
            error = path + ": larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
            return false;
        }
    }
    std::string problem;
    if (!parseHive(text, hive, tree, problem)) {
        error = path + ": " + problem;
        return false;
    }
    return true;
}

// The file appears whole under its name or not at all; it holds the mail password, so it is the
// user's alone.
bool replaceFile(const std::string& path, std::string_view text, std::string& error) {
    ReplacingFile file(path, FileMode::Private);
    // The conditions short-circuit: a failed create or write never reaches commit, and error()
    // holds the message from whichever step failed.
    if (!file.create() || !file.write(text) || !file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

}  // namespace

// ---- SettingsStore ----

bool SettingsStore::keyExists(SettingsHive hive, std::string_view keyPath) const {
    KeyNames names;
    std::string problem;
    bool found = false;
    // A path that does not split and a hive that cannot be read both give false; the problem text
    // is discarded.
    if (splitKeyPath(keyPath, names, problem)) {
        withHive(
            hive, [&](const SettingsTree& tree) { found = findKey(tree.root, names) != nullptr; },
            problem);
    }
    return found;
}

std::optional<SettingsKeyContents> SettingsStore::enumerate(SettingsHive hive,
                                                            std::string_view keyPath) const {
    KeyNames names;
    std::string problem;
    std::optional<SettingsKeyContents> contents;
    if (splitKeyPath(keyPath, names, problem)) {
        withHive(
            hive,
            [&](const SettingsTree& tree) {
                // A missing key leaves the result empty. A found key yields a copy of its values
                // and only the names of its subkeys.
                if (const Key* key = findKey(tree.root, names)) {
                    contents.emplace();
                    contents->values = key->values;
                    for (const Key& subkey : key->subkeys) {
                        contents->subkeys.push_back(subkey.name);
                    }
                }
            },
            problem);
    }
    return contents;
}

std::optional<SettingsValue> SettingsStore::readValue(SettingsHive hive, std::string_view keyPath,
                                                      std::string_view valueName) const {
    KeyNames names;
    std::string problem;
    std::optional<SettingsValue> value;
    if (splitKeyPath(keyPath, names, problem)) {
        withHive(
            hive,
            [&](const SettingsTree& tree) {
                if (const Key* key = findKey(tree.root, names)) {
                    auto it = findValue(*key, valueName);
                    if (it != key->values.end()) {
                        value = it->value;
                    }
                }
            },
            problem);
    }
    return value;
}

std::optional<std::string> SettingsStore::readString(SettingsHive hive, std::string_view keyPath,
                                                     std::string_view valueName) const {
    std::optional<SettingsValue> value = readValue(hive, keyPath, valueName);
    // A value of another type reads as absent, just like a missing one.
    if (!value || value->type != SettingsType::String) {
        return std::nullopt;
    }
    return std::move(value->data);
}

std::optional<std::string> SettingsStore::readString(SettingsHive hive, std::string_view keyPath,
                                                     std::string_view valueName,
                                                     std::size_t maxBytes) const {
    std::optional<std::string> text = readString(hive, keyPath, valueName);
    // The bound is exclusive: with maxBytes 16, a 15-byte string is returned and a 16-byte one
    // reads as absent.
    if (text && text->size() >= maxBytes) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::uint32_t> SettingsStore::readDword(SettingsHive hive, std::string_view keyPath,
                                                      std::string_view valueName) const {
    std::optional<SettingsValue> value = readValue(hive, keyPath, valueName);
    // A Dword value of any length other than 4 bytes is treated as absent rather than partly read.
    if (!value || value->type != SettingsType::Dword || value->data.size() != 4) {
        return std::nullopt;
    }
    return dwordNumber(value->data);
}

std::optional<std::string> SettingsStore::readBinary(SettingsHive hive, std::string_view keyPath,
                                                     std::string_view valueName) const {
    std::optional<SettingsValue> value = readValue(hive, keyPath, valueName);
    if (!value || value->type != SettingsType::Binary) {
        return std::nullopt;
    }
    return std::move(value->data);
}

std::string SettingsStore::hiveProblem(SettingsHive hive) const {
    std::string problem;
    // The empty reader leaves only the reading errors, so the result is empty when the hive can be
    // read.
    withHive(
        hive, [](const SettingsTree&) {}, problem);
    return problem;
}

bool SettingsStore::createKey(SettingsHive hive, std::string_view keyPath, bool& created,
                              std::string& error) {
    created = false;
    KeyNames names;
    if (!checkKeyPath(keyPath, names, error)) {
        return false;
    }
    bool madeNow = false;
    // createKeyPath reports through madeNow whether it had to add a key.
    bool ok = updateHive(
        hive,
        [&](SettingsTree& tree, std::string&) {
            createKeyPath(tree, names, madeNow);
            return true;
        },
        error);
    // created is true only when the key was added and the change was also stored; a failed write
    // reports false even if the key was made in memory.
    created = ok && madeNow;
    return ok;
}

bool SettingsStore::setValue(SettingsHive hive, std::string_view keyPath,
                             std::string_view valueName, const SettingsValue& value,
                             std::string& error) {
    KeyNames names;
    // Both checks run before any lock or file is touched, so bad input leaves the hive untouched.
    if (!checkKeyPath(keyPath, names, error) || !checkValueName(valueName, error)) {
        return false;
    }
    return updateHive(
        hive,
        [&](SettingsTree& tree, std::string&) {
            bool created = false;
            // Intermediate keys on the path are created as needed, so setting a value never fails
            // for a missing key.
            putValue(tree, createKeyPath(tree, names, created), valueName, value);
            return true;
        },
        error);
}

bool SettingsStore::setString(SettingsHive hive, std::string_view keyPath,
                              std::string_view valueName, std::string_view text,
                              std::string& error) {
    return setValue(hive, keyPath, valueName, {SettingsType::String, std::string(text)}, error);
}

bool SettingsStore::setDword(SettingsHive hive, std::string_view keyPath,
                             std::string_view valueName, std::uint32_t number, std::string& error) {
    return setValue(hive, keyPath, valueName, {SettingsType::Dword, dwordBytes(number)}, error);
}

bool SettingsStore::setBinary(SettingsHive hive, std::string_view keyPath,
                              std::string_view valueName, std::string_view bytes,
                              std::string& error) {
    return setValue(hive, keyPath, valueName, {SettingsType::Binary, std::string(bytes)}, error);
}

bool SettingsStore::deleteValue(SettingsHive hive, std::string_view keyPath,
                                std::string_view valueName, std::string& error) {
    KeyNames names;
    if (!checkKeyPath(keyPath, names, error) || !checkValueName(valueName, error)) {
        return false;
    }
    return updateHive(
        hive,
        [&](SettingsTree& tree, std::string&) {
            // Deleting a value that, or whose key, does not exist succeeds without setting dirty,
            // so the file is not rewritten.
            if (Key* key = findKey(tree.root, names)) {
                auto it = findValue(*key, valueName);
                if (it != key->values.end()) {
                    key->values.erase(it);
                    tree.dirty = true;
                }
            }
            return true;
        },
        error);
}

bool SettingsStore::deleteKey(SettingsHive hive, std::string_view keyPath, std::string& error) {
    return removeKey(hive, keyPath, false, error);
}

bool SettingsStore::deleteTree(SettingsHive hive, std::string_view keyPath, std::string& error) {
    return removeKey(hive, keyPath, true, error);
}

bool SettingsStore::removeKey(SettingsHive hive, std::string_view keyPath, bool withSubkeys,
                              std::string& error) {
    KeyNames names;
    if (!checkKeyPath(keyPath, names, error)) {
        return false;
    }
    // An empty name list is the root key, which has no parent to remove it from.
    if (names.empty()) {
        error = "the root of " + std::string(hiveRoot(hive)) + " cannot be deleted";
        return false;
    }
    return updateHive(
        hive,
        [&](SettingsTree& tree, std::string& problem) {
            // Looks up the parent by every name but the last; a missing parent means nothing is
            // there to delete, which counts as success.
            Key* parent = findKey(tree.root, KeyNames(names.begin(), names.end() - 1));
            if (parent == nullptr) {
                return true;
            }
            auto it = subkeyPosition(*parent, names.back());
            // The position returned may hold a different key, so the name is compared before
            // anything is erased.
            if (it == parent->subkeys.end() || !sameName(it->name, names.back())) {
                return true;
            }
            // Returning false with problem set makes updateHive stop before anything is written.
            if (!withSubkeys && !it->subkeys.empty()) {
                problem = "cannot delete " + fullKeyName(hive, keyPath) + ": the key has subkeys";
                return false;
            }
            parent->subkeys.erase(it);
            tree.dirty = true;
            return true;
        },
        error);
}

// ---- FileSettingsStore ----

FileSettingsStore::FileSettingsStore(std::string folder) : m_folder(std::move(folder)) {}

bool FileSettingsStore::withHive(SettingsHive hive, const Reading& read,
                                 std::string& problem) const {
    // An empty folder means no configuration folder exists; the reader then sees an empty tree and
    // the call succeeds.
    std::string folder = m_folder.empty() ? configFolder() : m_folder;
    SettingsTree tree;
    if (!folder.empty()) {
        std::string path = folder + "/" + hiveFileName(hive);
        // Writers replace the file by rename, so a read sees a whole file even without the lock;
        // the lock only makes it wait for a write in progress. No lock file: no write yet.
        const std::string lockPath = path + ".lock";
        // O_NOFOLLOW refuses a lock file that is a symbolic link; a read-only descriptor is enough
        // for flock.
        Descriptor lock(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (lock.get() >= 0) {
            if (!isRegularFile(lock, lockPath, problem)) {
                return false;
            }
            // The result is not checked: if taking the lock fails, the read goes on without it.
            lockFile(lock, LOCK_SH);
        }
        if (!readHiveFile(path, hive, tree, problem)) {
            return false;
        }
    }
    read(tree);
    return true;
}

bool FileSettingsStore::updateHive(SettingsHive hive, const Change& change, std::string& error) {
    // Refused before any folder or file is touched.
    if (hive == SettingsHive::LocalMachine) {
        error = std::string(hiveRoot(hive)) + " is read-only";
        return false;
    }
    std::string folder = m_folder.empty() ? configFolder() : m_folder;
    if (folder.empty()) {
        error = "the configuration folder ($XDG_CONFIG_HOME/paginor) cannot be created";
        return false;
    }
    // errno is cleared first so that a makeFolders failure which sets none is reported as ENOTDIR.
    errno = 0;
    if (!makeFolders(folder)) {
        error = fileError(folder, errno != 0 ? errno : ENOTDIR);  // ENOTDIR: a file is in the way
        return false;
    }
    std::string path = folder + "/" + hiveFileName(hive);
    std::string lockPath = path + ".lock";
    Descriptor lock(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.get() >= 0 && !isRegularFile(lock, lockPath, error)) {
        return false;
    }
    // errno here comes from either the open or the flock, whichever failed.
    if (lock.get() < 0 || !lockFile(lock, LOCK_EX)) {
        error = fileError(lockPath, errno);
        return false;
    }
    SettingsTree tree;
    // The file is reread under the exclusive lock, so a change stored by another process since the
    // last read is kept, not overwritten.
    if (!readHiveFile(path, hive, tree, error) || !change(tree, error)) {
        return false;
    }
    // A change that altered nothing leaves the file as it is.
    if (!tree.dirty) {
        return true;
    }
    std::string text = hiveText(tree, hive);
    // Refusing an oversized tree here keeps the file within what readHiveFile accepts when it
    // reads the file back.
    if (text.size() > kMaxSettingsFileBytes) {
        error = path + ": the settings would take more than " +
                std::to_string(kMaxSettingsFileBytes) + " bytes";
        return false;
    }
    return replaceFile(path, text, error);
}

// ---- MemorySettingsStore ----

MemorySettingsStore::MemorySettingsStore()
    : m_currentUser(std::make_unique<SettingsTree>()),
      m_localMachine(std::make_unique<SettingsTree>()) {}

MemorySettingsStore::~MemorySettingsStore() = default;

SettingsTree& MemorySettingsStore::tree(SettingsHive hive) const {
    // Every hive other than CurrentUser maps to the local machine tree; being a const method, it
    // still hands out a mutable tree through the pointer.
    return hive == SettingsHive::CurrentUser ? *m_currentUser : *m_localMachine;
}

bool MemorySettingsStore::load(SettingsHive hive, std::string_view text, std::string& error) {
    SettingsTree loaded;
    // The text is parsed before the mutex is taken, so the lock is held only for the swap, and a
    // parse failure leaves the hive as it was.
    if (!parseHive(text, hive, loaded, error)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    tree(hive) = std::move(loaded);
    return true;
}

std::string MemorySettingsStore::text(SettingsHive hive) const {
    std::lock_guard lock(m_mutex);
    return hiveText(tree(hive), hive);
}

void MemorySettingsStore::failWrites(std::string message) {
    std::lock_guard lock(m_mutex);
    // While the message is non-empty, every updateHive fails with it; an empty message lets writes
    // through again.
    m_writeError = std::move(message);
}

bool MemorySettingsStore::withHive(SettingsHive hive, const Reading& read, std::string&) const {
    std::lock_guard lock(m_mutex);
    read(tree(hive));
    return true;
}

bool MemorySettingsStore::updateHive(SettingsHive hive, const Change& change, std::string& error) {
    std::lock_guard lock(m_mutex);
    if (!m_writeError.empty()) {
        error = m_writeError;
        return false;
    }
    if (hive == SettingsHive::LocalMachine) {
        error = std::string(hiveRoot(hive)) + " is read-only";
        return false;
    }
    SettingsTree changed = tree(hive);  // a failed change leaves the hive as it was
    // dirty is cleared on the copy before the change runs; in this store a successful change
    // replaces the hive whether it set dirty or not.
    changed.dirty = false;
    if (!change(changed, error)) {
        return false;
    }
    tree(hive) = std::move(changed);
    return true;
}

const SettingsReader& defaultSettingsReader() {
    // One shared store, made on the first call and used by every caller afterwards.
    static const FileSettingsStore store;
    return store;
}

}  // namespace paginor
