#pragma once
// Giving the memory the program has freed back to the system.
//
// glibc's allocator serves each thread that allocates from an arena of its own (a few dozen of
// them in a process with a pool of workers) and gives an arena's free memory back only from its
// very top. After a burst of work that made and dropped many medium-sized blocks (a flood of
// frames with long text lines, parsed on the connection's thread and handled on the pool's) the
// freed pages stay resident, scattered below the blocks still in use, for the rest of the run:
// hundreds of megabytes. malloc_trim gives back every free page of every arena, but it walks
// them all under their locks, so it runs once a burst is over, and not too often.

#include "Platform/Dispatch/Dispatch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Runs `trim` on `queue` when asked, at most once every `interval`; an ask while a trim waits to
// run is part of that trim, and an ask within the interval of the last trim is answered at the
// interval's end, so the memory of the last burst is always returned. `trim` never runs on the
// asking thread. Make it with std::make_shared: waiting trims hold it.
class FreedMemoryReturner : public std::enable_shared_from_this<FreedMemoryReturner> {
public:
    FreedMemoryReturner(std::function<void()> trim, DispatchDuration interval, std::shared_ptr<DispatchQueue> queue);
    void request();

private:
    void run();

    const std::function<void()> trim_;
    const DispatchDuration interval_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    bool pending_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastTrim_;
};

// How often returnFreedMemory trims at most.
inline constexpr DispatchDuration kFreedMemoryInterval = std::chrono::seconds(5);

// Call when a burst of work that freed much memory has ended (a backlog written, a queue gone
// idle): the freed memory is given back to the system soon after, from the pool's background
// queue (never the caller's thread nor the main queue), at most once every kFreedMemoryInterval
// for the whole process. Cheap, and safe from any thread. Does nothing where the C library is not
// glibc.
void returnFreedMemory();
