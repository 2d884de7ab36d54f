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
struct GameSession : Base2, Session {};

struct Moved {
    static constexpr const char* notificationName = "Moved";
    int distance = 0;
};

// A typed observer gets the struct a typed post carried, filtered by object like any observer;
// an untyped post of the same name (or one carrying another type) never reaches it.
TEST(NotificationCenterTest, TypedEventsReachOnlyTypedObserversOfTheirObject) {
    NotificationCenter center;
    auto a = std::make_shared<GameSession>();
    auto b = std::make_shared<GameSession>();
    std::vector<std::string> seen;
    auto any = center.observe<Moved>([&](const Moved& m) { seen.push_back("any:" + std::to_string(m.distance)); });
    auto onlyA = center.observe<Moved>(a, [&](const Moved& m) { seen.push_back("a:" + std::to_string(m.distance)); });
    auto plain = center.addObserver("Moved", [&](const Notification& n) {
        seen.push_back(notificationEvent<Moved>(n) ? "plain:typed" : "plain:untyped");
    });
    center.postEvent(Moved{3}, a);
    center.postEvent(Moved{4}, b);
    center.post("Moved", a, {{"Event", std::string("not a Moved")}});
    center.post("Moved");
    EXPECT_EQ(seen, (std::vector<std::string>{"any:3", "a:3", "plain:typed", "any:4", "plain:typed", "plain:untyped",
                                              "plain:untyped"}));
}

TEST(NotificationCenterTest, DeliversByNameAndObjectWithUserInfo) {
    NotificationCenter center;
    auto a = std::make_shared<GameSession>();
    auto b = std::make_shared<GameSession>();
    std::vector<std::string> seen;
    auto any = center.addObserver("status", [&](const Notification& n) {
        seen.push_back("any:" + std::any_cast<std::string>(n.userInfo.at("text")));
    });
    // The filter is given as one pointer type and posted as another (a different address with
    // multiple inheritance): still the same object.
    auto onlyA = center.addObserver("status", std::shared_ptr<Session>(a), [&](const Notification& n) {
        EXPECT_EQ(n.object.get(), static_cast<void*>(a.get()));
        seen.push_back("a");
    });
    auto allNames = center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });

    center.post("status", a, {{"text", std::string("one")}});
    center.post("status", b, {{"text", std::string("two")}});
    center.post("status", nullptr, {{"text", std::string("three")}});
    center.post("other");
    EXPECT_EQ(seen, (std::vector<std::string>{"any:one", "a", "all:status", "any:two", "all:status", "any:three",
                                              "all:status", "all:other"}));
}

TEST(NotificationCenterTest, FilterDoesNotKeepObjectAliveNorMatchItsSuccessor) {
    NotificationCenter center;
    auto session = std::make_shared<int>(1);
    std::weak_ptr<int> weak = session;
    int calls = 0;
    auto token = center.addObserver("x", session, [&](const Notification&) { ++calls; });
    center.post("x", session);
    session.reset();
    EXPECT_TRUE(weak.expired());
    for (int i = 0; i < 50; ++i) center.post("x", std::make_shared<int>(2));  // may reuse the address
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, TokensRemoveObservers) {
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver("x", [&](const Notification&) { ++calls; });
        center.post("x");
        auto moved = std::move(token);
        EXPECT_FALSE(token.isActive());
        EXPECT_TRUE(moved.isActive());
        center.post("x");
    }
    center.post("x");
    auto token = center.addObserver("x", [&](const Notification&) { ++calls; });
    center.removeObserver(token);
    center.post("x");
    EXPECT_EQ(calls, 2);

    // A token may outlive its center.
    auto center2 = std::make_unique<NotificationCenter>();
    auto late = center2->addObserver("x", [](const Notification&) {});
    center2.reset();
    EXPECT_FALSE(late.isActive());
}

TEST(NotificationCenterTest, ObserversMayChangeRegistrationsDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> seen;
    NotificationObserverToken first, second, added;
    first = center.addObserver("x", [&](const Notification&) {
        seen.push_back("first");
        second.reset();  // removed before its turn: not called
        added = center.addObserver("x", [&](const Notification&) { seen.push_back("added"); });
        first.reset();  // removes itself while running
    });
    second = center.addObserver("x", [&](const Notification&) { seen.push_back("second"); });
    auto reposter = center.addObserver("x", [&](const Notification& n) {
        seen.push_back("reposter");
        if (n.userInfo.empty()) center.post("x", nullptr, {{"again", 1}});
    });
    center.post("x");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "reposter", "reposter", "added"}));
}

TEST(NotificationCenterTest, ConcurrentPostsAndRegistrations) {
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto token = center.addObserver("concurrent", [&](const Notification&) { ++calls; });
        }
    });
    auto steady = center.addObserver("concurrent", [&](const Notification&) { ++calls; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) center.post("concurrent");
        });
    }
    for (auto& poster : posters) poster.join();
    stop = true;
    churn.join();
    EXPECT_GE(calls.load(), 8000);
}

}  // namespace
