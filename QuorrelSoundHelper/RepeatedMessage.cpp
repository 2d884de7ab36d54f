/*
 * Limits how often a repeating message is written by keeping, for each key, the time of its last
 * line and the count held back since. occur either writes at once or counts and sees to a delayed
 * flush on a global queue; flush writes the counts that are due, drops quiet keys and sets up the
 * next delayed run. The map and the flag are shared between callers and that queue, so mutex_
 * guards them, while write_ is called with the mutex released.
 */
#include "QuorrelSoundHelper/RepeatedMessage.h"

#include "Platform/Dispatch/Dispatch.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

RepeatedMessage::RepeatedMessage(std::chrono::seconds interval, Write write)
    : interval_(interval), write_(std::move(write)) {}

std::shared_ptr<RepeatedMessage> RepeatedMessage::make(std::chrono::seconds interval, Write write) {
    // Objects must be owned by a shared_ptr, since scheduleFlush depends on weak_from_this.
    return std::shared_ptr<RepeatedMessage>(new RepeatedMessage(interval, std::move(write)));
}

void RepeatedMessage::occur(std::uint32_t key, LogMetadata metadata) {
    std::unique_lock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto& entry = entries_[key];
    if (entry.last && now - *entry.last < interval_) {
        ++entry.held;
        entry.latest = std::move(metadata);
        scheduleFlush(*entry.last + interval_ - now);
        return;
    }
    entry.last = now;
    // The line counts itself as well: with 4 held back it says 5, and the count starts again at 0.
    metadata["repeats"] = std::to_string(std::exchange(entry.held, 0) + 1);
    lock.unlock();
    write_(std::move(metadata));
}

void RepeatedMessage::flush(bool all) {
    std::vector<LogMetadata> lines;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::duration> nextDue;
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto& entry = it->second;
            const bool due = all || !entry.last || now - *entry.last >= interval_;
            if (entry.held > 0 && due) {
                // Only held-back occurrences are counted here, with no one added; the metadata is
                // that of the latest.
                entry.latest["repeats"] = std::to_string(std::exchange(entry.held, 0));
                lines.push_back(std::move(entry.latest));
                entry.latest = {};
                entry.last = now;
            } else if (entry.held > 0) {
                const auto wait = *entry.last + interval_ - now;
                nextDue = nextDue ? std::min(*nextDue, wait) : wait;
            } else if (due) {
                // Quiet for a whole interval: the next occurrence is written at once anyway.
                it = entries_.erase(it);
                continue;
            }
            ++it;
        }
        // Cleared first, or scheduleFlush would return early and the remaining counts would get no
        // timer.
        flushScheduled_ = false;
        if (nextDue) scheduleFlush(*nextDue);
    }
    for (auto& line : lines) write_(std::move(line));
}

void RepeatedMessage::scheduleFlush(std::chrono::steady_clock::duration after) {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    // The extra millisecond makes up for what the cast may cut off, so the run does not come just
    // before the interval ends.
    DispatchQueue::global(QualityOfService::utility)
        ->asyncAfter(std::chrono::duration_cast<DispatchDuration>(after) + std::chrono::milliseconds(1),
                     [weak = weak_from_this()] {
                         // Does nothing when the object is gone before the timer fires; the task
                         // itself does not keep it alive.
                         if (auto self = weak.lock()) self->flush(false);
                     });
}

SoundMessages::SoundMessages()
    : noMorePlayers(RepeatedMessage::make(std::chrono::seconds(10),
                                          [](LogMetadata metadata) {
                                              const Logger logger("sound.playerPool");
                                              // A player is announced before it is made; a failing
                                              // one only with this rule's lines.
                                              logger.info("Constructing new player");
                                              logger.error("No more players can be made", metadata);
                                          })),
      notHandedToOutput(RepeatedMessage::make(std::chrono::seconds(10),
                                              [](LogMetadata metadata) {
                                                  Logger("sound.engine")
                                                      .error("A sound could not be handed to the output", metadata);
                                              })),
      soundNotPlayable(RepeatedMessage::make(std::chrono::seconds(10), [](LogMetadata metadata) {
          Logger("sound.cache").error("Error playing sound", metadata);
      })) {}

void SoundMessages::flush() const {
    // With no argument, flush writes what is held whether or not its interval has ended.
    noMorePlayers->flush();
    notHandedToOutput->flush();
    soundNotPlayable->flush();
}
