// Both helper programs as real processes, serving a client that sends its last calls and leaves
// at once: what it sent before it left is still carried out, heard in the helpers' outputs.
#include "HelperProtocols/MusicHelperProtocol.h"
#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/ServiceConnection.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"
#include "tests/support/Eventually.h"
#include "tests/support/MusicFixtures/TinySoundFont.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/SoundCapture/SoundCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

template <class Method> std::uint16_t number(Method m) { return static_cast<std::uint16_t>(m); }

std::unique_ptr<ServiceConnection> connect(const ServiceEndpoint& endpoint, const char* program) {
    ServiceConnection::Options options;
    options.helperProgram = program;
    options.connectTimeout = 10s;
    // Not a test of replacing a frozen helper: on a busy machine a helper still loading can take
    // longer than the usual second to answer the liveness call, and would be replaced with the
    // calls under test.
    options.livenessTimeout = 10s;
    return std::make_unique<ServiceConnection>(endpoint, options);
}

bool answered(ServiceConnection& connection, std::uint16_t method, ServiceList arguments) {
    auto done = std::make_shared<DispatchSemaphore>();
    connection.call(method, std::move(arguments), [done](const ServiceList&) { done->signal(); });
    return done->waitFor(15s);
}

TEST(HelpersAtClientExit, TheSoundsAndSongSentRightBeforeLeavingAreHeard) {
    using SoundMethod = SoundHelperProtocol::Method;
    using MusicMethod = MusicHelperProtocol::Method;
    TempFolder folder;
    SoundCapture capture(folder.path() / "capture.raw");
    const auto music = folder.path() / "music.wav";
    datafixtures::writeFile(folder.path() / "TW_Sounds.twdata",
                            datafixtures::soundDataFile({{1, datafixtures::squareWaveSound(4410)}}));
    ::setenv("TW_SOUND_HELPER_CAPTURE", capture.path().c_str(), 1);
    ::setenv("TW_MUSIC_OUTPUT_FILE", music.c_str(), 1);
    auto sound = connect(ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder.path() / "run"),
                         TW_SOUND_HELPER_PROGRAM);
    auto song = connect(ServiceEndpoint::inFolder(MusicHelperProtocol::serviceName, folder.path() / "run"),
                        TW_MUSIC_HELPER_PROGRAM);
    // A client that has been playing for a while: both helpers loaded.
    const bool loaded =
        answered(*sound, number(SoundMethod::loadWithFileBookmark),
                 {*SoundFileBookmark::make(folder.path() / "TW_Sounds.twdata"), 1.0f, true}) &&
        answered(*song, number(MusicMethod::loadWithVolume), {1.0f, true});
    ::unsetenv("TW_SOUND_HELPER_CAPTURE");
    ::unsetenv("TW_MUSIC_OUTPUT_FILE");
    ASSERT_TRUE(loaded);
    const pid_t soundHelper = sound->peerProcessId(), musicHelper = song->peerProcessId();

    // Its last frame: a setting and the frame's sounds; then a song, whose answer it does not
    // wait for. Then it leaves.
    sound->send(number(SoundMethod::setVolume), {1.0f});
    sound->send(number(SoundMethod::playWithSessionId), {std::int64_t{1}, ServiceList{std::int64_t{1}}});
    song->send(number(MusicMethod::setVolume), {1.0f});
    song->call(number(MusicMethod::playWithSessionId),
               {std::int64_t{1}, std::string("Ann"), ServiceList{}, std::int64_t{0}, std::int64_t{120},
                std::int64_t{10}, false, std::string("cdef")},
               [](const ServiceList&) {});
    sound.reset();
    song.reset();

    EXPECT_NE(capture.waitForSound(0, 0.01f, 10s), never);
    // The song has sounded when the helper leaves: it plays out before the helper ends.
    EXPECT_TRUE(eventually([&] { return processGone(musicHelper); }, 30s));
    EXPECT_GT(rootMeanSquare(wavSamples(music)), 0.003);
    EXPECT_TRUE(eventually([&] { return processGone(soundHelper); }, 30s));
}

}  // namespace
