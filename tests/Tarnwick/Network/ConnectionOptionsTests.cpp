/*
 * Checks how connection options are derived from stored user settings: server address, fixed local
 * port, simulated packet loss and answer deadline. Each test writes keys into a settings store
 * backed by a temporary file and calls fromUserDefaults again after a change, so every expectation
 * sees the settings as they stand at that moment. A value with a switch of its own counts once
 * both are set, and values out of range are replaced or clamped.
 */
#include "Tarnwick/Network/TWConnection.h"

#include "Tarnwick/Core/AppDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A settings file of its own for each test, removed after the store that writes it is gone.
struct TemporaryFile {
    // The process id keeps test programs running side by side apart, the counter keeps fixtures
    // within one process apart.
    TemporaryFile() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("tw-network-defaults-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".json");
    }
    ~TemporaryFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

class ConnectionOptionsTest : public ::testing::Test {
protected:
    // Declaration order matters: the store needs the path and the defaults need the store, and
    // destruction runs the other way round.
    TemporaryFile file;
    UserDefaults store{file.path};
    AppDefaults defaults{store};
};

TEST_F(ConnectionOptionsTest, AlternateServerOnlyWhenSwitchedOnAndSet) {
    const std::string standard = "game.tarnwick.net:5010";
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).serverAddress, standard);
    store.set(DefaultsKey::alternateServer, "test.example:6000");
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).serverAddress, standard);
    store.set(DefaultsKey::useAlternateServer, true);
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).serverAddress, "test.example:6000");
    store.removeObject(DefaultsKey::alternateServer);
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).serverAddress, standard);
}

TEST_F(ConnectionOptionsTest, SpecificPortAndLossPercentages) {
    store.set(DefaultsKey::specificClientPort, 7000);
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).localPort, std::nullopt);
    store.set(DefaultsKey::useSpecificClientPort, true);
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).localPort, 7000);
    // 70000 is above 65535; cut to 16 bits it would pass as port 4464, so no port is expected
    // instead.
    store.set(DefaultsKey::specificClientPort, 70000);
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).localPort, std::nullopt);

    store.set(DefaultsKey::incomingPacketLossPercentage, 25);
    // 2^40 has 32 zero low bits, so narrowing it before the clamp would give 0 rather than 100.
    store.set(DefaultsKey::outgoingPacketLossPercentage, std::int64_t{1} << 40);
    const auto options = TWConnectionOptions::fromUserDefaults(defaults);
    EXPECT_EQ(options.incomingPacketLossPercentage, 25);
    EXPECT_EQ(options.outgoingPacketLossPercentage, 100);
}

// The hidden setting only ever shortens the time the server has to answer.
TEST_F(ConnectionOptionsTest, AnswerDeadlineSettingShortensTheWaitOnly) {
    using std::chrono::milliseconds;
    // INT64_MAX seconds would overflow if turned into milliseconds before being compared with the
    // default.
    const std::pair<std::int64_t, milliseconds> cases[] = {
        {5, milliseconds(5000)},   {0, kServerAnswerDeadline},      {-3, kServerAnswerDeadline},
        {1000, kServerAnswerDeadline}, {INT64_MAX, kServerAnswerDeadline},
    };
    EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).answerDeadline, kServerAnswerDeadline);
    for (const auto& [seconds, expected] : cases) {
        store.set(DefaultsKey::serverAnswerDeadline, seconds);
        EXPECT_EQ(TWConnectionOptions::fromUserDefaults(defaults).answerDeadline, expected) << seconds;
    }
}

}  // namespace
