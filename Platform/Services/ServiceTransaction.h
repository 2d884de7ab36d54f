#pragma once
// Work a helper program has started and that must not be cut off when its last client leaves:
// a sound or a song still playing. While any transaction is open, the process's service
// listener keeps serving and `ServiceListener::runUntilIdle` does not return, the way an open
// inter-process transaction keeps a system service running.
//
// Process-wide; any thread. A transaction ends when its holder is released.

#include <cstddef>
#include <cstdint>
#include <functional>

class ServiceTransaction {
public:
    ServiceTransaction() = default;  // holds nothing
    static ServiceTransaction begin();
    ~ServiceTransaction() { end(); }
    ServiceTransaction(ServiceTransaction&& other) noexcept : open_(other.open_) { other.open_ = false; }
    ServiceTransaction& operator=(ServiceTransaction&& other) noexcept;
    ServiceTransaction(const ServiceTransaction&) = delete;
    ServiceTransaction& operator=(const ServiceTransaction&) = delete;

    bool isOpen() const { return open_; }
    void end();

    static std::size_t openCount();

    // Runs `allEnded` whenever the last open transaction ends (on that thread, with a lock of
    // this module held: it must only hand the news on). Removed by `removeObserver`.
    static std::uint64_t addObserver(std::function<void()> allEnded);
    static void removeObserver(std::uint64_t token);

private:
    bool open_ = false;
};
