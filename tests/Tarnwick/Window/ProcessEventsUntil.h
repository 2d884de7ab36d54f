#pragma once
// Waiting in a widget test for what the event loop brings about.

#include <QCoreApplication>

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds or the time runs out; returns `done()`.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
