#pragma once

#include <string>

namespace paginor {

// Folder paths carry no trailing '/'. The per-user folders are Paginor's own subfolders of the
// XDG folders and are created on demand; an empty result means the folder could not be had.
std::string appDataFolder();  // $XDG_DATA_HOME/paginor
std::string configFolder();   // $XDG_CONFIG_HOME/paginor
std::string cacheFolder();    // $XDG_CACHE_HOME/paginor
std::string tempFolder();     // $TMPDIR, $TMP, $TEMP, else /tmp
// The user's own folder below the temp folder (mode 0700, owned by the user, not a link), for
// files other users must not read or replace: paginor-<uid>, or, when another has that name, a
// new folder paginor-<uid>-XXXXXX for the rest of the run. Empty when none can be had; problem
// then says why, in words a user reads.
std::string privateTempFolder();
std::string privateTempFolder(std::string& problem);
std::string executableFolder();  // the folder of the running program
// The user's documents folder: $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, when it is an existing folder; else the home folder.
std::string documentsFolder();
// path as it stands from the root: a relative path is taken from the working folder (left as
// it is when that cannot be had). Nothing is resolved: links and ".." stay as written.
std::string absolutePath(const std::string& path);

// Creates the folder and its missing parents with mode 0700; true when it exists afterwards.
bool makeFolders(const std::string& path);

}  // namespace paginor
