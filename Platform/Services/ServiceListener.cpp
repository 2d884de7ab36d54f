#include "Platform/Services/ServiceListener.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/AcceptFailures.h"
#include "Platform/Services/ServiceFrameReading.h"
#include "Platform/Services/ServiceTransaction.h"

#include <asio.hpp>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {
const Logger& logger() {
    static const Logger instance("services.listener");
    return instance;
}
using Protocol = asio::local::stream_protocol;
}  // namespace

// What the listener's owner waits on: how many connections there are and whether the service
// went idle. Shared with the connections' closing blocks, which run on the connections' queues
// and so must not keep the listener itself (and what its accept function holds) alive.
struct ListenerCensus {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
    bool everConnected = false;
    bool idle = false;
    std::size_t liveObjects = 0;  // exported objects not yet released on their queues
    std::atomic<std::size_t> queuedReplyBytes{0};  // all connections' replies not yet written

    void objectReleased() {
        std::lock_guard lock(mutex);
        --liveObjects;
        changed.notify_all();
    }
};

struct ServiceListener::Impl {
    struct Connection;

    // A guard against many clients each holding a partly sent large message: at most this many
    // connections read a body above `smallBody` at once; the others wait, unread, for a turn
    // (their bytes stay in the kernel's socket buffers). With bodies of at most 1 MiB this bounds
    // what the listener holds for unfinished large messages at 16 MiB. Small bodies (every call
    // the helpers know but a very long song) never wait, so stalled clients block nobody.
    static constexpr std::size_t maximumConnectionsMidMessage = 16;
    static constexpr std::size_t smallBody = 64 * 1024;
    // A guard against a client that sends calls and never reads their replies: once more than
    // this many bytes of a connection's replies wait to be written, its requests are not read
    // until the client has taken enough of them. Well-behaved clients read every reply at once
    // and never come near it; a reply is never dropped, so a connection holds at most this bound
    // plus the replies of the calls already read.
    static constexpr std::size_t maximumQueuedReplyBytes = 256 * 1024;

    Impl(ServiceEndpoint endpoint, Accept accept, Options options)
        : endpoint(std::move(endpoint)),
          accept(std::move(accept)),
          options(options),
          acceptor(io),
          work(asio::make_work_guard(io)),
          acceptPause(io),
          acceptFailures(logger(), this->endpoint.serviceName) {}

    ServiceEndpoint endpoint;
    Accept accept;
    Options options;
    asio::io_context io;
    Protocol::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    // Accepting rests on this timer after a failure that would repeat at once (I/O thread only).
    asio::steady_timer acceptPause;
    AcceptFailures acceptFailures;
    std::thread thread;
    int lockDescriptor = -1;
    std::weak_ptr<Impl> weakSelf;
    std::shared_ptr<ListenerCensus> census = std::make_shared<ListenerCensus>();
    std::uint64_t transactionObserver = 0;

    // I/O thread only.
    std::set<std::shared_ptr<Connection>> connections;
    std::uint64_t nextConnectionNumber = 1;
    bool waitingForFirstClient = true;
    std::size_t connectionsMidMessage = 0;
    std::deque<std::weak_ptr<Connection>> waitingToRead;

    void takeService();
    void acceptNext();
    void connectionClosed(const std::shared_ptr<Connection>& connection);
    void stopAccepting();
    // Idle: no client, nothing the helper started still running (and a first client came, or
    // none is awaited any more). Then the service stops accepting and `runUntilIdle` returns.
    void checkIdle();
    void grantReadTurn(const std::shared_ptr<Connection>& connection);
    void releaseReadTurn();
};

struct ServiceReply::State {
    std::weak_ptr<ServiceListener::Impl::Connection> connection;
    std::uint32_t id = 0;
    std::atomic<bool> sent{false};
};

struct ServiceListener::Impl::Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl& owner, std::shared_ptr<Protocol::socket> socket, std::uint64_t number)
        : owner(owner),
          weakOwner(owner.weakSelf),
          census(owner.census),
          socket(std::move(socket)),
          queue(DispatchQueue::create(owner.endpoint.serviceName + ".connection." + std::to_string(number),
                                      DispatchQueue::Attributes::serial, QualityOfService::userInteractive)) {}

    Impl& owner;  // I/O thread only
    std::weak_ptr<Impl> weakOwner;
    std::shared_ptr<ListenerCensus> census;
    // I/O thread only; reset when closed. Shared with the handlers of the reads and writes on it:
    // a composed operation whose step completed just before the close goes on to its next step
    // on this object.
    std::shared_ptr<Protocol::socket> socket;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<ServiceExportedObject> exported;  // used on `queue` only
    std::atomic<bool> closed{false};
    std::array<std::uint8_t, ServiceCodec::frameHeaderSize> header{};
    ServiceFrameBody body;
    bool hasReadTurn = false;  // I/O thread only
    // Replies to be written (I/O thread only): `writingOut` is on its way, `pendingOut` collects
    // the replies that come meanwhile, one buffer for all of them.
    std::vector<std::uint8_t> writingOut;
    std::vector<std::uint8_t> pendingOut;
    std::size_t countedBytes = 0;  // this connection's share of the census's queued bytes
    bool writing = false;
    // The client takes no more replies (it left, or shut its side): the calls it sent before are
    // still read and carried out, their replies go nowhere. Reading ends the connection.
    bool repliesDropped = false;
    bool readingPaused = false;  // too many replies unread; see maximumQueuedReplyBytes

    void start() { readHeader(); }

    void readHeader() {
        auto self = shared_from_this();
        asio::async_read(*socket, asio::buffer(header), [self, held = socket](std::error_code error, std::size_t) {
            if (error || !self->socket) return self->close();
            std::size_t length = 0;
            try {
                length = ServiceCodec::bodyLength(self->header);
            } catch (const ServiceCodecError& e) {
                return self->refuse(e.what());
            }
            self->body.begin(length);
            self->owner.grantReadTurn(self);
        });
    }

    // I/O thread, once this connection may read its body.
    void readBody() {
        auto self = shared_from_this();
        readServiceFrameBody([self] { return self->socket.get(); }, body, [self](std::error_code error) {
            if (self->hasReadTurn) {
                self->hasReadTurn = false;
                self->owner.releaseReadTurn();
            }
            if (error || !self->socket) return self->close();
            ServiceMessage message;
            try {
                message = ServiceCodec::decodeBody(self->body.bytes);
            } catch (const ServiceCodecError& e) {
                return self->refuse(e.what());
            }
            self->body.begin(0);
            if (message.kind != ServiceMessage::Kind::call) return self->refuse("a reply sent to the service");
            if (message.method == ServiceCodec::livenessMethod) {
                if (message.id != 0) self->sendNow(ServiceCodec::encode({ServiceMessage::Kind::reply, message.id, 0, {}}));
            } else {
                self->deliver(std::move(message));
            }
            self->readNextIfRoom();
        });
    }

    // I/O thread, between two messages.
    void readNextIfRoom() {
        if (!socket) return;
        if (queuedBytes() > maximumQueuedReplyBytes) {
            readingPaused = true;  // resumed when the client has read enough (writeNext)
            return;
        }
        readingPaused = false;
        readHeader();
    }

    // Every call that arrived whole is carried out, also when the client has gone meanwhile: a
    // client may send its last sounds or song and leave at once. The exported object is released
    // on this queue after them (close).
    void deliver(ServiceMessage message) {
        auto self = shared_from_this();
        queue->async([self, message = std::move(message)] {
            if (!self->exported) return;
            ServiceReply reply;
            if (message.id != 0) {
                auto state = std::make_shared<ServiceReply::State>();
                state->connection = self;
                state->id = message.id;
                reply = ServiceReply(std::move(state));
            }
            try {
                self->exported->handle(message.method, ServiceArguments(message.arguments), std::move(reply));
            } catch (const ServiceCodecError& e) {
                self->requestRefusal(e.what());
            }
        });
    }

    // Any thread.
    void post(std::function<void(Connection&)> work) {
        auto impl = weakOwner.lock();
        if (!impl) return;
        asio::post(impl->io, [self = shared_from_this(), work = std::move(work)] { work(*self); });
    }
    void requestRefusal(std::string why) {
        post([why = std::move(why)](Connection& c) { c.refuse(why); });
    }
    void send(std::vector<std::uint8_t> frame) {
        post([frame = std::move(frame)](Connection& c) mutable { c.sendNow(std::move(frame)); });
    }
    // I/O thread.
    void sendNow(std::vector<std::uint8_t> frame) {
        if (!socket || repliesDropped) return;
        if (pendingOut.empty())
            pendingOut = std::move(frame);
        else
            pendingOut.insert(pendingOut.end(), frame.begin(), frame.end());
        countQueued();
        writeNext();
    }

    std::size_t queuedBytes() const { return writingOut.size() + pendingOut.size(); }
    void countQueued() {
        const std::size_t now = queuedBytes();
        if (now >= countedBytes)
            census->queuedReplyBytes += now - countedBytes;
        else
            census->queuedReplyBytes -= countedBytes - now;
        countedBytes = now;
    }

    void writeNext() {
        if (writing || pendingOut.empty() || !socket) return;
        writing = true;
        writingOut.swap(pendingOut);
        auto self = shared_from_this();
        asio::async_write(*socket, asio::buffer(writingOut), [self, held = socket](std::error_code error, std::size_t) {
            self->writing = false;
            if (error || !self->socket) {
                std::vector<std::uint8_t>().swap(self->writingOut);
                std::vector<std::uint8_t>().swap(self->pendingOut);
                self->countQueued();
                if (!self->socket) return;
                // A client that leaves right after its last calls may not read the answer to an
                // earlier one: its calls still in the socket are carried out all the same.
                self->repliesDropped = true;
                if (self->readingPaused) self->readNextIfRoom();
                return;
            }
            releaseBuffer(self->writingOut);
            self->countQueued();
            if (self->readingPaused && self->queuedBytes() <= maximumQueuedReplyBytes) self->readNextIfRoom();
            self->writeNext();
        });
    }

    // Gives a buffer's memory back: a large one would otherwise stay with the connection.
    static void releaseBuffer(std::vector<std::uint8_t>& buffer) {
        if (buffer.capacity() > smallBody)
            std::vector<std::uint8_t>().swap(buffer);
        else
            buffer.clear();
    }

    void refuse(const std::string& why) {
        logger().warning("Closing a connection after a bad message",
                         {{"service", owner.endpoint.serviceName}, {"error", why}});
        close();
    }

    // I/O thread.
    void close() {
        if (closed.exchange(true)) return;
        std::error_code ignored;
        if (socket) socket->close(ignored);
        socket.reset();
        // What the client did not read goes with it, memory and all.
        std::vector<std::uint8_t>().swap(pendingOut);
        if (!writing) std::vector<std::uint8_t>().swap(writingOut);
        countQueued();
        body.begin(0);
        if (hasReadTurn) {
            hasReadTurn = false;
            owner.releaseReadTurn();
        }
        // The exported object goes on its own queue, after any call already running there.
        queue->async([self = shared_from_this()] {
            self->exported.reset();
            self->census->objectReleased();
            // The calls it carried out may have started work that keeps the service (or not).
            if (auto impl = self->weakOwner.lock()) asio::post(impl->io, [raw = impl.get()] { raw->checkIdle(); });
        });
        owner.connectionClosed(shared_from_this());
    }
};

void ServiceReply::send(ServiceList values) const {
    if (!state_) return;
    if (state_->sent.exchange(true)) {
        logger().error("A reply was sent twice; the second is dropped", {{"id", std::to_string(state_->id)}});
        return;
    }
    auto connection = state_->connection.lock();
    if (!connection) return;
    try {
        connection->send(
            ServiceCodec::encode(ServiceMessage{ServiceMessage::Kind::reply, state_->id, 0, std::move(values)}));
    } catch (const ServiceCodecError& e) {
        logger().error("A reply could not be encoded", {{"error", e.what()}});
    }
}

bool ServiceReply::sent() const { return state_ && state_->sent; }

void ServiceListener::Impl::takeService() {
    const auto lockPath = endpoint.socketPath.string() + ".lock";
    lockDescriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0) throw ServiceError("cannot open " + lockPath);
    // A helper that is just leaving may still hold the lock for a moment.
    const auto deadline = std::chrono::steady_clock::now() + options.takeoverTimeout;
    while (::flock(lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(lockDescriptor);
            lockDescriptor = -1;
            throw ServiceError("service " + endpoint.serviceName + " is already provided by another process");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::unlink(endpoint.socketPath.c_str());  // a socket left by a helper that died
    std::error_code error;
    acceptor.open(Protocol(), error);
    if (!error) acceptor.bind(Protocol::endpoint(endpoint.socketPath.string()), error);
    if (!error) ::chmod(endpoint.socketPath.c_str(), 0600);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        ::close(lockDescriptor);
        lockDescriptor = -1;
        throw ServiceError("cannot listen on " + endpoint.socketPath.string() + ": " + error.message());
    }
}

void ServiceListener::Impl::acceptNext() {
    if (!acceptor.is_open()) return;
    auto socket = std::make_unique<Protocol::socket>(io);
    auto* raw = socket.get();
    acceptor.async_accept(*raw, [this, socket = std::move(socket)](std::error_code error) mutable {
        if (error) {
            if (error == asio::error::operation_aborted) return;
            const auto rest = acceptFailures.failed(error.category() == asio::system_category() ? error.value() : EIO);
            if (rest.count() == 0) return acceptNext();
            acceptPause.expires_after(rest);
            acceptPause.async_wait([this](std::error_code waitError) {
                if (!waitError) acceptNext();
            });
            return;
        }
        acceptFailures.accepted();
        const auto peer = servicePeerOf(socket->native_handle());
        const uid_t allowed = options.allowedUid.value_or(geteuid());
        if (!peer || peer->uid != allowed) {
            logger().warning(
                "Refused a connection from another user",
                {{"service", endpoint.serviceName}, {"uid", peer ? std::to_string(peer->uid) : "unknown"}});
            std::error_code ignored;
            socket->close(ignored);
            return acceptNext();
        }
        std::shared_ptr<ServiceExportedObject> exported;
        try {
            exported = accept(*peer);
        } catch (const std::exception& e) {
            logger().error("Making a connection's object failed", {{"error", e.what()}});
        }
        if (!exported) {
            std::error_code ignored;
            socket->close(ignored);
            return acceptNext();
        }
        auto connection = std::make_shared<Connection>(*this, std::shared_ptr<Protocol::socket>(std::move(socket)),
                                                       nextConnectionNumber++);
        connection->exported = std::move(exported);
        connections.insert(connection);
        waitingForFirstClient = false;
        {
            std::lock_guard lock(census->mutex);
            ++census->liveObjects;
            ++census->count;
            census->everConnected = true;
        }
        census->changed.notify_all();
        connection->start();
        acceptNext();
    });
}

void ServiceListener::Impl::stopAccepting() {
    acceptPause.cancel();
    std::error_code ignored;
    if (acceptor.is_open()) {
        acceptor.close(ignored);
        // From now on a client finds nobody and starts a new helper, which waits for our lock.
        ::unlink(endpoint.socketPath.c_str());
    }
}

void ServiceListener::Impl::connectionClosed(const std::shared_ptr<Connection>& connection) {
    if (!connections.erase(connection)) return;
    {
        std::lock_guard lock(census->mutex);
        --census->count;
    }
#ifdef __GLIBC__
    // What a connection held (replies it never read, a large message) is given back to the
    // system, not kept by the allocator for the life of the helper.
    ::malloc_trim(0);
#endif
    checkIdle();
}

void ServiceListener::Impl::checkIdle() {
    if (waitingForFirstClient || !connections.empty() || ServiceTransaction::openCount() != 0) return;
    {
        // Calls of a connection that has closed are still carried out on its queue.
        std::lock_guard lock(census->mutex);
        if (census->liveObjects != 0) return;
    }
    stopAccepting();
    {
        std::lock_guard lock(census->mutex);
        census->idle = true;
    }
    census->changed.notify_all();
}

void ServiceListener::Impl::grantReadTurn(const std::shared_ptr<Connection>& connection) {
    if (connection->body.length <= smallBody) return connection->readBody();
    if (connectionsMidMessage < maximumConnectionsMidMessage) {
        ++connectionsMidMessage;
        connection->hasReadTurn = true;
        return connection->readBody();
    }
    waitingToRead.push_back(connection);
}

void ServiceListener::Impl::releaseReadTurn() {
    --connectionsMidMessage;
    while (!waitingToRead.empty()) {
        auto next = waitingToRead.front().lock();
        waitingToRead.pop_front();
        if (!next || !next->socket) continue;
        ++connectionsMidMessage;
        next->hasReadTurn = true;
        return next->readBody();
    }
}

ServiceListener::ServiceListener(ServiceEndpoint endpoint, Accept accept, Options options)
    : impl_(std::make_shared<Impl>(std::move(endpoint), std::move(accept), options)) {
    impl_->weakSelf = impl_;
    impl_->takeService();
    // When the last sound or song of the process ends, the service may have become idle.
    impl_->transactionObserver = ServiceTransaction::addObserver([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock()) asio::post(impl->io, [impl = impl.get()] { impl->checkIdle(); });
    });
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ServiceListener::~ServiceListener() {
    auto* impl = impl_.get();
    ServiceTransaction::removeObserver(impl->transactionObserver);
    asio::post(impl->io, [impl] {
        impl->stopAccepting();
        auto all = impl->connections;
        for (const auto& connection : all) connection->close();
    });
    impl->work.reset();
    impl->thread.join();
    // The connections' objects go on their own queues; wait for them, so that nothing they hold
    // outlives the listener (in a helper, that would be past the end of main).
    {
        std::unique_lock lock(impl->census->mutex);
        impl->census->changed.wait_for(lock, std::chrono::seconds(10),
                                       [impl] { return impl->census->liveObjects == 0; });
    }
    // What the accept function holds (a helper's engine) goes now, on this thread, not whenever
    // the last handle of the listener's state happens to go.
    impl->accept = nullptr;
    if (impl->lockDescriptor >= 0) {
        ::unlink(impl->endpoint.socketPath.c_str());
        ::close(impl->lockDescriptor);
    }
}

const ServiceEndpoint& ServiceListener::endpoint() const { return impl_->endpoint; }

void ServiceListener::resume() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->acceptNext(); });
}

void ServiceListener::runUntilIdle() {
    auto* impl = impl_.get();
    auto& census = *impl->census;
    std::unique_lock lock(census.mutex);
    if (!census.changed.wait_for(lock, impl->options.firstClientTimeout, [&] { return census.everConnected; })) {
        lock.unlock();
        logger().notice("No client came; leaving", {{"service", impl->endpoint.serviceName}});
        asio::post(impl->io, [impl] {
            impl->waitingForFirstClient = false;
            impl->checkIdle();
        });
        lock.lock();
    }
    census.changed.wait(lock, [&] { return census.idle; });
}

std::size_t ServiceListener::queuedReplyBytes() const { return impl_->census->queuedReplyBytes; }

std::size_t ServiceListener::connectionCount() const {
    std::lock_guard lock(impl_->census->mutex);
    return impl_->census->count;
}
