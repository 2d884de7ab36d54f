#include "Tarnwick/Accounts/CharacterDb.h"

#include "Platform/Core/SafeFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// While it lives, a statement of `db` stops (SQLITE_INTERRUPT) soon after `stop` is set: a check or
// copy of a whole file, which may take seconds on a large file or a slow disk, looks at it every
// few thousand of SQLite's steps.
class StopsWhen {
public:
    StopsWhen(sqlite3* db, const std::atomic<bool>& stop) : db_(db) {
        sqlite3_progress_handler(
            db, 1000, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(&stop));
    }
    ~StopsWhen() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    StopsWhen(const StopsWhen&) = delete;
    StopsWhen& operator=(const StopsWhen&) = delete;

private:
    sqlite3* db_;
};

// A connection to the file, or why there is none and whether that is because the file is damaged
// (then `checked` is the connection on which the check found it so).
struct Opening {
    Connection db;
    std::optional<CharacterDbError> error;
    bool damaged = false;
    Connection checked;
};

// Opens the file with its schema. When that fails nothing is decided yet: the file is opened once
// more and checked. One failed read can pass for a damaged file (a page read short reads as zeros:
// "database disk image is malformed"), and a file can be locked or unreadable for a moment; only
// damage that the second look finds counts. The check stops once `stop` is set. `knownDamage`, when
// given, is what an earlier check found in the file at the path while its copy waits to be tried
// again: a file that still does not open is taken for that damage without being read whole again
// at every try to open it.
Opening openChecked(const std::filesystem::path& path, const std::atomic<bool>& stop,
                    const CharacterDbError* knownDamage) {
    try {
        return {openWithSchema(path.string())};
    } catch (const CharacterDbError&) {
        if (knownDamage) return {nullptr, *knownDamage, true};
    }
    Connection db;
    try {
        db = connect(path.string());
        std::optional<std::string> damage;
        {
            const StopsWhen stops(db.get(), stop);
            damage = damageFound(db.get());
        }
        if (damage) {
            return {nullptr, CharacterDbError::sqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, std::move(*damage)), true,
                    std::move(db)};
        }
        makeSchema(db.get());
        return {std::move(db)};
    } catch (const CharacterDbError& error) {
        if (!tellsDamage(error)) return {nullptr, error};
        return {nullptr, error, true, std::move(db)};
    }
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

// What a copy of the readable rows became: the rows carried, or why it is not whole (also when
// the quit stopped it).
struct Copy {
    Carried carried;
    std::optional<std::string> failure;
    bool stopped = false;
};

// Whether a read of the damaged file that failed with `result` met the damage (the rows there are
// lost, and the read goes on past them), not something that may pass (an I/O error, the quit),
// which leaves the copy unfinished.
bool readMetDamage(int result) {
    const int primary = result & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Copies every row that can still be read from the damaged file that `from` has open into a new
// file at `into` (an empty one), whole: every column as it is stored, the picture and the date
// included. The rows are read in rowid order; where a page cannot be read, the read goes on from
// the first rowid past it, found by steps that double and then halve (a few dozen look-ups for any
// gap), so that one damaged page costs only the rows on it. A write of the new file that fails (a
// full disk, an I/O error), a read that fails other than on the damage, or `stop` leave the copy
// unfinished: the caller removes the new file.
Copy copyReadableRows(sqlite3* from, const std::filesystem::path& into, const std::atomic<bool>& stop,
                      const Logger& logger) {
    Copy copy;
    const auto unfinished = [&](std::string why) {
        copy.failure = std::move(why);
        copy.stopped = stop.load();
        return copy;
    };
    Connection target;
    try {
        target = openWithSchema(into.string());
    } catch (const CharacterDbError& error) {
        return unfinished(error.describe());
    }
    const StopsWhen readingStops(from, stop);
    const StopsWhen writingStops(target.get(), stop);
    logger.debug("Copying the characters that can still be read into a new file", {{"into", into.string()}});
    // The index is a tree of its own, most often readable where the table is not.
    if (const auto count = prepareOn(from, "SELECT count(*) FROM characters INDEXED BY uq_name;");
        count && sqlite3_step(count.get()) == SQLITE_ROW) {
        copy.carried.of = sqlite3_column_int64(count.get(), 0);
    }
    const auto read = prepareOn(from,
                                "SELECT rowid, name, race, sex, profession, clan, tattoo, imageId, imageColors, "
                                "lastUpdateDate FROM characters WHERE rowid >= ? ORDER BY rowid;");
    if (!read) {
        // The table cannot even be found (the file's first page is lost): nothing can be read, and
        // the empty file with the schema is the whole copy.
        if (readMetDamage(sqlite3_errcode(from))) return copy;
        return unfinished(errorOf(from).describe());
    }
    const auto write = prepareOn(target.get(),
                                 "INSERT OR IGNORE INTO characters(rowid, name, race, sex, profession, clan, tattoo, "
                                 "imageId, imageColors, lastUpdateDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!write || sqlite3_exec(target.get(), "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return unfinished(errorOf(target.get()).describe());
    }
    // Whether a read from `start` gets past its first step (a row, or the end of the table); none
    // when it failed other than on the damage.
    const auto readsFrom = [&](std::int64_t start) -> std::optional<bool> {
        sqlite3_bind_int64(read.get(), 1, start);
        const int result = sqlite3_step(read.get());
        sqlite3_reset(read.get());
        if (result == SQLITE_ROW || result == SQLITE_DONE) return true;
        if (readMetDamage(result)) return false;
        return std::nullopt;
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
            if (written != SQLITE_DONE) return unfinished(errorOf(target.get()).describe());
            copy.carried.kept += sqlite3_changes(target.get());
            if (rowid == std::numeric_limits<std::int64_t>::max()) break;
            next = rowid + 1;
        }
        sqlite3_reset(read.get());
        if (result == SQLITE_DONE || result == SQLITE_ROW) break;
        if (!readMetDamage(result)) return unfinished(errorOf(from).describe());
        // `next` cannot be read: find the first rowid after it from which reading works again.
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        std::int64_t failing = next;
        std::optional<std::int64_t> reading;
        for (std::int64_t step = 1; failing <= kLast - step;) {
            const auto reads = readsFrom(failing + step);
            if (!reads) return unfinished(errorOf(from).describe());
            if (*reads) {
                reading = failing + step;
                break;
            }
            failing += step;
            if (step <= kLast / 2) step *= 2;
        }
        if (!reading) break;
        while (*reading - failing > 1) {
            const std::int64_t middle = failing + (*reading - failing) / 2;
            const auto reads = readsFrom(middle);
            if (!reads) return unfinished(errorOf(from).describe());
            (*reads ? *reading : failing) = middle;
        }
        next = *reading;
    }
    if (stop) return unfinished("the program quits");
    if (sqlite3_exec(target.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return unfinished(errorOf(target.get()).describe());
    }
    return copy;
}

// A file as the system knows it, whatever its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// SQLite's own look (one stat of the path) whether the file the connection has open is no longer
// the one its path names; false when it cannot tell.
bool openFileMoved(sqlite3* db) {
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// The identity of the file that `db` has open, read at `path` between two of SQLite's looks that
// the path names that file (SQLite keeps the file's own identity to itself); none when the path
// names another file, or none.
std::optional<FileIdentity> openFileIdentity(sqlite3* db, const std::filesystem::path& path) {
    if (openFileMoved(db)) return std::nullopt;
    auto identity = identityAt(path);
    if (!identity || openFileMoved(db)) return std::nullopt;
    return identity;
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
    return path.string() + suffix;
}

// The files SQLite keeps beside a database while it writes it: they belong to that file, and
// would be read as the next one's at the same path.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

void removeWithJournal(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(withSuffix(file, "-journal"), ignored);
}

// A new, empty file beside the database for its copy ("CharacterDb.sqlite.repairing-XXXXXX":
// SQLite takes an empty file for an empty database), locked (flock) for as long as this lives, so
// that another client of the database making a copy of its own does not take it for a leftover.
class CopyFile {
public:
    // Removes first what earlier copies left (a process ended midway): the files of that name
    // that nobody locks.
    static std::unique_ptr<CopyFile> make(const std::filesystem::path& database, std::string& failure) {
        const std::string prefix = database.filename().string() + ".repairing-";
        std::vector<std::filesystem::path> leftovers;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(database.parent_path(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix) && !name.ends_with("-journal")) leftovers.push_back(entry.path());
        }
        for (const auto& leftover : leftovers) {
            const int fd = ::open(leftover.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) removeWithJournal(leftover);
            ::close(fd);
        }
        std::string name = database.string() + ".repairing-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            failure = "cannot make a new file beside it: " + std::string(std::strerror(errno));
            return nullptr;
        }
        ::flock(fd, LOCK_EX | LOCK_NB);
        return std::unique_ptr<CopyFile>(new CopyFile(std::move(name), fd));
    }
    ~CopyFile() { ::close(fd_); }
    CopyFile(const CopyFile&) = delete;
    CopyFile& operator=(const CopyFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    CopyFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_;
};

// Whether the disk holding `path` has room for a copy of it: one that cannot fit would only fill
// the disk for a moment (failing other programs' writes) before it fails.
bool roomForCopy(const std::filesystem::path& path, std::string& failure) {
    struct stat file {};
    struct statvfs disk {};
    if (::stat(path.c_str(), &file) != 0 || ::statvfs(path.parent_path().c_str(), &disk) != 0) return true;
    const auto free = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
    if (free >= static_cast<std::uintmax_t>(file.st_size)) return true;
    failure = "no room on the disk for a copy: " + std::to_string(free) + " bytes free, about " +
              std::to_string(file.st_size) + " needed";
    return false;
}

// Where a try to replace a damaged file ended.
enum class Replaced {
    replaced,
    // The path names another file than the one checked: that file stays where it is.
    pathChanged,
    // No whole copy could be made, or it could not take the path: the damaged file stays.
    notCopied,
    // The quit came first: the damaged file stays, for the next start.
    stopped,
};

struct Replacement {
    Replaced outcome = Replaced::notCopied;
    Carried carried;
    std::filesystem::path aside;
    std::string failure;
};

// Keeps the damaged file that `damaged` has open under a name of its own beside `path` (with the
// files SQLite keeps beside it), and puts the copy `fresh` at `path` in its place; only while
// `path` names the damaged file, looked at right before each step. The damaged file keeps its name
// until the copy has taken it, so that the path never names nothing: another client of the file
// opening it meanwhile finds the one or the other.
Replaced putInPlace(sqlite3* damaged, const std::filesystem::path& path, const std::filesystem::path& fresh,
                    std::filesystem::path& aside, std::string& failure) {
    const auto identity = openFileIdentity(damaged, path);
    if (!identity) return Replaced::pathChanged;
    const std::string base = path.string() + ".unreadable-" + timestampForFileName(false);
    aside = base;
    // A second name for the file at the path; never one taken already (a file damaged again within
    // the second keeps the name of the one kept before).
    for (int n = 2; ::link(path.c_str(), aside.c_str()) != 0; ++n) {
        if (errno != EEXIST || n >= 100) {
            failure = "cannot keep the damaged file aside: " + std::string(std::strerror(errno));
            return Replaced::notCopied;
        }
        aside = base + "-" + std::to_string(n);
    }
    if (identityAt(aside) != identity) {
        // The path was given another file meanwhile: only the name just made goes.
        ::unlink(aside.c_str());
        return Replaced::pathChanged;
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
    for (const char* suffix : kCompanions) {
        auto companion = withSuffix(path, suffix);
        auto companionAside = withSuffix(aside, suffix);
        if (::rename(companion.c_str(), companionAside.c_str()) == 0) moved.emplace_back(companion, companionAside);
    }
    const auto undo = [&] {
        for (const auto& [companion, companionAside] : moved) ::rename(companionAside.c_str(), companion.c_str());
        ::unlink(aside.c_str());
    };
    if (identityAt(path) != identity) {
        undo();
        return Replaced::pathChanged;
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        failure = "cannot put the new file in its place: " + std::string(std::strerror(errno));
        undo();
        return Replaced::notCopied;
    }
    // The new names reach the disk only with their folder.
    if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return Replaced::replaced;
}

// Replaces the damaged file that `damaged` has open at `path` by a new file holding every row that
// can still be read from it; the damaged file is kept as "CharacterDb.sqlite.unreadable-<time>".
// The copy is made beside it under a name of its own and takes the path only once it is whole, and
// only while the path still names the file that was checked (another client of the file, or the
// user, may have put another there meanwhile: that one stays). Until then the damaged file stays
// where the program finds it. The names change under `renaming`, and not once `stop` is set.
Replacement replaceDamaged(sqlite3* damaged, const std::filesystem::path& path, const std::atomic<bool>& stop,
                           std::mutex& renaming, const Logger& logger) {
    Replacement replacement;
    if (!roomForCopy(path, replacement.failure)) return replacement;
    const auto copyFile = CopyFile::make(path, replacement.failure);
    if (!copyFile) return replacement;
    const std::filesystem::path& fresh = copyFile->path();
    const Copy copy = copyReadableRows(damaged, fresh, stop, logger);
    if (copy.failure) {
        removeWithJournal(fresh);
        replacement.outcome = copy.stopped ? Replaced::stopped : Replaced::notCopied;
        replacement.failure = *copy.failure;
        return replacement;
    }
    replacement.carried = copy.carried;
    {
        std::lock_guard lock(renaming);
        replacement.outcome =
            stop ? Replaced::stopped : putInPlace(damaged, path, fresh, replacement.aside, replacement.failure);
    }
    if (replacement.outcome != Replaced::replaced) removeWithJournal(fresh);
    return replacement;
}

void logReplaced(const Logger& logger, const Replacement& replacement, const CharacterDbError& damage) {
    LogMetadata metadata{{"path", replacement.aside.string()},
                         {"error", damage.describe()},
                         {"kept", std::to_string(replacement.carried.kept)}};
    if (replacement.carried.of) metadata.emplace("of", std::to_string(*replacement.carried.of));
    logger.error("The character database was damaged; it was moved aside and the characters that could still be read "
                 "were kept in a new one",
                 std::move(metadata));
}

using Clock = std::chrono::steady_clock;

// A copy that could not be made is tried again after this, and after twice as long each time it
// fails again, up to the longest delay: each try reads the whole damaged file.
constexpr Clock::duration kFirstRepairDelay = std::chrono::seconds(1);
constexpr Clock::duration kLongestRepairDelay = std::chrono::minutes(5);

}  // namespace

CharacterDb::CharacterDb(const std::filesystem::path& path)
    : db_(openWithSchema(path.string()).release()),
      path_(path),
      logger_(loggerLabel),
      queue_(DispatchQueue::create("CharacterDb", DispatchQueue::Attributes::serial, QualityOfService::userInitiated)) {
    damageReported_ = damageWasReported();
}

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

bool CharacterDb::fileMoved() const { return fileOpen_ && openFileMoved(db_); }

std::optional<CharacterDbError> CharacterDb::openFileIfNeeded() {
    if (fileOpen_ && !fileMoved()) return std::nullopt;
    const bool moved = fileOpen_;
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    // The writer tries every second or so; the file is checked again only once its copy may be.
    const CharacterDbError* known = unopenedDamage_ && !repairDue() ? &*unopenedDamage_ : nullptr;
    Opening opening = openChecked(path_, stopRepairs_, known);
    if (!known) unopenedDamage_.reset();
    if (opening.damaged && opening.checked && !stopRepairs_ && repairDue()) {
        const Replacement replacement = replaceDamaged(opening.checked.get(), path_, stopRepairs_, renaming_, logger_);
        opening.checked.reset();
        if (replacement.outcome == Replaced::replaced) {
            logReplaced(logger_, replacement, *opening.error);
            try {
                opening = {openWithSchema(path_.string())};
            } catch (const CharacterDbError& error) {
                opening = {nullptr, error};
            }
        } else if (replacement.outcome == Replaced::notCopied) {
            repairFailed(replacement.failure, opening.error->describe());
            unopenedDamage_ = opening.error;
            // That line says why the file is not used.
            openFailing_ = true;
        }
    }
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
    damage_.reset();
    unopenedDamage_.reset();
    nextRepair_ = {};
    repairDelay_ = {};
    repairFailureLogged_ = false;
    damageReported_ = damageWasReported();
}

bool CharacterDb::damageWasReported() const {
    std::error_code ignored;
    return std::filesystem::exists(withSuffix(path_, ".damage-reported"), ignored);
}

void CharacterDb::noteDamageReported(bool reported) const {
    const auto note = withSuffix(path_, ".damage-reported");
    if (!reported) {
        std::error_code ignored;
        std::filesystem::remove(note, ignored);
        return;
    }
    // An empty file: on a disk too full for anything else it can still be made, most often.
    if (const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
}

bool CharacterDb::repairDue() const { return Clock::now() >= nextRepair_; }

void CharacterDb::repairFailed(const std::string& failure, const std::string& damage) {
    repairDelay_ = repairDelay_ == Clock::duration::zero()
                       ? kFirstRepairDelay
                       : std::min<Clock::duration>(2 * repairDelay_, kLongestRepairDelay);
    nextRepair_ = Clock::now() + repairDelay_;
    if (std::exchange(repairFailureLogged_, true)) return;
    logger_.error("The character database is damaged and the characters that can still be read could not be copied "
                  "into a new file; it stays as it is, and the copy is tried again later",
                  {{"path", path_.string()}, {"damage", damage}, {"error", failure}});
}

void CharacterDb::replaceIfDamaged() {
    if (!fileOpen_) return;
    if (!damage_) {
        if (checkedSinceCommit_) return;
        // Until the check has decided, the next start checks too: the quit may stop this one.
        noteDamageReported(true);
        if (stopRepairs_) return;
        // A statement's word alone is not enough: a read that failed once reads as damage too.
        std::optional<CharacterDbError> damage;
        try {
            const StopsWhen stops(db_, stopRepairs_);
            if (auto found = damageFound(db_)) {
                damage = CharacterDbError::sqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, std::move(*found));
            }
        } catch (const CharacterDbError& error) {
            // The check itself stops at a page it cannot read; any other failure (the quit's
            // included) decides nothing, and the file is checked again at the next report.
            if (!tellsDamage(error)) return;
            damage = error;
        }
        checkedSinceCommit_ = true;
        if (!damage) {
            noteDamageReported(false);
            return;
        }
        damage_ = std::move(damage);
    } else if (stopRepairs_ || !repairDue()) {
        return;
    }
    const Replacement replacement = replaceDamaged(db_, path_, stopRepairs_, renaming_, logger_);
    switch (replacement.outcome) {
        case Replaced::replaced:
            logReplaced(logger_, replacement, *damage_);
            noteDamageReported(false);
            try {
                useFile(openWithSchema(path_.string()).release());
            } catch (const CharacterDbError&) {
                // Opened before the next transaction, as a file that cannot be opened now is.
                damage_.reset();
                fileOpen_ = false;
            }
            break;
        case Replaced::pathChanged:
            // The next transaction opens the file now at the path (fileMoved).
            damage_.reset();
            logger_.notice("The damaged character database was not replaced: another file took its place meanwhile",
                           {{"path", path_.string()}});
            break;
        case Replaced::notCopied:
            repairFailed(replacement.failure, damage_->describe());
            break;
        case Replaced::stopped:
            break;
    }
}

void CharacterDb::leaveRepairsToNextStart() {
    std::lock_guard lock(renaming_);
    stopRepairs_ = true;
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

std::optional<CharacterDbError> CharacterDb::writeInOneTransaction(const std::function<bool()>& next,
                                                                   const Ended& ended) {
    dispatchPreconditionOnQueue(*queue_);
    if (inTransaction_) fatalError("Character database transactions do not nest.");
    if (auto unavailable = openFileIfNeeded()) {
        if (ended) ended(unavailable);
        return unavailable;
    }
    auto failure = runTransaction(next);
    if (!failure) checkedSinceCommit_ = false;
    if (ended) ended(failure);
    // Checked once the transaction has ended (nothing may run inside it after a failure) and its
    // caller knows the outcome; the caller's writes wait and go into the new file when the old one
    // had to be replaced. A copy that could not be made is tried again here once it is due.
    const bool reported = std::exchange(damageReported_, false);
    if ((failure && tellsDamage(*failure)) || reported || (damage_ && repairDue())) replaceIfDamaged();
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
