#pragma once
// The helper side of a service: listens on the service's socket, accepts connections from
// processes of this user only (SO_PEERCRED), and hands each connection's calls, in order, to that
// connection's own exported object on the connection's own serial queue.
//
// One listener per service and machine user: the listener holds an exclusive lock beside the
// socket for its life, so a second helper started in a race gives way (ServiceError) instead of
// stealing the socket. A bad message (undecodable, or refused by the exported object by throwing
// ServiceCodecError) closes that connection only.
//
// Every call that arrived whole is carried out, in order, also when its client has left by then;
// only a message cut off by the close is dropped. A client that does not read its replies has at
// most a bounded amount of them waiting: past that its calls are not read until it reads.
//
// Threads: the socket work runs on one I/O thread of the listener; calls run on the connection's
// serial DispatchQueue; replies may be sent from any thread.

#include "Platform/Services/ServiceEndpoint.h"
#include "Platform/Services/ServiceMessage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// The answer to one call. It is sent at most once: a second send is logged and dropped. A reply
// may be kept without ever being sent (it is released with its connection); the caller then
// never hears back. The reply of a call that wants none is not `wanted()` and sends nothing.
class ServiceReply {
public:
    ServiceReply() = default;
    bool wanted() const { return state_ != nullptr; }
    void send(ServiceList values = {}) const;
    // Whether send already ran (tests).
    bool sent() const;

    struct State;
    explicit ServiceReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// One connection's receiver of calls, made by the listener for each accepted connection and
// released when the connection closes.
class ServiceExportedObject {
public:
    virtual ~ServiceExportedObject() = default;
    // Runs on the connection's serial queue, one call at a time, in arrival order. Throwing
    // ServiceCodecError (unknown method, wrong arguments) closes the connection.
    virtual void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) = 0;
};

class ServiceListener {
public:
    using Accept = std::function<std::shared_ptr<ServiceExportedObject>(const ServicePeer&)>;
    struct Options {
        // The user allowed to connect; none: this process's effective user.
        std::optional<uid_t> allowedUid;
        // How long `runUntilIdle` waits for a first client before it gives up.
        std::chrono::milliseconds firstClientTimeout{15000};
        // How long a newly started helper waits for an earlier one to give up the service.
        std::chrono::milliseconds takeoverTimeout{3000};
    };

    // Takes the service (lock, stale socket removed, bound, listening). Throws ServiceError when
    // another listener holds the service or the socket cannot be made.
    ServiceListener(ServiceEndpoint endpoint, Accept accept, Options options);
    ServiceListener(ServiceEndpoint endpoint, Accept accept)
        : ServiceListener(std::move(endpoint), std::move(accept), Options{}) {}
    // Closes every connection, removes the socket and gives the service up.
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    const ServiceEndpoint& endpoint() const;
    // Starts accepting connections.
    void resume();
    // Blocks until the last client has left (after at least one came), or no client came within
    // the first-client timeout, and no ServiceTransaction of the process is open; the listener
    // has then stopped accepting. While a transaction is open, new clients are still served.
    void runUntilIdle();
    std::size_t connectionCount() const;
    // Bytes of replies waiting to be written to all clients (tests).
    std::size_t queuedReplyBytes() const;

    struct Impl;  // the socket work; public only so that replies can reach their connection

private:
    std::shared_ptr<Impl> impl_;
};
