/*
 * Drives real SQLite connections over database files in a temporary folder to check a VFS that
 * counts reads, writes and syncs and makes a chosen read or write fail. Constructing a FaultVfs
 * replaces the default VFS, and each Connection opens through that default, so the FaultVfs has to
 * be made before the connections and outlive them; the order of the declarations sees to this. The
 * tests then compare its counters with the error codes that SQLite reports.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "TempFolder.h"
#include "tests/support/FaultVfs/FaultVfs.h"

namespace {

// A connection through whatever VFS is the default now, closed at the end of the scope.
struct Connection {
    explicit Connection(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    }
    ~Connection() { sqlite3_close(db); }
    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // The first column of the first row, or the error.
    std::string text(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            // A failed prepare leaves the statement null, so this path has nothing to finalize.
            return "error " + std::to_string(sqlite3_extended_errcode(db));
        }
        const int rc = sqlite3_step(statement);
        // The column text belongs to the statement, so it is copied into the string before
        // finalize frees it.
        std::string out = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                                           : "error " + std::to_string(sqlite3_extended_errcode(db));
        sqlite3_finalize(statement);
        return out;
    }
    sqlite3* db = nullptr;
};

TEST(FaultVfs, CountsTheOperationsOfEveryConnectionAndStandsAsDefaultWhileItLives) {
    sqlite3_vfs* const before = sqlite3_vfs_find(nullptr);
    TempFolder folder;
    for (const char* journal : {"PRAGMA journal_mode=DELETE;", "PRAGMA journal_mode=WAL;"}) {
        SCOPED_TRACE(journal);
        const auto path = folder.path() / (std::string(journal).substr(20, 3) + ".sqlite");
        FaultVfs vfs;
        EXPECT_NE(sqlite3_vfs_find(nullptr), before);
        {
            Connection writer(path);
            ASSERT_EQ(writer.exec(journal), SQLITE_OK);
            ASSERT_EQ(writer.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('one');"), SQLITE_OK);
        }
        EXPECT_GT(vfs.writes(), 0u);
        EXPECT_GT(vfs.syncs(), 0u);
        const auto readsBefore = vfs.reads();
        // A new connection starts with an empty page cache, so its SELECT has to reach the file.
        Connection reader(path);
        EXPECT_EQ(reader.text("SELECT x FROM t"), "one");
        EXPECT_GT(vfs.reads(), readsBefore);
        EXPECT_EQ(vfs.faultsInjected(), 0u);
    }
    EXPECT_EQ(sqlite3_vfs_find(nullptr), before);
}

TEST(FaultVfs, FailsTheChosenReadOrWriteOnceAndWorksAgainOnceCleared) {
    TempFolder folder;
    const auto path = folder.path() / "t.sqlite";
    FaultVfs vfs;
    {
        Connection setup(path);
        ASSERT_EQ(setup.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('one');"), SQLITE_OK);
    }

    {
        Connection reader(path);  // opening reads the file's header
        // The count starts at this call: 1 means the next read, whatever was read before.
        vfs.failNthRead(1);
        EXPECT_EQ(reader.text("SELECT x FROM t"), "error " + std::to_string(SQLITE_IOERR_READ));
        EXPECT_EQ(vfs.faultsInjected(), 1u);
        EXPECT_EQ(reader.text("SELECT x FROM t"), "one");  // one read only
    }

    // Journal writes go through; the first write to the database file itself does not.
    vfs.onlyMainDatabase(true);
    vfs.failNthWrite(1, SQLITE_IOERR_WRITE);
    {
        Connection writer(path);
        // sqlite3_exec returns the primary code, as extended result codes are not switched on; the
        // exact one comes from sqlite3_extended_errcode.
        EXPECT_EQ(writer.exec("INSERT INTO t VALUES ('two');"), SQLITE_IOERR);
        EXPECT_EQ(sqlite3_extended_errcode(writer.db), SQLITE_IOERR_WRITE);
        EXPECT_EQ(vfs.faultsInjected(), 2u);
        // The failed insert was rolled back, which leaves only 'one'.
        EXPECT_EQ(writer.text("SELECT count(*) FROM t"), "1");
    }

    // Armed and cleared before any read, so the fault count below stays at 2.
    vfs.failNthRead(2);
    vfs.clearFaults();
    Connection again(path);
    EXPECT_EQ(again.exec("INSERT INTO t VALUES ('three');"), SQLITE_OK);
    EXPECT_EQ(again.text("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(vfs.faultsInjected(), 2u);
}

}  // namespace
