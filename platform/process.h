#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace paginor {

// Starts a program from an argument array (no shell): argv[0] is looked up on PATH when it holds
// no '/'. The child gets its own session and /dev/null as standard input and output; a thread
// reaps it. False with the reason when it cannot be started.
bool spawnDetached(const std::vector<std::string>& argv, std::string& error);

// As spawnDetached; ended gets the program's wait status, on the thread that reaps it.
bool spawnWatched(const std::vector<std::string>& argv, std::string& error,
                  std::function<void(int status)> ended);

// Runs a program and waits for it; true when it ran and ended with status 0.
bool runAndWait(const std::vector<std::string>& argv, std::string& error);

// The full path of a program found on PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Opens a file or address with the desktop's default program (xdg-open).
bool openWithDefaultProgram(const std::string& pathOrUrl, std::string& error);
// The same, and when xdg-open then ends without success (no program for the file, or the
// program failed), failed gets the reason, on another thread.
bool openWithDefaultProgramWatched(const std::string& pathOrUrl, std::string& error,
                                   std::function<void(const std::string& reason)> failed);

// Bytes of memory this process can still take before the system or its limits refuse or kill
// it: the kernel's estimate of available memory, within the process's control group and address
// space limits. -1 when none of them can be read.
std::int64_t availableMemory();

}  // namespace paginor
