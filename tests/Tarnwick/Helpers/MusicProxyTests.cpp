// The application's music client against the real helper program, and against a helper stand-in
// in this process that records the calls and answers, or does not answer, as a test needs.
#include "Tarnwick/Helpers/MusicProxy.h"

#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "HelperProtocols/MusicHelperProtocol.h"
#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/Services/ServiceListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Method = MusicHelperProtocol::Method;

namespace {

// One request as the helper received it; the tests compare the argument list as a whole, so order
// and value types count too.
struct Call {
    Method method;
    ServiceList arguments;
};

// Records every call; answers load, stop and play unless told to hold them.
class StandIn {
public:
    // Set these three before calling listen: the handler reads them without taking the mutex.
    bool answerLoad = true;
    bool answerPlay = true;
    std::vector<std::string> playMessages;

    // Returns a copy made under the lock, so a test can walk through it while further calls are
    // being recorded.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(Method method) {
        auto all = calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const Call& c) { return c.method == method; }));
    }

    std::unique_ptr<ServiceListener> listen(const ServiceEndpoint& endpoint) {
        class Object final : public ServiceExportedObject {
        public:
            explicit Object(StandIn& owner) : owner_(owner) {}
            void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) override {
                const auto m = static_cast<Method>(method);
                {
                    // The call is recorded before it is answered, so a client that has its answer
                    // can rely on finding the call in the list. The lock ends before the reply is
                    // sent.
                    std::lock_guard lock(owner_.mutex_);
                    owner_.calls_.push_back({m, arguments.values()});
                }
                if (m == Method::loadWithVolume && owner_.answerLoad) reply.send();
                // Argument 1 is the performer, after the session id; the answer is true for "Ann"
                // and false for other names.
                if (m == Method::stopWithSessionId) reply.send({arguments.string(1) == "Ann"});
                if (m == Method::playWithSessionId && owner_.answerPlay) {
                    ServiceList texts;
                    for (const auto& t : owner_.playMessages) texts.emplace_back(t);
                    // The texts are the second element of the answer, after a nil.
                    reply.send({ServiceNil{}, std::move(texts)});
                }
                // A copy of the reply is kept for as long as this object lives. A load or play
                // that is not answered thus stays pending, instead of losing its reply object when
                // the handler returns.
                if (m == Method::playWithSessionId || m == Method::loadWithVolume) held_.push_back(reply);
            }

        private:
            StandIn& owner_;
            std::vector<ServiceReply> held_;
        };
        ServiceListener::Options options;
        options.firstClientTimeout = 60s;
        auto listener = std::make_unique<ServiceListener>(
            endpoint, [this](const ServicePeer&) { return std::make_shared<Object>(*this); }, options);
        listener->resume();
        return listener;
    }

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Instrument 3, tempo 90 and volume 7 are fixed here and come back as three integers, in that
// order, in the play arguments that the tests expect.
SongCommand command(std::optional<std::string> who, SongCommand::Body body, bool showErrors = true,
                    std::vector<std::string> with = {}) {
    SongCommand c;
    c.who = std::move(who);
    c.with = std::move(with);
    c.showErrors = showErrors;
    c.instrument = 3;
    c.initialTempo = 90;
    c.initialVolume = 7;
    c.body = std::move(body);
    return c;
}

class MusicProxyTest : public testing::Test {
protected:
    MusicProxyTest() : defaults(folder.path() / "defaults.json") {
        AppDefaults(defaults).registerAppDefaults();
        // 0.25 and the later 0.5 and 0.75 are exact in binary, so comparing them with float
        // arguments needs no tolerance.
        defaults.set(DefaultsKey::bardVolume, 0.25);
        // The event every main window shows in its sidebar.
        sidebar = center->observe<GlobalSidebarError>([this](const GlobalSidebarError& error) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(isMainThread());
            EXPECT_FALSE(error.error);
            messages.push_back(error.sidebarText());
        });
    }
    ServiceEndpoint endpoint() { return ServiceEndpoint::inFolder(MusicHelperProtocol::serviceName, folder.path()); }
    // The one-second reply timeout keeps the test of a silent helper short. Tests with the real
    // program raise the timeouts, and those that need a load to fail or hang set their own.
    MusicProxy::Options options() {
        MusicProxy::Options o;
        o.endpoint = endpoint();
        o.defaults = &defaults;
        o.notificationCenter = center;
        o.loadTimeout = 5s;
        o.replyTimeout = 1s;
        return o;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex);
        return messages;
    }

    // The order of these members matters. The folder is built first because the defaults take
    // their path from it, and the observer token comes last so that it is destroyed before the
    // list and mutex its callback uses.
    TempFolder folder;
    UserDefaults defaults;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    // The sidebar callback expects the main thread, so tests turn this loop with runUntil or
    // runPending to have messages delivered.
    ScopedManualMainLoop mainLoop;
    std::mutex mutex;
    std::vector<std::string> messages;
    NotificationObserverToken sidebar;
};

TEST_F(MusicProxyTest, RealHelperShowsNotationErrorsOfOwnPerformancesOnly) {
    TempFolder output;
    ::setenv("TW_MUSIC_OUTPUT_FILE", (output.path() / "music.wav").c_str(), 1);
    auto o = options();
    o.helperProgram = TW_MUSIC_HELPER_PROGRAM;
    o.loadTimeout = 10s;
    o.replyTimeout = 10s;
    auto proxy = MusicProxy::make(o);
    ::unsetenv("TW_MUSIC_OUTPUT_FILE");
    ASSERT_TRUE(proxy);
    // Ann's command has showErrors off and must add nothing to the sidebar. Bob's has it on and
    // fails on its tempo, and Cyd's plays without a message.
    proxy->handle(1, command("Ann", SongCommand::notes{"cx"}, false));
    proxy->handle(1, command("Bob", SongCommand::notes{"c@=0"}, true));
    proxy->handle(1, command("Cyd", SongCommand::notes{"cde"}, true));
    proxy->drain();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !shown().empty(); }));
    // Delivers whatever is still queued behind the first message, so that an unwanted second one
    // would show up in the exact comparison.
    mainLoop.loop().runPending();
    EXPECT_EQ(shown(), std::vector<std::string>{"* Failed to play song: general(\"Invalid tempo (-1)\")"});
    // The result of stop tells whether the performer was known to the helper: true for Cyd, who
    // was given a song, and false for a name that never played.
    EXPECT_TRUE(proxy->stop(1, "Cyd"));
    EXPECT_FALSE(proxy->stop(1, "Nobody"));
}

TEST_F(MusicProxyTest, CommandsBecomeRequestsInOrder) {
    StandIn standIn;
    auto listener = standIn.listen(endpoint());
    auto proxy = MusicProxy::make(options());
    ASSERT_TRUE(proxy);
    auto calls = standIn.calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, Method::loadWithVolume);
    EXPECT_EQ(calls[0].arguments, (ServiceList{0.25f, true}));

    // A missing performer is sent as "SYSTEM", as the first expected request shows.
    proxy->handle(4, command(std::nullopt, SongCommand::stop{}));
    // A partial command sends true as the second to last argument, a final notes command false.
    // The group begins with the performer, so Ann naming herself still gives a single entry.
    proxy->handle(4, command("", SongCommand::partial{"c"}, false, {"Bob", "", "Bob"}));
    proxy->handle(4, command("Ann", SongCommand::notes{"/d"}, false, {"Ann"}));
    proxy->endSession(4);
    proxy->drain();
    ASSERT_TRUE(eventually([&] { return standIn.count(Method::endSessionWithSessionId) == 1; }));
    calls = standIn.calls();
    // Loading and the priority call are left out so that the indexes below count the commands
    // alone; the priority call is checked by its count.
    std::vector<Call> music;
    for (const auto& c : calls)
        if (c.method != Method::loadWithVolume && c.method != Method::priorityHackWithFinished) music.push_back(c);
    ASSERT_EQ(music.size(), 4u);
    EXPECT_EQ(music[0].method, Method::stopWithSessionId);
    EXPECT_EQ(music[0].arguments, (ServiceList{std::int64_t{4}, std::string("SYSTEM")}));
    // An empty who is a performer of its own, not "SYSTEM"; the group names each player once.
    EXPECT_EQ(music[1].arguments,
              (ServiceList{std::int64_t{4}, std::string(""), ServiceList{std::string(""), std::string("Bob")},
                           std::int64_t{3}, std::int64_t{90}, std::int64_t{7}, true, std::string("c")}));
    EXPECT_EQ(music[2].arguments,
              (ServiceList{std::int64_t{4}, std::string("Ann"), ServiceList{std::string("Ann")}, std::int64_t{3},
                           std::int64_t{90}, std::int64_t{7}, false, std::string("/d")}));
    EXPECT_EQ(music[3].arguments, (ServiceList{std::int64_t{4}}));
    EXPECT_EQ(standIn.count(Method::priorityHackWithFinished), 1u);

    // The user's music settings reach the helper as they change.
    defaults.set(DefaultsKey::bardVolume, 0.75);
    // This setting is changed last, so once its request has arrived the volume request must be the
    // one just before it.
    defaults.set(DefaultsKey::bardEnabled, false);
    ASSERT_TRUE(eventually([&] { return standIn.count(Method::setEnabled) == 1; }));
    calls = standIn.calls();
    EXPECT_EQ(calls[calls.size() - 2].arguments, ServiceList{0.75f});
    EXPECT_EQ(calls.back().arguments, ServiceList{false});
}

// Frames that repeat a notes command wrote one journal line each, 6,486 in 20 s of play: the
// program's one throttle writes a burst and then a line a second, however many clients log them
// (a new one every thousand commands here), and counts every command it held back.
TEST_F(MusicProxyTest, AFloodOfMusicCommandsWritesABoundedNumberOfLinesWithTheirCount) {
    StandIn standIn;
    auto listener = standIn.listen(endpoint());
    constexpr int kCommands = 6486;
    constexpr auto kPlay = std::chrono::seconds(20);
    // The throttle's clock goes through the 20 seconds as the commands are logged (it is read from
    // the client's queue, and from the throttle's later write of what it held back).
    const auto start = std::chrono::steady_clock::now();
    // Atomic because the clock is read from more than one thread. A reading returns the old value
    // and adds one step, 20 s / 6,486 or about 3.08 ms, so the commands span the 20 seconds
    // without any sleeping.
    std::atomic<std::chrono::steady_clock::rep> elapsed{0};
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kPlay) / kCommands;
    ScopedLogCapture capture(LogLevel::info, [start, step, &elapsed] {
        return start + std::chrono::steady_clock::duration(elapsed.fetch_add(step.count()));
    });
    std::shared_ptr<MusicProxy> proxy;
    for (int i = 0; i < kCommands; ++i) {
        if (i % 1000 == 0) {
            if (proxy) proxy->drain();
            proxy = MusicProxy::make(options());
            ASSERT_TRUE(proxy);
        }
        proxy->handle(1, command("Ann", SongCommand::notes{"c"}, false));
    }
    proxy->drain();
    EXPECT_EQ(standIn.count(Method::playWithSessionId), std::size_t(kCommands));
    // Without this the commands held back since the last written line would be missing from the
    // sum.
    LoggingSystem::writeHeldBackLines();

    std::size_t lines = 0;
    std::uint64_t counted = 0;
    for (const auto& record : capture.records()) {
        if (record.message != "Final notes command") continue;
        ++lines;
        // A line with a performer stands for one command, and a suppressed count adds those held
        // back. A line with both and a count of 300 would add 301, so the sum must come to exactly
        // 6,486.
        if (record.metadata.contains("who")) {
            ++counted;
            EXPECT_EQ(record.metadata.at("who"), "Ann");
        }
        if (const auto held = record.metadata.find("suppressed"); held != record.metadata.end())
            counted += std::stoull(held->second);
    }
    // The burst, one line for each second of play, and the count written at the end.
    EXPECT_GT(lines, std::size_t(DiagnosticRateLimiter::kBurst));
    EXPECT_LE(lines, std::size_t(DiagnosticRateLimiter::kBurst) + 20 + 2);
    EXPECT_EQ(counted, std::uint64_t(kCommands));
    std::printf("%d notes commands in 20 s of frames: %zu journal lines\n", kCommands, lines);
}

TEST_F(MusicProxyTest, HungHelperIsReportedForOwnCommandsWithoutBlockingTheCaller) {
    StandIn standIn;
    // Loading is still answered, so the client is created; the play requests then run into the
    // one-second reply timeout.
    standIn.answerPlay = false;
    auto listener = standIn.listen(endpoint());
    auto proxy = MusicProxy::make(options());
    ASSERT_TRUE(proxy);
    // Ann's request fails in the same way as Bob's but has showErrors off, so a single message is
    // expected for the two.
    proxy->handle(1, command("Ann", SongCommand::notes{"c"}, false));
    proxy->handle(1, command("Bob", SongCommand::notes{"c"}, true));
    // Handing commands over returned at once: nothing has been shown yet.
    EXPECT_TRUE(shown().empty());
    ASSERT_TRUE(mainLoop.runUntil([&] { return !shown().empty(); }));
    // Lets both commands finish before the last look at the loop; a message wrongly shown for Ann
    // would otherwise be missed.
    proxy->drain();
    mainLoop.loop().runPending();
    EXPECT_EQ(shown(), std::vector<std::string>{"* It looks like the Music Helper crashed."});
}

TEST_F(MusicProxyTest, HelperMessagesGoToTheSidebarInOrder) {
    StandIn standIn;
    // Each text becomes a sidebar message of its own, with "* " put in front.
    standIn.playMessages = {"First.", "Second."};
    auto listener = standIn.listen(endpoint());
    auto proxy = MusicProxy::make(options());
    ASSERT_TRUE(proxy);
    proxy->handle(1, command("Ann", SongCommand::notes{"c"}, true));
    proxy->drain();
    ASSERT_TRUE(mainLoop.runUntil([&] { return shown().size() == 2; }));
    EXPECT_EQ(shown(), (std::vector<std::string>{"* First.", "* Second."}));
}

TEST_F(MusicProxyTest, NoLoadAnswerMeansNoClient) {
    StandIn standIn;
    standIn.answerLoad = false;
    auto listener = standIn.listen(endpoint());
    auto o = options();
    o.loadTimeout = 300ms;
    EXPECT_FALSE(MusicProxy::make(o));
    // The priority call follows an answered load, so it must not have been sent here.
    EXPECT_EQ(standIn.count(Method::priorityHackWithFinished), 0u);
}

TEST_F(MusicProxyTest, InterruptedHelperIsLoadedAgainWithTheCurrentSettings) {
    StandIn first;
    auto listener = first.listen(endpoint());
    auto proxy = MusicProxy::make(options());
    ASSERT_TRUE(proxy);
    // Changed after the client was made with 0.25: the second load must carry 0.5, which shows
    // that the settings are read afresh and not remembered from the first load.
    defaults.set(DefaultsKey::bardVolume, 0.5);
    listener.reset();  // the helper goes away
    StandIn second;
    auto again = second.listen(endpoint());
    // The priority call comes after the load has been answered, so once it is seen the load is
    // already in the list.
    ASSERT_TRUE(eventually([&] { return second.count(Method::priorityHackWithFinished) == 1; }));
    auto calls = second.calls();
    auto load =
        std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == Method::loadWithVolume; });
    ASSERT_NE(load, calls.end());
    EXPECT_EQ(load->arguments, (ServiceList{0.5f, true}));
}

TEST_F(MusicProxyTest, StarterFilesTheClientOrGivesUpWhenReleased) {
    StandIn answering;
    auto listener = answering.listen(endpoint());
    auto helpers = std::make_shared<HelperClients>();
    {
        MusicClientStarter starter(helpers, [this] { return options(); });
        ASSERT_TRUE(eventually([&] { return helpers->music() != nullptr; }));
    }
    // The client goes before its listener. A client still alive when the listener closes would try
    // to load again, as in the test above.
    helpers.reset();
    listener.reset();

    StandIn silent;
    silent.answerLoad = false;
    auto quiet = silent.listen(endpoint());
    auto none = std::make_shared<HelperClients>();
    {
        auto o = options();
        // With an hour to wait, the block can end within the test only if releasing the starter
        // cuts the wait short.
        o.loadTimeout = std::chrono::hours(1);
        MusicClientStarter starter(none, [o] { return o; });
        // Makes sure the starter is already waiting for the load answer when it is released, not
        // still on its way there.
        ASSERT_TRUE(eventually([&] { return silent.count(Method::loadWithVolume) >= 1; }));
    }  // gives up the hour-long wait
    EXPECT_EQ(none->music(), nullptr);
}

// Every worker of the pool is busy when the application quits: the starter's block has no thread
// yet. Its release must not wait for one (the quit runs on the GUI thread), and the block, once it
// runs, must not start a client for an application that has gone.
TEST_F(MusicProxyTest, AStarterReleasedBeforeItsBlockGetsAThreadReturnsAtOnce) {
    // Held through shared pointers by the blocks, so it stays valid for one that is still
    // finishing when the test body returns.
    struct Shared {
        DispatchSemaphore busy;
        std::atomic<int> started{0};
        std::atomic<int> asked{0};
        std::vector<std::shared_ptr<DispatchQueue>> queues;
    };
    auto shared = std::make_shared<Shared>();
    const int limit = dispatchPoolCounts().workerLimit;
    // One queue for each worker, so that the blocks run side by side and occupy the whole pool.
    for (int i = 0; i < limit; ++i) {
        shared->queues.push_back(DispatchQueue::create("test.busy." + std::to_string(i)));
        shared->queues.back()->async([shared] {
            ++shared->started;
            shared->busy.wait();
            // Passes the signal on to the next waiting block, so the single signal given later
            // frees all of them in turn.
            shared->busy.signal();
        });
    }
    ASSERT_TRUE(eventually([&] { return shared->started.load() == limit; }, 60s)) << "the pool never filled up";

    StandIn answering;
    auto listener = answering.listen(endpoint());
    auto helpers = std::make_shared<HelperClients>();
    // The options are built now, on the test's thread, and copied in. The counter shows whether
    // the starter's block ever went as far as asking for them.
    auto starter = std::make_unique<MusicClientStarter>(helpers, [shared, o = options()] {
        ++shared->asked;
        return o;
    });
    DispatchSemaphore released;
    // The release runs on a thread of its own, so one that blocks is seen as a timeout after 10
    // seconds and does not hang the test.
    std::thread quit([&] {
        starter.reset();
        released.signal();
    });
    const bool returned = released.waitFor(10s);
    shared->busy.signal();  // frees the pool either way, so that a starter still waiting can end
    quit.join();
    EXPECT_TRUE(returned) << "the release waited for a thread the pool could not give";

    // Blocks of the global queue start in order: once a later one ran, the starter's has started.
    DispatchSemaphore later;
    DispatchQueue::global(QualityOfService::userInitiated)->async([&] { later.signal(); });
    ASSERT_TRUE(later.waitFor(60s));
    EXPECT_EQ(shared->asked.load(), 0);
    EXPECT_EQ(helpers->music(), nullptr);
}

}  // namespace
