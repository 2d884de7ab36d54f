// The update staging folders' locks: another process that keeps the data folder's lock, the
// answers a file system gives to a folder's lock, and a new folder that takes a removed one's inode.

#include "Tarnwick/Updates/StagingFolder.h"

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Updates/UpdateFiles.h"
#include "tests/Tarnwick/Updates/NfsLikeLocks.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace updatetest;

namespace {

std::size_t countOf(const std::vector<LogRecord>& records, const std::string& message) {
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const LogRecord& r) { return r.message == message; }));
}

ino_t inodeOf(const fs::path& path) {
    struct stat seen {};
    return ::lstat(path.c_str(), &seen) == 0 ? seen.st_ino : 0;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Leftovers in the data folder as a crash leaves them: one with its lock file, one with a file
// in it, one empty; `age` is how long ago each last changed.
void plantLeftovers(const fs::path& dataFolder, const std::string& suffix, std::chrono::minutes age) {
    const fs::path withLock = dataFolder / ("UpdateStaging.k1LLed" + suffix);
    const fs::path withFile = dataFolder / ("UpdateStaging.crAsh3" + suffix);
    const fs::path empty = dataFolder / ("UpdateStaging.empty1" + suffix);
    for (const auto& folder : {withLock, withFile, empty}) fs::create_directories(folder);
    writeFile(withLock / StagingFolder::lockName, {});
    writeFile(withFile / "TW_Sounds.1224.gz", Bytes(100, 0x22));
    for (const auto& folder : {withLock, withFile, empty})
        fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
}

// Another process keeps the data folder's lock for ever. A sweep waits for it once, a moment, and
// then goes on without it, removing every leftover that has not changed for a while; the making of
// a folder does the same.
TEST(StagingFolder, ALockKeptElsewhereIsWaitedForOnceThenDoneWithout) {
    Profile profile;
    fs::create_directories(profile.dataFolder);
    LockHeldElsewhere stuck(profile.dataFolder / StagingFolder::creationLockName);
    plantLeftovers(profile.dataFolder, "", StagingFolder::leftoverAge + std::chrono::minutes(1));

    const ScopedLogCapture log;
    ASSERT_TRUE(timeBounded([&] { StagingFolder::removeLeftovers(profile.dataFolder); }, std::chrono::seconds(20),
                            [&] { stuck.end(); }))
        << "the sweep waited for the lock held elsewhere";
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
    EXPECT_EQ(countOf(log.records(), dataFolderLockWarning), 1u);

    std::unique_ptr<StagingFolder> made;
    ASSERT_TRUE(timeBounded([&] { made = StagingFolder::make(profile.dataFolder); }, std::chrono::seconds(20),
                            [&] { stuck.end(); }))
        << "the making waited for the lock held elsewhere";
    EXPECT_TRUE(fs::is_directory(made->path()));
    EXPECT_TRUE(lockedForOthers(made->path() / StagingFolder::lockName));
    EXPECT_EQ(countOf(log.records(), dataFolderLockWarning), 2u);
}

// Without the data folder's lock a sweep cannot tell another client's folder between its making
// and its lock (no lock file yet, or one not locked yet) from a leftover: it leaves every folder
// that changed lately, and takes it at a later sweep, once it is old or the lock can be had.
TEST(StagingFolder, ASweepWithoutTheDataFolderLockLeavesFoldersThatChangedLately) {
    Profile profile;
    fs::create_directories(profile.dataFolder);
    const std::vector<std::string> recent{"UpdateStaging.crAsh3", "UpdateStaging.empty1", "UpdateStaging.k1LLed"};
    {
        LockHeldElsewhere stuck(profile.dataFolder / StagingFolder::creationLockName);
        plantLeftovers(profile.dataFolder, "", std::chrono::minutes(0));
        plantLeftovers(profile.dataFolder, "Old", StagingFolder::leftoverAge + std::chrono::minutes(1));
        // A folder whose time is ahead of this machine's clock, as the server of an NFS home may set it.
        plantLeftovers(profile.dataFolder, "Ahead", -std::chrono::minutes(30));
        ASSERT_TRUE(timeBounded([&] { StagingFolder::removeLeftovers(profile.dataFolder); },
                                std::chrono::seconds(20), [&] { stuck.end(); }));
        EXPECT_EQ(sorted(profile.stagingFolders()),
                  sorted({"UpdateStaging.crAsh3", "UpdateStaging.empty1", "UpdateStaging.k1LLed",
                          "UpdateStaging.crAsh3Ahead", "UpdateStaging.empty1Ahead", "UpdateStaging.k1LLedAhead"}))
            << "a folder that may be in the making was taken, or an old leftover left";
    }
    // With the lock, nothing can be in the making unseen: all go.
    StagingFolder::removeLeftovers(profile.dataFolder);
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
}

// The data folder fails to read, at the start of a sweep or in its middle (the first entry or two
// read may be "." and "..", the third is a folder): the sweep ends there with a warning, and the
// next one, reading it whole, removes what was left.
TEST(StagingFolder, ADataFolderThatFailsToReadEndsTheSweep) {
    Profile profile;
    fs::create_directories(profile.dataFolder);
    plantLeftovers(profile.dataFolder, "", std::chrono::minutes(0));
    const ScopedLogCapture log;
    for (const int entriesFirst : {0, 3}) {
        SCOPED_TRACE(entriesFirst);
        const FolderReadErrors stale(profile.dataFolder, ESTALE, entriesFirst);
        EXPECT_NO_THROW(StagingFolder::removeLeftovers(profile.dataFolder));
    }
    EXPECT_EQ(countOf(log.records(),
                      "Couldn't read the data folder to remove the files of interrupted updates"),
              2u);
    StagingFolder::removeLeftovers(profile.dataFolder);
    EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
}

// A folder's lock refused as by a file system that takes no lock leaves the folder in use, for
// this process, unlocked; an interrupted call is made again; any other failure gives the folder up.
TEST(StagingFolder, OnlyAFileSystemWithoutLocksIsDoneWithout) {
    const struct Case {
        int error;
        int times;
        bool made, locked;
    } cases[] = {
        {ENOLCK, 1, true, false}, {EOPNOTSUPP, 1, true, false}, {ENOSYS, 1, true, false}, {EINVAL, 1, true, false},
        {EINTR, 3, true, true},   {EIO, 1, false, false},       {EBADF, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        Profile profile;
        fs::create_directories(profile.dataFolder);
        std::unique_ptr<StagingFolder> made;
        std::string failure;
        {
            const LockErrors refused(c.error, c.times, StagingFolder::lockName);
            try {
                made = StagingFolder::make(profile.dataFolder);
            } catch (const UpdateFileError& error) {
                failure = error.what();
            }
        }
        EXPECT_EQ(made != nullptr, c.made) << failure;
        if (made) {
            EXPECT_EQ(lockedForOthers(made->path() / StagingFolder::lockName), c.locked);
            // In use all the same: this process's sweep spares it.
            StagingFolder::removeLeftovers(profile.dataFolder);
            EXPECT_TRUE(fs::exists(made->path()));
        } else {
            EXPECT_NE(failure.find(std::strerror(c.error)), std::string::npos) << failure;
            EXPECT_EQ(profile.stagingFolders(), std::vector<std::string>{});
        }
    }
}

// A new folder often takes the inode of one just removed, whose holder still stands in the
// registry for a moment. When that holder goes, the new folder stays held: where locks are the
// process's, this process's sweep would otherwise take it and, closing its lock file, drop its lock.
TEST(StagingFolder, ANewFolderOnARemovedOnesInodeStaysHeld) {
    const NfsLikeLocks nfs;
    Profile profile;
    fs::create_directories(profile.dataFolder);
    // ext4 hands a removed folder's inode to the next new one most of the time; other file
    // systems may never do.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto removed = StagingFolder::make(profile.dataFolder);
        const ino_t inode = inodeOf(removed->path());
        std::string why;
        ASSERT_TRUE(removed->remove(why)) << why;
        auto made = StagingFolder::make(profile.dataFolder);
        if (inodeOf(made->path()) != inode) continue;

        removed.reset();
        StagingFolder::removeLeftovers(profile.dataFolder);
        EXPECT_TRUE(fs::exists(made->path())) << "this process's sweep took a folder it holds";
        EXPECT_TRUE(lockedForOthers(made->path() / StagingFolder::lockName));
        return;
    }
    GTEST_SKIP() << "no new folder took a removed one's inode here";
}

}  // namespace
