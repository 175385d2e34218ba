#pragma once

#include <dirent.h>

#include <cstddef>

namespace tervolo::testsupport {

// The entries of a folder of /proc: "/proc/self/task" holds one a thread of this process,
// "/proc/self/fd" one an open descriptor. Plain calls only, so a test may count where its
// process is about to end, a death test's child too.
inline size_t entriesIn(const char* folder) {
    size_t count = 0;
    if (DIR* directory = opendir(folder)) {
        while (const dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(directory);
    }
    return count;
}

inline int threadCount() {
    return static_cast<int>(entriesIn("/proc/self/task"));
}

}  // namespace tervolo::testsupport
