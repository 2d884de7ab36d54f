#pragma once
// A SQLite VFS over the default one that counts file operations and fails chosen ones, for tests
// of what the program does when the disk misbehaves (a read that fails with EIO, a write that
// does not go through).
//
// While an instance lives it is registered as the default VFS, so a connection opened with
// sqlite3_open goes through it. Connections opened while it lived must be closed before it is
// destroyed: their files point at it. The database may be used on another thread: the counts
// and the faults are safe to use from any thread.

#include <sqlite3.h>

#include <cstdint>
#include <memory>

class FaultVfs {
public:
    FaultVfs();   // registers as the default VFS
    ~FaultVfs();  // unregisters, restores the previous default
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // Counts since this VFS was made (all files of all connections): xRead, xWrite, xSync calls.
    std::uint64_t reads() const;
    std::uint64_t writes() const;
    std::uint64_t syncs() const;

    // The n-th read / write from now (1-based) fails with `code`; 0 = none. A short read
    // (SQLITE_IOERR_SHORT_READ) fills the buffer with zeros, as SQLite expects.
    void failNthRead(std::uint64_t n, int code = SQLITE_IOERR_READ);
    void failNthWrite(std::uint64_t n, int code = SQLITE_IOERR_WRITE);
    // When true, only operations on main database files (not journals, WAL or temporary files)
    // count toward failNth*. False at first.
    void onlyMainDatabase(bool only);
    // No more faults; the counts go on.
    void clearFaults();
    // Operations failed on purpose so far.
    std::uint64_t faultsInjected() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
