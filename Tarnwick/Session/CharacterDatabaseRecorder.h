#pragma once
// CharacterDatabaseRecorder: writes what one frame tells about characters into the character
// database, off the main queue: the server's character records, each with the best picture known
// (the one seen in this frame, else the stored one, else a default by sex), and the pictures of
// the player mobiles the frame defined.

#include "Tarnwick/GameState/TWGameState.h"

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

    // `database` (required) is asked for the database only when the frame has something to record.
    explicit CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database);

    // Returns at once; the work runs on the user-initiated global queue.
    void record(const TWGameState& state) const;
    // The same work, synchronously on the calling thread.
    static void recordNow(const TWGameState& state, const std::function<std::shared_ptr<CharacterDb>()>& database);

private:
    const std::function<std::shared_ptr<CharacterDb>()> database_;
};
