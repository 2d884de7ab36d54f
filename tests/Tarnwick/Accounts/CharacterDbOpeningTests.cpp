// Opening the character database file, and opening it again: a file that fails to open for a
// moment is kept and used once it opens (only a damaged one is moved aside), and a file moved,
// removed or replaced while the program runs is opened again at its place.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "TempFolder.h"
#include "tests/support/DamagedCharacterDb.h"
#include "tests/support/FaultVfs/FaultVfs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::int64_t pictureOf(int character) { return 100 + character % 50; }

// A file of `count` characters, each with a picture of its own.
void seed(const std::filesystem::path& path, int count) {
    CharacterDb db(path);
    int next = 0;
    const auto failure = db.queue()->sync([&] {
        return db.writeInOneTransaction([&] {
            db.set("Name" + std::to_string(next), CharacterData{.imageId = pictureOf(next), .imageColors = {7, 8}});
            return ++next < count;
        });
    });
    ASSERT_FALSE(failure);
}

// The files kept aside in `folder`.
int keptAside(const std::filesystem::path& folder) {
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("CharacterDb.sqlite.unreadable-")) ++kept;
    }
    return kept;
}

// The names in the file, read by a connection of its own.
std::vector<std::string> namesIn(const std::filesystem::path& path) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM characters ORDER BY name;", -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return names;
}

std::optional<CharacterDbError> store(CharacterDb& db, const std::string& name) {
    return db.queue()->sync([&] {
        return db.writeInOneTransaction([&] {
            db.set(name, CharacterData{.imageId = 1, .imageColors = {1}});
            return false;
        });
    });
}

// A way the file leaves its path while the program runs, and the names the file then at the path
// holds before anything is written there.
struct FileChange {
    const char* what;
    std::function<void(const std::filesystem::path& path)> change;
    std::vector<std::string> namesThere;
    // The names at the path once `written` are written there, in order.
    std::vector<std::string> namesThereWith(std::vector<std::string> written) const {
        written.insert(written.end(), namesThere.begin(), namesThere.end());
        std::sort(written.begin(), written.end());
        return written;
    }
};

std::vector<FileChange> fileChanges() {
    return {
        {"removed", [](const auto& path) { std::filesystem::remove(path); }, {}},
        {"moved", [](const auto& path) { std::filesystem::rename(path, path.string() + ".moved"); }, {}},
        {"replaced by another database",
         [](const auto& path) {
             const auto other = path.parent_path() / "Other.sqlite";
             {
                 CharacterDb replacement(other);
                 ASSERT_FALSE(store(replacement, "Other"));
             }
             std::filesystem::rename(other, path);
         },
         {"Other"}},
    };
}

std::vector<std::string> messages(const ScopedLogCapture& log) {
    std::vector<std::string> lines;
    for (const LogRecord& record : log.records()) {
        if (record.label == "db.character") lines.push_back(record.message);
    }
    return lines;
}

// One read that fails while the file opens, be it the first (the connection's own) or a later
// one, and be it reported as an I/O error or as damage: the file is no less the user's, and is
// used with every picture it holds.
TEST(CharacterDbOpening, AFileThatFailsOneReadWhileItOpensIsKeptWithItsPictures) {
    struct Case {
        const char* what;
        std::uint64_t read;
        int code;
    };
    const std::vector<Case> cases{
        {"the first read fails", 1, SQLITE_IOERR_READ},
        {"the third read fails", 3, SQLITE_IOERR_READ},
        {"the third read fails as damage would", 3, SQLITE_CORRUPT},
    };
    constexpr int kCharacters = 5'000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempFolder folder;
        const auto path = folder.path() / CharacterDb::fileName;
        seed(path, kCharacters);
        FaultVfs vfs;
        vfs.onlyMainDatabase(true);
        vfs.failNthRead(test.read, test.code);
        const auto db = CharacterDb::openRecovering(folder.path());
        EXPECT_EQ(vfs.faultsInjected(), 1u);
        EXPECT_EQ(keptAside(folder.path()), 0);
        for (int character : {0, 1234, kCharacters - 1}) {
            const auto row = db->queue()->sync([&] { return db->getIfExists("Name" + std::to_string(character)); });
            ASSERT_TRUE(row) << character;
            EXPECT_EQ(row->imageId, pictureOf(character));
        }
        EXPECT_FALSE(store(*db, "Newcomer"));
        EXPECT_EQ(namesIn(path).size(), kCharacters + 1u);
    }
}

// A file that cannot be opened now is neither replaced nor given up: look-ups answer none and
// transactions fail (their writer keeps what it would write) until the file opens, which is tried
// again before each transaction. One line says so, one that it opened.
TEST(CharacterDbOpening, AFileThatCannotBeOpenedNowIsOpenedOnceItCanBe) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> spoil;
        std::function<void(const std::filesystem::path& folder)> mend;
        std::vector<std::string> rowsBefore;
    };
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> other(nullptr, &sqlite3_close_v2);
    const std::vector<Case> cases{
        {"its folder is a file",
         [](const auto& folder) { writeFile(folder, "x"); },
         [](const auto& folder) { std::filesystem::remove(folder); },
         {}},
        {"another program holds it",
         [&](const auto& folder) {
             std::filesystem::create_directories(folder);
             seed(folder / CharacterDb::fileName, 1);
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open((folder / CharacterDb::fileName).c_str(), &raw), SQLITE_OK);
             other.reset(raw);
             ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
         },
         [&](const auto&) { ASSERT_EQ(sqlite3_exec(other.get(), "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK); },
         {"Name0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempFolder parent;
        const auto folder = parent.path() / "Tarnwick";
        test.spoil(folder);
        ScopedLogCapture log(LogLevel::info);
        const auto db = CharacterDb::openRecovering(folder);
        EXPECT_EQ(db->path(), folder / CharacterDb::fileName);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto failure = store(*db, "Hal");
            EXPECT_TRUE(failure);
        }
        EXPECT_EQ(db->queue()->sync([&] { return db->getIfExists("Hal"); }), std::nullopt);
        EXPECT_EQ(messages(log),
                  std::vector<std::string>{"Could not open the character database; characters wait and it is tried again"});

        test.mend(folder);
        EXPECT_FALSE(store(*db, "Hal"));
        std::vector<std::string> expected = test.rowsBefore;
        expected.insert(expected.begin(), "Hal");
        EXPECT_EQ(namesIn(db->path()), expected);
        for (const auto& name : expected) EXPECT_TRUE(db->queue()->sync([&] { return db->getIfExists(name); }));
        ASSERT_EQ(messages(log).size(), 2u);
        EXPECT_EQ(messages(log).back(), "Opened the character database");
        EXPECT_EQ(keptAside(folder), 0);
        other.reset();
    }
}

// A file damaged for good (its schema page overwritten) is still kept aside for a new one: the
// second look finds the damage too.
TEST(CharacterDbOpening, AFileDamagedForGoodIsKeptAsideAndReplaced) {
    TempFolder folder;
    const auto path = folder.path() / CharacterDb::fileName;
    seed(path, 50);
    std::string bytes = readFile(path);
    ASSERT_GT(bytes.size(), 4096u);
    std::fill(bytes.begin() + 100, bytes.begin() + 4096, 'Z');
    writeFile(path, bytes);

    const auto db = CharacterDb::openRecovering(folder.path());
    EXPECT_EQ(keptAside(folder.path()), 1);
    EXPECT_FALSE(store(*db, "Fresh"));
    EXPECT_EQ(namesIn(path), std::vector<std::string>{"Fresh"});
}

// A file that opens and then fails a statement, with a word of damage, is checked. A read that
// failed once is no damage: the file stays and the next transaction writes it. A page of rows
// overwritten is: the file is kept aside, and the new one at its place holds every row that can
// still be read, whole, with one line saying how many; the next transaction writes there, and the
// next start opens the new file without a word. A look-up outside a transaction that meets the
// damage has the file checked once the next transaction has ended: what that one wrote is carried
// into the new file too.
TEST(CharacterDbOpening, AStatementThatReportsDamageHasTheFileChecked) {
    constexpr int kCharacters = 3'000;
    struct Case {
        const char* what;
        bool damaged;
        bool lookUpFirst;
    };
    for (const Case test : {Case{"one read reports damage", false, false},
                            Case{"a page of rows is overwritten", true, false},
                            Case{"a look-up outside a transaction meets an overwritten page", true, true}}) {
        SCOPED_TRACE(test.what);
        TempFolder folder;
        const auto path = folder.path() / CharacterDb::fileName;
        {
            CharacterDb db(path);
            int next = 0;
            ASSERT_FALSE(db.queue()->sync([&] {
                return db.writeInOneTransaction([&] {
                    const auto name = "Name" + std::to_string(next);
                    const auto colors = Bytes(20, static_cast<std::uint8_t>(next));
                    if (next % 3 == 0) {
                        db.updateClanAndImageInfoIfNeeded(name, std::nullopt, pictureOf(next), colors);
                    } else {
                        db.set(name, CharacterData{"Elf", CharacterSex::female(), std::nullopt, "Clan",
                                                   std::to_string(next), pictureOf(next), colors});
                    }
                    return ++next < kCharacters;
                });
            }));
        }
        const auto before = damageddb::rowsById(path);
        ASSERT_EQ(before.size(), static_cast<std::size_t>(kCharacters));
        auto readable = before;
        // The row the transactions write (the rowids follow the names): one on the damaged page.
        std::int64_t written = 1501;
        if (test.damaged) {
            ASSERT_NE(damageddb::overwriteARowPageInTheMiddle(path), 0u);
            readable = damageddb::readableRows(path, before);
            ASSERT_LT(readable.size(), before.size());
            ASSERT_GT(readable.size(), before.size() - 200);
            written = std::find_if(before.begin(), before.end(), [&](const auto& row) {
                          return !readable.contains(row.first);
                      })->first;
        }
        const std::string name = "Name" + std::to_string(written - 1);

        ScopedLogCapture log(LogLevel::info);
        std::optional<FaultVfs> vfs;
        if (!test.damaged) {
            vfs.emplace();
            vfs->onlyMainDatabase(true);
        }
        auto db = CharacterDb::openRecovering(folder.path());
        if (vfs) vfs->failNthRead(1, SQLITE_CORRUPT);
        if (test.lookUpFirst) EXPECT_FALSE(db->queue()->sync([&] { return db->getIfExists(name); }));
        // With or without the row on the damaged page.
        const auto write = [&](bool damagedRow) {
            return db->queue()->sync([&] {
                return db->writeInOneTransaction([&] {
                    if (damagedRow) db->set(name, CharacterData{.race = "Orc", .imageId = 9, .imageColors = {9}});
                    db->set("Newcomer", CharacterData{.imageId = 8, .imageColors = {8}});
                    return false;
                });
            });
        };
        const auto failure = write(!test.lookUpFirst);
        if (test.lookUpFirst) {
            EXPECT_FALSE(failure);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code(), SQLITE_CORRUPT);
        }
        if (vfs) EXPECT_EQ(vfs->faultsInjected(), 1u);
        EXPECT_EQ(keptAside(folder.path()), test.damaged ? 1 : 0);
        if (test.damaged) {
            ASSERT_EQ(messages(log).size(), 1u);
            const auto records = log.records();
            const LogRecord& line = *std::find_if(records.begin(), records.end(),
                                                  [](const auto& record) { return record.label == "db.character"; });
            EXPECT_EQ(line.message, "The character database was damaged; it was moved aside and the characters that "
                                    "could still be read were kept in a new one");
            const std::size_t writtenBefore = test.lookUpFirst ? 1 : 0;
            EXPECT_EQ(line.metadata.at("kept"), std::to_string(readable.size() + writtenBefore));
            EXPECT_EQ(line.metadata.at("of"), std::to_string(kCharacters + writtenBefore));
            EXPECT_TRUE(line.metadata.at("path").starts_with(path.string() + ".unreadable-"));
        } else {
            EXPECT_EQ(messages(log), std::vector<std::string>{});
        }
        // The new file holds every row that could be read, and the failed transaction's none (the
        // one that went through wrote its row before the check).
        if (test.lookUpFirst) {
            auto carried = damageddb::rowsById(path);
            EXPECT_EQ(carried.size(), readable.size() + 1);
            std::erase_if(carried, [&](const auto& row) { return !readable.contains(row.first); });
            EXPECT_EQ(carried, readable);
        } else {
            EXPECT_EQ(damageddb::rowsById(path), readable);
        }
        EXPECT_FALSE(write(true));
        // Every row that could be read, each as it was (but the one written), and the rows written.
        auto after = damageddb::rowsById(path);
        EXPECT_EQ(after.size(), readable.size() + (test.damaged ? 2 : 1));
        for (const auto& [rowid, row] : readable) {
            if (rowid != written) EXPECT_EQ(after[rowid], row) << rowid;
        }
        EXPECT_EQ(db->queue()->sync([&] { return db->getIfExists(name); })->race, "Orc");
        db.reset();
        vfs.reset();

        ScopedLogCapture nextStart(LogLevel::info);
        db = CharacterDb::openRecovering(folder.path());
        EXPECT_TRUE(db->queue()->sync([&] { return db->getIfExists("Newcomer"); }));
        EXPECT_FALSE(store(*db, "Later"));
        EXPECT_EQ(messages(nextStart), std::vector<std::string>{});
        EXPECT_EQ(keptAside(folder.path()), test.damaged ? 1 : 0);
    }
}

// Moved, removed or replaced after the transaction's first write and before its commit: SQLite
// looks only at the first write, so the commit would land in a file no one reads. The transaction
// fails instead, the file left holds none of its rows, and the next one writes them at the path.
TEST(CharacterDbReopening, AFileMovedWhileATransactionWritesTakesNoneOfItsRows) {
    for (const FileChange& test : fileChanges()) {
        SCOPED_TRACE(test.what);
        TempFolder folder;
        const auto path = folder.path() / CharacterDb::fileName;
        const auto db = CharacterDb::openRecovering(folder.path());
        ASSERT_FALSE(store(*db, "Before"));
        const auto write = [&](bool change) {
            return db->queue()->sync([&] {
                return db->writeInOneTransaction([&] {
                    db->set("First", CharacterData{.imageId = 1, .imageColors = {1}});
                    if (change) test.change(path);
                    db->set("Second", CharacterData{.imageId = 2, .imageColors = {2}});
                    return false;
                });
            });
        };
        const auto failure = write(true);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->extendedCode(), SQLITE_READONLY_DBMOVED);
        if (std::filesystem::exists(path.string() + ".moved")) {
            EXPECT_EQ(namesIn(path.string() + ".moved"), std::vector<std::string>{"Before"});
        }
        EXPECT_FALSE(write(false));
        EXPECT_EQ(namesIn(path), test.namesThereWith({"First", "Second"}));
    }
}

// The file moved, removed or replaced by another database while the program runs: SQLite would
// refuse to write it from then on. The next transaction opens the file now at the path (a new one
// where there is none) and writes there, with one line.
TEST(CharacterDbReopening, AFileMovedRemovedOrReplacedIsOpenedAgainAtItsPlace) {
    for (const FileChange& test : fileChanges()) {
        SCOPED_TRACE(test.what);
        TempFolder folder;
        const auto path = folder.path() / CharacterDb::fileName;
        const auto db = CharacterDb::openRecovering(folder.path());
        ASSERT_FALSE(store(*db, "Before"));
        ScopedLogCapture log(LogLevel::info);
        test.change(path);

        EXPECT_FALSE(store(*db, "After"));
        EXPECT_EQ(namesIn(path), test.namesThereWith({"After"}));
        EXPECT_TRUE(db->queue()->sync([&] { return db->getIfExists("After"); }));
        EXPECT_FALSE(store(*db, "Later"));
        EXPECT_EQ(messages(log), std::vector<std::string>{"The character database file was moved or removed; "
                                                          "opened the file now at its place"});
    }
}

// The path turned into a folder: the file open stays (look-ups still answer from it), each
// transaction fails and tries the path again, with one line for the whole run; once the path can
// hold a file, a new one is made there.
TEST(CharacterDbReopening, APathTurnedIntoAFolderKeepsTheOpenFileUntilOneCanBeMade) {
    TempFolder folder;
    const auto path = folder.path() / CharacterDb::fileName;
    const auto db = CharacterDb::openRecovering(folder.path());
    ASSERT_FALSE(store(*db, "Before"));
    ScopedLogCapture log(LogLevel::info);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);

    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_TRUE(store(*db, "After"));
    EXPECT_TRUE(db->queue()->sync([&] { return db->getIfExists("Before"); }));
    EXPECT_EQ(messages(log), std::vector<std::string>{"The character database file was moved or removed and cannot "
                                                      "be opened again; characters wait and it is tried again"});

    std::filesystem::remove(path);
    EXPECT_FALSE(store(*db, "After"));
    EXPECT_EQ(namesIn(path), std::vector<std::string>{"After"});
    ASSERT_EQ(messages(log).size(), 2u);
    EXPECT_EQ(messages(log).back(), "Opened the character database");
}

}  // namespace
