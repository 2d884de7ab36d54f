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
    // Completes the file (its frame count) and closes it; throws when that fails.
    virtual void finish() = 0;
};
