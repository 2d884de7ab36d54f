// The hand-over of files between starts of the program, over a real Unix-domain socket in a
// temporary folder: the first start takes it, later starts hand their files to it, a bad message
// is refused without stopping it, and a holder that never answers is given up on.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/App/OpenFileHandOver.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths handed over, as the hand-over's thread delivers them.
class Received {
public:
    OpenFileHandOver::Open open() {
        return [this](const fs::path& file) {
            std::lock_guard lock(mutex_);
            files_.push_back(file);
            changed_.notify_all();
        };
    }
    std::vector<fs::path> files() {
        std::lock_guard lock(mutex_);
        return files_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fs::path> files_;
};

// A connection to the socket, or -1.
int connectTo(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Sends raw bytes to the socket; returns what came back before the listener closed.
std::string exchangeRaw(const fs::path& socket, const std::vector<std::uint8_t>& bytes) {
    const int fd = connectTo(socket);
    if (fd < 0) return "no connection";
    if (!bytes.empty()) EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[16];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, std::size_t(got));
    ::close(fd);
    return answer;
}

std::vector<std::uint8_t> message(const std::string& path, std::uint32_t length) {
    std::vector<std::uint8_t> bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                    std::uint8_t(length)};
    bytes.insert(bytes.end(), path.begin(), path.end());
    return bytes;
}

TEST(OpenFileHandOverTest, TheFirstStartTakesItAndLaterStartsHandTheirFilesOver) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    Received received;
    auto first = OpenFileHandOver::start(socket, {"/movies/a.twmov"}, received.open());
    ASSERT_TRUE(first.listener);
    EXPECT_EQ(first.filesToOpen, (std::vector<fs::path>{"/movies/a.twmov"})) << "the first start opens its own";
    EXPECT_FALSE(OpenFileHandOver::listen(socket, [](const fs::path&) {})) << "held by the first start";

    Received unused;
    auto second = OpenFileHandOver::start(socket, {"/movies/b c.twmov", "/movies/d.TWMOV"}, unused.open());
    EXPECT_FALSE(second.listener);
    EXPECT_TRUE(second.filesToOpen.empty());
    EXPECT_EQ(received.files(), (std::vector<fs::path>{"/movies/b c.twmov", "/movies/d.TWMOV"}));

    // A start without files runs on its own while the hand-over is held.
    auto plain = OpenFileHandOver::start(socket, {}, unused.open());
    EXPECT_FALSE(plain.listener);
    EXPECT_TRUE(unused.files().empty());

    // Once the first client has gone, the next start takes the hand-over, even over a stale socket.
    first.listener.reset();
    EXPECT_FALSE(fs::exists(socket));
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(dead);  // left behind, as by a client that was killed
    EXPECT_FALSE(OpenFileHandOver::handOver(socket, "/movies/e.twmov"));
    auto next = OpenFileHandOver::listen(socket, received.open());
    ASSERT_TRUE(next);
    EXPECT_TRUE(OpenFileHandOver::handOver(socket, "/movies/e.twmov"));
    EXPECT_EQ(received.files().back(), fs::path("/movies/e.twmov"));
}

TEST(OpenFileHandOverTest, BadMessagesAreRefusedAndTheHandOverGoesOn) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    Received received;
    auto listener = OpenFileHandOver::listen(socket, received.open());
    ASSERT_TRUE(listener);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::string tooLong(OpenFileHandOver::kMaximumPathLength + 1, 'x');
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"a length of 0", message("", 0)},
        {"a length promising 4 GiB", message("/a", 0xFFFFFFFF)},
        {"a path longer than the system's", message("/" + tooLong, std::uint32_t(tooLong.size() + 1))},
        {"a relative path", message("movies/a.twmov", 14)},
        {"a zero byte inside", message(std::string("/a\0b", 4), 4)},
        {"fewer bytes than the length", message("/a", 9)},
    };
    ScopedLogCapture capture;
    for (const auto& c : cases) EXPECT_EQ(exchangeRaw(socket, c.bytes), "") << c.name;
    EXPECT_TRUE(received.files().empty());
    EXPECT_EQ(exchangeRaw(socket, message("/ok.twmov", 9)), std::string(1, '\1'));
    int refusals = 0;
    for (const LogRecord& record : capture.records()) {
        if (!record.message.starts_with("Refused a hand-over")) continue;
        ++refusals;
        EXPECT_EQ(record.label, "app.openFile");
    }
    EXPECT_GT(refusals, 0);
    EXPECT_TRUE(OpenFileHandOver::handOver(socket, "/ok2.twmov"));
    EXPECT_EQ(received.files(), (std::vector<fs::path>{"/ok.twmov", "/ok2.twmov"}));
    EXPECT_FALSE(OpenFileHandOver::handOver(socket, "relative.twmov")) << "never sent";
}

TEST(OpenFileHandOverTest, SilentConnectionsHoldUpNoOtherStart) {
    // Connections that say nothing are each given up on at their own deadline; meanwhile a start
    // that says its path is served at once (behind three silent ones, a hand-over served in turn
    // would wait past its own deadline for the answer).
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    Received received;
    auto listener = OpenFileHandOver::listen(socket, received.open());
    ASSERT_TRUE(listener);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connectTo(socket));
        ASSERT_GE(silent.back(), 0);
    }
    EXPECT_TRUE(OpenFileHandOver::handOver(socket, "/movies/a.twmov"));
    EXPECT_TRUE(OpenFileHandOver::handOver(socket, "/movies/b.twmov"));
    EXPECT_EQ(received.files(), (std::vector<fs::path>{"/movies/a.twmov", "/movies/b.twmov"}));
    // The silent ones are closed unanswered once their time is up.
    for (const int fd : silent) {
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
}

TEST(OpenFileHandOverTest, AHolderThatNeverAnswersIsGivenUpOn) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    // Another process holds the lock but listens nowhere (it is starting, or hangs).
    const int lock = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    Received received;
    const auto started = std::chrono::steady_clock::now();
    auto start = OpenFileHandOver::start(socket, {"/movies/a.twmov"}, received.open(), 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(start.listener);
    EXPECT_EQ(start.filesToOpen, (std::vector<fs::path>{"/movies/a.twmov"})) << "opened here after all";
    ::close(lock);
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A hand-over in a process at a low limit of open files, flooded with silent connections past
// it: while its table is full it rests instead of accepting again at once (one log line, next
// to no processor time), and once the silent connections are given up on it serves again.
TEST(OpenFileHandOverTest, AFullDescriptorTableIsWaitedOutNotSpunOn) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    const std::string logPath = (folder.path() / "listener.log").string();
    const std::string openedPath = (folder.path() / "opened").string();
    int ready[2], stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        ::dup2(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        const int opened = ::open(openedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Under the sanitizers whatever runs for the first time needs descriptors of its own
        // (their checks open a pipe the first time they meet a type): a first log line and the
        // listener's thread come before the table is made small.
        Logger("test.hand-over").warning("Listening with few descriptors");
        auto listener = OpenFileHandOver::listen(socket, [opened](const fs::path& file) {
            const std::string line = file.string() + "\n";
            [[maybe_unused]] const auto written = ::write(opened, line.data(), line.size());
        });
        // The limit that leaves four numbers free below it.
        std::vector<bool> used(4096);
        if (DIR* open = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(open);
            while (const dirent* entry = ::readdir(open)) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && fd != own && fd < int(used.size())) used[std::size_t(fd)] = true;
            }
            ::closedir(open);
        }
        rlim_t limit = 0;
        for (int free = 0; free < 4; ++limit) free += used[limit] ? 0 : 1;
        const rlimit few{limit, limit};
        const int told = listener && ::setrlimit(RLIMIT_NOFILE, &few) == 0 ? int(limit) : 0;
        [[maybe_unused]] auto written = ::write(ready[1], &told, sizeof told);
        char byte;
        [[maybe_unused]] auto done = ::read(stop[0], &byte, 1);  // until the test closes its end
        listener.reset();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    struct Ended {
        pid_t pid;
        int stop;
        ~Ended() {
            ::close(stop);
            int status = 0;
            if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    } ended{child, stop[1]};
    int limit = 0;
    ASSERT_EQ(::read(ready[0], &limit, sizeof limit), ssize_t(sizeof limit));
    ::close(ready[0]);
    ASSERT_GT(limit, 0);

    // Four are taken in, then the table is full; the rest wait in the backlog (or find it full).
    std::vector<int> silent;
    for (int i = 0; i < 24; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            silent.push_back(fd);
        else
            ::close(fd);
    }
    ASSERT_GT(silent.size(), 4u);
    const auto openDescriptors = [&] {
        std::error_code error;
        const fs::directory_iterator entries("/proc/" + std::to_string(child) + "/fd", error);
        return error ? 0 : std::distance(entries, fs::directory_iterator());
    };
    ASSERT_TRUE(eventually([&] { return openDescriptors() >= limit; })) << openDescriptors() << " of " << limit;
    // Full until the first silent connection is given up on, after its two seconds.
    const auto windowStart = std::chrono::steady_clock::now();
    const long ticksBefore = processorTicks(child);
    pollfd first{silent.front(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 10000), 1);
    const long ticks = processorTicks(child) - ticksBefore;
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the listener ended:\n" << fileText(logPath);
    EXPECT_LT(ticks, window * double(::sysconf(_SC_CLK_TCK)) / 4) << "processor time in " << window << " s";
    // Logged once when the table filled; on a busy machine the first silent connections may have
    // been given up on, and the table filled again from the backlog, before this reads the log.
    const std::size_t logged = occurrences(fileText(logPath), "Accepting a connection failed");
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 2u) << fileText(logPath);

    for (const int fd : silent) ::close(fd);
    EXPECT_TRUE(eventually([&] { return OpenFileHandOver::handOver(socket, "/movies/a.twmov"); }));
    EXPECT_EQ(fileText(openedPath), "/movies/a.twmov\n");
}

}  // namespace
