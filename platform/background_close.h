#pragma once

namespace paginor {

// Closes fd, on a thread of its own where closing it is the end of a large file that no name
// holds any more: the system frees its pages and blocks then, which takes a while that nobody
// needs to wait for.
void CloseInBackground(int fd);

}  // namespace paginor
