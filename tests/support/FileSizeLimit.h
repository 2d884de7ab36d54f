#pragma once
// A full disk for one test: while a FileSizeLimit lives (or until `lift`), no file of the process
// grows past `bytes` (RLIMIT_FSIZE). A write that would is cut short or fails with EFBIG, as one
// on a full file system fails with ENOSPC; the signal the kernel sends with it is ignored. The
// limit is the process's own, so a test uses it only around writes it means to fail.

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) std::abort();
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) std::abort();
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Room again, as when the disk has been cleared.
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool lifted_ = false;
};
