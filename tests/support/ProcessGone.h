#pragma once
// Whether a process has ended: gone, or a zombie waiting for a reaper that is not the test (a
// helper program started detached belongs to no test process).

#include <fstream>
#include <string>
#include <sys/types.h>

inline bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}
