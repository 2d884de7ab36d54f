#pragma once
// What a listening socket's owner does when accepting a connection fails, for every accept loop of
// the program (the helpers' service listeners, the client's hand-over of files).
//
// Most failures concern the one connection (it was reset before it was taken): the next accept
// may succeed at once. But when the process or the system has run out of descriptors or memory
// (EMFILE, ENFILE, ENOBUFS, ENOMEM), the waiting connection stays in the backlog, the socket stays
// readable and every accept fails again at once: accepting again at once spins a whole core and
// writes a log line each time. After such a failure the loop stops accepting for `pause`; the
// connections it serves meanwhile can close and give their descriptors back. A failure is logged
// once, and again only after the outcome has changed (another error, or a connection accepted).

#include <chrono>
#include <string>

class Logger;

class AcceptFailures {
public:
    // A stated guard against a full descriptor table (a flood of idle connections, or a process
    // at its limit): how long accepting rests after a failure that would repeat at once. Short
    // enough that a client that comes once the table has room again hardly notices.
    static constexpr std::chrono::milliseconds pause{200};

    // `listener` names the listening socket in the log ("service" metadata).
    AcceptFailures(const Logger& logger, std::string listener) : logger_(logger), listener_(std::move(listener)) {}

    // After accept failed with `error` (an errno value): how long to wait before accepting again,
    // zero for at once.
    std::chrono::milliseconds failed(int error);
    // After a connection was accepted.
    void accepted() { lastLogged_ = 0; }

    // True for the errors that repeat until descriptors or memory are given back.
    static bool repeatsUntilResourcesReturn(int error);

private:
    const Logger& logger_;
    const std::string listener_;
    int lastLogged_ = 0;  // the error logged last, 0 after a success
};
