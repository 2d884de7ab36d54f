#pragma once
// Whether a process has ended: gone, or a zombie waiting for a reaper that is not the test (a
// helper program started detached belongs to no test process); and stopping one for good.

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

// The state letter of a process as /proc shows it ("T": stopped by a signal, "Z": a zombie);
// empty when it is gone.
inline std::string processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2, 1) : std::string();
}

inline bool processGone(pid_t pid) {
    const auto state = processState(pid);
    return state.empty() || state == "Z";
}

// Stops a process with SIGSTOP and waits until it has stopped (a signal takes effect a moment
// after kill returns, and a busy process may still answer meanwhile). False when it did not.
inline bool stopProcess(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processState(pid) != "T" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return processState(pid) == "T";
}
