#include "tests/Tarnwick/Updates/NfsLikeLocks.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> nfsLikeLocks{0};

// The failures a LockErrors asks for: how many are left, their error and the file's name.
std::atomic<int> lockErrorsLeft{0};
int lockError = 0;
std::string lockErrorFileName;

// The failures a FolderReadErrors asks for: whether it lives, the folder, the error and how many
// entries are read first (counted over all readings of the folder).
std::atomic<bool> folderReadErrors{false};
std::string failingFolder;
int folderReadError = 0;
std::atomic<int> entriesBeforeFailure{0};

// The path `fd` is open on.
std::string openedPath(int fd) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// True when `fd` is open on a file named `name`.
bool isNamed(int fd, const std::string& name) { return std::string_view(openedPath(fd)).ends_with("/" + name); }

int asOnNfs(int fd, int operation) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return -1;
    if (S_ISDIR(file.st_mode)) {
        errno = EBADF;
        return -1;
    }
    struct flock region {};
    region.l_whence = SEEK_SET;  // from 0 to the end, however far it goes
    switch (operation & ~LOCK_NB) {
    case LOCK_EX: region.l_type = F_WRLCK; break;
    case LOCK_SH: region.l_type = F_RDLCK; break;
    case LOCK_UN: region.l_type = F_UNLCK; break;
    default: errno = EINVAL; return -1;
    }
    if (::fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &region) == 0) return 0;
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}

}  // namespace

namespace updatetest {

NfsLikeLocks::NfsLikeLocks() { ++nfsLikeLocks; }
NfsLikeLocks::~NfsLikeLocks() { --nfsLikeLocks; }

LockErrors::LockErrors(int error, int times, std::string fileName) {
    lockError = error;
    lockErrorFileName = std::move(fileName);
    lockErrorsLeft = times;
}
LockErrors::~LockErrors() { lockErrorsLeft = 0; }

FolderReadErrors::FolderReadErrors(const std::filesystem::path& folder, int error, int entriesFirst) {
    failingFolder = std::filesystem::canonical(folder).string();
    folderReadError = error;
    entriesBeforeFailure = entriesFirst;
    folderReadErrors = true;
}
FolderReadErrors::~FolderReadErrors() { folderReadErrors = false; }

}  // namespace updatetest

// Takes the place of the C library's flock() for all code linked into this program.
extern "C" int flock(int fd, int operation) noexcept {
    if (lockErrorsLeft.load() > 0 && isNamed(fd, lockErrorFileName) && lockErrorsLeft.fetch_sub(1) > 0) {
        errno = lockError;
        return -1;
    }
    if (nfsLikeLocks.load() > 0) return asOnNfs(fd, operation);
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

// Takes the place of the C library's readdir() for all code in this program, the C++ library's
// folder iterators included.
extern "C" struct dirent* readdir(DIR* folder) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    if (folderReadErrors.load() && openedPath(::dirfd(folder)) == failingFolder &&
        entriesBeforeFailure.fetch_sub(1) <= 0) {
        errno = folderReadError;
        return nullptr;
    }
    return next(folder);
}
