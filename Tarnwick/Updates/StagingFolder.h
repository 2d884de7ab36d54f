#pragma once
// StagingFolder: a folder in the data folder ("UpdateStaging.*") that one update session writes its
// intermediate files to, held by this process from its making until its removal, and the sweep of
// the staging folders that no running session holds (a crash, a kill, a removal that failed).
//
// A held folder has the lock of a regular file in it (lockName), which tells other processes that
// the folder is in use, and stands in a registry of the folders this process holds, which tells
// the sweeps of this process (where locks are carried as NFS carries them, a lock belongs to the
// process, so only the process can tell its own folders apart). A folder is made and locked, and
// a sweep tries a folder's lock, under the lock of a file in the data folder (creationLockName),
// so that no sweep takes a folder between its making and its locking.
//
// That lock is held for a moment only, so it is waited for a moment only (creationLockPatience):
// one that stays taken longer belongs to a process that is stuck (a client stopped on another
// machine of an NFS home, a hung process), and nothing here waits for it. The making or the sweep
// then goes on as where the file takes no lock at all, kept apart from the rest of this process by
// a mutex alone, with a warning; such a sweep cannot tell another client's folder in the making
// from a leftover, so it leaves the folders that changed lately (leftoverAge). Either may still
// take that moment and the sweep may remove gigabytes: neither runs where the main thread could
// wait for it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

class StagingFolder {
public:
    // The prefix of staging folders inside the data folder.
    static constexpr const char* prefix = "UpdateStaging.";
    // The file in a staging folder whose lock its holder keeps.
    static constexpr const char* lockName = ".lock";
    // The file in the data folder whose lock covers a folder's making and a sweep's try.
    static constexpr const char* creationLockName = ".UpdateStaging.lock";
    // The longest wait for another process's lock on creationLockName. Its holders keep it for a
    // few file operations, a few round trips even on an NFS home; 1.5 s covers round trips of a
    // couple of hundred milliseconds, and a holder that is slower is taken for stuck.
    static constexpr std::chrono::milliseconds creationLockPatience{1500};

    // How long a folder must have been left unchanged before a sweep that goes without the data
    // folder's lock takes it. Between a folder's making and its lock file's are two file operations,
    // but a maker may be stopped between them (a client stopped on another machine, a hung process:
    // the kind of process that keeps the data folder's lock too long), and on an NFS home the
    // folder's time comes from the server's clock, which may be a few minutes off from this
    // machine's. A quarter of an hour is past both; a leftover it spares goes at a later start.
    static constexpr std::chrono::minutes leftoverAge{15};

    // Makes a new staging folder in `dataFolder` (which exists) and holds it. Throws
    // UpdateFileError when no folder can be made or held (none is left behind then).
    static std::unique_ptr<StagingFolder> make(const std::filesystem::path& dataFolder);
    // Removes the staging folders in `dataFolder` that nobody holds, in this process or another.
    // Without the data folder's lock it spares the folders changed within leftoverAge, which may be
    // in the making. A data folder that fails to read ends the sweep with a warning.
    static void removeLeftovers(const std::filesystem::path& dataFolder);
    // Removes `folder`, a staging folder of this process that was let go of after its removal
    // failed, unless somebody has taken it since (a sweep, which removes it). True when it is gone.
    static bool removeLetGo(const std::filesystem::path& folder, std::string& why);

    // Lets go of the folder (its lock, its place in the registry), leaving it as it is.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder with all it holds: all but the lock file first, so that other processes
    // see it held until it is empty, then the lock is let go of and the rest goes. True when it is
    // gone; otherwise `why` says why, and the folder stays with its lock file, free. The folder
    // stays in the registry until this goes.
    bool remove(std::string& why);

private:
    // A folder by its device and inode, which stay the same however its path is spelled.
    struct Id {
        dev_t device = 0;
        ino_t inode = 0;
        auto operator<=>(const Id&) const = default;
    };
    class Registry;
    class CreationLock;

    // Holds `folder`, just made and empty: counts it in the registry, then makes its lock file and
    // takes the lock. Throws UpdateFileError, having removed the folder, when it cannot be held.
    static std::unique_ptr<StagingFolder> holdNew(const std::filesystem::path& folder);
    // Holds the staging folder `folder` with the identity `id` when nobody holds it, in this
    // process or another; nothing when somebody does or that cannot be told.
    static std::unique_ptr<StagingFolder> takeLeftover(const std::filesystem::path& folder, Id id);
    // Takes over an entry of the registry that is the caller's.
    StagingFolder(std::filesystem::path path, Id id) : path_(std::move(path)), id_(id) {}

    const std::filesystem::path path_;
    const Id id_;
    int lockFile_ = -1;  // open for reading and writing, holding the folder's lock; or -1
};
