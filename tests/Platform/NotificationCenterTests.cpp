/*
 * Checks the notification center's contract from two sides: compile-time assertions fix which
 * sender type may go with which event, and the tests post events and compare what observers
 * recorded. Each event struct names its sender type through Sender, with void meaning that it is
 * posted alone. Observing returns a token, and the registration lasts until that token is reset,
 * passed to removeObserver or destroyed. The later tests change registrations in the middle of a
 * post and from another thread.
 */
#include "Platform/NotificationCenter/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Session {
    virtual ~Session() = default;
    int id = 0;
};
struct Base2 {
    virtual ~Base2() = default;
    int other = 0;
};
// Base2 comes first so that the Session part lies at a different address from the whole object,
// which is what makes the object filter worth testing.
struct GameSession : Base2, Session {};

struct Moved {
    using Sender = Session;
    int distance = 0;
};

struct Tick {
    using Sender = void;
    int round = 0;
};

struct Counted {
    using Sender = int;
};

// Whether a post or an observation compiles, by the event's sender type.
template <class E, class S>
concept PostsWith = requires(NotificationCenter& center, E event, std::shared_ptr<S> sender) {
    center.postEvent(event, sender);
};
template <class E>
concept PostsAlone = requires(NotificationCenter& center, E event) {
    center.postEvent(event);
};
// A GameSession pointer converts to a Session pointer, so it is accepted. Base2 is refused
// although a GameSession contains one, because Base2 itself is no Session.
static_assert(PostsWith<Moved, GameSession> && PostsWith<Moved, Session> && !PostsWith<Moved, Base2> &&
              !PostsWith<Moved, int>);
// An event with a sender type cannot be posted without the sender argument, and one whose Sender
// is void takes none.
static_assert(!PostsAlone<Moved> && PostsAlone<Tick> && !PostsWith<Tick, Session>);

// Observers get the struct that was posted, only for their event type and, when they gave one,
// their object. The filter is given as one pointer type and posted as another (a different
// address with multiple inheritance): still the same object.
TEST(NotificationCenterTest, DeliversByTypeAndObject) {
    NotificationCenter center;
    auto a = std::make_shared<GameSession>();
    auto b = std::make_shared<GameSession>();
    std::vector<std::string> seen;
    auto any = center.observe<Moved>([&](const Moved& m) { seen.push_back("any:" + std::to_string(m.distance)); });
    auto onlyA = center.observe<Moved>(std::shared_ptr<Session>(a),
                                       [&](const Moved& m) { seen.push_back("a:" + std::to_string(m.distance)); });
    auto ticks = center.observe<Tick>([&](const Tick& t) { seen.push_back("tick:" + std::to_string(t.round)); });
    center.postEvent(Moved{3}, a);
    center.postEvent(Moved{4}, b);
    // With a null sender only the unfiltered observer runs, hence "any:5" with no "a:5" beside it.
    center.postEvent(Moved{5}, nullptr);
    center.postEvent(Tick{1});
    EXPECT_EQ(seen, (std::vector<std::string>{"any:3", "a:3", "any:4", "any:5", "tick:1"}));
}

TEST(NotificationCenterTest, FilterDoesNotKeepObjectAliveNorMatchItsSuccessor) {
    NotificationCenter center;
    auto session = std::make_shared<int>(1);
    std::weak_ptr<int> weak = session;
    int calls = 0;
    auto token = center.observe<Counted>(session, [&](const Counted&) { ++calls; });
    center.postEvent(Counted{}, session);
    // This was the last strong reference, so a filter holding a shared_ptr would keep the weak
    // pointer below from expiring.
    session.reset();
    EXPECT_TRUE(weak.expired());
    for (int i = 0; i < 50; ++i) center.postEvent(Counted{}, std::make_shared<int>(2));  // may reuse the address
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, TokensRemoveObservers) {
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.observe<Tick>([&](const Tick&) { ++calls; });
        center.postEvent(Tick{});
        // The move hands the registration over: the observer stays registered once, and the
        // emptied token no longer controls it. When the block ends, moved removes it, so the post
        // after the block reaches nobody.
        auto moved = std::move(token);
        EXPECT_FALSE(token.isActive());
        EXPECT_TRUE(moved.isActive());
        center.postEvent(Tick{});
    }
    center.postEvent(Tick{});
    auto token = center.observe<Tick>([&](const Tick&) { ++calls; });
    center.removeObserver(token);
    center.postEvent(Tick{});
    // Both calls come from the first observer, one before the move and one after it. The second
    // observer is removed before its only post.
    EXPECT_EQ(calls, 2);

    // A token may outlive its center.
    auto center2 = std::make_unique<NotificationCenter>();
    auto late = center2->observe<Tick>([](const Tick&) {});
    // The token is still in scope when its center goes, so it must report itself inactive, and its
    // destructor later runs without a center.
    center2.reset();
    EXPECT_FALSE(late.isActive());
}

TEST(NotificationCenterTest, ObserversMayChangeRegistrationsDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // The tokens are declared ahead of the observers because the first lambda captures them by
    // reference and changes them while it runs.
    NotificationObserverToken first, second, added;
    first = center.observe<Tick>([&](const Tick&) {
        seen.push_back("first");
        second.reset();  // removed before its turn: not called
        // An observer added during a post is not called by that post. It first runs in the nested
        // one, which is why "added" appears once.
        added = center.observe<Tick>([&](const Tick&) { seen.push_back("added"); });
        first.reset();  // removes itself while running
    });
    second = center.observe<Tick>([&](const Tick&) { seen.push_back("second"); });
    auto reposter = center.observe<Tick>([&](const Tick& t) {
        seen.push_back("reposter");
        // Only round 0 posts again; without this condition each nested post would start another
        // without end.
        if (t.round == 0) center.postEvent(Tick{1});
    });
    center.postEvent(Tick{});
    // The outer post gives "first" and "reposter". The nested Tick{1} then finds first and second
    // gone and gives "reposter" and "added". Back in the outer post nothing is left to call.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "reposter", "reposter", "added"}));
}

TEST(NotificationCenterTest, ConcurrentPostsAndRegistrations) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            // The token dies at the end of each pass, so observers are added and removed
            // continually while the posters run.
            auto token = center.observe<Tick>([&](const Tick&) { ++calls; });
        }
    });
    // Registered before any poster starts, so it sees all 4 × 2000 = 8000 posts. The churning
    // observer adds an unpredictable number, so the test checks a lower bound.
    auto steady = center.observe<Tick>([&](const Tick&) { ++calls; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) center.postEvent(Tick{});
        });
    }
    for (auto& poster : posters) poster.join();
    // Set only after the posters have finished, so that registrations keep changing during all of
    // the posting.
    stop = true;
    churn.join();
    EXPECT_GE(calls.load(), 8000);
}

}  // namespace
