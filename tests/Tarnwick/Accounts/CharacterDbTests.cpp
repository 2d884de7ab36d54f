/*
 * Exercises a SQLite-backed character store through its own calls and then checks the file behind
 * it. The fixture opens a database in a temporary folder, sends calls through the database's
 * queue, and reads or plants rows over a separate raw connection, so stored values are judged
 * independently of the code that wrote them. Partial upserts, full writes and reads work on one
 * table keyed by name, and later tests cover log records, transactions that succeed or fail, and
 * opening damaged or absent files. Order matters within a test, since later expectations build on
 * rows written earlier.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// GoogleTest builds a new fixture object for each test, so each starts with its own folder and a
// newly opened database, and rows never carry over from one test to the next.
class CharacterDbTest : public ::testing::Test {
protected:
    void SetUp() override { db = CharacterDb::openRecovering(folder.path()); }

    // Runs `f` on the database's queue, as every caller must.
    template <class F> auto onQueue(F&& f) { return db->queue()->sync(std::forward<F>(f)); }

    // A second, independent connection to look at the stored rows.
    template <class F> void withRawConnection(F&& f) {
        sqlite3* raw = nullptr;
        // ASSERT macros return from the enclosing function, which must therefore be void. This is
        // why results leave through captured variables such as `out` in rawText rather than as
        // return values.
        ASSERT_EQ(sqlite3_open((folder.path() / CharacterDb::fileName).c_str(), &raw), SQLITE_OK);
        // A failed ASSERT inside `f` returns only from that callback, so the connection is still
        // closed on the next line.
        f(raw);
        sqlite3_close(raw);
    }
    std::string rawText(const std::string& sql) {
        std::string out = "<none>";
        withRawConnection([&](sqlite3* raw) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                // The text belongs to the statement and dies with sqlite3_finalize, so it is
                // copied into `out` first.
                out = text ? reinterpret_cast<const char*>(text) : "<null>";
            }
            sqlite3_finalize(statement);
        });
        return out;
    }
    // sqlite3_exec runs several statements separated by semicolons, which lets a test clear the
    // table and insert a row in one call.
    void rawExecute(const std::string& sql) {
        withRawConnection([&](sqlite3* raw) {
            ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        });
    }

    // Declared before `db` because members are destroyed in reverse order: the fixture lets go of
    // the database before its folder is removed.
    TempFolder folder;
    std::shared_ptr<CharacterDb> db;
    const Bytes colours{1, 2, 3, 4};
};

TEST_F(CharacterDbTest, NamesDifferingInAsciiCaseShareOneRowWithTheFirstSpelling) {
    EXPECT_TRUE(onQueue([&] { return db->updateImageInfoIfNeeded("Tarn Wick", 10, colours); }));
    // Answers true because the image changes from 10 to 11, not because a row is added. The row
    // keeps the spelling it was created with.
    EXPECT_TRUE(onQueue([&] { return db->updateImageInfoIfNeeded("TARN WICK", 11, colours); }));
    EXPECT_EQ(rawText("SELECT count(*) FROM characters"), "1");
    EXPECT_EQ(rawText("SELECT name FROM characters"), "Tarn Wick");
    const auto row = onQueue([&] { return db->getIfExists("tarn wick"); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->imageId, 11);
}

TEST_F(CharacterDbTest, ClanAndImageUpsertChangesOnlyWhatDiffers) {
    EXPECT_TRUE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Ann", std::nullopt, 7, colours); }));
    // A row created by a partial upsert gets this fixed old date instead of the current time; only
    // the full write stamps the present.
    EXPECT_EQ(rawText("SELECT lastUpdateDate FROM characters WHERE name = 'Ann'"), "1981-11-17 00:00:00");
    // Repeating identical values answers false, and an absent clan compared with an absent clan
    // must count as equal. A plain SQL comparison of NULLs would not give that.
    EXPECT_FALSE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Ann", std::nullopt, 7, colours); }));
    EXPECT_TRUE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Ann", "Wardens", 7, colours); }));
    EXPECT_FALSE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Ann", "Wardens", 7, colours); }));
    // Only the colour bytes differ here, which is enough to count as a change. The next call then
    // finds the same image and colours already stored and answers false.
    EXPECT_TRUE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Ann", "Wardens", 7, Bytes{9}); }));
    EXPECT_FALSE(onQueue([&] { return db->updateImageInfoIfNeeded("Ann", 7, Bytes{9}); }));
    EXPECT_TRUE(onQueue([&] { return db->updateImageInfoIfNeeded("Ann", 8, Bytes{9}); }));
    const auto row = onQueue([&] { return db->getIfExists("Ann"); });
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (CharacterData{.clan = "Wardens", .imageId = 8, .imageColors = {9}}));
    // Several updates later the date is still the initial one, so partial updates must leave it
    // alone.
    EXPECT_EQ(rawText("SELECT lastUpdateDate FROM characters WHERE name = 'Ann'"), "1981-11-17 00:00:00");
}

TEST_F(CharacterDbTest, FullUpsertFillsEveryFieldAndStampsTheTime) {
    // Creates the row first, so the full write below has to replace an existing row and its old
    // date.
    ASSERT_TRUE(onQueue([&] { return db->updateImageInfoIfNeeded("Bo", 5, colours); }));
    const CharacterData full{.race = "Dwarf",
                             .sex = CharacterSex::female(),
                             .profession = "Healer",
                             .clan = "Stone",
                             .tattoo = "Moon",
                             .imageId = 6,
                             .imageColors = {7, 8}};
    // Submitted asynchronously like the per-frame writer; a later read on the queue sees it.
    db->queue()->async([&] { db->set("Bo", full); });
    // The queued block holds `db` and `full` by reference. This synchronous read runs after it, so
    // both are still alive when the block uses them.
    EXPECT_EQ(onQueue([&] { return db->getIfExists("BO"); }), full);
    // julianday counts days, so the difference times 86400 is in seconds. SQLite's 'now' is UTC; a
    // stamp in a local time one hour off would give about 3600 and miss the 60 second limit.
    const double ageSeconds = std::stod(
        rawText("SELECT (julianday('now') - julianday(lastUpdateDate)) * 86400 FROM characters WHERE name = 'Bo'"));
    EXPECT_LT(std::fabs(ageSeconds), 60.0);
}

TEST_F(CharacterDbTest, SexIsReadAndWrittenInItsStoredForms) {
    // Matching is exact: 'female' is recognised but 'Female' is not. Unrecognised text, empty text
    // and NULL all read as no value, while '<Undetermined>' reads as the explicit unknown.
    const std::pair<const char*, std::optional<CharacterSex>> stored[] = {
        {"'male'", CharacterSex::male()},
        {"'female'", CharacterSex::female()},
        {"'<Undetermined>'", CharacterSex::unknown()},
        {"'Female'", std::nullopt},
        {"'other'", std::nullopt},
        {"''", std::nullopt},
        {"NULL", std::nullopt},
    };
    for (const auto& [text, expected] : stored) {
        // Each round deletes the previous row so that only one 'Cy' exists. The quotes are part of
        // the table's text, so that NULL can be inserted as the keyword and not as a string.
        rawExecute(
            "DELETE FROM characters; INSERT INTO characters(name, sex, imageId, imageColors, lastUpdateDate) "
            "VALUES ('Cy', " +
            std::string(text) + ", 1, x'01', '1981-11-17 00:00:00')");
        const auto row = onQueue([&] { return db->getIfExists("Cy"); });
        ASSERT_TRUE(row) << text;
        EXPECT_EQ(row->sex, expected) << text;
    }
    // Reading and writing are not mirror images: unknown is written as NULL, which reads back as
    // no value rather than as unknown.
    const std::pair<std::optional<CharacterSex>, const char*> written[] = {
        {CharacterSex::unknown(), "<null>"},
        {std::nullopt, "<null>"},
        {CharacterSex::male(), "male"},
        {CharacterSex::other("Wyrm"), "Wyrm"},
    };
    for (const auto& [writtenSex, expected] : written) {
        // Lambdas could not capture structured bindings before C++20, and some compilers kept
        // refusing afterwards; a plain reference can be captured.
        const auto& sex = writtenSex;
        onQueue([&] { db->set("Cy", CharacterData{.sex = sex, .imageId = 1, .imageColors = {1}}); });
        EXPECT_EQ(rawText("SELECT sex FROM characters WHERE name = 'Cy'"), expected);
    }
}

TEST_F(CharacterDbTest, OddRowsReadAsAbsentFieldsNeverCrash) {
    // Plants values the class would not normally write: an empty race, text in the image id and a
    // date that is no date. The row must still be found, with race absent, id 0 and the valid
    // profession intact.
    rawExecute(
        "INSERT INTO characters(name, race, profession, imageId, imageColors, lastUpdateDate) "
        "VALUES ('Di', '', 'Ranger', 'not a number', x'', 'garbage')");
    const auto row = onQueue([&] { return db->getIfExists("Di"); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->race, std::nullopt);
    EXPECT_EQ(row->profession, "Ranger");
    EXPECT_EQ(row->imageId, 0);
    EXPECT_TRUE(row->imageColors.empty());

    // Empty colour bytes are stored as an empty blob (the column allows no NULL).
    EXPECT_TRUE(onQueue([&] { return db->updateImageInfoIfNeeded("Ed", 2, Bytes{}); }));
    // An empty vector may have a null data pointer, which sqlite3_bind_blob turns into NULL, so
    // the empty case needs its own check.
    EXPECT_EQ(onQueue([&] { return db->getIfExists("Ed"); })->imageColors, Bytes{});
}

TEST_F(CharacterDbTest, NamesAreDataNeverSql) {
    // Pasted into a statement, the quote would end the string and the rest would run as SQL. Bound
    // as a value, the whole text is simply the name, and "x" alone finds nothing.
    const std::string name = "x'); DROP TABLE characters; --";
    EXPECT_TRUE(onQueue([&] { return db->updateClanAndImageInfoIfNeeded(name, "a' OR '1'='1", 1, colours); }));
    EXPECT_EQ(onQueue([&] { return db->getIfExists(name); })->clan, "a' OR '1'='1");
    EXPECT_EQ(onQueue([&] { return db->getIfExists("x"); }), std::nullopt);
    EXPECT_EQ(rawText("SELECT count(*) FROM characters"), "1");
}

TEST_F(CharacterDbTest, UnknownNamesAnswerNoneAndThePlaceholderIsTheDefaultPicture) {
    EXPECT_EQ(onQueue([&] { return db->getIfExists("Nobody"); }), std::nullopt);
    const auto& placeholder = CharacterData::placeholder();
    EXPECT_EQ(placeholder.imageId, 3013);
    EXPECT_EQ(placeholder.imageColors, (Bytes{0x0a, 0x5f, 0x08, 0x3a, 0x65, 0x08, 0x33, 0x5e, 0x08, 0x0f,
                                              0x3a, 0x33, 0x5e, 0x88, 0x2b, 0x81, 0x2b, 0x81, 0x6c, 0xc2}));
    // Tests presence, not content: each of these optionals must be empty, so even an empty string
    // in one of them would fail.
    EXPECT_FALSE(placeholder.race || placeholder.sex || placeholder.profession || placeholder.clan ||
                 placeholder.tattoo);
}

TEST_F(CharacterDbTest, StatementsAreTracedWithTheirExpandedSql) {
    struct Case {
        std::function<void()> run;
        const char* message;
        const char* function;
    };
    // The cases run in order on the same name. The first query finds no row and must still be
    // logged; the third changes the image from 1 to 2.
    const std::vector<Case> cases{
        {[&] { onQueue([&] { return db->getIfExists("Fay"); }); }, "Querying for getIfExists",
         "getIfExists(characterName:)"},
        {[&] { onQueue([&] { return db->updateClanAndImageInfoIfNeeded("Fay", "Wick", 1, colours); }); },
         "Executing for updateClanAndImageInfoIfNeeded",
         "updateClanAndImageInfoIfNeeded(name:clan:imageId:imageColors:)"},
        {[&] { onQueue([&] { return db->updateImageInfoIfNeeded("Fay", 2, colours); }); },
         "Executing for updateImageInfoIfNeeded", "updateImageInfoIfNeeded(name:imageId:imageColors:)"},
        {[&] { onQueue([&] { db->set("Fay", CharacterData{.imageId = 3, .imageColors = colours}); }); },
         "Executing for subscript set", "subscript(_:)"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, at debug level so that statement traces are included.
        // Exactly one record is expected per operation.
        ScopedLogCapture capture(LogLevel::debug);
        c.run();
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << c.message;
        EXPECT_EQ(records[0].label, "db.character");
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[0].function, c.function);
        // Finding the quoted name shows that the logged SQL has the bound value filled in rather
        // than a parameter marker.
        EXPECT_NE(records[0].metadata.at("sql").find("'Fay'"), std::string::npos) << c.message;
    }
}

// Inside one transaction each operation answers as it does alone, also when its statement is used
// again, and reads what the transaction wrote before it; the rows land together.
TEST_F(CharacterDbTest, WritesInOneTransactionAnswerAsAloneAndLandTogether) {
    std::vector<bool> answers;
    std::optional<CharacterData> readBack;
    const auto failure = onQueue([&] {
        // The callback's result says whether to call it again: false ends the round after this one
        // pass and lets the transaction commit.
        return db->writeInOneTransaction([&] {
            answers.push_back(db->updateClanAndImageInfoIfNeeded("Ann", std::nullopt, 7, colours));
            answers.push_back(db->updateClanAndImageInfoIfNeeded("Ann", std::nullopt, 7, colours));
            answers.push_back(db->updateClanAndImageInfoIfNeeded("Ann", "Wardens", 7, colours));
            // False because "ANN" matches the row of "Ann", which already holds image 7 and these
            // colours.
            answers.push_back(db->updateImageInfoIfNeeded("ANN", 7, colours));
            db->set("Bo", CharacterData{.race = "Dwarf", .imageId = 5, .imageColors = colours});
            // Read before the commit, so it sees the row only because it shares the transaction.
            readBack = db->getIfExists("bo");
            return false;
        });
    });
    EXPECT_FALSE(failure) << failure->describe();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->race, "Dwarf");
    EXPECT_EQ(rawText("SELECT count(*) FROM characters"), "2");
    EXPECT_EQ(rawText("SELECT clan FROM characters WHERE name = 'Ann'"), "Wardens");
}

// A transaction that cannot write (another connection holds the file, or reads it so that the
// commit cannot go through, or a statement fails) leaves none of its rows, answers the failure
// instead of logging it, and stops asking for writes at the first failure; the next one writes.
TEST_F(CharacterDbTest, ATransactionThatCannotWriteLeavesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        const char* otherConnection;  // run, and its transaction kept open, while the writes go on
        int writesAsked;
        const char* error;
    };
    // An exclusive lock stops the transaction before any write is asked for, hence 0. A reader's
    // shared lock allows all three writes and blocks only the commit. With the table dropped the
    // first write fails, hence 1; the final BEGIN there just gives the later COMMIT something to
    // end.
    const std::vector<Case> cases{
        {"held exclusively", "BEGIN EXCLUSIVE;", 0, "database is locked"},
        {"read while written", "BEGIN; SELECT count(*) FROM characters;", 3, "database is locked"},
        {"its table gone", "BEGIN; DROP TABLE characters; COMMIT; BEGIN;", 1, "no such table"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempFolder own;
        db = CharacterDb::openRecovering(own.path());
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open((own.path() / CharacterDb::fileName).c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, test.otherConnection, nullptr, nullptr, nullptr), SQLITE_OK);
        // Info level leaves out the debug traces of the statements, so any record caught here
        // would be a logged failure.
        ScopedLogCapture capture(LogLevel::info);
        int asked = 0;
        const auto failure = onQueue([&] {
            return db->writeInOneTransaction([&] {
                db->set("Cy" + std::to_string(asked), CharacterData{.imageId = 1, .imageColors = colours});
                // Asks for three writes, Cy0 to Cy2: the counter goes to 1 and 2, answering true,
                // then to 3, answering false. A count of 1 therefore means the transaction stopped
                // although the callback wanted more.
                return ++asked < 3;
            });
        });
        EXPECT_EQ(asked, test.writesAsked);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->describe().find(test.error), std::string::npos) << failure->describe();
        EXPECT_TRUE(capture.records().empty());
        // Releases the other connection's locks; otherwise the read and the second transaction
        // below would meet them too.
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(onQueue([&] { return db->getIfExists("Cy0"); }), std::nullopt);
        db = CharacterDb::openRecovering(own.path());  // makes the table again when it is gone
        EXPECT_FALSE(onQueue([&] {
            return db->writeInOneTransaction([&] {
                db->set("Di", CharacterData{.imageId = 2, .imageColors = colours});
                return false;
            });
        }));
        EXPECT_TRUE(onQueue([&] { return db->getIfExists("Di"); }));
    }
}

TEST(CharacterDbOpening, AnUnreadableFileIsKeptAsideAndReplaced) {
    TempFolder folder;
    const auto path = folder.path() / CharacterDb::fileName;
    // A SQLite file starts with a fixed header, which these bytes lack, so the direct open reports
    // SQLITE_NOTADB. That attempt must leave the file unchanged, as the kept copy is compared with
    // it later.
    const std::string garbage(4096, 'Z');
    writeFile(path, garbage);
    try {
        CharacterDb direct(path);
        ADD_FAILURE() << "opened a file that is not a database";
    } catch (const CharacterDbError& error) {
        EXPECT_EQ(error.kind(), CharacterDbError::Kind::sqliteError);
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
    }

    auto db = CharacterDb::openRecovering(folder.path());
    EXPECT_EQ(db->path(), path);
    // The replacement at the original path has to be usable, not merely present.
    EXPECT_TRUE(db->queue()->sync([&] { return db->updateImageInfoIfNeeded("Gil", 1, Bytes{1}); }));
    int kept = 0;
    // The kept file's name has a suffix after this prefix, so the folder is searched instead of
    // opening one known path.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with("CharacterDb.sqlite.unreadable-")) {
            ++kept;
            EXPECT_EQ(readFile(entry.path()), garbage);
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST(CharacterDbOpening, CreatesItsFolderAndKeepsRowsAcrossOpenings) {
    TempFolder folder;
    // Neither folder level exists yet, so opening has to create both.
    const auto nested = folder.path() / "a" / "b";
    {
        auto db = CharacterDb::openRecovering(nested);
        db->queue()->sync([&] { db->set("Ivy", CharacterData{.race = "Elf", .imageId = 4, .imageColors = {4}}); });
    }
    // The block above has dropped its handle, so this opening must find the row in the file.
    // Setting the file aside or starting afresh would lose it.
    auto reopened = CharacterDb::openRecovering(nested);
    EXPECT_EQ(reopened->queue()->sync([&] { return reopened->getIfExists("ivy"); })->race, "Elf");
}

}  // namespace
