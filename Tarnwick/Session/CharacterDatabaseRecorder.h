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
// to. Written, that gives the row that writing the frames one by one, in order, gives. What waits
// is therefore bounded by the distinct character names the frames carry, however many frames
// arrive; no pool thread ever waits on the database's queue.

#include "Tarnwick/GameState/TWGameState.h"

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
    // The default picture of a character recorded without one: female, and everyone else (the
    // unknown-character record's picture).
    static constexpr std::uint32_t kFemaleDefaultPicture = 1583;
    static constexpr std::uint32_t kDefaultPicture = 3013;
    // Characters written per visit to the database's queue. Readers (a character tile drawn on the
    // GUI thread) share that queue; a long backlog, as a flood of new names makes, is written in
    // visits this small so that a reader waits behind one visit, not behind the whole backlog.
    static constexpr std::size_t kNamesPerVisit = 16;

    // `database` (required) is asked for the database, off the main queue, once per drain.
    explicit CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database);
    // What waits is still written after the recorder has gone (a session that ends loses none of
    // its records); nothing waits for it.
    ~CharacterDatabaseRecorder();
    CharacterDatabaseRecorder(const CharacterDatabaseRecorder&) = delete;
    CharacterDatabaseRecorder& operator=(const CharacterDatabaseRecorder&) = delete;

    // Folds the frame's records and pictures into what waits and returns at once; starts the drain
    // unless one runs. Main queue.
    void record(const TWGameState& state) const;

    // Where the recorder stands: the blocks it has queued so far (on the worker pool and on the
    // database's queue), the characters waiting to be written, and whether a drain runs.
    struct Activity {
        std::uint64_t blocksQueued = 0;
        std::size_t namesWaiting = 0;
        bool draining = false;
    };
    Activity activity() const;

private:
    struct Shared;
    const std::shared_ptr<Shared> shared_;
};
