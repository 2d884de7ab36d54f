#pragma once
// The application side of a service: one connection to a helper program by service name.
//
// Nothing is connected until the first message. When nothing listens on the service's socket,
// the connection starts the helper program (detached, in a session of its own) and retries until
// the helper listens or the connect timeout passes. The helper must run as this user (SO_PEERCRED).
//
// Messages go out in the order they were sent. A call's reply handler runs at most once, on the
// connection's serial queue; it never runs when the connection is lost first. When an established
// connection is lost (the helper ended or crashed), the interruption handler runs on the same
// queue, and the next message connects again, starting a new helper.
//
// Senders never wait: connecting and writing happen on the connection's I/O thread. A reply's
// body is kept as its bytes arrive. A helper that stops answering even the liveness call, while
// an answer is awaited or while one-way calls are sent to it, is replaced (see
// Options::livenessTimeout).

#include "Platform/Services/ServiceEndpoint.h"
#include "Platform/Services/ServiceMessage.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ServiceConnection {
public:
    struct Options {
        // The helper program started when nothing listens; none: never start one.
        std::optional<std::filesystem::path> helperProgram;
        // How long one connect (helper start included) may take before its messages are dropped.
        std::chrono::milliseconds connectTimeout{5000};
        // The user the helper must run as; none: this process's effective user.
        std::optional<uid_t> expectedPeerUid;
        // While a call's answer is awaited, the helper must answer the liveness call within this
        // time; when it does not, it is taken as frozen: the connection is interrupted and, when
        // `helperProgram` is set, that helper process is ended so that the next message starts a
        // new one. Zero: never checked.
        std::chrono::milliseconds livenessTimeout{1000};
        // One-way calls get no answer: while only they are sent, a liveness call goes along with
        // the first one sent after the helper has not been heard from for this long, and an
        // unanswered one replaces the helper as above.
        std::chrono::milliseconds silenceBeforeLivenessCheck{3000};
    };
    using ReplyHandler = std::function<void(const ServiceList& values)>;

    ServiceConnection(ServiceEndpoint endpoint, Options options);
    explicit ServiceConnection(ServiceEndpoint endpoint) : ServiceConnection(std::move(endpoint), Options{}) {}
    // Closes the connection without waiting for the helper. Calls already sent to a connected
    // helper are still written afterwards, in the background (a helper that takes nothing in is
    // given two seconds; a process that exits meanwhile waits for that first). Reply and
    // interruption handlers not yet run are dropped; one running on the connection's queue is
    // waited for, so never call it on that queue.
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    const ServiceEndpoint& endpoint() const;
    void setInterruptionHandler(std::function<void()> handler);
    // A one-way call.
    void send(std::uint16_t method, ServiceList arguments);
    // A call answered by one reply. A reply the handler refuses (by throwing ServiceCodecError)
    // closes the connection as a bad message would.
    void call(std::uint16_t method, ServiceList arguments, ReplyHandler reply);
    // A call whose reply the helper keeps and never sends (the priority call): nothing waits
    // for it, so it does not set off liveness checks.
    void callHeld(std::uint16_t method, ServiceList arguments);

    // The helper's process id while connected (tests); 0 otherwise.
    pid_t peerProcessId() const;

    // Starts `program` with `arguments` detached from this process: its own session, standard
    // input from /dev/null, no descriptor of ours but standard output and error. False when it
    // could not be started.
    static bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};
