#pragma once
// What a game session needs of the movie machinery while a movie plays in it.

// A running playback.
class MoviePlayerPort {
public:
    virtual ~MoviePlayerPort() = default;
    // Stops the playback and wakes a paused player so that it sees the cancellation.
    virtual void cancel() = 0;
    // Waits until the playback has ended (after cancel(), promptly).
    virtual void join() = 0;
    // Playback speed; each change wakes the player.
    virtual void faster() = 0;
    virtual void slower() = 0;
};
