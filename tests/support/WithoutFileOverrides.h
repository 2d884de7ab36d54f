#pragma once
// Runs work on a thread of its own that may not bypass file permissions, so that a file of mode
// 000 cannot be opened there even when the tests run as root. The capabilities that let root read
// and search anything (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are dropped for that thread alone:
// capabilities belong to each thread, and the rest of the process keeps its own.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <thread>

// False when the capabilities could not be dropped (the work is not run): only then can the
// thread still open a file of mode 000, and only when the process runs as root.
inline bool runWithoutFileOverrides(const std::function<void()>& work) {
    bool dropped = false;
    std::exception_ptr failure;
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[capability / 32].effective &= ~(1u << (capability % 32));
        if (::syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return dropped;
}
