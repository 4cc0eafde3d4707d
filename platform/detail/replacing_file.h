#pragma once

#include <chrono>

namespace paginor::detail {

// Makes ReplacingFile write under hidden names, as on file systems that cannot hold unnamed
// files; for tests.
void useNamedTemporaryFiles(bool named);

// How long a hidden temporary file must have been left alone, and unlocked, to count as left by
// an ended process: long enough to cover the moment between its creation and its lock.
inline constexpr std::chrono::seconds kStaleTemporaryAge{10};

// The system calls by which ReplacingFile makes a file durable: the data's and the folder's
// flush, and the rename that gives the file its name. A test puts its own in to see each call
// as it is made.
struct DurableCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};
DurableCalls systemDurableCalls();
void setDurableCalls(const DurableCalls& calls);

}  // namespace paginor::detail
