#pragma once
// A process's state as /proc shows it: whether it has ended, whether it has stopped, the
// processor time it has used; and stopping one for good.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>

// The state letter of a process or thread from its stat file ('\0' when it cannot be read).
inline char procStateLetter(const std::string& statPath) {
    std::ifstream stat(statPath);
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

// Whether a process has ended: gone, or a zombie waiting for a reaper that is not the test (a
// helper program started detached belongs to no test process).
inline bool processGone(pid_t pid) {
    const char state = procStateLetter("/proc/" + std::to_string(pid) + "/stat");
    return state == '\0' || state == 'Z';
}

// Whether every thread of a live process has stopped (SIGSTOP lands on each thread when it next
// runs, not when kill() returns).
inline bool processStopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (procStateLetter((task.path() / "stat").string()) != 'T') return false;
        any = true;
    }
    return any && !error;
}

// Stops a process with SIGSTOP and waits until every thread has stopped (a busy process may still
// answer meanwhile). False when it did not stop.
inline bool stopProcess(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processStopped(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return processStopped(pid);
}

// The processor time a process has used so far, user and system, in clock ticks (-1 when it
// cannot be read).
inline long processorTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto afterName = text.rfind(')');
    if (afterName == std::string::npos || afterName + 2 >= text.size()) return -1;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;  // the fields before utime (14) and stime (15)
    long user = 0, system = 0;
    return fields >> user >> system ? user + system : -1;
}
