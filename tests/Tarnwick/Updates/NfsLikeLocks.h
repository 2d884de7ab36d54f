#pragma once
// While an NfsLikeLocks lives, flock() in this test program behaves as on a Linux NFS client with
// the default mount options: a lock on a folder is refused with EBADF (a folder is never open for
// writing), and a lock on a regular file is carried out as a POSIX whole-file lock (fcntl), which
// belongs to the process and not to the open file, so that closing any descriptor of the file in
// the process lets go of it, and an exclusive one needs the file open for writing. Outside its
// life flock() is the system's. Code built into the program (the update libraries) calls this
// flock() in place of the C library's.
//
// While a LockErrors lives, the next `times` calls of that flock() on a file named `fileName`
// fail with `error` instead (at most one LockErrors at a time).
//
// While a FolderReadErrors lives, reading the entries of the folder `folder` (readdir(), as
// std::filesystem's iterators do) fails with `error` after `entriesFirst` entries, as a folder on
// an NFS home that went stale does (at most one FolderReadErrors at a time).

#include <filesystem>
#include <string>

namespace updatetest {

class NfsLikeLocks {
public:
    NfsLikeLocks();
    ~NfsLikeLocks();
    NfsLikeLocks(const NfsLikeLocks&) = delete;
    NfsLikeLocks& operator=(const NfsLikeLocks&) = delete;
};

class LockErrors {
public:
    LockErrors(int error, int times, std::string fileName);
    ~LockErrors();
    LockErrors(const LockErrors&) = delete;
    LockErrors& operator=(const LockErrors&) = delete;
};

class FolderReadErrors {
public:
    FolderReadErrors(const std::filesystem::path& folder, int error, int entriesFirst);
    ~FolderReadErrors();
    FolderReadErrors(const FolderReadErrors&) = delete;
    FolderReadErrors& operator=(const FolderReadErrors&) = delete;
};

}  // namespace updatetest
