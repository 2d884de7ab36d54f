// The music helper as a real process, started on demand by a service connection, playing into a
// WAV file (the output the environment selects for tests) with the system's General MIDI bank.
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/ServiceConnection.h"
#include "HelperProtocols/MusicHelperProtocol.h"
#include "tests/support/Eventually.h"
#include "tests/support/MusicFixtures/TinySoundFont.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Method = MusicHelperProtocol::Method;

namespace {

std::optional<ServiceList> callAndWait(ServiceConnection& connection, Method method, ServiceList arguments) {
    auto result = std::make_shared<std::optional<ServiceList>>();
    auto done = std::make_shared<DispatchSemaphore>();
    connection.call(static_cast<std::uint16_t>(method), std::move(arguments),
                    [result, done](const ServiceList& values) {
                        *result = values;
                        done->signal();
                    });
    if (!done->waitFor(15s)) return std::nullopt;
    return *result;
}

ServiceList playArguments(const std::string& who, const std::string& notes, std::int64_t instrument = 0) {
    return {std::int64_t{1}, who, ServiceList{}, instrument, std::int64_t{120}, std::int64_t{10}, false, notes};
}

class MusicHelperProcess : public testing::Test {
protected:
    void SetUp() override { ::setenv("TW_MUSIC_OUTPUT_FILE", output().c_str(), 1); }
    void TearDown() override { ::unsetenv("TW_MUSIC_OUTPUT_FILE"); }
    std::filesystem::path output() const { return folder.path() / "music.wav"; }
    std::unique_ptr<ServiceConnection> connect() {
        ServiceConnection::Options options;
        options.helperProgram = TW_MUSIC_HELPER_PROGRAM;
        options.connectTimeout = 10s;
        return std::make_unique<ServiceConnection>(
            ServiceEndpoint::inFolder(MusicHelperProtocol::serviceName, folder.path()), options);
    }
    TempFolder folder;
};

TEST_F(MusicHelperProcess, PlaysStopsAndAnswersEveryRequestOnce) {
    auto connection = connect();
    ASSERT_EQ(callAndWait(*connection, Method::loadWithVolume, {1.0f, true}), ServiceList{});
    connection->send(static_cast<std::uint16_t>(Method::priorityHackWithFinished), {});

    auto started = callAndWait(*connection, Method::playWithSessionId, playArguments("Ann", "[ceg]C D E F"));
    ASSERT_TRUE(started);
    ASSERT_EQ(started->size(), 2u);
    ASSERT_TRUE((*started)[0].is<double>());
    EXPECT_NEAR(std::get<double>((*started)[0].value), 1.95, 1e-6);
    EXPECT_EQ((*started)[1], ServiceValue(ServiceList{}));

    auto refused = callAndWait(*connection, Method::playWithSessionId, playArguments("Bob", "cx"));
    ASSERT_TRUE(refused);
    EXPECT_TRUE((*refused)[0].is<ServiceNil>());
    EXPECT_EQ((*refused)[1], ServiceValue(ServiceList{std::string("Failed to play song: unexpected(got: \"x\")")}));

    EXPECT_EQ(callAndWait(*connection, Method::stopWithSessionId, {std::int64_t{1}, std::string("Nobody")}),
              ServiceList{false});

    // The tune sounds in the output, which is written as it plays: a second of it and more.
    std::vector<float> samples;
    EXPECT_TRUE(eventually(
        [&] {
            samples = wavSamples(output());
            return samples.size() > 44100u && rootMeanSquare(samples) > 0.003;
        },
        20s))
        << samples.size() << " samples, root mean square " << rootMeanSquare(samples);

    EXPECT_EQ(callAndWait(*connection, Method::stopWithSessionId, {std::int64_t{1}, std::string("SYSTEM")}),
              ServiceList{true});
}

TEST_F(MusicHelperProcess, MalformedCallClosesOnlyItsConnection) {
    auto good = connect();
    ASSERT_TRUE(callAndWait(*good, Method::loadWithVolume, {0.5f, true}));
    auto bad = connect();
    // A play request with its arguments missing, and a method the service does not have.
    bad->send(static_cast<std::uint16_t>(Method::playWithSessionId), {std::int64_t{1}, std::string("Ann")});
    auto stillThere = callAndWait(*good, Method::playWithSessionId, playArguments("Ann", "c"));
    ASSERT_TRUE(stillThere);
    EXPECT_TRUE((*stillThere)[0].is<double>());
    auto other = connect();
    other->send(99, {});
    EXPECT_EQ(callAndWait(*good, Method::stopWithSessionId, {std::int64_t{1}, std::string("Ann")}), ServiceList{true});
}

TEST_F(MusicHelperProcess, ASongOutlivesTheClientThatAskedForIt) {
    auto connection = connect();
    ASSERT_EQ(callAndWait(*connection, Method::loadWithVolume, {1.0f, true}), ServiceList{});
    // Twelve notes of a quarter second: 2.975 s.
    auto started = callAndWait(*connection, Method::playWithSessionId, playArguments("Ann", std::string(12, 'c')));
    ASSERT_TRUE(started && (*started)[0].is<double>());
    const double length = std::get<double>((*started)[0].value);
    EXPECT_NEAR(length, 2.975, 1e-6);
    const pid_t helper = connection->peerProcessId();
    ASSERT_GT(helper, 0);
    connection.reset();

    // The helper ends once the song has played to its end, not when its client left.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!processGone(helper) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(processGone(helper));
    // The output holds what was rendered while the song sounded: all of it, the last note too.
    const auto samples = wavSamples(output());
    const std::size_t frames = samples.size() / 2;
    ASSERT_GE(frames, static_cast<std::size_t>(length * 44100 * 0.98));
    const std::size_t lastNote = static_cast<std::size_t>((length - 0.2) * 44100) * 2;
    EXPECT_GT(rootMeanSquare(std::vector<float>(samples.begin() + static_cast<long>(lastNote),
                                                samples.begin() + static_cast<long>(lastNote + 8820))),
              0.003);
}

}  // namespace
