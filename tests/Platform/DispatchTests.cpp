#include "Platform/Dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto generous = 10s;

// Number of threads of this process right now.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

TEST(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::create("test.serial");
    EXPECT_EQ(queue->label(), "test.serial");
    EXPECT_EQ(queue->attributes(), DispatchQueue::Attributes::serial);
    std::vector<int> order;  // unguarded on purpose: only one block may touch it at a time
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 2000; ++i) {
        auto work = [&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        };
        // Barriers on a serial queue are ordinary blocks; mixing them in must change nothing.
        i % 7 == 0 ? queue->asyncBarrier(work) : queue->async(work);
    }
    auto seen = queue->sync([&] { return order; });
    ASSERT_EQ(seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlapped);
}

// Readers and writers on a concurrent queue: every writer (barrier) must start only after every
// earlier block has finished and before any later block starts; every reader must start after
// every earlier writer finished and before any later writer started.
TEST(DispatchQueueTest, BarriersKeepFifoOrderAndExclusivity) {
    auto queue =
        DispatchQueue::create("test.rw", DispatchQueue::Attributes::concurrent, QualityOfService::userInitiated);
    constexpr int count = 600;
    std::mt19937 random(42);
    std::vector<bool> isWriter(count);
    for (int i = 0; i < count; ++i) isWriter[static_cast<std::size_t>(i)] = random() % 4 == 0;
    std::vector<std::atomic<bool>> started(count), finished(count);
    std::atomic<int> violations{0};
    std::atomic<int> writersInside{0}, readersInside{0};
    DispatchGroup group;

    for (int i = 0; i < count; ++i) {
        const bool writer = isWriter[static_cast<std::size_t>(i)];
        group.enter();
        auto block = [&, i, writer] {
            started[static_cast<std::size_t>(i)] = true;
            if (writer) {
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++violations;
            } else {
                readersInside.fetch_add(1);
                if (writersInside.load() != 0) ++violations;
            }
            for (int j = 0; j < count; ++j) {
                const auto u = static_cast<std::size_t>(j);
                if (j < i && (writer || isWriter[u]) && !finished[u]) ++violations;
                if (j > i && (writer || isWriter[u]) && started[u]) ++violations;
            }
            (writer ? writersInside : readersInside).fetch_sub(1);
            finished[static_cast<std::size_t>(i)] = true;
            group.leave();
        };
        writer ? queue->asyncBarrier(block) : queue->async(block);
    }
    ASSERT_TRUE(group.waitFor(generous));
    EXPECT_EQ(violations.load(), 0);
}

TEST(DispatchQueueTest, PlainBlocksOfAConcurrentQueueRunSideBySide) {
    // Each block waits for the other: this only finishes if both run at once.
    auto queue = DispatchQueue::create("test.concurrent", DispatchQueue::Attributes::concurrent);
    DispatchSemaphore first, second;
    std::atomic<int> met{0};
    DispatchGroup group;
    group.async(queue, [&] {
        first.signal();
        if (second.waitFor(generous)) ++met;
    });
    group.async(queue, [&] {
        second.signal();
        if (first.waitFor(generous)) ++met;
    });
    ASSERT_TRUE(group.waitFor(generous * 2));
    EXPECT_EQ(met.load(), 2);
}

TEST(DispatchQueueTest, SyncRunsOnCallerAfterEarlierBlocksAndReturnsValues) {
    for (auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        auto queue = DispatchQueue::create("test.sync", attributes);
        std::atomic<int> value{0};
        queue->asyncBarrier([&] {
            std::this_thread::sleep_for(20ms);  // makes a sync that does not wait visibly wrong
            value = 5;
        });
        const auto caller = std::this_thread::get_id();
        auto [seen, thread] = queue->sync([&] { return std::make_pair(value.load(), std::this_thread::get_id()); });
        EXPECT_EQ(seen, 5);
        EXPECT_EQ(thread, caller);
        // Move-only results come back too.
        auto owned = queue->syncBarrier([] { return std::make_unique<std::string>("moved"); });
        EXPECT_EQ(*owned, "moved");
        queue->sync([&] { value = 9; });
        EXPECT_EQ(value.load(), 9);
        // An exception leaves the caller and frees the queue.
        EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
        EXPECT_EQ(queue->sync([] { return 1; }), 1);
    }
}

TEST(DispatchQueueTest, IsCurrentHoldsInsideBlocksAndNestedSync) {
    auto outer = DispatchQueue::create("test.outer");
    auto inner = DispatchQueue::create("test.inner", DispatchQueue::Attributes::concurrent);
    auto other = DispatchQueue::create("test.other");
    EXPECT_FALSE(outer->isCurrent());
    std::atomic<bool> checked{false};
    DispatchSemaphore done;
    outer->async([&] {
        bool ok = outer->isCurrent() && !inner->isCurrent();
        inner->sync([&] {
            ok = ok && outer->isCurrent() && inner->isCurrent() && !other->isCurrent();
            dispatchPreconditionOnQueue(*outer);
            dispatchPreconditionOnQueue(*inner);
        });
        ok = ok && outer->isCurrent() && !inner->isCurrent();
        // A plain sync onto a concurrent queue from its own block is fine.
        inner->sync([&] { inner->sync([&] { ok = ok && inner->isCurrent(); }); });
        checked = ok;
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(generous));
    EXPECT_TRUE(checked);
    EXPECT_FALSE(outer->isCurrent());
}

TEST(DispatchQueueTest, AsyncAfterRunsInDeadlineOrderNotBefore) {
    using Clock = std::chrono::steady_clock;
    auto queue = DispatchQueue::create("test.after");
    const std::chrono::milliseconds delays[] = {60ms, 20ms, 40ms, 0ms, 20ms};
    constexpr std::size_t count = std::size(delays);
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::vector<Clock::time_point> earliest(count), ran(count);
    DispatchGroup group;
    for (std::size_t i = 0; i < count; ++i) {
        group.enter();
        earliest[i] = Clock::now() + delays[i];
        queue->asyncAfter(delays[i], [&, i] {
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                ran[i] = Clock::now();
            }
            group.leave();  // last: the test may end as soon as the group is empty
        });
    }
    ASSERT_TRUE(group.waitFor(generous));
    // Blocks fire by deadline, never early. The deadlines the queue sees are taken a moment after
    // `earliest` (the thread may be preempted in between on a loaded machine), so only pairs whose
    // deadlines lie well apart have a guaranteed order; and a block without delay goes to the
    // queue at once, so it may pass a timed block whose timer thread a loaded machine holds up.
    std::vector<std::size_t> position(count);
    for (std::size_t p = 0; p < order.size(); ++p) position[order[p]] = p;
    for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = 0; b < count; ++b)
            if (delays[b] > 0ms && earliest[b] - earliest[a] > 15ms) {
                EXPECT_LT(position[a], position[b]) << a << " before " << b;
            }
    for (std::size_t i = 0; i < count; ++i) EXPECT_GE(ran[i], earliest[i]) << i;
}

TEST(DispatchQueueTest, ReleasedQueueStillRunsPendingWork) {
    auto queue = DispatchQueue::create("test.released");
    DispatchSemaphore gate, ran;
    queue->async([&] { gate.wait(); });
    queue->async([&] { ran.signal(); });
    queue->asyncAfter(5ms, [&] { ran.signal(); });
    std::weak_ptr<DispatchQueue> weak = queue;
    queue.reset();
    gate.signal();
    EXPECT_TRUE(ran.waitFor(generous));
    EXPECT_TRUE(ran.waitFor(generous));
    // Once the work is done nothing holds the queue any more.
    for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
}

TEST(DispatchQueueTest, ManyQueuesDoNotMeanManyThreads) {
    constexpr int queues = 3000;
    std::vector<std::shared_ptr<DispatchQueue>> all;
    DispatchGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < queues; ++i) {
        all.push_back(DispatchQueue::create("test.many." + std::to_string(i)));
        group.async(all.back(), [&] { ++ran; });
    }
    ASSERT_TRUE(group.waitFor(generous));
    EXPECT_EQ(ran.load(), queues);
    EXPECT_LT(threadCount(), 300);
}

TEST(DispatchQueueTest, BlockedWorkersDoNotStarveTheRest) {
    // More blocking blocks than the pool's soft limit, all waiting for a block queued after them.
    const int blockers = 2 * static_cast<int>(std::max(8u, 2 * std::thread::hardware_concurrency())) + 4;
    auto queue = DispatchQueue::global(QualityOfService::utility);
    DispatchSemaphore release;
    DispatchGroup group;
    for (int i = 0; i < blockers; ++i) {
        group.async(queue, [&] {
            release.wait();
            release.signal();
        });
    }
    DispatchQueue::create("test.releaser")->async([&] { release.signal(); });
    EXPECT_TRUE(group.waitFor(60s));
}

// A flood of blocks that never finish (a stated guard): the pool stops adding workers at its bound
// and the rest wait, however often the pool finds its workers blocked.
TEST(DispatchQueueTest, TheWorkerPoolHasAHardBound) {
    const int limit = dispatchPoolCounts().workerLimit;
    ASSERT_GE(limit, 64);
    // One queue each, so that no queue's own width holds them back.
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    DispatchSemaphore release;
    DispatchGroup group;
    std::atomic<int> started{0};
    for (int i = 0; i < limit + 40; ++i) {
        queues.push_back(DispatchQueue::create("test.flood." + std::to_string(i)));
        group.async(queues.back(), [&] {
            ++started;
            release.wait();
            release.signal();
        });
    }
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return started == limit; }));
    // Every check from here on finds all workers blocked and blocks waiting.
    const auto checks = dispatchPoolCounts().stallChecks;
    ASSERT_TRUE(waitFor([&] { return dispatchPoolCounts().stallChecks >= checks + 5; }));
    EXPECT_EQ(started.load(), limit);
    EXPECT_EQ(dispatchPoolCounts().workers, limit);
    EXPECT_EQ(dispatchPoolCounts().waiting, 40);
    release.signal();
    EXPECT_TRUE(group.waitFor(60s));
    EXPECT_EQ(started.load(), limit + 40);
}

// More pool work than the pool has threads, each block reading synchronously from a serial queue
// around an asynchronous write to it, while that queue is held: every worker ends up waiting in
// `sync` for a write whose turn comes behind the others. Once the queue is released everything
// runs, on no more threads than the pool's bound.
TEST(DispatchQueueTest, WorkersWaitingInSyncDoNotHoldUpTheBlocksTheyWaitFor) {
    const int limit = dispatchPoolCounts().workerLimit;
    const int blocks = 4 * limit;
    // Shared with the blocks: if they never finish, they outlive this test.
    struct Shared {
        std::shared_ptr<DispatchQueue> store = DispatchQueue::create("test.store");
        DispatchSemaphore hold;
        std::atomic<int> writes{0};
        std::atomic<int> reads{0};
        DispatchGroup group;
        std::vector<std::shared_ptr<DispatchQueue>> readers;  // one each: no queue's width holds them back
    };
    auto shared = std::make_shared<Shared>();
    shared->store->async([shared] { shared->hold.wait(); });
    for (int i = 0; i < blocks; ++i) {
        shared->readers.push_back(DispatchQueue::create("test.reader." + std::to_string(i)));
        shared->group.async(shared->readers.back(), [shared] {
            shared->store->sync([&] { ++shared->reads; });
            shared->store->async([shared] { ++shared->writes; });
            shared->store->sync([&] { ++shared->reads; });
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + generous;
    while (dispatchPoolCounts().workers < limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(dispatchPoolCounts().workers, limit) << "the pool never filled up behind the held queue";
    shared->hold.signal();
    ASSERT_TRUE(shared->group.waitFor(60s)) << shared->writes << " writes, " << shared->reads << " reads";
    EXPECT_LE(dispatchPoolCounts().workers, limit);
    EXPECT_TRUE(shared->store->sync([&] { return shared->writes.load() == blocks; }));
    EXPECT_EQ(shared->reads.load(), 2 * blocks);
}

// A concurrent queue's plain readers queued behind an asynchronous barrier that is ready and waits
// for a pool thread, while the pool has none to give: every worker is one of those readers, or
// busy with work of its own. The readers run the barrier themselves and all finish, on the pool
// and off it (the main thread reads caches the same way). The blocks outlive the test if they
// never finish, so everything they touch is shared.
TEST(DispatchQueueTest, ReadersBehindAReadyBarrierFinishWhenThePoolHasNoThreadLeft) {
    const int limit = dispatchPoolCounts().workerLimit;
    struct Case {
        const char* name;
        bool poolBusyElsewhere;  // the workers wait on something else, not on the cache
    };
    for (const Case& test : {Case{"the workers are the readers", false}, Case{"the workers are busy elsewhere", true}}) {
        SCOPED_TRACE(test.name);
        struct Shared {
            std::shared_ptr<DispatchQueue> cache =
                DispatchQueue::create("test.cache", DispatchQueue::Attributes::concurrent);
            DispatchSemaphore holdReader;  // keeps a plain reader in the queue until the barrier is queued
            DispatchSemaphore busy;        // holds the workers that are busy elsewhere
            std::atomic<int> started{0};
            std::atomic<int> reads{0};
            std::atomic<bool> written{false};
            DispatchGroup group;
            DispatchSemaphore offPoolRead;
            std::vector<std::shared_ptr<DispatchQueue>> queues;  // one each: no queue's width holds them back
        };
        auto shared = std::make_shared<Shared>();
        // A reader off the pool holds the queue, so that the barrier queued now waits; once the
        // reader is done the barrier is made ready and asks the pool for a thread.
        DispatchSemaphore readerIn;
        std::thread([shared, &readerIn] {
            shared->cache->sync([&] {
                readerIn.signal();
                shared->holdReader.wait();
            });
        }).detach();
        readerIn.wait();
        shared->cache->asyncBarrier([shared] { shared->written = true; });
        for (int i = 0; i < limit; ++i) {
            shared->queues.push_back(DispatchQueue::create("test.worker." + std::to_string(i)));
            shared->group.async(shared->queues.back(), [shared, busyElsewhere = test.poolBusyElsewhere] {
                ++shared->started;
                if (busyElsewhere) {
                    shared->busy.wait();
                    shared->busy.signal();
                } else if (shared->cache->sync([&] { return shared->written.load(); })) {
                    ++shared->reads;
                }
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (shared->started < limit && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(shared->started.load(), limit) << "the pool never filled up";
        // A reader off the pool, queued behind the barrier too.
        std::thread([shared] {
            if (shared->cache->sync([&] { return shared->written.load(); })) shared->offPoolRead.signal();
        }).detach();
        shared->holdReader.signal();
        EXPECT_TRUE(shared->offPoolRead.waitFor(generous)) << "a reader off the pool waits for ever";
        if (!test.poolBusyElsewhere) {
            EXPECT_TRUE(shared->group.waitFor(generous)) << shared->reads << " of " << limit << " readers finished";
            EXPECT_EQ(shared->reads.load(), limit);
        }
        EXPECT_LE(dispatchPoolCounts().workers, limit);
        shared->busy.signal();
        if (HasFailure()) return;  // the pool may be stuck for good: the next case could not fill it
        EXPECT_TRUE(shared->group.waitFor(60s));
    }
}

TEST(DispatchSemaphoreTest, CountsAndTimesOut) {
    DispatchSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.waitFor(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_FALSE(semaphore.waitUntil(std::chrono::steady_clock::now() - 1s));

    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.waitFor(generous));
    signaller.join();
    EXPECT_FALSE(semaphore.waitFor(0ms));
}

TEST(DispatchGroupTest, NotifyRunsOnceEveryMemberLeft) {
    auto queue = DispatchQueue::create("test.group", DispatchQueue::Attributes::concurrent);
    auto notifyQueue = DispatchQueue::create("test.group.notify");
    DispatchGroup group;
    std::atomic<int> members{0};
    DispatchSemaphore gate, notified;
    std::atomic<int> seenAtNotify{-1};
    group.enter();  // a manual member, left below
    for (int i = 0; i < 20; ++i)
        group.async(queue, [&] {
            gate.wait();
            gate.signal();
            ++members;
        });
    group.notify(notifyQueue, [&] {
        seenAtNotify = members.load();
        EXPECT_TRUE(notifyQueue->isCurrent());
        notified.signal();
    });
    EXPECT_FALSE(group.waitFor(10ms));
    gate.signal();
    EXPECT_FALSE(notified.waitFor(10ms));  // the manual member is still inside
    group.leave();
    ASSERT_TRUE(notified.waitFor(generous));
    EXPECT_EQ(seenAtNotify.load(), 20);
    group.wait();

    // Notifying an empty group runs at once.
    DispatchGroup empty;
    empty.notify(notifyQueue, [&] { notified.signal(); });
    EXPECT_TRUE(notified.waitFor(generous));
}

TEST(MainQueueTest, HopsToTheMainLoopAndBack) {
    ScopedManualMainLoop mainLoop;
    auto main = DispatchQueue::main();
    EXPECT_TRUE(isMainThread());
    EXPECT_TRUE(main->isCurrent());
    std::vector<int> order;
    std::atomic<bool> onMain{false};
    DispatchQueue::global()->async([&] {
        EXPECT_FALSE(isMainThread());
        EXPECT_FALSE(main->isCurrent());
        // sync from a background thread waits for the main loop to run the block.
        int answer = main->sync([&] {
            dispatchPreconditionOnMain();
            order.push_back(1);
            return 42;
        });
        main->async([&, answer] {
            order.push_back(answer);
            main->asyncAfter(5ms, [&] {
                order.push_back(3);
                onMain = main->isCurrent() && isMainThread();
            });
        });
    });
    ASSERT_TRUE(mainLoop.runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 42, 3}));
    EXPECT_TRUE(onMain);
}

// A loop that is never idle (a block that posts itself again, as a GUI thread drawing back to back)
// runs first in, first out, and a wait on it still ends at its time.
TEST(MainQueueTest, ManualLoopNeverIdleRunsInOrderAndEndsItsWaitsInTime) {
    ScopedManualMainLoop mainLoop;
    auto busy = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::string> order;
    std::function<void()> draw = [&] {
        if (!busy->load()) return;
        order.push_back("draw");
        DispatchQueue::main()->async(draw);
    };
    DispatchQueue::main()->async(draw);
    DispatchQueue::main()->async([&] { order.push_back("delivery"); });
    EXPECT_TRUE(mainLoop.runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"draw", "delivery", "draw"}));

    EXPECT_FALSE(mainLoop.runUntil([] { return false; }, 50ms));
    busy->store(false);
    mainLoop.loop().runPending();
}

TEST(MainQueueTest, RunLoopThreadRunsEverythingPostedBeforeItEnds) {
    auto loop = std::make_shared<RunLoopThread>();
    auto previous = DispatchQueue::setMainExecutor(loop);
    std::atomic<int> count{0};
    std::atomic<bool> onMain{true};
    for (int i = 0; i < 100; ++i) {
        DispatchQueue::main()->async([&] {
            if (!isMainThread() || !DispatchQueue::main()->isCurrent()) onMain = false;
            ++count;
        });
    }
    EXPECT_EQ(DispatchQueue::main()->sync([&] { return count.load(); }), 100);
    DispatchQueue::main()->async([&] { ++count; });
    DispatchQueue::setMainExecutor(previous);
    loop.reset();
    EXPECT_EQ(count.load(), 101);
    EXPECT_TRUE(onMain);
}

using DispatchDeathTest = ::testing::Test;

TEST(DispatchDeathTest, PreconditionsAndSelfSyncAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // A worker thread is not the main thread (sync would run on this, the main thread).
            DispatchSemaphore never;
            DispatchQueue::create("test.death")->async([] { dispatchPreconditionOnMain(); });
            never.wait();
        },
        "Fatal error: dispatchPrecondition failed: not on the main queue: file .*DispatchTests.cpp, line");
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("test.death");
            dispatchPreconditionOnQueue(*queue);
        },
        "not on queue \"test.death\"");
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("test.self");
            queue->sync([&] { queue->sync([] {}); });
        },
        "sync onto queue \"test.self\" from one of its own blocks would deadlock");
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("test.selfbarrier", DispatchQueue::Attributes::concurrent);
            queue->sync([&] { queue->syncBarrier([] {}); });
        },
        "would deadlock");
    EXPECT_DEATH(
        {
            ScopedManualMainLoop loop;
            DispatchQueue::main()->sync([] {});
        },
        "sync onto the main queue from the main queue would deadlock");
}

}  // namespace
