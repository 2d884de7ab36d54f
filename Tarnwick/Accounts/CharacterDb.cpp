#include "Tarnwick/Accounts/CharacterDb.h"

#include "Platform/Core/SafeFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <string_view>
#include <ctime>
#include <system_error>
#include <utility>

#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"

namespace {

constexpr const char* createTableSql =
    "CREATE TABLE IF NOT EXISTS characters(\n"
    "    name TEXT NOT NULL COLLATE NOCASE,\n"
    "    race TEXT,\n"
    "    sex TEXT,\n"
    "    profession TEXT,\n"
    "    clan TEXT,\n"
    "    tattoo TEXT,\n"
    "    imageId INTEGER NOT NULL,\n"
    "    imageColors BLOB NOT NULL,\n"
    "    lastUpdateDate DATETIME NOT NULL\n"
    ");";
constexpr const char* createIndexSql = "CREATE UNIQUE INDEX IF NOT EXISTS uq_name ON characters(name);";

constexpr const char* containsSql = "SELECT 1 FROM characters WHERE name = ?;";

constexpr const char* selectSql =
    "SELECT race, sex, profession, clan, tattoo, imageId, imageColors FROM characters WHERE name = ?;";

constexpr const char* clanAndImageSql =
    "INSERT INTO characters(lastUpdateDate, clan, imageId, imageColors, name)\n"
    "VALUES ('1981-11-17 00:00:00', ?, ?, ?, ?)\n"
    "ON CONFLICT(name) DO UPDATE SET\n"
    "    clan = excluded.clan,\n"
    "    imageId = excluded.imageId,\n"
    "    imageColors = excluded.imageColors\n"
    "WHERE excluded.clan IS NOT clan OR excluded.imageId <> imageId OR excluded.imageColors <> imageColors;";

constexpr const char* imageSql =
    "INSERT INTO characters(lastUpdateDate, imageId, imageColors, name)\n"
    "VALUES ('1981-11-17 00:00:00', ?, ?, ?)\n"
    "ON CONFLICT(name) DO UPDATE SET\n"
    "    imageId = excluded.imageId,\n"
    "    imageColors = excluded.imageColors\n"
    "WHERE excluded.imageId <> imageId OR excluded.imageColors <> imageColors;";

constexpr const char* fullSql =
    "INSERT INTO characters(lastUpdateDate, race, sex, profession, clan, tattoo, imageId, imageColors, name)\n"
    "VALUES (datetime('now'), ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(name) DO UPDATE SET\n"
    "    lastUpdateDate = datetime('now'),\n"
    "    race = excluded.race,\n"
    "    sex = excluded.sex,\n"
    "    profession = excluded.profession,\n"
    "    clan = excluded.clan,\n"
    "    tattoo = excluded.tattoo,\n"
    "    imageId = excluded.imageId,\n"
    "    imageColors = excluded.imageColors;";

std::string describeError(CharacterDbError::Kind kind, int code, int extendedCode, const std::string& message) {
    if (kind == CharacterDbError::Kind::couldNotOpen) return "couldNotOpen(" + message + ")";
    return "sqliteError(code: " + std::to_string(code) + ", extendedCode: " + std::to_string(extendedCode) +
           ", message: \"" + message + "\")";
}

const char* const loggerLabel = "db.character";

}  // namespace

CharacterDbError::CharacterDbError(Kind kind, int code, int extendedCode, std::string message)
    : std::runtime_error(describeError(kind, code, extendedCode, message)),
      kind_(kind),
      code_(code),
      extendedCode_(extendedCode),
      message_(std::move(message)) {}

CharacterDbError CharacterDbError::sqliteError(int code, int extendedCode, std::string message) {
    return CharacterDbError(Kind::sqliteError, code, extendedCode, std::move(message));
}

CharacterDbError CharacterDbError::couldNotOpen(std::string message) {
    return CharacterDbError(Kind::couldNotOpen, 0, 0, std::move(message));
}

std::string CharacterDbError::describe() const { return describeError(kind_, code_, extendedCode_, message_); }

// One prepared statement, finalized when it goes out of scope. Inside writeInOneTransaction the
// statement of each text is prepared once and only reset after each use: preparing costs more
// than writing a row, and a transaction writes hundreds. The kept statements are found by their
// text.
class CharacterDb::Statement {
public:
    Statement(CharacterDb& owner, const char* sql) {
        if (!owner.inTransaction_) {
            statement_ = prepare(owner.db_, sql);
            return;
        }
        auto kept = std::find_if(owner.transactionStatements_.begin(), owner.transactionStatements_.end(),
                                 [sql](const auto& entry) { return std::string_view(entry.first) == sql; });
        if (kept == owner.transactionStatements_.end()) {
            sqlite3_stmt* prepared = prepare(owner.db_, sql);
            if (prepared == nullptr) return;
            kept = owner.transactionStatements_.insert(kept, {sql, prepared});
        }
        statement_ = kept->second;
        kept_ = true;
    }
    ~Statement() {
        if (kept_) {
            sqlite3_reset(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void bindText(int index, const std::optional<std::string>& text) {
        if (text) {
            sqlite3_bind_text(statement_, index, text->c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bindBlob(int index, std::span<const std::uint8_t> bytes) {
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fatalError("Image colours too long to store.");
        // A zero-length blob needs a non-null pointer, or SQLite stores NULL (the column is NOT NULL).
        static const std::uint8_t empty = 0;
        sqlite3_bind_blob(statement_, index, bytes.empty() ? &empty : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(statement_); }

    // The column's text, or none when it is NULL or empty.
    std::optional<std::string> columnText(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        const int length = sqlite3_column_bytes(statement_, column);
        if (text == nullptr || length < 1) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
    std::vector<std::uint8_t> columnBlob(int column) const {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const int length = sqlite3_column_bytes(statement_, column);
        if (bytes == nullptr || length < 1) return {};
        return {bytes, bytes + length};
    }

private:
    static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) return statement;
        sqlite3_finalize(statement);
        return nullptr;
    }

    sqlite3_stmt* statement_ = nullptr;
    bool kept_ = false;
};

namespace {

// Closes a connection not (yet) held by a CharacterDb.
struct CloseConnection {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

CharacterDbError errorOf(sqlite3* db) {
    return CharacterDbError::sqliteError(sqlite3_errcode(db), sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

void executeOn(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw errorOf(db);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        // Finalizing resets the connection's error to the step's error, which is what we report.
        sqlite3_finalize(statement);
        throw errorOf(db);
    }
    if (sqlite3_finalize(statement) != SQLITE_OK) throw errorOf(db);
}

// A connection to `location` (the file is made when missing); nothing of the file is read yet.
Connection connect(const std::string& location) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open(location.c_str(), &raw);
    Connection db(raw);
    if (result != SQLITE_OK || db == nullptr) {
        throw CharacterDbError::couldNotOpen(db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(result));
    }
    return db;
}

void makeSchema(sqlite3* db) {
    executeOn(db, createTableSql);
    executeOn(db, createIndexSql);
}

Connection openWithSchema(const std::string& location) {
    Connection db = connect(location);
    makeSchema(db.get());
    return db;
}

// Whether the error says that the file is no database, or a damaged one.
bool tellsDamage(const CharacterDbError& error) {
    const int primary = error.code() & 0xFF;
    return error.kind() == CharacterDbError::Kind::sqliteError && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
}

// The first problem SQLite's integrity check finds in the file, or none when it answers "ok". Throws
// when the check cannot run to its end.
std::optional<std::string> damageFound(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1);", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw errorOf(db);
    }
    std::optional<std::string> found;
    int result = SQLITE_OK;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        std::string line = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        // The check's answer may run over lines ("*** in database main ***", then the page); it
        // goes into one line of the log.
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (line != "ok" && !found) found = std::move(line);
    }
    if (result != SQLITE_DONE) {
        sqlite3_finalize(statement);
        throw errorOf(db);
    }
    sqlite3_finalize(statement);
    return found;
}

// A connection to the file, or why there is none and whether that is because the file is damaged.
struct Opening {
    Connection db;
    std::optional<CharacterDbError> error;
    bool damaged = false;
};

// Opens the file with its schema. When that fails nothing is decided yet: the file is opened once
// more and checked. One failed read can pass for a damaged file (a page read short reads as zeros:
// "database disk image is malformed"), and a file can be locked or unreadable for a moment; only
// damage that the second look finds counts.
Opening openChecked(const std::filesystem::path& path) {
    try {
        return {openWithSchema(path.string())};
    } catch (const CharacterDbError&) {
    }
    try {
        Connection db = connect(path.string());
        if (auto damage = damageFound(db.get())) {
            return {nullptr, CharacterDbError::sqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, std::move(*damage)), true};
        }
        makeSchema(db.get());
        return {std::move(db)};
    } catch (const CharacterDbError& error) {
        return {nullptr, error, tellsDamage(error)};
    }
}

// Keeps a damaged file and its companions for the user under a name of its own; false when it
// could not be moved.
bool moveAside(const std::filesystem::path& path, std::filesystem::path& aside) {
    const std::string base = path.string() + ".unreadable-" + timestampForFileName(false);
    aside = base;
    std::error_code error;
    // A file damaged again within the second must not take the place of the one kept before.
    for (int n = 2; std::filesystem::exists(aside, error) && n < 100; ++n) aside = base + "-" + std::to_string(n);
    std::filesystem::rename(path, aside, error);
    if (error) return false;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        std::filesystem::path companionAside = aside;
        companionAside += suffix;
        std::error_code ignored;
        if (std::filesystem::exists(companion, ignored)) std::filesystem::rename(companion, companionAside, ignored);
    }
    return true;
}

// Finalizes a statement not held by a CharacterDb.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

PreparedStatement prepareOn(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return PreparedStatement(statement);
}

// The rows carried out of a damaged file, and how many it held when its index could still count
// them.
struct Carried {
    std::int64_t kept = 0;
    std::optional<std::int64_t> of;
};

// Copies every row of the damaged file `from` that can still be read into `into` (a new file with
// the schema), whole: every column as it is stored, the picture and the date included. The rows
// are read in rowid order; where a page cannot be read, the read goes on from the first rowid past
// it, found by steps that double and then halve (a few dozen look-ups for any gap), so that one
// damaged page costs only the rows on it. Nothing is kept when the new file cannot be written.
Carried carryReadableRows(const std::filesystem::path& from, sqlite3* into) {
    Carried carried;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(from.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Connection source(raw);
    if (opened != SQLITE_OK) return carried;
    // The index is a tree of its own, most often readable where the table is not.
    if (const auto count = prepareOn(source.get(), "SELECT count(*) FROM characters INDEXED BY uq_name;");
        count && sqlite3_step(count.get()) == SQLITE_ROW) {
        carried.of = sqlite3_column_int64(count.get(), 0);
    }
    const auto read = prepareOn(source.get(),
                                "SELECT rowid, name, race, sex, profession, clan, tattoo, imageId, imageColors, "
                                "lastUpdateDate FROM characters WHERE rowid >= ? ORDER BY rowid;");
    const auto write = prepareOn(into,
                                 "INSERT OR IGNORE INTO characters(rowid, name, race, sex, profession, clan, tattoo, "
                                 "imageId, imageColors, lastUpdateDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!read || !write || sqlite3_exec(into, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return carried;
    // Whether a read from `start` gets past its first step: a row, or the end of the table.
    const auto readsFrom = [&](std::int64_t start) {
        sqlite3_bind_int64(read.get(), 1, start);
        const int result = sqlite3_step(read.get());
        sqlite3_reset(read.get());
        return result == SQLITE_ROW || result == SQLITE_DONE;
    };
    std::int64_t next = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        sqlite3_bind_int64(read.get(), 1, next);
        int result = SQLITE_OK;
        while ((result = sqlite3_step(read.get())) == SQLITE_ROW) {
            for (int column = 0; column < 10; ++column) {
                sqlite3_bind_value(write.get(), column + 1, sqlite3_column_value(read.get(), column));
            }
            const std::int64_t rowid = sqlite3_column_int64(read.get(), 0);
            const int written = sqlite3_step(write.get());
            sqlite3_reset(write.get());
            if (written != SQLITE_DONE) {
                sqlite3_exec(into, "ROLLBACK;", nullptr, nullptr, nullptr);
                return {0, carried.of};
            }
            carried.kept += sqlite3_changes(into);
            if (rowid == std::numeric_limits<std::int64_t>::max()) break;
            next = rowid + 1;
        }
        sqlite3_reset(read.get());
        if (result == SQLITE_DONE || result == SQLITE_ROW) break;
        // `next` cannot be read: find the first rowid after it from which reading works again.
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        std::int64_t failing = next;
        std::optional<std::int64_t> reading;
        for (std::int64_t step = 1; failing <= kLast - step;) {
            if (readsFrom(failing + step)) {
                reading = failing + step;
                break;
            }
            failing += step;
            if (step <= kLast / 2) step *= 2;
        }
        if (!reading) break;
        while (*reading - failing > 1) {
            const std::int64_t middle = failing + (*reading - failing) / 2;
            (readsFrom(middle) ? *reading : failing) = middle;
        }
        next = *reading;
    }
    if (sqlite3_exec(into, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(into, "ROLLBACK;", nullptr, nullptr, nullptr);
        carried.kept = 0;
    }
    return carried;
}

// Keeps the damaged file aside (as "CharacterDb.sqlite.unreadable-<time>") and makes a new one at
// its place holding every row that can still be read from it; one line says how many were kept.
// A file that cannot be moved is left as it is, and none is made.
Opening replaceDamaged(const std::filesystem::path& path, const CharacterDbError& damage, const Logger& logger) {
    std::filesystem::path aside;
    if (!moveAside(path, aside)) return {nullptr, damage, true};
    Opening opening;
    Carried carried;
    try {
        opening.db = openWithSchema(path.string());
        carried = carryReadableRows(aside, opening.db.get());
    } catch (const CharacterDbError& error) {
        opening.error = error;
    }
    LogMetadata metadata{
        {"path", aside.string()}, {"error", damage.describe()}, {"kept", std::to_string(carried.kept)}};
    if (carried.of) metadata.emplace("of", std::to_string(*carried.of));
    logger.error("The character database was damaged; it was moved aside and the characters that could still be read "
                 "were kept in a new one",
                 std::move(metadata));
    return opening;
}

// Opens the database file as at the start: its folder is made when missing, and a damaged file is
// replaced as replaceDamaged says. Logs only that; a file that cannot be opened is the caller's to
// report.
Opening openFile(const std::filesystem::path& path, const Logger& logger) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    Opening opening = openChecked(path);
    if (opening.db || !opening.damaged) return opening;
    return replaceDamaged(path, *opening.error, logger);
}

}  // namespace

CharacterDb::CharacterDb(const std::filesystem::path& path)
    : db_(openWithSchema(path.string()).release()),
      path_(path),
      logger_(loggerLabel),
      queue_(DispatchQueue::create("CharacterDb", DispatchQueue::Attributes::serial, QualityOfService::userInitiated)) {}

CharacterDb::CharacterDb(const std::filesystem::path& path, Recovering)
    : path_(path),
      logger_(loggerLabel),
      queue_(DispatchQueue::create("CharacterDb", DispatchQueue::Attributes::serial, QualityOfService::userInitiated)) {
    fileOpen_ = false;
    if (!openFileIfNeeded()) return;
    // Until the file opens: an empty store in memory, so that look-ups answer none.
    db_ = openWithSchema(":memory:").release();
}

CharacterDb::~CharacterDb() { sqlite3_close_v2(db_); }

CharacterDbError CharacterDb::lastError() const { return errorOf(db_); }

void CharacterDb::execute(const char* sql) { executeOn(db_, sql); }

std::shared_ptr<CharacterDb> CharacterDb::openRecovering(const std::filesystem::path& folder) {
    return std::shared_ptr<CharacterDb>(new CharacterDb(folder / fileName, Recovering{}));
}

bool CharacterDb::fileMoved() const {
    // SQLite's own test (one stat of the path): the file open is no longer the one at its path.
    int hasMoved = 0;
    return fileOpen_ && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &hasMoved) == SQLITE_OK &&
           hasMoved != 0;
}

std::optional<CharacterDbError> CharacterDb::openFileIfNeeded() {
    if (fileOpen_ && !fileMoved()) return std::nullopt;
    const bool moved = fileOpen_;
    Opening opening = openFile(path_, logger_);
    if (!opening.db) {
        if (!openFailing_) {
            openFailing_ = true;
            logger_.error(moved ? "The character database file was moved or removed and cannot be opened again; "
                                  "characters wait and it is tried again"
                                : "Could not open the character database; characters wait and it is tried again",
                          {{"path", path_.string()}, {"error", opening.error->describe()}});
        }
        return opening.error;
    }
    useFile(opening.db.release());
    if (std::exchange(openFailing_, false)) {
        logger_.notice("Opened the character database", {{"path", path_.string()}});
    } else if (moved) {
        logger_.notice("The character database file was moved or removed; opened the file now at its place",
                       {{"path", path_.string()}});
    }
    return std::nullopt;
}

void CharacterDb::useFile(sqlite3* db) {
    sqlite3_close_v2(db_);
    db_ = db;
    fileOpen_ = true;
    checkedSinceCommit_ = false;
}

void CharacterDb::replaceIfDamaged() {
    if (!fileOpen_ || checkedSinceCommit_) return;
    // A statement's word alone is not enough: a read that failed once reads as damage too.
    std::optional<CharacterDbError> damage;
    try {
        if (auto found = damageFound(db_)) {
            damage = CharacterDbError::sqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, std::move(*found));
        }
    } catch (const CharacterDbError& error) {
        // The check itself stops at a page it cannot read; any other failure decides nothing, and
        // the next statement that reports damage has the file checked again.
        if (!tellsDamage(error)) return;
        damage = error;
    }
    checkedSinceCommit_ = true;
    if (!damage) return;
    Opening opening = replaceDamaged(path_, *damage, logger_);
    if (opening.db) {
        useFile(opening.db.release());
    } else if (opening.damaged) {
        logger_.error("The character database is damaged and could not be moved aside; it is kept as it is",
                      {{"path", path_.string()}, {"error", damage->describe()}});
    } else {
        // Moved aside, and no new file could be made at its place: made before the next
        // transaction, as for a file that cannot be opened (the line was logged).
        fileOpen_ = false;
        openFailing_ = true;
    }
}

void CharacterDb::trace(Statement& statement, const char* message, const char* function) {
    if (!logger_.isEnabled(LogLevel::debug)) return;
    char* expanded = sqlite3_expanded_sql(statement.get());
    std::string sql = expanded != nullptr ? expanded : "";
    sqlite3_free(expanded);
    logger_.log(LogLevel::debug, message, {{"sql", sql}}, __builtin_FILE(), function);
}

std::optional<CharacterData> CharacterDb::getIfExists(const std::string& characterName) {
    dispatchPreconditionOnQueue(*queue_);
    if (transactionFailed()) return std::nullopt;
    Statement statement(*this, selectSql);
    if (!prepared(statement)) return std::nullopt;
    statement.bindText(1, characterName);
    trace(statement, "Querying for getIfExists", "getIfExists(characterName:)");
    const int result = statement.step();
    // A look-up that fails is no missing row: a write that would take the default picture for it
    // must not go through.
    if (result != SQLITE_ROW && result != SQLITE_DONE) failsTransaction();
    if (result != SQLITE_ROW) return std::nullopt;
    CharacterData data;
    data.race = statement.columnText(0);
    if (const auto sex = statement.columnText(1)) data.sex = CharacterSex::fromDatabaseText(*sex);
    data.profession = statement.columnText(2);
    data.clan = statement.columnText(3);
    data.tattoo = statement.columnText(4);
    data.imageId = sqlite3_column_int64(statement.get(), 5);
    data.imageColors = statement.columnBlob(6);
    return data;
}

bool CharacterDb::updateClanAndImageInfoIfNeeded(const std::string& name, const std::optional<std::string>& clan,
                                                 std::int64_t imageId, std::span<const std::uint8_t> imageColors) {
    dispatchPreconditionOnQueue(*queue_);
    if (transactionFailed()) return false;
    Statement statement(*this, clanAndImageSql);
    if (!prepared(statement)) return false;
    statement.bindText(1, clan);
    statement.bindInt64(2, imageId);
    statement.bindBlob(3, imageColors);
    statement.bindText(4, name);
    trace(statement, "Executing for updateClanAndImageInfoIfNeeded",
          "updateClanAndImageInfoIfNeeded(name:clan:imageId:imageColors:)");
    return finishUpsert(statement);
}

bool CharacterDb::updateImageInfoIfNeeded(const std::string& name, std::int64_t imageId,
                                          std::span<const std::uint8_t> imageColors) {
    dispatchPreconditionOnQueue(*queue_);
    if (transactionFailed()) return false;
    Statement statement(*this, imageSql);
    if (!prepared(statement)) return false;
    statement.bindInt64(1, imageId);
    statement.bindBlob(2, imageColors);
    statement.bindText(3, name);
    trace(statement, "Executing for updateImageInfoIfNeeded", "updateImageInfoIfNeeded(name:imageId:imageColors:)");
    return finishUpsert(statement);
}

void CharacterDb::set(const std::string& name, const CharacterData& value) {
    dispatchPreconditionOnQueue(*queue_);
    if (transactionFailed()) return;
    Statement statement(*this, fullSql);
    if (!prepared(statement)) return;
    statement.bindText(1, value.race);
    statement.bindText(2, CharacterSex::databaseText(value.sex));
    statement.bindText(3, value.profession);
    statement.bindText(4, value.clan);
    statement.bindText(5, value.tattoo);
    statement.bindInt64(6, value.imageId);
    statement.bindBlob(7, value.imageColors);
    statement.bindText(8, name);
    trace(statement, "Executing for subscript set", "subscript(_:)");
    if (statement.step() != SQLITE_DONE && !failsTransaction()) {
        logger_.throttled(LogLevel::error, "Could not store a character", {{"error", sqlite3_errmsg(db_)}});
    }
}

std::optional<bool> CharacterDb::contains(const std::string& characterName) {
    dispatchPreconditionOnQueue(*queue_);
    if (transactionFailed()) return std::nullopt;
    Statement statement(*this, containsSql);
    if (!prepared(statement)) return std::nullopt;
    statement.bindText(1, characterName);
    const int result = statement.step();
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    failsTransaction();
    return std::nullopt;
}

bool CharacterDb::transactionFailed() const { return inTransaction_ && transactionFailure_.has_value(); }

bool CharacterDb::prepared(const Statement& statement) {
    if (statement.prepared()) return true;
    failsTransaction();
    return false;
}

bool CharacterDb::finishUpsert(Statement& statement) {
    if (statement.step() == SQLITE_DONE) return sqlite3_changes(db_) >= 1;
    failsTransaction();
    return false;
}

bool CharacterDb::failsTransaction() {
    if (!inTransaction_) {
        // A look-up outside a transaction found damage: the file is checked before the next one.
        if (tellsDamage(lastError())) damageReported_ = true;
        return false;
    }
    if (!transactionFailure_) transactionFailure_ = lastError();
    return true;
}

std::optional<CharacterDbError> CharacterDb::writeInOneTransaction(const std::function<bool()>& next) {
    dispatchPreconditionOnQueue(*queue_);
    if (inTransaction_) fatalError("Character database transactions do not nest.");
    if (auto unavailable = openFileIfNeeded()) return unavailable;
    if (std::exchange(damageReported_, false)) replaceIfDamaged();
    auto failure = runTransaction(next);
    if (!failure) {
        checkedSinceCommit_ = false;
    } else if (tellsDamage(*failure)) {
        // Checked once the transaction has ended (nothing may run inside it after a failure); the
        // caller's writes wait and go into the new file when the old one had to be replaced.
        replaceIfDamaged();
    }
    return failure;
}

std::optional<CharacterDbError> CharacterDb::runTransaction(const std::function<bool()>& next) {
    // IMMEDIATE takes the write lock now, so that a file another connection holds fails here,
    // before any work, and not at the first write.
    try {
        execute("BEGIN IMMEDIATE;");
    } catch (const CharacterDbError& error) {
        return error;
    }
    inTransaction_ = true;
    transactionFailure_.reset();
    // Whatever ends the writes (a failure, or `next` throwing), an unfinished transaction is
    // rolled back and the operations go back to working on their own.
    struct End {
        CharacterDb& db;
        ~End() {
            db.inTransaction_ = false;
            for (const auto& [sql, statement] : db.transactionStatements_) sqlite3_finalize(statement);
            db.transactionStatements_.clear();
            // A failed statement may have rolled the transaction back already (a full disk, an
            // I/O error do).
            if (!sqlite3_get_autocommit(db.db_)) sqlite3_exec(db.db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        }
    } end{*this};
    while (!transactionFailure_ && next()) {}
    // SQLite looks whether the file has moved only at the transaction's first write: a file moved
    // after it would take the rows where no one looks for them. They are rolled back instead, and
    // written into the file at the path by the next transaction (openFileIfNeeded).
    if (!transactionFailure_ && fileMoved()) {
        transactionFailure_ = CharacterDbError::sqliteError(SQLITE_READONLY, SQLITE_READONLY_DBMOVED,
                                                            "the database file was moved while it was written");
    }
    if (!transactionFailure_) {
        try {
            execute("COMMIT;");
        } catch (const CharacterDbError& error) {
            transactionFailure_ = error;
        }
    }
    return std::exchange(transactionFailure_, std::nullopt);
}
