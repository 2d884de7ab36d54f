/*
 * Asks Linux for better scheduling: first for the caller, with a nice value of -10 and minimal
 * timer slack, then for each listed thread whose name has an audio prefix. A refused request is
 * printed to standard output and the remaining steps still run. Threads started after the scan are
 * not covered.
 */
#include "Platform/Services/AudioPriority.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {
void report(const char* what, int error) {
    std::printf("%s %d\n", what, error);
    std::fflush(stdout);
}
}  // namespace

bool isAudioThreadName(std::string_view name) {
    for (auto prefix : audioThreadPrefixes)
        if (name.starts_with(prefix)) return true;
    return false;
}

void raiseProcessPriority() {
    if (::setpriority(PRIO_PROCESS, 0, -10) != 0) report("Unexpected kernel result marking task as foreground:", errno);
    if (::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) report("Unexpected kernel result escalating task QoS:", errno);

    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    // Without the thread list, the caller's own settings above still stand.
    if (error) return;
    for (const auto& task : tasks) {
        const std::string tidText = task.path().filename().string();
        pid_t tid = 0;
        try {
            tid = static_cast<pid_t>(std::stol(tidText));
        } catch (...) {
            continue;
        }
        std::string name;
        std::ifstream comm(task.path() / "comm");
        // A thread can end between being listed and being read; its name is then empty.
        if (!std::getline(comm, name)) name.clear();
        if (!isAudioThreadName(name)) continue;
        sched_param parameters{};
        // Half of the top round-robin priority: a maximum of 99 gives 49. The lower bound of 1
        // keeps the value valid.
        parameters.sched_priority = std::max(1, sched_get_priority_max(SCHED_RR) / 2);
        if (::sched_setscheduler(tid, SCHED_RR, &parameters) != 0)
            report("Unexpected kernel result marking thread scheduling policy:", errno);
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20) != 0)
            report("Unexpected kernel result marking thread precedence policy:", errno);
    }
}
