#pragma once
// Messages of the sound helper that could repeat with every sound, written at most once per
// interval with the count they stand for.

#include "Platform/Logging/Logging.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// A message that may repeat thousands of times a second (every sound beyond what the output can
// play, a sound missing from the data file that every frame names) is written at most once per
// interval for each key, with the number of occurrences the line stands for ("repeats"). What is
// held back is not lost: its count is written when the interval ends, even when no later
// occurrence comes, and at the latest when the engine shuts down (the helper's exit).
class RepeatedMessage : public std::enable_shared_from_this<RepeatedMessage> {
public:
    using Write = std::function<void(LogMetadata metadata)>;
    static std::shared_ptr<RepeatedMessage> make(std::chrono::seconds interval, Write write);

    // Writes the message now with "repeats" added to `metadata`, or holds it back and counts it.
    void occur(std::uint32_t key, LogMetadata metadata);

    // Writes the count of every key's held-back occurrences (`all`), or only of those whose
    // interval has ended.
    void flush(bool all = true);

private:
    RepeatedMessage(std::chrono::seconds interval, Write write);

    // mutex_ held.
    void scheduleFlush(std::chrono::steady_clock::duration after);

    struct Entry {
        std::optional<std::chrono::steady_clock::time_point> last;  // when a line was last written
        std::size_t held = 0;
        LogMetadata latest;  // the metadata of the latest occurrence held back
    };
    std::mutex mutex_;
    std::chrono::seconds interval_;
    Write write_;
    // One entry per key seen within the last interval; the keys are sound ids, so at most 65,536.
    std::map<std::uint32_t, Entry> entries_;
    bool flushScheduled_ = false;
};

// The helper's repeated messages, made by its sound engine and handed to the engine's pools and to
// the sound caches: no more players (sound.playerPool), a sound the output did not take
// (sound.engine), a sound that cannot be decoded (sound.cache, keyed by sound id).
struct SoundMessages {
    SoundMessages();
    std::shared_ptr<RepeatedMessage> noMorePlayers;
    std::shared_ptr<RepeatedMessage> notHandedToOutput;
    std::shared_ptr<RepeatedMessage> soundNotPlayable;
    // Writes the counts every one of them holds back (the engine's shutdown).
    void flush() const;
};
