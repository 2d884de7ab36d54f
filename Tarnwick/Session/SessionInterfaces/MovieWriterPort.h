#pragma once
// What a game session needs of the movie machinery while it records a movie.

#include <cstdint>
#include <vector>

// The movie file being recorded.
class MovieWriterPort {
public:
    virtual ~MovieWriterPort() = default;
    // Appends one received datagram; throws when the write fails.
    virtual void writePacketFrame(const std::vector<std::uint8_t>& datagram) = 0;
    // True while no datagram has been recorded: finishing then keeps no movie, as a file of the
    // opening alone would not play.
    virtual bool recordedNothing() const { return false; }
    // Completes the file (its frame count) and closes it, or removes it when nothing was
    // recorded; throws when that fails.
    virtual void finish() = 0;
};
