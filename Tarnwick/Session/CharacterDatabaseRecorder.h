#pragma once
// CharacterDatabaseRecorder: writes what the frames tell about characters into the character
// database, off the main queue: the server's character records, each with the best picture known
// (the one seen in the same frame, else the stored one, else a default by sex), and the pictures
// of the player mobiles the frames defined.
//
// Frames can come far faster than the database writes (a flood from the server's address, a slow
// or locked disk), so a frame queues no work of its own. What it asks to record is folded, per
// character, into what already waits to be written, and one drain at a time writes that. Per
// character the fold keeps only what decides the row: the newest picture seen, the newest full
// record's details, the newest clan told, and what the first record would default the picture
// to. Written, that gives the row that writing the frames one by one, in order, gives; no pool
// thread ever waits on the database's queue.
//
// What waits is bounded by the distinct names the frames carry, and a hostile server is bounded
// neither in names nor in the length of its texts: a record with a text longer than
// CharacterDataUpdate::kMaxTextBytes is dropped; beyond kMaxWaiting characters, or
// kMaxWaitingBytes, the records of names not already waiting are dropped; names already waiting
// keep folding. What the file gains from new names is bounded too (kNewRowBurstBytes, then
// kNewRowBytesPerSecond), by one budget for the database that every recorder writing to it shares:
// the program's sessions (each log-in again, each further game window) share the program's one
// database and so one budget, which only a new start of the program starts again. The rows of new
// names beyond it are not written, while names already stored still update. Every drop is counted,
// and logged once the backlog is written, each reason at most once every ten seconds.
//
// The drain writes in visits to the database's queue, each one transaction (one journal write and
// sync for all its rows) that takes characters for kVisitBudget, so that a look-up queued behind a
// visit waits about that long. A visit that cannot write (another program holds the file, the
// disk is full) leaves no mark: its characters go back to waiting, under whatever was folded in
// meanwhile, and it is tried again after a short delay. A run of such failures is logged once it
// has lasted kQuietFailures, and then its end; never per character. At the quit,
// storeWaitingBeforeQuit gives what waits one last chance, for at most kQuitPatience, and logs
// what could not be stored; a visit still under way then takes no further character and rolls
// back, so that what is logged as not stored is exactly what the file lacks. A check of a damaged
// file that a visit's failure began, and its copy, run after the visit's transaction has ended;
// the quit does not wait for them, and leaves the file as it is for the next start.

#include "Tarnwick/GameState/TWGameState.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CharacterDb;

class CharacterDatabaseRecorder {
public:
    // Pictures the server dresses players in that are not their own look; they never replace a
    // character's recorded picture.
    static constexpr std::uint32_t kStandInPictures[] = {537, 3371};
    // The most characters that wait to be written (those a visit is writing included). A busy
    // scene names a few hundred; more are a flood of names, whose records are dropped.
    static constexpr std::size_t kMaxWaiting = 10'000;
    // The most bytes that characters waiting to be written may take when a new name is let in (a
    // character's own texts, its picture's colours and what keeping it costs). Short names reach
    // kMaxWaiting first (about 550 bytes each); long ones stop here, so that a flood of long
    // records holds at most this much. A character already waiting still takes its newer
    // records, each of bounded size, so what waits is at most kMaxWaiting characters of the
    // largest record (about 35 MB) in the very worst case, and this bound in any flood of new
    // names.
    static constexpr std::size_t kMaxWaitingBytes = 8 * 1024 * 1024;
    // What new names may add to the file in one run of the program, all its sessions and windows
    // together: a burst of kNewRowBurstBytes (tens of thousands of short names, far beyond any
    // real scene, which names a few hundred players), then kNewRowBytesPerSecond (a few dozen new
    // short names a second). The rows of new names beyond that are not written (counted as
    // dropped); known names always update. A flood left on for an hour, over any number of
    // log-ins, grows the file by at most about 8 + 14 MiB of row data (about 30 MB on disk, with
    // SQLite's pages and index), where unbounded it grew 20 to 30 MB a second; a new start of the
    // program starts the budget again. Counted in the bytes a row's texts and colours take, so
    // that long texts cannot multiply it.
    static constexpr std::size_t kNewRowBurstBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kNewRowBytesPerSecond = 4 * 1024;
    // How long a visit to the database's queue goes on taking characters before it commits.
    static constexpr std::chrono::milliseconds kVisitBudget{2};
    // A run of failed visits shorter than this (another program wrote the file for a moment) is
    // not logged.
    static constexpr std::chrono::milliseconds kQuietFailures{1000};
    // The longest the quit waits for what waits to be stored.
    static constexpr std::chrono::milliseconds kQuitPatience{1000};

    struct Options {
        // How long a visit goes on taking characters (tests make one visit take a whole backlog).
        std::chrono::milliseconds visitBudget = kVisitBudget;
        // The clock by which the budget of new rows refills (tests stop it, so that what the file
        // may gain does not depend on how long they take).
        std::function<std::chrono::steady_clock::time_point()> newRowClock = [] {
            return std::chrono::steady_clock::now();
        };
    };

    // `database` (required) is asked for the database, off the main queue, once per drain.
    explicit CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database);
    CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database, Options options);
    // What waits is still written after the recorder has gone (a session that ends loses none of
    // its records); nothing waits for it.
    ~CharacterDatabaseRecorder();
    CharacterDatabaseRecorder(const CharacterDatabaseRecorder&) = delete;
    CharacterDatabaseRecorder& operator=(const CharacterDatabaseRecorder&) = delete;

    // Folds the frame's records and pictures into what waits (those of new names only while fewer
    // than kMaxWaiting characters wait) and returns at once; starts the drain unless one runs.
    // Main queue.
    void record(const TWGameState& state) const;

    // Where the recorder stands: the blocks it has queued so far (on the worker pool and on the
    // database's queue), the characters waiting to be written (those a visit is writing
    // included) and the bytes they take, whether a drain runs, the records dropped so far (too
    // long, too many waiting, or new names beyond what the file may gain), and whether the quit's
    // last chance is over (nothing it holds is written from then on).
    struct Activity {
        std::uint64_t blocksQueued = 0;
        std::size_t namesWaiting = 0;
        std::size_t bytesWaiting = 0;
        bool draining = false;
        std::uint64_t recordsDropped = 0;
        bool closed = false;
    };
    Activity activity() const;

    // At the quit: gives what every recorder (also one whose session has ended) still has waiting
    // one last try, waits for it at most `patience`, and logs, per recorder, how many characters
    // could not be stored and why. Main queue. Nothing is written after it returns: a visit under
    // way at the end of `patience` takes no further character and rolls back (this waits for that,
    // or for a commit already begun: one statement's time), and its characters count as not stored.
    // A check or copy of a damaged file under way (which may take seconds) is not waited for: it
    // stops at its next step, and the file stays as it was for the next start.
    static void storeWaitingBeforeQuit(std::chrono::milliseconds patience = kQuitPatience);

private:
    struct Shared;
    const std::shared_ptr<Shared> shared_;
};
