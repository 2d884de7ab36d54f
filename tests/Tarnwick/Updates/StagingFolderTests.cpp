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

// Another process keeps the data folder's lock for ever. A sweep waits for it once, a moment, and
// then goes on without it, removing every leftover; the making of a folder does the same.
TEST(StagingFolder, ALockKeptElsewhereIsWaitedForOnceThenDoneWithout) {
    Profile profile;
    fs::create_directories(profile.dataFolder);
    LockHeldElsewhere stuck(profile.dataFolder / StagingFolder::creationLockName);
    for (const std::string name : {"UpdateStaging.k1LLed", "UpdateStaging.crAsh3", "UpdateStaging.empty1"})
        fs::create_directories(profile.dataFolder / name);
    writeFile(profile.dataFolder / "UpdateStaging.k1LLed" / StagingFolder::lockName, {});
    writeFile(profile.dataFolder / "UpdateStaging.crAsh3" / "TW_Sounds.1224.gz", Bytes(100, 0x22));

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
