#include "Tarnwick/Movies/MovieFileData.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The address ranges of the live mappings, for the SIGBUS handler. A handler may walk the list at
// any moment, so entries are never freed: one that is let go of is marked free and taken again
// by the next mapping (the list is as long as the most mappings ever alive at once).
struct GuardedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> taken{false};
    GuardedRange* next = nullptr;
};

// Process-wide because a signal's action is the process's own and its handler is handed nothing
// but the signal: what it reads must be reachable from anywhere. The page size and the action
// before are written once, before the handler is installed; the list only grows, atomically; the
// handler only reads them.
std::atomic<GuardedRange*> guardedRanges{nullptr};
std::uintptr_t pageSize = 4096;
// What SIGBUS did before the guard: where every SIGBUS that is not a vanished movie page goes.
struct sigaction previousBusAction {};

GuardedRange* guardRange(std::uintptr_t begin, std::uintptr_t end) {
    for (GuardedRange* range = guardedRanges.load(std::memory_order_acquire); range; range = range->next) {
        bool expected = false;
        if (!range->taken.compare_exchange_strong(expected, true)) continue;
        range->end.store(end, std::memory_order_release);
        range->begin.store(begin, std::memory_order_release);
        return range;
    }
    auto* range = new GuardedRange;
    range->taken.store(true);
    range->end.store(end);
    range->begin.store(begin);
    range->next = guardedRanges.load(std::memory_order_acquire);
    while (!guardedRanges.compare_exchange_weak(range->next, range, std::memory_order_acq_rel)) {}
    return range;
}

void releaseRange(GuardedRange* range) {
    range->begin.store(0, std::memory_order_release);
    range->end.store(0, std::memory_order_release);
    range->taken.store(false, std::memory_order_release);
}

// A page of a mapping whose file has shrunk below it: zeros take its place, so the read goes on
// and the reader's next size check ends the movie there.
bool replaceVanishedPage(std::uintptr_t address) {
    for (GuardedRange* range = guardedRanges.load(std::memory_order_acquire); range; range = range->next) {
        const std::uintptr_t begin = range->begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= range->end.load(std::memory_order_acquire)) continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
        return ::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    }
    return false;
}

// A fault the kernel raised for an access (si_code > 0), not a SIGBUS another process or this one
// sent with kill, sigqueue or tgkill: only such a fault can be a page that vanished.
bool raisedByKernel(const siginfo_t& info) { return info.si_code > 0 && info.si_code != SI_KERNEL; }

// Whatever SIGBUS would have done without this handler: the handler that was installed before,
// or the default action, which ends the program (with the usual core dump). The guard is put back
// out of the way only when the program ends here.
void passBusErrorOn(int signal, siginfo_t* info, void* context) {
    if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_handler != SIG_DFL &&
        previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // An ignored SIGBUS stays ignored when it was only sent; a real fault cannot be ignored.
    if (!(previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_handler == SIG_IGN && !raisedByKernel(*info))
        return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    // Blocked while this handler runs, the raised signal is delivered as the handler returns, with
    // the default action; a fault would repeat too, but a sent signal would not.
    ::raise(SIGBUS);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (raisedByKernel(*info) && replaceVanishedPage(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        errno = savedErrno;
        return;
    }
    passBusErrorOn(signal, info, context);
    errno = savedErrno;
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) pageSize = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

[[noreturn]] void throwSystemError(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

}  // namespace

struct MovieFileData::Mapping {
    int fd = -1;
    void* address = nullptr;
    std::size_t length = 0;
    GuardedRange* guard = nullptr;

    ~Mapping() {
        if (guard) releaseRange(guard);
        if (address) ::munmap(address, length);
        if (fd >= 0) ::close(fd);
    }
};

std::shared_ptr<const MovieFileData> MovieFileData::map(const std::filesystem::path& file) {
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throwSystemError(errno, "Cannot open " + file.string());
    auto mapping = std::make_unique<Mapping>();
    mapping->fd = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwSystemError(errno, "Cannot read " + file.string());
    if (!S_ISREG(status.st_mode))
        throw NotAMovieFileError("'" + file.filename().string() + "' is not a movie file: it is not a regular file");
    auto data = std::shared_ptr<MovieFileData>(new MovieFileData);
    if (status.st_size > 0) {
        const auto length = static_cast<std::size_t>(status.st_size);
        installBusHandler();
        void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) throwSystemError(errno, "Cannot read " + file.string());
        mapping->address = address;
        mapping->length = length;
        // Movies are read front to back.
        ::madvise(address, length, MADV_SEQUENTIAL);
        const auto begin = reinterpret_cast<std::uintptr_t>(address);
        mapping->guard = guardRange(begin, begin + ((length + pageSize - 1) & ~(pageSize - 1)));
        data->bytes_ = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(address), length);
    }
    data->mapping_ = std::move(mapping);
    return data;
}

std::shared_ptr<const MovieFileData> MovieFileData::holding(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    auto data = std::shared_ptr<MovieFileData>(new MovieFileData);
    data->held_ = bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>();
    data->bytes_ = std::span<const std::uint8_t>(*data->held_);
    return data;
}

MovieFileData::~MovieFileData() = default;

std::size_t MovieFileData::sizeNow() const {
    if (!mapping_) return bytes_.size();
    struct stat status {};
    if (::fstat(mapping_->fd, &status) != 0 || status.st_size < 0) return bytes_.size();
    return std::min(bytes_.size(), static_cast<std::size_t>(status.st_size));
}

std::size_t MovieFileData::letPagesGo(std::size_t from, std::size_t to) const {
    if (!mapping_) return from;
    to = std::min(to, mapping_->length);
    const auto base = reinterpret_cast<std::uintptr_t>(mapping_->address);
    const std::uintptr_t begin = (base + from + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t end = (base + to) & ~(pageSize - 1);
    if (end <= begin) return from;
    // The mapping is never written, so its pages are the file's own: dropping them loses nothing.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    // The file's cache of those pages need not stay either (a sparse file's holes fill it with
    // zeros otherwise); another reader of the file reads them again.
    ::posix_fadvise(mapping_->fd, static_cast<off_t>(begin - base), static_cast<off_t>(end - begin),
                    POSIX_FADV_DONTNEED);
    return end - base;
}
