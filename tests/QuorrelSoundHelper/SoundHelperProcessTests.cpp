// The sound helper program as a real process, spoken to over its service socket.
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/DiagnosticRateLimiter.h"
#include "Platform/Services/ServiceConnection.h"
#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"
#include "tests/support/Eventually.h"
#include "tests/support/SoundCapture/SoundCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using Method = SoundHelperProtocol::Method;

namespace {

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
std::uint16_t number(Method m) { return static_cast<std::uint16_t>(m); }

class SoundHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/twshpXXXXXX";
        folder_ = ::mkdtemp(pattern);
        capture_ = std::make_unique<SoundCapture>(folder_ / "capture.raw");
        datafixtures::writeFile(folder_ / "TW_Sounds.twdata",
                                datafixtures::soundDataFile({{1, datafixtures::squareWaveSound(4410)}}));
        endpoint_ = ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder_ / "run");
        ::setenv("TW_SOUND_HELPER_CAPTURE", capture_->path().c_str(), 1);
        spawnHelper();
        ::unsetenv("TW_SOUND_HELPER_CAPTURE");
    }
    // The helper as our own child, so that its exit status can be read.
    void spawnHelper(posix_spawn_file_actions_t* actions = nullptr) {
        std::string program = TW_SOUND_HELPER_PROGRAM, flag = "--service-socket",
                    socket = endpoint_.socketPath.string();
        char* argv[] = {program.data(), flag.data(), socket.data(), nullptr};
        // The engine tests of this program keep OpenAL Soft to ALSA; the helper chooses its own.
        std::vector<char*> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::string_view(*variable).rfind("ALSOFT_DRIVERS=", 0) != 0) environment.push_back(*variable);
        environment.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&helper_, program.c_str(), actions, nullptr, argv, environment.data()), 0);
        // A connection made before the helper listens finds no socket and drops its calls. A
        // probe connection would count as a client (the helper leaves with its last one), so the
        // kernel's table of Unix sockets is read instead.
        ASSERT_TRUE(eventually([&] { return listening(endpoint_.socketPath); }, 60s)) << "the helper never listened";
    }
    // Whether a socket bound at `path` is listening (__SO_ACCEPTCON in its flags).
    static bool listening(const std::filesystem::path& path) {
        std::ifstream table("/proc/net/unix");
        std::string line;
        std::getline(table, line);  // the header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, references, protocol, flags, type, state, inode, bound;
            fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> bound;
            if (bound == path.string() && (std::stoul(flags, nullptr, 16) & 0x10000u) != 0) return true;
        }
        return false;
    }
    void TearDown() override {
        if (helper_ > 0) {
            ::kill(helper_, SIGKILL);
            ::waitpid(helper_, nullptr, 0);
        }
        std::error_code ignored;  // a helper that is just leaving may remove its socket meanwhile
        std::filesystem::remove_all(folder_, ignored);
    }

    std::unique_ptr<ServiceConnection> connect() { return std::make_unique<ServiceConnection>(endpoint_); }

    // Loads `bookmark`; true when the helper answered within the time.
    bool load(ServiceConnection& connection, ServiceData bookmark, float volume = 1, DispatchDuration wait = 30s) {
        auto answered = std::make_shared<DispatchSemaphore>();
        connection.call(number(Method::loadWithFileBookmark), {std::move(bookmark), volume, true},
                        [answered](const ServiceList&) { answered->signal(); });
        return answered->waitFor(wait);
    }
    ServiceData bookmark() { return *SoundFileBookmark::make(folder_ / "TW_Sounds.twdata"); }

    bool heard(ServiceConnection& connection, ServiceList ids = {std::int64_t{1}}) {
        const std::size_t from = capture_->sampleCount();
        connection.send(number(Method::playWithSessionId), {std::int64_t{1}, std::move(ids)});
        return capture_->waitForSound(from, 0.01f, 1500ms) != never;
    }

    // Ends the helper started by SetUp and starts another, its standard error going to `log`. Its
    // OpenAL reads `alsoftConfig` when one is given; else it plays into the capture file.
    void restartHelper(const std::filesystem::path& log, const std::optional<std::filesystem::path>& alsoftConfig) {
        ::kill(helper_, SIGKILL);
        exitStatus();
        if (alsoftConfig)
            ::setenv("ALSOFT_CONF", alsoftConfig->c_str(), 1);
        else
            ::setenv("TW_SOUND_HELPER_CAPTURE", capture_->path().c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        spawnHelper(&actions);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("ALSOFT_CONF");
        ::unsetenv("TW_SOUND_HELPER_CAPTURE");
    }
    // An OpenAL configuration whose only device is its file writer, writing to `file`: 32-bit
    // floats without dither, so that silence is all zero bytes.
    std::filesystem::path waveDeviceConfig(const std::filesystem::path& file) {
        const auto config = folder_ / "alsoft.conf";
        std::ofstream(config) << "[general]\ndrivers = wave\nsample-type = float32\ndither = false\n"
                              << "[wave]\nfile = " << file.string() << "\n";
        return config;
    }
    // Runs `meanwhile` until `condition` holds (true) or 20 seconds have passed (false).
    static bool until(const std::function<bool()>& condition, const std::function<void()>& meanwhile) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            meanwhile();
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }
    static std::string textOf(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    int exitStatus() {
        int status = 0;
        ::waitpid(helper_, &status, 0);
        helper_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    }

    std::filesystem::path folder_;
    std::unique_ptr<SoundCapture> capture_;
    ServiceEndpoint endpoint_;
    pid_t helper_ = 0;
};

TEST_F(SoundHelperProcessTest, SoundCachesBelongToTheirConnection) {
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(load(*a, bookmark()));
    // b never loaded: its plays are dropped although a has a sound file.
    EXPECT_FALSE(heard(*b));
    EXPECT_TRUE(heard(*a));
    // Ids outside 16 bits are skipped, the rest still play.
    EXPECT_TRUE(heard(*a, {std::int64_t{-1}, std::int64_t{70000}, std::int64_t{1}}));
}

TEST_F(SoundHelperProcessTest, AnUnresolvableBookmarkIsNotAnsweredButItsSettingsApply) {
    auto a = connect();
    ASSERT_TRUE(load(*a, bookmark(), 1));
    auto b = connect();
    std::string junk = "{\"path\":\"/nonexistent/TW_Sounds.twdata\"}";
    EXPECT_FALSE(load(*b, ServiceData(junk.begin(), junk.end()), 0, 500ms));
    EXPECT_FALSE(load(*b, ServiceData{1, 2, 3}, 0, 500ms));
    // Its volume 0 reached the one engine: a's sounds are silent now.
    EXPECT_FALSE(heard(*a));
}

TEST_F(SoundHelperProcessTest, ABadMessageClosesOnlyItsConnection) {
    auto good = connect();
    ASSERT_TRUE(load(*good, bookmark()));
    const struct {
        const char* name;
        std::uint16_t method;
        ServiceList arguments;
    } cases[] = {
        {"unknown method", 99, {}},
        {"volume as text", number(Method::setVolume), {std::string("loud")}},
        {"play without ids", number(Method::playWithSessionId), {std::int64_t{1}}},
        {"ids that are not numbers",
         number(Method::playWithSessionId),
         {std::int64_t{1}, ServiceList{std::string("x")}}},
        {"load with a missing argument", number(Method::loadWithFileBookmark), {ServiceData{}, 1.0f}},
    };
    for (const auto& c : cases) {
        auto bad = connect();
        std::atomic<bool> closed{false};
        bad->setInterruptionHandler([&] { closed = true; });
        bad->send(c.method, c.arguments);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!closed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(closed) << c.name;
        EXPECT_TRUE(heard(*good)) << c.name;
    }
}

TEST_F(SoundHelperProcessTest, ThePriorityReplyIsHeldAndCrashEndsWithStatus255) {
    auto connection = connect();
    ASSERT_TRUE(load(*connection, bookmark()));
    std::atomic<int> answers{0};
    connection->call(number(Method::priorityHackWithFinished), {}, [&](const ServiceList&) { ++answers; });
    connection->call(number(Method::priorityHackWithFinished), {}, [&](const ServiceList&) { ++answers; });
    EXPECT_TRUE(load(*connection, bookmark()));  // later calls are answered meanwhile
    connection->send(number(Method::crash), {});
    EXPECT_EQ(exitStatus(), 255);
    EXPECT_EQ(answers, 0);
}

TEST_F(SoundHelperProcessTest, TheHelperLeavesWithItsLastClient) {
    auto connection = connect();
    ASSERT_TRUE(load(*connection, bookmark()));
    connection.reset();
    EXPECT_EQ(exitStatus(), 0);
}

// The helper handing over from one client to the next while its sounds still play, and ending
// when the last one leaves: it must leave with status 0 every time (it used to abort now and
// then, its audio device destroyed while OpenAL was already cleaning up behind main). The count
// is kept small here; scripts/helper-exit-loop runs the same walk many times.
TEST_F(SoundHelperProcessTest, ExitUnderLoadIsClean) {
    const int runs = std::getenv("TW_HELPER_EXIT_RUNS") ? std::atoi(std::getenv("TW_HELPER_EXIT_RUNS")) : 4;
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            ::setenv("TW_SOUND_HELPER_CAPTURE", capture_->path().c_str(), 1);
            spawnHelper();
            ::unsetenv("TW_SOUND_HELPER_CAPTURE");
        }
        auto first = connect();
        ASSERT_TRUE(load(*first, bookmark()));
        ServiceList many;
        for (int i = 0; i < 40; ++i) many.emplace_back(std::int64_t{1});
        first->send(number(Method::playWithSessionId), {std::int64_t{1}, many});
        auto next = connect();
        ASSERT_TRUE(load(*next, bookmark()));
        first.reset();
        next->send(number(Method::playWithSessionId), {std::int64_t{2}, many});
        next.reset();
        ASSERT_EQ(exitStatus(), 0) << "run " << run;
    }
}

// Reads everything written to a pipe on a thread of its own; "sound" is any byte that is not zero
// (the device writes 32-bit floats without dither: silence is all zero bytes).
class PipeListener {
public:
    explicit PipeListener(const std::filesystem::path& fifo) {
        descriptor_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] {
            std::array<std::uint8_t, 4096> chunk{};
            while (!stop_) {
                const ssize_t n = ::read(descriptor_, chunk.data(), chunk.size());
                if (n > 0) {
                    bytes_ += static_cast<std::size_t>(n);
                    // The first 44 bytes of each opening are the file header.
                    for (ssize_t i = 0; i < n; ++i)
                        if (chunk[static_cast<std::size_t>(i)] != 0 && bytes_ - static_cast<std::size_t>(n - i) > 44)
                            heard_ = true;
                } else {
                    std::this_thread::sleep_for(2ms);
                }
            }
        });
    }
    ~PipeListener() {
        stop_ = true;
        thread_.join();
        ::close(descriptor_);
    }
    bool valid() const { return descriptor_ >= 0; }
    bool heard() const { return heard_; }

private:
    int descriptor_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> heard_{false};
    std::atomic<std::size_t> bytes_{0};
    std::thread thread_;
};

// The default device is OpenAL Soft's file writer on a named pipe: closing the pipe's reader is
// the device going away (its writes fail and OpenAL reports it disconnected), opening a reader
// again is a device coming back.
TEST_F(SoundHelperProcessTest, ALostDeviceIsOpenedAgainAndSoundsPlayBeforeAndAfter) {
    const auto fifo = folder_ / "device.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto log = folder_ / "helper.log";
    auto before = std::make_unique<PipeListener>(fifo);
    ASSERT_TRUE(before->valid());
    restartHelper(log, waveDeviceConfig(fifo));

    auto connection = connect();
    ASSERT_TRUE(load(*connection, bookmark()));
    const auto play = [&] { connection->send(number(Method::playWithSessionId), {std::int64_t{1}, ServiceList{std::int64_t{1}}}); };
    EXPECT_TRUE(until([&] { return before->heard(); }, play));

    // The device goes: the next sound finds it lost and the helper opens the default device
    // again, which waits for the pipe to have a reader.
    before.reset();
    const auto logged = [&] { return textOf(log).find("The audio device was lost") != std::string::npos; };
    ASSERT_TRUE(until(logged, play));
    PipeListener after(fifo);
    EXPECT_TRUE(until([&] { return after.heard(); }, play));
    connection.reset();
    EXPECT_EQ(exitStatus(), 0);
}

// The helper starts where no device can be opened (the file writer's folder is not there yet)
// and plays silently; once the device can be opened, the next sounds are heard on it.
TEST_F(SoundHelperProcessTest, AHelperStartedWithoutADeviceUsesOneThatAppears) {
    const auto device = folder_ / "later" / "device.raw";
    const auto log = folder_ / "helper.log";
    restartHelper(log, waveDeviceConfig(device));
    auto connection = connect();
    ASSERT_TRUE(load(*connection, bookmark()));
    const auto play = [&] {
        connection->send(number(Method::playWithSessionId), {std::int64_t{1}, ServiceList{std::int64_t{1}}});
    };
    play();
    ASSERT_TRUE(until([&] { return textOf(log).find("No audio device could be opened") != std::string::npos; }, [] {}));

    std::filesystem::create_directory(device.parent_path());
    const auto heard = [&] {
        const std::string bytes = textOf(device);
        // The samples follow the header's "data" tag and length; silence is all zero bytes.
        const auto data = bytes.find("data");
        return data != std::string::npos && bytes.find_first_not_of('\0', data + 8) != std::string::npos;
    };
    EXPECT_TRUE(until(heard, play));
    connection.reset();
    EXPECT_EQ(exitStatus(), 0);
}

// A sound missing from the data file, named by a thousand requests: a short burst of lines, whose
// counts add up to the thousand once the helper has left (the last count is written at its exit).
TEST_F(SoundHelperProcessTest, AMissingSoundIsLoggedWithACountNotOncePerRequest) {
    const auto log = folder_ / "helper.log";
    restartHelper(log, std::nullopt);
    auto connection = connect();
    ASSERT_TRUE(load(*connection, bookmark()));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        connection->send(number(Method::playWithSessionId), {std::int64_t{1}, ServiceList{std::int64_t{7}}});
    connection.reset();
    ASSERT_EQ(exitStatus(), 0);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::istringstream lines(textOf(log));
    // A line for a sound says so ("id="); the count held back before it, or at the end on its own,
    // is its "suppressed".
    std::size_t written = 0, counted = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Error playing sound") == std::string::npos) continue;
        ++written;
        if (line.find("id=7") != std::string::npos) ++counted;
        if (const auto at = line.find("suppressed="); at != std::string::npos)
            counted += std::stoul(line.substr(at + 11));
    }
    EXPECT_GE(written, 2u);
    // The burst, then at most one a second while the helper ran, and the count left at its exit.
    EXPECT_LE(written, std::size_t(DiagnosticRateLimiter::kBurst) + std::size_t(seconds.count()) + 2);
    EXPECT_EQ(counted, 1000u);
}

}  // namespace
