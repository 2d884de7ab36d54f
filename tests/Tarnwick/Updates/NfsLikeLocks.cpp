#include "tests/Tarnwick/Updates/NfsLikeLocks.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> nfsLikeLocks{0};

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

}  // namespace updatetest

// Takes the place of the C library's flock() for all code linked into this program.
extern "C" int flock(int fd, int operation) noexcept {
    if (nfsLikeLocks.load() > 0) return asOnNfs(fd, operation);
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
