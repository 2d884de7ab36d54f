/*
 * Tests a cache that evicts its least recently used key, first through its linked list of nodes
 * and then through readThrough and preload. Counting loaders tell hits from misses, and
 * keysByRecency shows the order that reads have left behind. Updates to that order may still be
 * pending when a read returns, so a test calls barrier before it looks at the order. The threaded
 * tests use semaphores or a start gate to make reads overlap.
 */
#include "RXCache/RXCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace {

using StringCache = RXCache<std::string, std::string>;

// A loader that answers "value-<key>" and counts its calls per key; safe from many threads.
class CountingLoader {
public:
    // The class holds a mutex and so can't be copied; tests pass it with std::ref, which also
    // keeps the counts in the one object they ask later.
    std::string operator()(const std::string& key) {
        std::lock_guard guard(mutex_);
        ++loads_[key];
        return "value-" + key;
    }
    // operator[] gives 0 for a key that was not loaded, and the zero entry it leaves behind
    // doesn't change the total.
    int loads(const std::string& key) {
        std::lock_guard guard(mutex_);
        return loads_[key];
    }
    int totalLoads() {
        std::lock_guard guard(mutex_);
        int total = 0;
        for (auto& [key, count] : loads_) total += count;
        return total;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> loads_;
};

// Reads each key through the cache with a barrier after every call, as a single caller that
// waits for the updates would.
void readAll(StringCache& cache, CountingLoader& loader, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        EXPECT_EQ(cache.readThrough(key, std::ref(loader)), "value-" + key);
        cache.barrier();
    }
}

using Keys = std::vector<std::string>;

TEST(RXCacheBackingList, AddFillsFreeNodesThenEvictsTheTail) {
    RXCache<std::string, int>::BackingList list(2);
    auto a = list.add("A", 1);
    auto b = list.add("B", 2);
    EXPECT_FALSE(a.evicted);
    EXPECT_FALSE(b.evicted);
    EXPECT_EQ(list.emptyListHead(), -1);
    EXPECT_EQ(list.head(), b.added);
    EXPECT_EQ(list.tail(), a.added);

    // C takes over the node of A, the tail. That node had B as its previous and B had it as its
    // next, so both links must be cleared, or a walk along the list would go round in a circle.
    auto c = list.add("C", 3);
    ASSERT_TRUE(c.evicted);
    EXPECT_EQ(*c.evicted, "A");
    EXPECT_EQ(c.added, a.added);  // the tail node is reused
    EXPECT_EQ(list.value(c.added), 3);
    EXPECT_EQ(list.head(), c.added);
    EXPECT_EQ(list.tail(), b.added);
    EXPECT_EQ(list.nodeAt(list.tail()).next, -1);
    EXPECT_EQ(list.nodeAt(list.head()).previous, -1);
}

TEST(RXCacheBackingList, MoveToFrontRelinksMiddleTailAndHead) {
    RXCache<int, int>::BackingList list(4);
    std::vector<RXCache<int, int>::Index> nodes;
    for (int k = 0; k < 4; ++k) nodes.push_back(list.add(k, k * 10).added);  // order 3 2 1 0

    auto keysFromHead = [&] {
        std::vector<int> keys;
        for (auto i = list.head(); i != -1; i = list.nodeAt(i).next) keys.push_back(*list.nodeAt(i).key);
        return keys;
    };
    // Walks the previous links, to catch a relink that repairs only one direction.
    auto keysFromTail = [&] {
        std::vector<int> keys;
        for (auto i = list.tail(); i != -1; i = list.nodeAt(i).previous) keys.push_back(*list.nodeAt(i).key);
        return keys;
    };

    list.moveToFront(nodes[1]);  // middle
    EXPECT_EQ(keysFromHead(), (std::vector<int>{1, 3, 2, 0}));
    list.moveToFront(nodes[0]);  // tail
    EXPECT_EQ(keysFromHead(), (std::vector<int>{0, 1, 3, 2}));
    // This node already is the head; linking it in front of the head would make it point to
    // itself.
    list.moveToFront(nodes[0]);  // head: unchanged
    EXPECT_EQ(keysFromHead(), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(keysFromTail(), (std::vector<int>{2, 3, 1, 0}));
    // The order is 0 1 3 2 and the list is full, so 9 takes the node of key 2.
    EXPECT_EQ(*list.add(9, 90).evicted, 2);
    EXPECT_EQ(keysFromHead(), (std::vector<int>{9, 0, 1, 3}));
    EXPECT_EQ(keysFromTail(), (std::vector<int>{3, 1, 0, 9}));
}

TEST(RXCache, EvictionFollowsRecency) {
    struct Case {
        const char* name;
        Keys reads;
        Keys expectedOrder;  // most recent first
    };
    const std::vector<Case> cases = {
        {"third key evicts the first", {"A", "B", "C"}, {"C", "B"}},
        {"a hit protects its key", {"A", "B", "A", "C"}, {"C", "A"}},
        {"a hit on the head changes nothing", {"A", "B", "B"}, {"B", "A"}},
        {"hit on the tail then refill", {"A", "B", "A", "B", "C"}, {"C", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringCache cache(2);
        CountingLoader loader;
        readAll(cache, loader, c.reads);
        EXPECT_EQ(cache.keysByRecency(), c.expectedOrder);
    }

    // After the eviction the evicted key loads again; the kept ones do not.
    StringCache cache(2);
    CountingLoader loader;
    // With two nodes: A and B load, the hit on A gives A B, C evicts B and leaves C A, the hit on
    // A gives A C, and B loads a second time and evicts C.
    readAll(cache, loader, {"A", "B", "A", "C", "A", "B"});
    EXPECT_EQ(loader.loads("A"), 1);
    EXPECT_EQ(loader.loads("B"), 2);
    EXPECT_EQ(loader.loads("C"), 1);
    EXPECT_EQ(cache.keysByRecency(), (Keys{"B", "A"}));
}

TEST(RXCache, LongRunsOfHitsKeepTheirOrderWithoutBarriers) {
    // Hits with no barrier in between are still applied in order, before the next addition.
    StringCache cache(3);
    CountingLoader loader;
    readAll(cache, loader, {"A", "B", "C"});
    for (int i = 0; i < 700; ++i) {
        cache.readThrough("C", std::ref(loader));
        cache.readThrough(i % 2 ? "B" : "A", std::ref(loader));
    }
    cache.readThrough("D", std::ref(loader));
    cache.barrier();
    // The last round has i = 699 and reads C, then B, so the order is B C A when D arrives and
    // evicts A. A hit that was dropped or applied late could leave other keys here.
    EXPECT_EQ(cache.keysByRecency(), (Keys{"D", "B", "C"}));
    EXPECT_EQ(loader.totalLoads(), 4);
}

TEST(RXCache, LoaderErrorsAreNotCached) {
    StringCache cache(3);
    int attempts = 0;
    auto failingForK = [&](const std::string& key) -> std::string {
        if (key == "K") {
            ++attempts;
            throw std::runtime_error("no K");
        }
        return "value-" + key;
    };
    EXPECT_THROW(cache.readThrough("K", failingForK), std::runtime_error);
    cache.barrier();
    EXPECT_THROW(cache.readThrough("K", failingForK), std::runtime_error);
    EXPECT_EQ(attempts, 2);

    // An error from the loader doesn't leave preload: K is tried and skipped, and L after it is
    // still loaded.
    cache.preload({"K", "L"}, failingForK);
    cache.barrier();
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(cache.keysByRecency(), (Keys{"L"}));
}

TEST(RXCache, PreloadOrdersLoadedKeysAheadOfCachedOnes) {
    {
        StringCache cache(3);
        CountingLoader loader;
        cache.preload({"A", "B"}, std::ref(loader));
        cache.barrier();
        EXPECT_EQ(cache.keysByRecency(), (Keys{"B", "A"}));
    }
    {
        // Cached keys move to the front in list order; the newly loaded ones go ahead of them.
        StringCache cache(4);
        CountingLoader loader;
        readAll(cache, loader, {"A", "B", "C"});
        // The order starts as C B A. Moving A and then B to the front gives B A C, and the new D
        // goes ahead of them: D B A C.
        cache.preload({"A", "D", "B", "D"}, std::ref(loader));
        cache.barrier();
        EXPECT_EQ(cache.keysByRecency(), (Keys{"D", "B", "A", "C"}));
        EXPECT_EQ(loader.loads("D"), 1);  // listed twice, loaded once
        EXPECT_EQ(loader.totalLoads(), 4);
        readAll(cache, loader, {"A", "B", "C", "D"});
        EXPECT_EQ(loader.totalLoads(), 4);
    }
    {
        // More keys than the capacity: the last ones win.
        StringCache cache(2);
        CountingLoader loader;
        cache.preload({"A", "B", "C"}, std::ref(loader));
        cache.barrier();
        EXPECT_EQ(cache.keysByRecency(), (Keys{"C", "B"}));
        // A loader that throws turns a miss into a test failure, so getting the value proves a
        // hit.
        EXPECT_EQ(cache.readThrough("C", [](const std::string&) -> std::string { throw std::logic_error("hit"); }),
                  "value-C");
    }
}

TEST(RXCache, DuplicateLoadsOfOneKeyShareOneNode) {
    // Two misses of the same key before either update runs: both load, one node keeps it, the
    // newer value wins, and no other entry is pushed out.
    StringCache cache(2);
    CountingLoader loader;
    // X takes one of the two nodes and A will take the other. A separate node for the second load
    // of A would push X out.
    readAll(cache, loader, {"X"});
    DispatchSemaphore entered;
    DispatchSemaphore release;
    std::thread first([&] {
        cache.readThrough("A", [&](const std::string&) {
            // The signal comes from inside the loader, so the miss is already decided when the
            // main thread goes on to read the same key.
            entered.signal();
            release.waitFor(std::chrono::seconds(10));
            return std::string("first");
        });
    });
    ASSERT_TRUE(entered.waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(cache.readThrough("A", [](const std::string&) { return std::string("second"); }), "second");
    release.signal();
    // The join comes before the barrier, so the thread's update has been handed in by the time the
    // barrier waits for it. "first" arrives last and replaces "second".
    first.join();
    cache.barrier();
    EXPECT_EQ(cache.keysByRecency(), (Keys{"A", "X"}));
    EXPECT_EQ(cache.readThrough("A", [](const std::string&) -> std::string { throw std::logic_error("hit"); }),
              "first");
}

TEST(RXCache, LoadersRunOutsideTheQueue) {
    StringCache cache(4);
    CountingLoader loader;
    readAll(cache, loader, {"cached"});

    DispatchSemaphore loading;
    DispatchSemaphore release;
    std::atomic<bool> timedOut{false};
    std::thread slow([&] {
        // A loader may itself read the cache, and while it waits other readers carry on.
        auto value = cache.readThrough("slow", [&](const std::string& key) {
            // If the loader ran on the cache's queue, this nested read would wait for the very
            // work it is part of.
            auto inner = cache.readThrough("inner", std::ref(loader));
            loading.signal();
            // Should the main thread's reads be held up until this loader ends, the release
            // couldn't come in time and the flag would be set after ten seconds.
            if (!release.waitFor(std::chrono::seconds(10))) timedOut = true;
            return key + "+" + inner;
        });
        EXPECT_EQ(value, "slow+value-inner");
    });
    ASSERT_TRUE(loading.waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(cache.readThrough("cached", std::ref(loader)), "value-cached");
    EXPECT_EQ(cache.readThrough("other", std::ref(loader)), "value-other");
    release.signal();
    slow.join();
    EXPECT_FALSE(timedOut);
}

TEST(RXCache, ConcurrentReadersLoadEachKeyAtMostOncePerReader) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 16;
    constexpr int kRounds = 50;
    StringCache cache(kKeys);
    CountingLoader loader;
    std::atomic<int> ready{0};
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all eight have started, so that their first misses can
            // overlap.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Every thread walks the same keys from a different start: same and different keys at once.
                for (int i = 0; i < kKeys; ++i) {
                    std::string key = "k" + std::to_string((i + t * 3 + round) % kKeys);
                    if (cache.readThrough(key, std::ref(loader)) != "value-" + key) ++wrongValues;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    cache.barrier();

    EXPECT_EQ(wrongValues, 0);
    // Nothing is evicted, and a reader sees its own additions, so each reader misses a key at
    // most once.
    for (int i = 0; i < kKeys; ++i) {
        int loads = loader.loads("k" + std::to_string(i));
        EXPECT_GE(loads, 1);
        EXPECT_LE(loads, kThreads);
    }
    int before = loader.totalLoads();
    for (int i = 0; i < kKeys; ++i) cache.readThrough("k" + std::to_string(i), std::ref(loader));
    EXPECT_EQ(loader.totalLoads(), before);
    EXPECT_EQ(cache.keysByRecency().size(), static_cast<std::size_t>(kKeys));
}

TEST(RXCache, ConcurrentReadersUnderEvictionNeverSeeAnotherKeysValue) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 40;
    constexpr int kCapacity = 5;
    // Forty keys compete for five nodes, so nodes keep changing keys. As the value is seven times
    // its key, a value that belongs to another key is recognized by the number alone.
    RXCache<int, int> cache(kCapacity);
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Different seeds give the threads different key sequences that are the same in each
            // run; only the interleaving varies.
            unsigned state = 12345u + static_cast<unsigned>(t);
            for (int i = 0; i < 2000; ++i) {
                state = state * 1103515245u + 12345u;
                // The upper half of the state is used because the low bits of such a generator
                // repeat after few steps.
                int key = static_cast<int>((state >> 16) % kKeys);
                if (t % 2 == 0 && i % 100 == 0) {
                    cache.preload({key, (key + 1) % kKeys, (key + 2) % kKeys}, [](int k) { return k * 7; });
                } else if (cache.readThrough(key, [](int k) { return k * 7; }) != key * 7) {
                    ++wrongValues;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    cache.barrier();
    EXPECT_EQ(wrongValues, 0);

    // The list is full, holds distinct keys, and each one still answers its own value.
    auto keys = cache.keysByRecency();
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kCapacity));
    std::sort(keys.begin(), keys.end());
    // After sorting, equal keys would be neighbours, and unique returns the end only if there are
    // none.
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    for (int key : keys) EXPECT_EQ(cache.readThrough(key, [](int) -> int { throw std::logic_error("hit"); }), key * 7);
}

TEST(RXCacheDeathTest, CapacityBelowTwoIsFatal) {
    // The threadsafe style starts the test program afresh for the child instead of relying on a
    // bare fork, which matters after tests that used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int size : {0, 1, -1}) {
        SCOPED_TRACE(size);
        EXPECT_DEATH(StringCache cache(size), "Cache backing store requires at least two elements");
    }
}

}  // namespace
