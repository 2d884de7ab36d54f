#include "Tarnwick/Core/SubscribableState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small stand-in for an update check: startup tells nothing, ready and failed are final.
struct Check {
    enum class State { startup, checking, ready, failed };
};
using CheckState = SubscribableState<Check::State, std::string>;

std::optional<std::string> describe(const Check::State& state) {
    switch (state) {
    case Check::State::startup: return std::nullopt;
    case Check::State::checking: return "checking";
    case Check::State::ready: return "ready";
    case Check::State::failed: return "failed";
    }
    return std::nullopt;
}

bool isFinal(const Check::State& state) { return state == Check::State::ready || state == Check::State::failed; }

std::unique_ptr<CheckState> makeCheck(Check::State initial = Check::State::startup) {
    return std::make_unique<CheckState>(initial, isFinal, describe);
}

CheckState::Transformation to(Check::State next) {
    return [next](Check::State) { return next; };
}

// Collects what a listener hears; the calls come from different threads one after the other.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> values;
    CheckState::Listener listener() {
        return [this](const std::string& value) {
            std::lock_guard guard(mutex);
            values.push_back(value);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard guard(mutex);
        return values;
    }
};

using Values = std::vector<std::string>;

TEST(SubscribableState, QueueIsLabelledWithTheBareStateTypeName) {
    EXPECT_EQ(makeCheck()->queueLabel(), "SubscribableState.State");
    SubscribableState<int, int> plain(
        0, [](const int&) { return false; }, [](const int& v) { return v; });
    EXPECT_EQ(plain.queueLabel(), "SubscribableState.int");
}

TEST(SubscribableState, SubscribeBeforeStartHearsNothingUntilTheFirstTellingState) {
    auto state = makeCheck();
    Heard heard;
    state->subscribe(heard.listener());
    state->barrier();
    EXPECT_TRUE(heard.get().empty());

    state->mutate(to(Check::State::startup));  // maps to nothing: nobody is told
    state->mutate(to(Check::State::checking));
    state->mutate(to(Check::State::checking));  // mutations always publish, even unchanged values
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"checking", "checking"}));
}

TEST(SubscribableState, SubscribeHearsTheCurrentValueAtOnceAndNotAgain) {
    auto state = makeCheck(Check::State::checking);
    Heard heard;
    state->subscribe(heard.listener());
    EXPECT_EQ(heard.get(), (Values{"checking"}));  // on the caller's thread, before returning
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"checking"}));
    state->mutate(to(Check::State::ready));
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"checking", "ready"}));
}

TEST(SubscribableState, SubscribeAfterTerminalHearsTheFinalValueOnceAndIsNotKept) {
    auto state = makeCheck(Check::State::ready);
    Heard heard;
    state->subscribe(heard.listener());
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"ready"}));

    state->mutate(to(Check::State::startup));
    state->mutate(to(Check::State::checking));
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"ready"}));
}

TEST(SubscribableState, MutationBetweenTheTwoStepsOfASubscriptionIsNotMissed) {
    auto state = makeCheck(Check::State::checking);
    Heard heard;
    bool mutated = false;
    // The first call runs inside the subscription's synchronous read: the mutation it asks for is
    // queued ahead of the subscription's barrier, so it runs while the listener is not registered.
    state->subscribe([&, inner = heard.listener()](const std::string& value) {
        inner(value);
        if (!mutated) {
            mutated = true;
            state->mutate(to(Check::State::failed));
        }
    });
    state->barrier();
    EXPECT_EQ(heard.get(), (Values{"checking", "failed"}));
}

TEST(SubscribableState, TerminalStateDropsListenersAndResetNeedsNewSubscriptions) {
    auto state = makeCheck();
    Heard early;
    Heard late;
    state->subscribe(early.listener());
    state->mutate(to(Check::State::checking));
    state->mutate(to(Check::State::failed));
    state->barrier();
    EXPECT_EQ(early.get(), (Values{"checking", "failed"}));

    state->mutate(to(Check::State::startup));  // the retry path resets, then subscribes again
    state->subscribe(late.listener());
    state->mutate(to(Check::State::checking));
    state->mutate(to(Check::State::ready));
    state->barrier();
    EXPECT_EQ(early.get(), (Values{"checking", "failed"}));
    EXPECT_EQ(late.get(), (Values{"checking", "ready"}));
}

TEST(SubscribableState, ListenersAreToldInRegistrationOrderAndMayQueueMutations) {
    SubscribableState<int, int> counter(
        0, [](const int& v) { return v >= 3; }, [](const int& v) { return std::optional<int>(v); });
    std::vector<std::string> calls;  // only touched inside barriers after the first step
    counter.subscribe([&](const int& v) { calls.push_back("a" + std::to_string(v)); });
    counter.subscribe([&](const int& v) {
        calls.push_back("b" + std::to_string(v));
        if (v > 0 && v < 3) counter.mutate([](int x) { return x + 1; });
    });
    counter.mutate([](int x) { return x + 1; });
    // Each mutation queues the next from a listener; wait until the chain reaches the end.
    for (int i = 0; i < 5; ++i) counter.barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST(SubscribableState, ConcurrentSubscribersSeeEveryValueInOrderUpToTheLast) {
    constexpr int kSubscribers = 8;
    constexpr int kMutations = 300;
    SubscribableState<int, int> counter(
        0, [](const int&) { return false; }, [](const int& v) { return std::optional<int>(v); });
    std::vector<std::vector<int>> heard(kSubscribers);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kMutations; ++i) {
            counter.mutate([](int x) { return x + 1; });
            if (i == kMutations / 3) {
                while (started.load() < kSubscribers) std::this_thread::yield();
            }
        }
    });
    for (int s = 0; s < kSubscribers; ++s) {
        threads.emplace_back([&, s] {
            ++started;
            // The listener is called on this thread first, then only inside barriers: one at a time.
            counter.subscribe([&values = heard[s]](const int& v) { values.push_back(v); });
        });
    }
    for (auto& thread : threads) thread.join();
    counter.barrier();

    for (int s = 0; s < kSubscribers; ++s) {
        SCOPED_TRACE(s);
        const auto& values = heard[s];
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), kMutations);
        // No value twice and nothing missed once registered: consecutive from the second value on.
        for (std::size_t i = 1; i < values.size(); ++i) {
            EXPECT_GT(values[i], values[i - 1]);
            if (i >= 2) {
                EXPECT_EQ(values[i], values[i - 1] + 1);
            }
        }
    }
}

TEST(SubscribableStateDeathTest, SubscribingFromItsOwnListenerIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto state = makeCheck(Check::State::checking);
            state->subscribe([&](const std::string&) { state->subscribe([](const std::string&) {}); });
        },
        "subscribe called from a listener");
}

}  // namespace
