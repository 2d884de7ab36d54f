#pragma once
// Reading one frame body off a socket (both ends of a service connection). The body grows with
// the bytes that arrive, a chunk at a time, never with what the frame header announced: a peer
// that announces a megabyte and sends nothing costs nothing.

#include "Platform/Services/ServiceMessage.h"

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

struct ServiceFrameBody {
    static constexpr std::size_t chunkSize = 4096;
    std::size_t length = 0;  // announced by the header
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, chunkSize> chunk{};

    void begin(std::size_t announced) {
        length = announced;
        bytes.clear();
        bytes.shrink_to_fit();
    }
    bool complete() const { return bytes.size() >= length; }
};

// Reads until `body` holds its announced length, then runs `done(error)` on the socket's
// executor. `socket()` gives the socket, or nullptr once it was closed (then `done` gets
// operation_aborted). The caller keeps `body` alive until `done` has run.
template <class GetSocket, class Done>
void readServiceFrameBody(GetSocket socket, ServiceFrameBody& body, Done done) {
    auto* s = socket();
    if (!s) return done(std::error_code(asio::error::operation_aborted));
    if (body.complete()) return done(std::error_code{});
    const std::size_t want = std::min(body.chunk.size(), body.length - body.bytes.size());
    s->async_read_some(asio::buffer(body.chunk.data(), want),
                       [socket, &body, done = std::move(done)](std::error_code error, std::size_t n) mutable {
                           if (error) return done(error);
                           // Closed (or replaced) meanwhile: these bytes belong to nobody.
                           if (!socket()) return done(std::error_code(asio::error::operation_aborted));
                           body.bytes.insert(body.bytes.end(), body.chunk.begin(),
                                             body.chunk.begin() + static_cast<std::ptrdiff_t>(n));
                           readServiceFrameBody(std::move(socket), body, std::move(done));
                       });
}
