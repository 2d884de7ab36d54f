/*
 * Runs a scriptable loopback HTTP server on an asio event loop, and builds the gzip and delta
 * files it can serve. A connection passes from accept() to handle(), which reads the request head,
 * and on to respond(), which looks up the path and writes the answer; stalling and dripping bodies
 * then stay open under watchForHangUp(). Test threads and the server thread share the response
 * table, the request log and the counters under one mutex, and a condition variable wakes the
 * waitFor calls. Open sockets are handled on the server thread, so the destructor posts their
 * closing there before it joins.
 */
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <asio.hpp>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace UpdateHttp {

namespace {

// A status without a case still gives a complete status line: 503 is sent as "HTTP/1.1 503
// Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

// Handlers hold a plain pointer: the server joins its thread before the Impl goes away.
struct UpdateHttpServer::Impl {
    // Declared before the acceptor and the kept sockets: members are destroyed in reverse order,
    // and those must go before the context they run on.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;

    // Guards responses, requests and the two counters, which test threads reach as well. `stalled`
    // is outside it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Response> responses;
    std::vector<std::string> requests;
    std::size_t stalledBodies = 0;
    std::size_t hangUps = 0;
    // Connections whose body stalls, kept open until the server goes away. Server thread only.
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> stalled;

    void accept() {
        acceptor.async_accept([self = this](std::error_code error, asio::ip::tcp::socket socket) {
            if (error) return;  // closed
            // handle() only starts a read, so the next accept is armed at once and a slow client
            // holds up nobody.
            self->handle(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
            self->accept();
        });
    }

    void handle(std::shared_ptr<asio::ip::tcp::socket> socket) {
        // The handler's copies of both pointers keep socket and buffer alive during the read. A
        // request head that outgrows 64 KiB ends the read with an error, and the connection is
        // dropped.
        auto buffer = std::make_shared<asio::streambuf>(64 * 1024);
        asio::async_read_until(*socket, *buffer, "\r\n\r\n",
                               [self = this, socket, buffer](std::error_code error, std::size_t) {
                                   if (error) return;
                                   std::istream stream(buffer.get());
                                   std::string method, target;
                                   stream >> method >> target;
                                   // The query is cut off before lookup and logging: "/a.gz?x=1"
                                   // becomes "/a.gz". Without a '?', find() gives npos and the
                                   // whole target stays.
                                   self->respond(socket, target.substr(0, target.find('?')));
                               });
    }

    // Counts the client hanging up on a body it has not had whole (a download it cancelled).
    void watchForHangUp(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
        auto byte = std::make_shared<char>();
        // A pending read is how a closed peer shows itself: it completes with an error. Since the
        // read is not started again after an error, a connection counts at most once.
        socket->async_read_some(asio::buffer(byte.get(), 1),
                                [self = this, socket, byte](std::error_code error, std::size_t) {
                                    if (!error) {
                                        self->watchForHangUp(socket);  // bytes after the request: not a hang-up
                                        return;
                                    }
                                    if (error == asio::error::operation_aborted || !socket->is_open())
                                        return;  // the server closed it
                                    {
                                        std::lock_guard lock(self->mutex);
                                        ++self->hangUps;
                                    }
                                    self->changed.notify_all();
                                });
    }

    // `pace.dripBytes` of the body every `pace.dripEvery`, until the body is sent or the client
    // has gone.
    void drip(const std::shared_ptr<asio::ip::tcp::socket>& socket, const std::shared_ptr<Bytes>& body,
              std::size_t sent, const Response& pace) {
        if (sent >= body->size() || !socket->is_open()) return;
        // The timer is captured by its own handler, because destroying it would cancel the wait.
        // The first piece also comes only after one interval.
        auto timer = std::make_shared<asio::steady_timer>(io, pace.dripEvery);
        timer->async_wait([self = this, socket, body, sent, timer, pace](std::error_code error) {
            if (error || !socket->is_open()) return;
            // At least one byte, so a dripBytes of 0 still makes progress, and at most what is
            // left: 10 bytes at 4 a time go out as 4, 4, 2.
            const std::size_t count = std::min(std::max<std::size_t>(pace.dripBytes, 1), body->size() - sent);
            asio::async_write(*socket, asio::buffer(body->data() + sent, count),
                              [self, socket, body, sent, count, pace](std::error_code error, std::size_t) {
                                  // The next interval starts only when this write is done, so two
                                  // writes of the body never overlap on the socket.
                                  if (!error) self->drip(socket, body, sent + count, pace);
                              });
        });
    }

    void respond(const std::shared_ptr<asio::ip::tcp::socket>& socket, const std::string& path) {
        Response response;
        {
            std::lock_guard lock(mutex);
            // Logged before the lookup, so requests answered with the 404 count too.
            requests.push_back(path);
            if (auto it = responses.find(path); it != responses.end()) {
                // A copy, so the lock is not held while sending and a later setResponse() cannot
                // change an answer under way.
                response = it->second;
            } else {
                response.status = 404;
                const std::string text = "Not found";
                response.body.assign(text.begin(), text.end());
            }
        }
        changed.notify_all();

        // Content-Length is the size of the full body even if less is sent; that lets the client
        // tell a cut-off body from a complete one.
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) +
                           "\r\nContent-Length: " + std::to_string(response.body.size()) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        auto out = std::make_shared<Bytes>(head.begin(), head.end());
        // The part of the body that goes out together with the head. For 101 bytes: whole sends
        // 101, drip 0, and the other two 50.
        const std::size_t bodyBytes = response.delivery == Delivery::whole  ? response.body.size()
                                      : response.delivery == Delivery::drip ? 0
                                                                            : response.body.size() / 2;
        out->insert(out->end(), response.body.begin(), response.body.begin() + static_cast<std::ptrdiff_t>(bodyBytes));

        // Carries just the delivery settings, with body and headers empty, because drip() copies
        // it into every handler.
        Response pace{0, {}, {}, response.delivery, response.dripBytes, response.dripEvery};
        // `out` is captured because async_write does not own the bytes it sends; they must live
        // until the handler runs.
        asio::async_write(*socket, asio::buffer(*out),
                          [self = this, socket, out, delivery = response.delivery, pace,
                           body = std::make_shared<Bytes>(std::move(response.body))](std::error_code, std::size_t) {
                              if (delivery == Delivery::drip) {
                                  // Keeps the socket alive beyond this handler and lets the
                                  // destructor find and close it.
                                  self->stalled.push_back(socket);
                                  self->watchForHangUp(socket);
                                  self->drip(socket, body, 0, pace);
                                  return;
                              }
                              if (delivery == Delivery::stallMidBody) {
                                  self->stalled.push_back(socket);
                                  self->watchForHangUp(socket);
                                  {
                                      std::lock_guard lock(self->mutex);
                                      // Counted after the write has ended, so a woken test does
                                      // not act while the first half is still being written.
                                      ++self->stalledBodies;
                                  }
                                  self->changed.notify_all();
                                  return;
                              }
                              std::error_code ignored;
                              // Reached by whole and dropMidBody alike: the close ends the first
                              // normally and leaves the second short of its Content-Length.
                              socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                              socket->close(ignored);
                          });
    }
};

UpdateHttpServer::UpdateHttpServer() : impl_(std::make_shared<Impl>()) {
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Must come before the thread starts: run() returns at once when the context has no work
    // pending.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

UpdateHttpServer::~UpdateHttpServer() {
    // Posted rather than done here, because `stalled` and its sockets have no lock and belong to
    // the server thread.
    asio::post(impl_->io, [impl = impl_.get()] {
        std::error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& socket : impl->stalled) socket->close(ignored);
        impl->stalled.clear();
        // Abandons handlers still waiting, such as drip timers, so run() returns and the join
        // below can finish.
        impl->io.stop();
    });
    impl_->thread.join();
}

// Read back from the bound socket, since the constructor asked for port 0.
std::uint16_t UpdateHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string UpdateHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

void UpdateHttpServer::serve(const std::string& path, Bytes body) {
    // Starts from a default Response, so serving a path again also resets an earlier status,
    // headers and delivery.
    Response response;
    response.body = std::move(body);
    setResponse(path, std::move(response));
}

void UpdateHttpServer::setResponse(const std::string& path, Response response) {
    std::lock_guard lock(impl_->mutex);
    impl_->responses[path] = std::move(response);
}

void UpdateHttpServer::remove(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->responses.erase(path);
}

std::vector<std::string> UpdateHttpServer::requestedPaths() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t UpdateHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

bool UpdateHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The count is a total since the server started, not since this call, so the wait returns at
    // once if it has been reached. To wait for one more request, pass the number seen so far plus
    // one.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

bool UpdateHttpServer::waitForStalledBodies(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->stalledBodies >= count; });
}

bool UpdateHttpServer::waitForHangUps(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->hangUps >= count; });
}

// ---- files to serve ------------------------------------------------------------------------------

Bytes gzip(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    // 15 window bits + 16: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Sized for the worst case, so a single deflate() call with Z_FINISH can take all the input;
    // any result but Z_STREAM_END is therefore a failure.
    Bytes out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Comes before the check so that zlib's memory is released on the throwing path too. total_out
    // is a field of the struct itself and stays readable.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

Bytes gzipOfThreeGiBOfZeros() {
    // Concatenated gzip members form a valid gzip file that inflates to their contents in
    // sequence. So 64 MiB is compressed once and repeated: 48 × 64 MiB = 3 GiB, without holding
    // that much here.
    const Bytes member = gzip(Bytes(std::size_t(64) << 20, 0));
    Bytes file;
    file.reserve(member.size() * 48);
    for (int i = 0; i < 48; ++i) file.insert(file.end(), member.begin(), member.end());
    return file;
}

namespace {

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Big-endian: 00 00 01 02 gives 258. There is no range check, so callers must make sure that
    // four bytes exist at `at`.
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
}

// (type, id) to the resource's bytes; later index entries replace earlier ones, as in the reader.
std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> resources(std::span<const std::uint8_t> file) {
    // The size test comes first because the others index up to byte 11 of the 12-byte header.
    if (file.size() < 12 || file[0] != 0xFF || file[1] != 0xFF || file[10] != 0 || file[11] != 2)
        throw std::invalid_argument("not a resource file");
    // 64-bit, so that count * 16 cannot wrap for a huge count and slip past the check below.
    const std::uint64_t count = readU32(file, 2);
    if (12 + count * 16 > file.size()) throw std::invalid_argument("resource index runs past the end");
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> result;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Index entries of 16 bytes follow the header, each holding offset, length, type and id;
        // entry 2 starts at 12 + 32 = 44.
        const std::size_t at = static_cast<std::size_t>(12 + i * 16);
        const std::uint64_t offset = readU32(file, at), length = readU32(file, at + 4);
        // Summed in 64 bits: in 32, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
        if (offset + length > file.size()) throw std::invalid_argument("resource runs past the end");
        result[{readU32(file, at + 8), readU32(file, at + 12)}] =
            Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                  file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return result;
}

}  // namespace

Bytes encodeDelta(std::span<const std::uint8_t> oldFile, std::span<const std::uint8_t> newFile) {
    const auto before = resources(oldFile);
    const auto after = resources(newFile);
    for (const auto& [key, bytes] : before)
        if (!after.contains(key)) throw std::invalid_argument("a delta cannot remove a resource");
    datafixtures::ResourceFileWriter delta;
    // The map iterates in key order, which is what orders the delta by type, then id.
    for (const auto& [key, bytes] : after) {
        const auto old = before.find(key);
        // With old (1,1)=A, (1,2)=B and new (1,1)=A, (1,2)=C, (2,1)=D, the delta gets (1,2)=C and
        // (2,1)=D. Identical files add nothing.
        if (old == before.end() || old->second != bytes) delta.add(key.first, key.second, bytes);
    }
    return delta.build();
}

}  // namespace UpdateHttp
