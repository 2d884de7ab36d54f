#include "Tarnwick/Updates/StagingFolder.h"

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const Logger& logger() { return updateStepsLogger(); }

// Locks are taken on regular files opened for reading and writing, never on a folder: on an NFS
// client flock() is carried out as a whole-file byte-range lock, and an exclusive one needs the
// file open for writing, which a folder never is. Such a lock belongs to the process, not to the
// descriptor, and closing any descriptor of the file lets go of it, so among the threads of one
// process the locks tell nothing: a mutex and the registry do that.
int openLockFile(const std::filesystem::path& file, int extraFlags) {
    return ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | extraFlags, 0600);
}

enum class LockTry { taken, heldElsewhere, noLocksHere, failed };

// One try at the exclusive lock of `fd`, without waiting; `why` is set to the error of a failure.
LockTry tryLock(int fd, int& why) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::taken;
        why = errno;
        if (why == EINTR) continue;
        if (why == EWOULDBLOCK) return LockTry::heldElsewhere;
        // What a file system that takes no lock answers (an NFS mount without a lock manager, a
        // FUSE file system without locks); any other error is a failure of this one try.
        if (why == ENOLCK || why == EOPNOTSUPP || why == ENOSYS || why == EINVAL) return LockTry::noLocksHere;
        return LockTry::failed;
    }
}

// Removes `folder` with everything in it; true when it is gone. A step's result dropped after
// the end removes its own files on the state's queue, maybe while the folder goes: a file gone
// under the removal stops it, so it is taken again (a few times at most).
bool removeFolderTree(const std::filesystem::path& folder, std::string& why) {
    std::error_code error;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::filesystem::remove_all(folder, error);
        std::error_code looking;
        if (!error || std::filesystem::symlink_status(folder, looking).type() == std::filesystem::file_type::not_found)
            return true;
        if (error != std::errc::no_such_file_or_directory) break;
    }
    why = error.message();
    return false;
}

// True when the folder with the status `seen` changed less than leftoverAge ago, or at a time
// after now (a clock that is off, as the server's of an NFS home may be from this machine's).
// The folder's modification time is set by its making and by the making of its lock file.
bool changedLately(const struct stat& seen) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seen.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(seen.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - changed < StagingFolder::leftoverAge;
}

// Removes the folder `folder` that could not be held, and says why.
[[noreturn]] void giveUp(const std::filesystem::path& folder, int why) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw UpdateFileError("Couldn't lock the folder for the update files (" + std::string(std::strerror(why)) + ")");
}

}  // namespace

// The staging folders this process holds, each with the number of its holders: those of its
// running sessions and those its sweeps are removing. A sweep never opens the lock file of one of
// them, since closing that file again would let go of the process's lock on it where locks are
// the process's. A folder just made counts itself in whatever the registry already holds for its
// identity: a removed folder's inode is often the next new folder's, and the removed folder's
// holder may still be counted, since it leaves the registry only after the removal.
class StagingFolder::Registry {
public:
    static Registry& shared() {
        // Never destroyed: a download still running at exit lets go of its folder here.
        static NeverDestroyed<Registry> instance;
        return *instance;
    }
    void add(Id folder) {
        std::lock_guard lock(mutex_);
        ++holders_[folder];
    }
    // True when nobody in this process held the folder and now the caller does.
    bool claimIfFree(Id folder) {
        std::lock_guard lock(mutex_);
        return holders_.try_emplace(folder, 1).second;
    }
    void release(Id folder) {
        std::lock_guard lock(mutex_);
        const auto entry = holders_.find(folder);
        if (entry != holders_.end() && --entry->second == 0) holders_.erase(entry);
    }

private:
    std::mutex mutex_;
    std::map<Id, int> holders_;
};

// Held while a staging folder is made and locked, and while a sweep tries a folder's lock, so that
// a folder just made is never taken for a leftover before its holder has locked it: by a sweep of
// this process (kept out by a mutex of the process) or of another client that shares the data
// folder (kept out by the lock of a file in the data folder). Held for a moment only, never while
// anything is removed. Without the file's lock (a data folder that takes no file or no lock, or a
// lock that stayed another's for the whole patience) the holder goes on with the mutex alone.
class StagingFolder::CreationLock {
public:
    // `withoutFileLock` is shared by the tries of one sweep: once the file's lock could not be had,
    // later tries go on with the mutex alone at once, so that a sweep waits once and warns once.
    CreationLock(const std::filesystem::path& dataFolder, bool& withoutFileLock) : inProcess_(mutex()) {
        if (withoutFileLock) return;
        const auto file = dataFolder / creationLockName;
        const std::optional<std::string> failure = take(file);
        if (!failure) return;
        withoutFileLock = true;
        logger().warning(
            "Couldn't lock the data folder for making or sweeping update folders; going on without its lock",
            {{"file", file.string()}, {"error", *failure}});
    }
    ~CreationLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

private:
    static std::mutex& mutex() {
        static NeverDestroyed<std::mutex> instance;  // never destroyed, like the registry
        return *instance;
    }

    // Takes the lock of `file`, waiting at most creationLockPatience for another process to let
    // go of it; why not, when it was not taken.
    std::optional<std::string> take(const std::filesystem::path& file) {
        fd_ = openLockFile(file, O_CREAT);
        if (fd_ < 0) return std::strerror(errno);
        const auto deadline = std::chrono::steady_clock::now() + creationLockPatience;
        // flock() has no timed wait, so the lock is tried again after a pause that grows up to
        // 50 ms: soon after a holder that keeps it a moment lets go, in few calls (each is a round
        // trip on an NFS home).
        std::chrono::milliseconds pause{2};
        for (;;) {
            int why = 0;
            const LockTry result = tryLock(fd_, why);
            if (result == LockTry::taken) return std::nullopt;
            const auto now = std::chrono::steady_clock::now();
            if (result != LockTry::heldElsewhere || now >= deadline) {
                ::close(fd_);
                fd_ = -1;
                if (result == LockTry::heldElsewhere)
                    return "held by another process for over " + std::to_string(creationLockPatience.count()) + " ms";
                return std::strerror(why);
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }

    std::lock_guard<std::mutex> inProcess_;
    int fd_ = -1;
};

std::unique_ptr<StagingFolder> StagingFolder::make(const std::filesystem::path& dataFolder) {
    std::string pattern = (dataFolder / (std::string(prefix) + "XXXXXX")).string();
    bool withoutFileLock = false;
    const CreationLock creating(dataFolder, withoutFileLock);
    if (!::mkdtemp(pattern.data()))
        throw UpdateFileError("Couldn't create a folder for the update files (" + std::string(std::strerror(errno)) +
                              ")");
    return holdNew(pattern);
}

std::unique_ptr<StagingFolder> StagingFolder::holdNew(const std::filesystem::path& folder) {
    struct stat made {};
    if (::lstat(folder.c_str(), &made) != 0) giveUp(folder, errno);
    const Id id{made.st_dev, made.st_ino};
    Registry::shared().add(id);
    std::unique_ptr<StagingFolder> held(new StagingFolder(folder, id));
    held->lockFile_ = openLockFile(folder / lockName, O_CREAT | O_EXCL);
    int why = errno;
    const LockTry result = held->lockFile_ < 0 ? LockTry::failed : tryLock(held->lockFile_, why);
    if (result == LockTry::taken) return held;
    if (result == LockTry::noLocksHere) {
        // This process still knows the folder is in use, and the sweeps of other clients, failing
        // alike, leave it as one they cannot tell about.
        logger().warning("Couldn't lock the folder for the update files; going on without the lock",
                         {{"folder", folder.string()}, {"error", std::strerror(why)}});
        return held;
    }
    // Another's already, or unlocked where locks are taken: a sweep would take it for a leftover.
    held.reset();
    giveUp(folder, why);
}

std::unique_ptr<StagingFolder> StagingFolder::takeLeftover(const std::filesystem::path& folder, Id id) {
    if (!Registry::shared().claimIfFree(id)) return nullptr;  // this process's own
    std::unique_ptr<StagingFolder> held(new StagingFolder(folder, id));
    held->lockFile_ = openLockFile(folder / lockName, 0);
    if (held->lockFile_ < 0) {
        // A folder without a lock file is an older client's leftover: the folders made now have
        // one before the lock of their making is let go of.
        if (errno == ENOENT) return held;
        return nullptr;
    }
    int why = 0;
    if (tryLock(held->lockFile_, why) != LockTry::taken) return nullptr;
    return held;
}

// The lock file is let go of before the folder leaves the registry, so that no sweep of this
// process opens it while this process still holds its lock.
StagingFolder::~StagingFolder() {
    if (lockFile_ >= 0) ::close(lockFile_);
    Registry::shared().release(id_);
}

bool StagingFolder::remove(std::string& why) {
    // An NFS client would keep a file removed while open in the folder under another name, so the
    // lock file goes only after the lock is let go of.
    const auto letGo = [this] {
        if (lockFile_ >= 0) ::close(lockFile_);
        lockFile_ = -1;
    };
    std::error_code error;
    std::filesystem::directory_iterator entries(path_, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename() == lockName) continue;
        std::error_code removing;
        std::filesystem::remove_all(entries->path(), removing);
        // Something removed meanwhile is taken care of by the whole folder's removal below.
        if (removing && removing != std::errc::no_such_file_or_directory) {
            why = removing.message();
            letGo();
            return false;
        }
    }
    letGo();
    return removeFolderTree(path_, why);
}

bool StagingFolder::removeLetGo(const std::filesystem::path& folder, std::string& why) {
    // No lock of the data folder is needed: this folder was made and locked long ago.
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0) {
        if (errno == ENOENT) return true;
        why = std::strerror(errno);
        return false;
    }
    const auto held = takeLeftover(folder, Id{seen.st_dev, seen.st_ino});
    if (!held) {
        why = "taken by another holder";
        return false;
    }
    return held->remove(why);
}

void StagingFolder::removeLeftovers(const std::filesystem::path& dataFolder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dataFolder, error);
    const std::string folderPrefix = prefix;
    bool withoutFileLock = false;
    // The data folder is read with error codes: this runs on a queue where nothing would catch a
    // throw, and a folder that fails to read (an NFS home gone stale, a disk error) only ends the
    // sweep, which the next start runs again.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path folder = entries->path();
        const std::string name = folder.filename().string();
        if (name.rfind(folderPrefix, 0) != 0) continue;
        struct stat seen {};
        if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) continue;
        const auto held = [&]() -> std::unique_ptr<StagingFolder> {
            const CreationLock creating(dataFolder, withoutFileLock);
            // Without the data folder's lock, another client may be between the making of this
            // folder and the lock of its lock file: only a folder that has not changed for a while
            // is surely a leftover. The other stays for a later sweep.
            if (withoutFileLock && changedLately(seen)) {
                logger().info("Leaving an update folder that may still be in the making",
                              {{"folder", folder.string()}});
                return nullptr;
            }
            return takeLeftover(folder, Id{seen.st_dev, seen.st_ino});
        }();
        if (!held) continue;
        logger().info("Removing the files of an interrupted update", {{"folder", folder.string()}});
        std::string why;
        if (!held->remove(why))
            logger().warning("Couldn't remove the files of an interrupted update",
                             {{"folder", folder.string()}, {"error", why}});
    }
    if (error && error != std::errc::no_such_file_or_directory)
        logger().warning("Couldn't read the data folder to remove the files of interrupted updates",
                         {{"folder", dataFolder.string()}, {"error", error.message()}});
}
