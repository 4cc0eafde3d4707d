#pragma once

#include <vector>

namespace paginor {

// Closes fd, on a thread of its own where closing it is the end of a large file that no name
// holds any more: the system frees its pages and blocks then, which takes a while that nobody
// needs to wait for.
void CloseInBackground(int fd);
// The same for files that end together, such as the parts of one temporary file: those no name
// holds go on one thread when together they are large.
void CloseInBackground(const std::vector<int>& fds);

}  // namespace paginor
