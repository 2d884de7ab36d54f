#pragma once
// The character database: one SQLite file ("CharacterDb.sqlite" in the application-support
// folder) with one table of every character seen in play. Every statement runs on the
// database's serial queue "CharacterDb"; the operations below must be called from a block of
// that queue (callers submit with queue()->sync or ->async) and end the program otherwise.
// Statements take their values only as bound parameters.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterData.h"

struct sqlite3;
struct sqlite3_stmt;

class CharacterDbError : public std::runtime_error {
public:
    enum class Kind { sqliteError, couldNotOpen };

    static CharacterDbError sqliteError(int code, int extendedCode, std::string message);
    static CharacterDbError couldNotOpen(std::string message);

    Kind kind() const { return kind_; }
    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    const std::string& message() const { return message_; }
    // "sqliteError(code: 26, extendedCode: 26, message: "file is not a database")"
    std::string describe() const;

private:
    CharacterDbError(Kind kind, int code, int extendedCode, std::string message);
    Kind kind_;
    int code_;
    int extendedCode_;
    std::string message_;
};

class CharacterDb {
public:
    static constexpr const char* fileName = "CharacterDb.sqlite";

    // Opens (creating when missing) the file and makes sure the table and its index exist.
    // Throws CharacterDbError.
    explicit CharacterDb(const std::filesystem::path& path);
    ~CharacterDb();
    CharacterDb(const CharacterDb&) = delete;
    CharacterDb& operator=(const CharacterDb&) = delete;

    // Opens the database file in `folder` (created when missing), and never gives it up for the
    // run. A file that fails to open is opened once more and checked (SQLite's integrity check)
    // before anything is decided: one failed read can pass for damage. Only a file found damaged
    // is replaced, by a new one holding every row that can still be read from it, and kept as
    // "CharacterDb.sqlite.unreadable-<time>" (as replaceIfDamaged does for a file found damaged
    // later); while no whole copy can be made, the damaged file stays where it is. A file that
    // cannot be opened for another reason (an I/O error, another program holding it, no rights,
    // no folder) is left as it is and opened again before the next transaction: until then
    // look-ups answer none and transactions fail, so that their writer keeps what it would write
    // and writes it into the file once it opens (a store in memory would have to be merged into
    // the file later, and its rows, written without the file's pictures, would overwrite them).
    // Each case is logged; only a failure of the empty stand-in in memory throws.
    static std::shared_ptr<CharacterDb> openRecovering(const std::filesystem::path& folder);

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    // The database file's path.
    const std::filesystem::path& path() const { return path_; }

    // The row of the name (ASCII letter case ignored), or none when there is no row or the
    // statement fails.
    std::optional<CharacterData> getIfExists(const std::string& characterName);

    // Inserts a row known only by clan and picture, or changes those fields of an existing row
    // when they differ. True when a row was inserted or changed.
    bool updateClanAndImageInfoIfNeeded(const std::string& name, const std::optional<std::string>& clan,
                                        std::int64_t imageId, std::span<const std::uint8_t> imageColors);
    // As above, for the picture alone.
    bool updateImageInfoIfNeeded(const std::string& name, std::int64_t imageId,
                                 std::span<const std::uint8_t> imageColors);
    // Writes every field of the name's row and stamps it with the current time.
    void set(const std::string& name, const CharacterData& value);
    // Whether the name (ASCII letter case ignored) has a row; none when the statement fails.
    std::optional<bool> contains(const std::string& characterName);

    // Runs writes in one transaction: calls `next`, which runs the operations above, until it
    // answers false or one of their statements fails, then commits. Once a statement has failed,
    // the operations run no statement until the transaction has ended: SQLite may already have
    // rolled it back, and a statement run then would commit on its own. A look-up then answers
    // none, as it does on any failure, and transactionFailed() tells the two apart. A failure
    // anywhere (the file cannot be opened, the transaction cannot begin because another
    // connection holds the file, a statement fails, the commit does because the disk is full)
    // rolls everything back and is answered, so that the caller can keep those writes for later;
    // the operations log nothing for it. It waits for no other connection: a file held elsewhere
    // fails at once, and a look-up queued behind it is not kept waiting. Before it begins, a file
    // moved, removed or replaced is opened again at path() (openFileIfNeeded); one moved while it
    // wrote fails it before the commit (the next transaction writes into the file at the path). A
    // failure that says the file is damaged, here or in a look-up outside a transaction, has the
    // file checked once the transaction has ended (replaceIfDamaged): a damaged file is then
    // already replaced when the failure is answered, and the caller's next try writes there.
    // `ended`, when given, is told the outcome as soon as the transaction has ended, before that
    // check (not when `next` throws): a check and copy of a large file take far longer than a
    // transaction, and the caller need not wait for them to know what was written.
    using Ended = std::function<void(const std::optional<CharacterDbError>& failure)>;
    std::optional<CharacterDbError> writeInOneTransaction(const std::function<bool()>& next,
                                                          const Ended& ended = {});
    // Whether a statement of the running transaction has failed (false outside one).
    bool transactionFailed() const;

    // At the quit, from any thread: a check or copy of a damaged file under way stops at its next
    // step (its new file removed) and none starts from now on; once this returns no file changes
    // its name. The file stays as it is, and the next start checks it again.
    void leaveRepairsToNextStart();

private:
    struct Recovering {};
    // openRecovering's: opens the file as openFileIfNeeded does, with an empty store in memory
    // standing in while it cannot be opened.
    CharacterDb(const std::filesystem::path& path, Recovering);
    // Before each transaction: opens the file when it could not be opened so far, or again when it
    // is no longer the file at path() (moved, removed or replaced: SQLite would refuse to write
    // it), as at the start. When that fails the connection held stays and the failure is answered
    // (and logged, the first of a run); the next transaction tries again.
    std::optional<CharacterDbError> openFileIfNeeded();
    // Whether the file open is no longer the one at path() (false for the stand-in in memory).
    bool fileMoved() const;
    // Takes `db`, a connection to the file at path(), in place of the one held.
    void useFile(sqlite3* db);
    // After a statement said the file is damaged: checks the file (SQLite's integrity check) once
    // until a transaction commits, and, when the check finds damage, goes on in a new file holding
    // every row that can still be read from it, with one line; the damaged one is kept aside. A
    // file the check finds sound is kept: one failed read can pass for damage. A copy that cannot
    // be made whole (a full disk, an I/O error) leaves the damaged file in use as it is, says so
    // in one line, and is tried again later (repairDue); one the quit stops is left to the next
    // start.
    void replaceIfDamaged();
    // Whether a copy that could not be made may be tried again.
    bool repairDue() const;
    // After a copy that could not be made: when it may be tried again, and the line, the first of
    // a run.
    void repairFailed(const std::string& failure, const std::string& damage);
    // Whether a damage report on the file at path() awaits its check, also from an earlier run
    // (an empty file beside it, "CharacterDb.sqlite.damage-reported", says so: a quit, or the end
    // of the process, may come before the check has decided), and noting it or its end.
    bool damageWasReported() const;
    void noteDamageReported(bool reported) const;
    // writeInOneTransaction's transaction itself, from BEGIN to COMMIT or ROLLBACK.
    std::optional<CharacterDbError> runTransaction(const std::function<bool()>& next);
    void execute(const char* sql);
    CharacterDbError lastError() const;
    // For a statement of the operations that could not be prepared or did not finish: inside
    // writeInOneTransaction, the first one fails the transaction and this answers true; outside,
    // it is the operation's own business.
    bool failsTransaction();

    class Statement;
    void trace(Statement& statement, const char* message, const char* function);
    // Whether the statement was prepared (a failure counts as failsTransaction says).
    bool prepared(const Statement& statement);
    // Steps a conditional upsert: true when a row was inserted or changed.
    bool finishUpsert(Statement& statement);

    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    // Whether db_ is a connection to the file (else it is the stand-in in memory).
    bool fileOpen_ = true;
    // Whether the last try to open the file failed (and was logged).
    bool openFailing_ = false;
    Logger logger_;
    std::shared_ptr<DispatchQueue> queue_;
    // A look-up outside a transaction said the file is damaged (or an earlier run had the report
    // and did not finish its check).
    bool damageReported_ = false;
    // The file was checked for damage since the last commit (or its opening).
    bool checkedSinceCommit_ = false;
    // What the check found in the file open, while no whole copy of it could be made yet.
    std::optional<CharacterDbError> damage_;
    // What the check found in the file at the path that could not be opened, while no whole copy
    // of it could be made yet (openFileIfNeeded).
    std::optional<CharacterDbError> unopenedDamage_;
    // When a copy that could not be made is tried again (each failure doubles the delay), and
    // whether a failed copy was logged in this run.
    std::chrono::steady_clock::time_point nextRepair_{};
    std::chrono::steady_clock::duration repairDelay_{};
    bool repairFailureLogged_ = false;
    // Set at the quit (leaveRepairsToNextStart): no check or copy goes on. `renaming_` is held
    // while a new file takes the path, and the flag is set under it.
    std::atomic<bool> stopRepairs_{false};
    std::mutex renaming_;
    bool inTransaction_ = false;
    std::optional<CharacterDbError> transactionFailure_;
    // The statements prepared in the running transaction with their texts (at most one per
    // operation); found by the text, finalized when the transaction ends.
    std::vector<std::pair<const char*, sqlite3_stmt*>> transactionStatements_;
};
