#pragma once
// What a game session needs of the movie machinery while a movie plays in it or it records one.

#include <cstdint>
#include <vector>

// A running playback.
class MoviePlayerHook {
public:
    virtual ~MoviePlayerHook() = default;
    // Stops the playback and wakes a paused player so that it sees the cancellation.
    virtual void cancel() = 0;
    // Waits until the playback has ended (after cancel(), promptly).
    virtual void join() = 0;
    // Playback speed; each change wakes the player.
    virtual void faster() = 0;
    virtual void slower() = 0;
};

// The movie file being recorded.
class MovieWriterHook {
public:
    virtual ~MovieWriterHook() = default;
    // Appends one received datagram; throws when the write fails.
    virtual void writePacketFrame(const std::vector<std::uint8_t>& datagram) = 0;
    // Completes the file (its frame count) and closes it; throws when that fails.
    virtual void finish() = 0;
};
