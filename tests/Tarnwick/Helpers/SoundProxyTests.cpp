// The application's sound client against the real sound helper program, heard through the
// helper's capture of its loopback output.
#include "Tarnwick/Helpers/SoundProxy.h"

#include "Platform/Services/ServiceListener.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Helpers/HelperPrograms.h"
#include "HelperProtocols/SoundHelperProtocol.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/Eventually.h"
#include "tests/support/SoundCapture/SoundCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

class SoundProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/twsndXXXXXX";
        folder_ = ::mkdtemp(pattern);
        capture_ = std::make_unique<SoundCapture>(folder_ / "capture.raw");
        ::setenv("TW_SOUND_HELPER_CAPTURE", capture_->path().c_str(), 1);
        datafixtures::writeFile(folder_ / "TW_Sounds.twdata",
                                datafixtures::soundDataFile({{1, datafixtures::squareWaveSound(4410)},
                                                             {2, datafixtures::squareWaveSound(22050 * 20)}}));
        soundFile_ = std::make_shared<TWSoundFile>(std::make_shared<const TWFileCore>(folder_ / "TW_Sounds.twdata"));
    }
    void TearDown() override {
        ::unsetenv("TW_SOUND_HELPER_CAPTURE");
        std::error_code ignored;  // a helper that is just leaving may remove its socket meanwhile
        std::filesystem::remove_all(folder_, ignored);
    }

    std::shared_ptr<SoundProxy> makeProxy(float volume = 1, bool enabled = true) {
        volume_ = volume;
        enabled_ = enabled;
        SoundProxy::Options options;
        options.endpoint = ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder_ / "run");
        options.helperProgram = TW_SOUND_HELPER_PROGRAM;
        return SoundProxy::create(*soundFile_, {[this] { return volume_.load(); }, [this] { return enabled_.load(); }},
                                  options);
    }

    // Plays id 1 (0.2 s) and returns the peak of what it rendered.
    float playShortSound(SoundProxy& proxy) {
        const std::size_t from = capture_->sampleCount();
        proxy.play(1, {1});
        if (capture_->waitForSound(from, 0.01f, 5s) == never) return 0;
        std::this_thread::sleep_for(400ms);
        return capture_->peakFrom(from);
    }

    std::filesystem::path folder_;
    std::unique_ptr<SoundCapture> capture_;
    std::shared_ptr<TWSoundFile> soundFile_;
    std::atomic<float> volume_{1};
    std::atomic<bool> enabled_{true};
};

TEST_F(SoundProxyTest, LoadsThenPlaysFrameSounds) {
    auto proxy = makeProxy();
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(proxy->loaded());
    EXPECT_EQ(capture_->peakDuring(200ms), 0.0f);  // nothing plays by itself
    EXPECT_GT(playShortSound(*proxy), 0.2f);
}

TEST_F(SoundProxyTest, TheSoundSettingsReachTheHelperWhenLoadedAndWhenChanged) {
    UserDefaults defaults(folder_ / "UserDefaults.json");
    AppDefaults keys(defaults);
    keys.registerAppDefaults();
    keys.soundVolume.set(1.0);
    SoundProxy::Options options;
    options.endpoint = ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder_ / "run");
    options.helperProgram = TW_SOUND_HELPER_PROGRAM;
    auto proxy = SoundProxy::create(*soundFile_, SoundProxy::Settings::fromDefaults(defaults), options);
    ASSERT_TRUE(proxy && proxy->loaded());
    auto following = SoundProxy::followSettings(defaults, [&] { return proxy; });
    const float full = playShortSound(*proxy);
    ASSERT_GT(full, 0.2f);
    keys.soundVolume.set(0.5);
    EXPECT_NEAR(playShortSound(*proxy) / full, std::pow(0.5f, 1.75f), 0.03);
    keys.soundEnabled.set(false);
    proxy->play(1, {1});
    EXPECT_EQ(capture_->peakDuring(400ms), 0.0f);
}

TEST_F(SoundProxyTest, EndingTheSessionSilencesItsSounds) {
    auto proxy = makeProxy();
    ASSERT_TRUE(proxy && proxy->loaded());
    const std::size_t from = capture_->sampleCount();
    proxy->play(7, {2});
    ASSERT_NE(capture_->waitForSound(from, 0.1f, 5s), never);
    proxy->endSession(8);  // another session: no effect
    EXPECT_GT(capture_->peakDuring(100ms), 0.1f);
    proxy->endSession(7);
    // The sound would go on for 20 s: silence within a few means it was stopped.
    EXPECT_TRUE(eventually([&] { return capture_->peakDuring(200ms) == 0.0f; }, 5s));
}

TEST_F(SoundProxyTest, ACrashedHelperIsReplacedAndLoadedAgain) {
    auto proxy = makeProxy(0.5f);
    ASSERT_TRUE(proxy && proxy->loaded());
    const float before = playShortSound(*proxy);
    ASSERT_GT(before, 0.05f);
    const pid_t first = proxy->service().peerProcessId();
    proxy->crashHelper();
    // The reload reaches a new helper with the current settings.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (proxy->service().peerProcessId() == first || proxy->service().peerProcessId() == 0))
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(proxy->service().peerProcessId(), first);
    const float after = playShortSound(*proxy);
    EXPECT_NEAR(after, before, 0.02f);
}

// The helper a client used freezes (stopped by a signal): the next client's load does not wait
// out its time but finds the helper silent, has it replaced and is loaded by the new one, and
// sounds play again.
TEST_F(SoundProxyTest, AFrozenHelperIsReplacedForTheNextClient) {
    auto first = makeProxy();
    ASSERT_TRUE(first && first->loaded());
    const pid_t frozen = first->service().peerProcessId();
    ASSERT_GT(frozen, 0);
    ASSERT_TRUE(stopProcess(frozen));
    auto next = makeProxy();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->loaded());
    EXPECT_NE(next->service().peerProcessId(), frozen);
    EXPECT_GT(playShortSound(*next), 0.05f);
    first.reset();
    ::kill(frozen, SIGKILL);  // already ended by the client; in case it was not
}

// The helper freezes after its load while the client only sends sounds, which are never
// answered: it is found out all the same, replaced, and a new helper plays the next sounds.
TEST_F(SoundProxyTest, AHelperThatFreezesWhileSoundsAreSentIsReplaced) {
    auto proxy = makeProxy();
    ASSERT_TRUE(proxy && proxy->loaded());
    ASSERT_GT(playShortSound(*proxy), 0.05f);
    const pid_t frozen = proxy->service().peerProcessId();
    ASSERT_GT(frozen, 0);
    ASSERT_TRUE(stopProcess(frozen));

    // A frame's sounds now and then, as a game plays them, until one is heard.
    const std::size_t from = capture_->sampleCount();
    bool heard = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        proxy->play(1, {1});
        heard = capture_->waitForSound(from, 0.01f, 200ms) != never;
    }
    EXPECT_TRUE(heard);
    const pid_t now = proxy->service().peerProcessId();
    EXPECT_NE(now, frozen);
    EXPECT_TRUE(processGone(frozen));
    ::kill(frozen, SIGKILL);  // already ended by the client; in case it was not
}

class SilentObject final : public ServiceExportedObject {
public:
    void handle(std::uint16_t, const ServiceArguments&, ServiceReply reply) override { held_.push_back(reply); }
    std::vector<ServiceReply> held_;
};

TEST_F(SoundProxyTest, AHelperThatNeverAnswersLeavesAnUnloadedClient) {
    auto endpoint = ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder_ / "run");
    ServiceListener listener(endpoint, [](const ServicePeer&) { return std::make_shared<SilentObject>(); });
    listener.resume();
    SoundProxy::Options options;
    options.endpoint = endpoint;
    options.loadTimeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto proxy = SoundProxy::create(*soundFile_, {[] { return 1.0f; }, [] { return true; }}, options);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->loaded());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(HelperProgramsTest, OnlyAnExecutableBesideTheRunningProgramIsFound) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(helperProgramBesideExecutable(self.filename().string()), self);
    EXPECT_EQ(helperProgramBesideExecutable("NoSuchHelperProgram"), std::nullopt);
}

}  // namespace
