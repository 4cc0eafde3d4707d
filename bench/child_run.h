#pragma once

// A measured run in a process of its own, so that its peak memory is its alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace paginor::bench {

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system, of every thread
    double peakMiB = 0;
    // What the host of a virtual machine took of all its processors meanwhile (steal): time the
    // run's threads may have waited for although the system counted them running.
    double stolenSeconds = 0;
    bool ok = false;
};

// The processors' steal time since boot in seconds; 0 where the system does not count it.
inline double stolenSince() {
    std::ifstream stat("/proc/stat");
    std::string name;
    long long fields[8] = {};
    stat >> name;
    for (long long& field : fields) {
        stat >> field;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return stat && name == "cpu" && ticks > 0 ? static_cast<double>(fields[7]) / ticks : 0;
}

// Runs fn in a child process: its wall and CPU time and peak resident memory; ok when fn said
// true.
template <typename Fn>
Run inChild(Fn fn) {
    using Clock = std::chrono::steady_clock;
    Run run;
    // The files of the runs before are on disk first: their write-back is not this run's.
    sync();
    const double stolen = stolenSince();
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.stolenSeconds = stolenSince() - stolen;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs fn(0) to fn(count - 1) at once, each in a child process: the mean of their wall and CPU
// times, ok when every one said true. Set against one run alone, it shows what the machine
// itself takes from work spread over its processors, with nothing shared between the parts.
template <typename Fn>
Run inChildrenAtOnce(int count, Fn fn) {
    using Clock = std::chrono::steady_clock;
    Run mean;
    mean.ok = count > 0;
    sync();
    const Clock::time_point start = Clock::now();
    int started = 0;
    for (; started < count; ++started) {
        const pid_t child = fork();
        if (child < 0) {
            mean.ok = false;
            break;
        }
        if (child == 0) {
            _exit(fn(started) ? 0 : 1);
        }
    }
    for (int ended = 0; ended < started; ++ended) {
        int status = 0;
        rusage usage{};
        if (wait4(-1, &status, 0, &usage) < 0) {
            mean.ok = false;
            break;
        }
        mean.seconds += std::chrono::duration<double>(Clock::now() - start).count() / started;
        mean.cpuSeconds +=
            (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
            started;
        mean.ok = mean.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return mean;
}

// The numbers of an option such as "16,64".
inline std::vector<int> numberList(const char* text) {
    std::vector<int> values;
    for (const char* at = text; *at != '\0';) {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        at = *end == ',' ? end + 1 : end;
    }
    return values;
}

}  // namespace paginor::bench
