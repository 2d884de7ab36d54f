/*
 * Puts a thin layer between SQLite and the VFS that was the default at construction. Opening a
 * file lays a small header in front of the underlying VFS's own file object, and the calls SQLite
 * makes on that file are forwarded to the part behind the header. Reads, writes and syncs are
 * counted on the way, and reads and writes first ask the shared State whether a planned fault is
 * due. File headers and the registered VFS hold raw pointers to that State, so it has to outlive
 * every connection opened through it.
 */
#include "tests/support/FaultVfs/FaultVfs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One planned fault: the n-th operation of its kind counted from when it was planned.
struct Fault {
    // Set back to 0 once the fault has fired, so each plan fails one operation and later ones go
    // through.
    std::uint64_t n = 0;  // 0: none
    int code = SQLITE_OK;
    // Counts only the operations that pass the main-database filter while the fault is planned,
    // unlike the read and write totals.
    std::uint64_t seen = 0;
};

}  // namespace

// Lives on the heap at a fixed address: SQLite keeps a pointer to `vfs`, `pAppData` points back
// here, and each open file's header holds it too.
struct FaultVfs::State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* underlying = nullptr;
    sqlite3_vfs* previousDefault = nullptr;
    std::string name;
    // The totals are atomics apart from the mutex, so the getters need no lock and can be read
    // while another thread does file work.
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> syncs{0};
    std::atomic<std::uint64_t> faults{0};
    std::mutex mutex;  // guards the faults below
    Fault readFault;
    Fault writeFault;
    bool onlyMain = false;

    // The code the operation fails with, or SQLITE_OK when it goes through.
    int planned(Fault& fault, bool mainDatabase) {
        // Checking, counting and disarming happen under one lock, so of two threads reading at
        // once only one can meet the n-th operation. With n = 3, the first two calls raise `seen`
        // to 1 and 2 and pass; the third matches, clears n and returns the code.
        std::lock_guard lock(mutex);
        // An operation filtered out here does not raise `seen`, so journal traffic cannot use up a
        // fault meant for the database.
        if (fault.n == 0 || (onlyMain && !mainDatabase)) return SQLITE_OK;
        if (++fault.seen != fault.n) return SQLITE_OK;
        fault.n = 0;
        faults.fetch_add(1);
        return fault.code;
    }
};

namespace {

using State = FaultVfs::State;

// The file SQLite holds: this header, then the underlying VFS's own file (which SQLite sized
// through szOsFile).
struct ShimFile {
    // Must stay the first member: SQLite holds a pointer to it, and `shim` casts that pointer back
    // to the whole header.
    sqlite3_file base;
    State* state;
    bool mainDatabase;
};
// Rounded up to a multiple of 16 so the underlying file object behind the header stays aligned.
// With 8-byte pointers the header is 24 bytes: 24 + 15 = 39, and clearing the low four bits gives
// 32.
constexpr int kHeaderSize = (sizeof(ShimFile) + 15) & ~15;

ShimFile* shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize); }
const sqlite3_io_methods& realMethods(sqlite3_file* file) { return *real(file)->pMethods; }

// The underlying file is closed first, while its methods can still be reached; then the shim's own
// method pointer is cleared to mark it closed, whatever the result was.
int shimClose(sqlite3_file* file) {
    const int rc = realMethods(file).xClose(real(file));
    file->pMethods = nullptr;
    return rc;
}
int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    ShimFile* s = shim(file);
    // Counted before the fault is decided, so a read that fails on purpose is in the total as
    // well.
    s->state->reads.fetch_add(1);
    if (const int code = s->state->planned(s->state->readFault, s->mainDatabase); code != SQLITE_OK) {
        // SQLite reads a short read's missing bytes as zeros and relies on them being there.
        if (code == SQLITE_IOERR_SHORT_READ) std::memset(buffer, 0, static_cast<std::size_t>(amount));
        // The underlying file is not touched by an injected failure.
        return code;
    }
    return realMethods(file).xRead(real(file), buffer, amount, offset);
}
int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    ShimFile* s = shim(file);
    s->state->writes.fetch_add(1);
    // A planned failure returns before any byte is passed on, so the file keeps its old content,
    // as with a write that never reached the disk.
    if (const int code = s->state->planned(s->state->writeFault, s->mainDatabase); code != SQLITE_OK) return code;
    return realMethods(file).xWrite(real(file), buffer, amount, offset);
}
int shimTruncate(sqlite3_file* file, sqlite3_int64 size) { return realMethods(file).xTruncate(real(file), size); }
int shimSync(sqlite3_file* file, int flags) {
    // Syncs are counted but cannot be made to fail.
    shim(file)->state->syncs.fetch_add(1);
    return realMethods(file).xSync(real(file), flags);
}
int shimFileSize(sqlite3_file* file, sqlite3_int64* size) { return realMethods(file).xFileSize(real(file), size); }
int shimLock(sqlite3_file* file, int level) { return realMethods(file).xLock(real(file), level); }
int shimUnlock(sqlite3_file* file, int level) { return realMethods(file).xUnlock(real(file), level); }
int shimCheckReservedLock(sqlite3_file* file, int* out) {
    return realMethods(file).xCheckReservedLock(real(file), out);
}
int shimFileControl(sqlite3_file* file, int op, void* arg) { return realMethods(file).xFileControl(real(file), op, arg); }
int shimSectorSize(sqlite3_file* file) { return realMethods(file).xSectorSize(real(file)); }
int shimDeviceCharacteristics(sqlite3_file* file) { return realMethods(file).xDeviceCharacteristics(real(file)); }
int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return realMethods(file).xShmMap(real(file), region, size, extend, out);
}
int shimShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realMethods(file).xShmLock(real(file), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* file) { realMethods(file).xShmBarrier(real(file)); }
int shimShmUnmap(sqlite3_file* file, int deleteFlag) { return realMethods(file).xShmUnmap(real(file), deleteFlag); }
// Pages SQLite takes through the memory mapping bypass `shimRead`, so they are neither counted nor
// open to read faults.
int shimFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return realMethods(file).xFetch(real(file), offset, amount, out);
}
int shimUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return realMethods(file).xUnfetch(real(file), offset, page);
}

// One table per version of the underlying file's methods: SQLite asks for the shared-memory
// (version 2) and memory-mapped (version 3) methods only of files that say they have them.
constexpr sqlite3_io_methods methodsOfVersion(int version) {
    return sqlite3_io_methods{version,       shimClose,        shimRead,        shimWrite,
                              shimTruncate,  shimSync,         shimFileSize,    shimLock,
                              shimUnlock,    shimCheckReservedLock, shimFileControl, shimSectorSize,
                              shimDeviceCharacteristics,
                              version >= 2 ? shimShmMap : nullptr,
                              version >= 2 ? shimShmLock : nullptr,
                              version >= 2 ? shimShmBarrier : nullptr,
                              version >= 2 ? shimShmUnmap : nullptr,
                              version >= 3 ? shimFetch : nullptr,
                              version >= 3 ? shimUnfetch : nullptr};
}
// Indexed by version minus one; the tables have static storage because open files keep pointing at
// them.
const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

State* stateOf(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData); }
sqlite3_vfs* under(sqlite3_vfs* vfs) { return stateOf(vfs)->underlying; }

// The header is filled in before the underlying open. The inner method pointer is cleared first so
// that afterwards it tells whether the underlying VFS left a file that needs closing, even when
// the open returned an error.
int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    ShimFile* s = shim(file);
    s->state = stateOf(vfs);
    s->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    sqlite3_file* inner = real(file);
    inner->pMethods = nullptr;
    const int rc = under(vfs)->xOpen(under(vfs), name, inner, flags, outFlags);
    // SQLite closes a file whose open failed only when it has methods; so does the shim.
    if (inner->pMethods == nullptr) {
        file->pMethods = nullptr;
    } else {
        // Held between 1 and 3, the versions there are tables for: a file reporting version 4 gets
        // `kMethods[2]`, one reporting 0 gets `kMethods[0]`.
        const int version = inner->pMethods->iVersion < 1 ? 1 : inner->pMethods->iVersion > 3 ? 3 : inner->pMethods->iVersion;
        file->pMethods = &kMethods[version - 1];
    }
    return rc;
}
int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) { return under(vfs)->xDelete(under(vfs), name, syncDir); }
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return under(vfs)->xAccess(under(vfs), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return under(vfs)->xFullPathname(under(vfs), name, size, out);
}
void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) { return under(vfs)->xDlOpen(under(vfs), name); }
void vfsDlError(sqlite3_vfs* vfs, int size, char* out) { under(vfs)->xDlError(under(vfs), size, out); }
void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return under(vfs)->xDlSym(under(vfs), handle, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* handle) { under(vfs)->xDlClose(under(vfs), handle); }
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out) { return under(vfs)->xRandomness(under(vfs), size, out); }
int vfsSleep(sqlite3_vfs* vfs, int microseconds) { return under(vfs)->xSleep(under(vfs), microseconds); }
int vfsCurrentTime(sqlite3_vfs* vfs, double* out) { return under(vfs)->xCurrentTime(under(vfs), out); }
int vfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    // The underlying VFS may leave this method out, in which case 0 is reported.
    return under(vfs)->xGetLastError ? under(vfs)->xGetLastError(under(vfs), size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return under(vfs)->xCurrentTimeInt64(under(vfs), out);
}
int vfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return under(vfs)->xSetSystemCall(under(vfs), name, call);
}
sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return under(vfs)->xGetSystemCall(under(vfs), name);
}
const char* vfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return under(vfs)->xNextSystemCall(under(vfs), name);
}

}  // namespace

FaultVfs::FaultVfs() : state_(std::make_unique<State>()) {
    // Gives each instance its own name (fault-vfs-0, fault-vfs-1 and so on), since SQLite looks a
    // VFS up by name.
    static std::atomic<int> made{0};
    State& s = *state_;
    // A null name asks for the current default. If another FaultVfs is alive, this one stacks on
    // top of it, so instances must be destroyed in the reverse order of their making.
    s.previousDefault = sqlite3_vfs_find(nullptr);
    s.underlying = s.previousDefault;
    if (s.underlying == nullptr) std::abort();
    s.name = "fault-vfs-" + std::to_string(made.fetch_add(1));
    sqlite3_vfs& vfs = s.vfs;
    // The version of the underlying VFS, so that SQLite asks only for what both have.
    vfs.iVersion = s.underlying->iVersion < 3 ? s.underlying->iVersion : 3;
    // SQLite allocates this many bytes for each file, which leaves room for the underlying object
    // behind the header.
    vfs.szOsFile = kHeaderSize + s.underlying->szOsFile;
    vfs.mxPathname = s.underlying->mxPathname;
    // Points into `s.name`, which must therefore not change while the VFS is registered.
    vfs.zName = s.name.c_str();
    vfs.pAppData = &s;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    // The members of later versions are set only when the underlying VFS has them, because the
    // forwarding functions call straight through without a null check.
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = vfsSetSystemCall;
        vfs.xGetSystemCall = vfsGetSystemCall;
        vfs.xNextSystemCall = vfsNextSystemCall;
    }
    // The 1 makes it the default. Without the registration a test would run against the plain VFS
    // and see no faults, so a failure here aborts.
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) std::abort();
}

FaultVfs::~FaultVfs() {
    // Unregistered before the state is freed, so SQLite's list keeps no pointer into it; the
    // earlier default is then registered again as the default.
    sqlite3_vfs_unregister(&state_->vfs);
    sqlite3_vfs_register(state_->previousDefault, 1);
}

std::uint64_t FaultVfs::reads() const { return state_->reads.load(); }
std::uint64_t FaultVfs::writes() const { return state_->writes.load(); }
std::uint64_t FaultVfs::syncs() const { return state_->syncs.load(); }

void FaultVfs::failNthRead(std::uint64_t n, int code) {
    std::lock_guard lock(state_->mutex);
    // Replaces a fault still pending and starts counting afresh, so n is measured from this call.
    // Reads and writes are planned separately and can both be pending.
    state_->readFault = Fault{n, code, 0};
}

void FaultVfs::failNthWrite(std::uint64_t n, int code) {
    std::lock_guard lock(state_->mutex);
    state_->writeFault = Fault{n, code, 0};
}

void FaultVfs::onlyMainDatabase(bool only) {
    std::lock_guard lock(state_->mutex);
    state_->onlyMain = only;
}

void FaultVfs::clearFaults() {
    // Drops what is pending but leaves the main-database filter as it was set.
    std::lock_guard lock(state_->mutex);
    state_->readFault = Fault{};
    state_->writeFault = Fault{};
}

std::uint64_t FaultVfs::faultsInjected() const { return state_->faults.load(); }
