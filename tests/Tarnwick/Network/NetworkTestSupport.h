/*
 * Lets a test drive a real connection step by step against the loopback server. The fixture hands
 * the connection a delegate, the main queue and a scheduler; events queue up until pumpUntil runs
 * them on the test thread, and hello checks wait until runNext is called. The delegate notes what
 * it hears under a mutex and, unless told otherwise, answers each frame, so a datagram at the
 * server also proves that the frame went through the main queue. Connections have to end before
 * the main loop does, which TearDown sees to.
 */
#pragma once
// Shared pieces of the connection tests: a delegate that records every event, a hand-driven
// scheduler for the hello checks, and a fixture that runs the main queue on the test thread.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Network/TWConnection.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace nettest {

// The versions the fixture's client presents; the reply builders in the tests are given the same
// ones.
inline constexpr TWVersion kProtocol = ProtocolFixtures::kWideStaticsVersion;
inline constexpr TWVersion kImages = TWVersion::specific(1027, 0);
inline constexpr TWVersion kSounds = TWVersion::specific(12, 0);

// Turns each event into a short string, so a test can compare the whole order of events with one
// list. Nonces, checks, frames and death reasons are also kept in full. The getters return copies,
// which stay valid while further events come in.
class RecordingDelegate : public TWConnectionDelegate {
public:
    explicit RecordingDelegate(std::string name = "Gameplay") : name_(std::move(name)) {}

    // Answer every frame with a client datagram, as the game-play delegate does (main queue).
    bool answerFrames = true;
    // This and answerFrames are read without the mutex, so set them before frames can arrive.
    UdpResponse response = UdpResponse::blank();

    // The three lists grow under one lock: whoever counts a "nonce" event can take
    // nonces().front() and its check at once.
    void connectionReceivedNonce(const ConnectionPtr&, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& check) override {
        std::lock_guard lock(mutex_);
        events_.push_back("nonce");
        nonces_.push_back(nonce);
        checks_.push_back(check);
    }
    void connectionUpdateRequired(const ConnectionPtr&, const TWVersion&, const TWVersion&, const TWVersion&,
                                  const std::string& url) override {
        record("updateRequired:" + url);
    }
    void connectionLoginResponse(const ConnectionPtr&, const LoginResponse& response) override {
        record(std::holds_alternative<LoginResponse::success>(response.value) ? "login:success" : "login:other");
    }
    void connectionAccountResponse(const ConnectionPtr&, const AccountResponse&) override { record("account"); }
    void connectionPasswordChanged(const ConnectionPtr&, const std::string& message) override {
        record("passwordChanged:" + message);
    }
    void connectionPasswordChangeRefused(const ConnectionPtr&, const TcpStatusValue& status,
                                         const std::string& message) override {
        record("passwordRefused:" + describe(status) + ":" + message);
    }
    void connectionUnknownPacket(const ConnectionPtr&, TcpPacketType type, const std::vector<std::uint8_t>&) override {
        record("unknown:" + describe(type));
    }
    void connectionReceivedPacket(const ConnectionPtr&, const std::vector<std::uint8_t>&) override { record("packet"); }
    // The frame is recorded before it is answered, so once the server has the answer the event is
    // in the list. The inner block ends the lock first, so that the connection is not called with
    // the mutex held.
    void receiveFrame(const ConnectionPtr& connection, const UdpFrame& frame,
                      const std::vector<TextSegment>&) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back("frame:" + std::to_string(frame.frameNumber));
            frames_.push_back(frame);
        }
        if (answerFrames) connection->sendUdp(frame, frame.clientAck, response);
    }
    void connectionStoppedReceivingFrames(const ConnectionPtr&, const std::string& notice) override {
        record("framesStopped:" + notice);
    }
    // The reason stays optional, because a death without a reason differs from one with an empty
    // text.
    void connectionDied(const ConnectionPtr&, const std::optional<std::string>& reason) override {
        std::lock_guard lock(mutex_);
        events_.push_back("died");
        deaths_.push_back(reason);
    }
    std::string name() const override { return name_; }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::optional<std::string>> deaths() const {
        std::lock_guard lock(mutex_);
        return deaths_;
    }
    std::vector<UdpFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<ServerVersionCheck> checks() const {
        std::lock_guard lock(mutex_);
        return checks_;
    }
    std::vector<std::vector<std::uint8_t>> nonces() const {
        std::lock_guard lock(mutex_);
        return nonces_;
    }
    // Compares whole strings: "frame:1" does not count "frame:10".
    std::size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }

private:
    // Takes the lock itself, so it must not be called with mutex_ held; std::mutex is not
    // recursive.
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    const std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::vector<std::uint8_t>> nonces_;
    std::vector<ServerVersionCheck> checks_;
    std::vector<UdpFrame> frames_;
    std::vector<std::optional<std::string>> deaths_;
};

// Holds the hello checks until the test runs them, one at a time, on the test thread.
class ManualScheduler {
public:
    // The returned function shares ownership of the state, so a connection may still hand in a
    // check after this object is gone. Delays are kept after their checks have run, for tests that
    // look at all of them.
    TWConnectionOptions::CheckScheduler scheduler() {
        return [state = state_](DispatchDuration delay, DispatchWork check) {
            std::lock_guard lock(state->mutex);
            state->delays.push_back(delay);
            state->pending.push_back(std::move(check));
        };
    }
    std::size_t pendingCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->pending.size();
    }
    std::vector<DispatchDuration> delays() const {
        std::lock_guard lock(state_->mutex);
        return state_->delays;
    }
    // Runs the oldest waiting check; false when none waits.
    bool runNext() {
        // The check is moved out and run after the lock is released, because a check may schedule
        // the next one, which takes the same mutex.
        DispatchWork check;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pending.empty()) return false;
            check = std::move(state_->pending.front());
            state_->pending.pop_front();
        }
        check();
        return true;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<DispatchWork> pending;
        std::vector<DispatchDuration> delays;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The main queue runs on the test thread; the delegate hears its events there.
class ConnectionTest : public ::testing::Test {
protected:
    // Connections end, and their I/O threads with them, before the test's main loop goes: events
    // still queued for the delegate hold them until they have run.
    void TearDown() override {
        // Waits one millisecond at a time, so that the main queue gets to run between two looks
        // and can let go of the connections its events hold.
        const auto ioThreadsEnded = [] { return TWConnection::waitForIoThreads(std::chrono::milliseconds(1)); };
        if (!pumpUntil(ioThreadsEnded)) {
            // Checks still held are run until none waits, including those a check adds, before the
            // second try.
            while (scheduler.runNext()) {}
            pumpUntil(ioThreadsEnded);
        }
    }

    // Options for a predictable connection: each random draw gives its lowest value and hello
    // checks wait for runNext. Tests change single fields before they connect.
    TWConnectionOptions optionsFor(const Loopback::LoopbackServer& server) {
        TWConnectionOptions options;
        options.serverAddress = server.address();
        options.random = [](int lowest, int) { return lowest; };
        options.scheduleHelloCheck = scheduler.scheduler();
        return options;
    }

    // Its sidebar notices go to `center`.
    std::shared_ptr<TWConnection> connect(TWConnectionOptions options) {
        // The current delegate is used, so a test that wants a fresh one has to replace it before
        // connecting.
        return TWConnection::create(kProtocol, kImages, kSounds, delegate, DispatchQueue::main(), center,
                                    std::move(options));
    }

    bool pumpUntil(const std::function<bool()>& predicate) { return mainLoop.runUntil(predicate); }

    // Connects to `server` and waits until the server has the identification record.
    std::shared_ptr<TWConnection> connectAndIdentify(Loopback::LoopbackServer& server) {
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        auto connection = connect(optionsFor(server));
        EXPECT_TRUE(server.waitForIdentification());
        return connection;
    }

    bool sendFrame(Loopback::LoopbackServer& server, std::uint32_t frameNumber, std::uint8_t clientAck) {
        return server.sendFrame(
            ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(frameNumber).clientAck(clientAck));
    }

    // Sends a frame and runs the main queue until the server has `datagrams` client datagrams.
    void exchangeFrame(Loopback::LoopbackServer& server, std::uint32_t frameNumber, std::uint8_t clientAck,
                       std::size_t datagrams) {
        // The datagram count is the total since the server started, not the number of new ones. A
        // failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(sendFrame(server, frameNumber, clientAck));
        ASSERT_TRUE(pumpUntil([&] { return server.datagrams().size() >= datagrams; }))
            << "no answer to frame " << frameNumber;
    }

    static bool hasLog(const ScopedLogCapture& capture, const std::string& message) {
        for (const auto& record : capture.records()) {
            if (record.message == message) return true;
        }
        return false;
    }

    // Declared first and so destroyed last: the scheduler, the center and the delegate go before
    // the main loop.
    ScopedManualMainLoop mainLoop;
    ManualScheduler scheduler;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace nettest
