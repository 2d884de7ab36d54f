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
// What waits is bounded by the distinct names the frames carry, and a hostile server is not
// bounded in names: beyond kMaxWaiting characters the records of names not already waiting are
// dropped (counted, and logged once the backlog is written); names already waiting keep folding.
//
// The drain writes in visits to the database's queue, each one transaction (one journal write and
// sync for all its rows) that takes characters for kVisitBudget, so that a look-up queued behind a
// visit waits about that long. A visit that cannot write (another program holds the file, the
// disk is full) leaves no mark: its characters go back to waiting, under whatever was folded in
// meanwhile, and it is tried again after a short delay. A run of such failures is logged when it
// starts and when writing resumes, never per character.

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
    // How long a visit to the database's queue goes on taking characters before it commits.
    static constexpr std::chrono::milliseconds kVisitBudget{2};

    // `database` (required) is asked for the database, off the main queue, once per drain.
    explicit CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database);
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
    // included), whether a drain runs, and the records dropped so far because too many
    // characters waited.
    struct Activity {
        std::uint64_t blocksQueued = 0;
        std::size_t namesWaiting = 0;
        bool draining = false;
        std::uint64_t recordsDropped = 0;
    };
    Activity activity() const;

private:
    struct Shared;
    const std::shared_ptr<Shared> shared_;
};
