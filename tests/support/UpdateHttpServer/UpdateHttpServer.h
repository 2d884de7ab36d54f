#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for the update tests: the peer of the client's update
// downloads. It answers GET requests from a table of paths (anything else is a 404), one request
// per connection, and can misbehave on purpose: any status, extra headers (a redirect's Location),
// a body cut off by closing the connection, a body that stops half way and never continues
// (until the server is destroyed), or a body that drips at a pace of the test's choosing.
//
// Everything runs on one private thread; every public member is safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace UpdateHttp {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

enum class Delivery {
    whole,         // the full body, then the connection is closed
    dropMidBody,   // Content-Length of the full body, half of it, then the connection is closed
    stallMidBody,  // Content-Length of the full body, half of it, then nothing more
    drip,          // Content-Length of the full body, then `dripBytes` of it every `dripEvery`
};

struct Response {
    int status = 200;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
    Delivery delivery = Delivery::whole;
    // The pace of a dripping body: a byte every 100 ms unless a test sets its own.
    std::size_t dripBytes = 1;
    std::chrono::milliseconds dripEvery{100};
};

class UpdateHttpServer {
public:
    UpdateHttpServer();
    // Closes every connection (stalled ones too) and joins the server's thread.
    ~UpdateHttpServer();
    UpdateHttpServer(const UpdateHttpServer&) = delete;
    UpdateHttpServer& operator=(const UpdateHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/"
    std::string baseUrl() const;

    // `path` is the request path with its leading "/" ("/data/TW_Images.1224.gz").
    void serve(const std::string& path, Bytes body);
    void setResponse(const std::string& path, Response response);
    void remove(const std::string& path);

    // Every request path in arrival order.
    std::vector<std::string> requestedPaths() const;
    std::size_t requestCount(const std::string& path) const;
    // Blocks until `count` requests have arrived in all; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    // Blocks until a stalled body has been sent `count` times in all; false on timeout.
    bool waitForStalledBodies(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    // Blocks until clients have hung up on `count` stalled or dripping bodies in all (downloads
    // given up before their end); false on timeout.
    bool waitForHangUps(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// `bytes` as a gzip file (one member, best compression).
Bytes gzip(std::span<const std::uint8_t> bytes);
// A download of a few megabytes that inflates to 3 GiB of zeros (48 gzip members of 64 MiB each):
// an update that takes a while to inflate, or a bomb that must not take its size in memory.
Bytes gzipOfThreeGiBOfZeros();

// The delta from one resource data file to another: a resource data file holding every resource
// of `newFile` that `oldFile` lacks or holds with other bytes, ordered by type and id. Parses both
// files on its own, independent of the client's reader. Throws std::invalid_argument for a file
// that is not a well-formed resource file, and when `newFile` lacks a resource of `oldFile` (a
// delta cannot remove resources).
Bytes encodeDelta(std::span<const std::uint8_t> oldFile, std::span<const std::uint8_t> newFile);

}  // namespace UpdateHttp
