// The hand-over of files between starts of the program, over a real Unix-domain socket in a
// temporary folder: the first start takes it, later starts hand their files to it, a bad message
// is refused without stopping it, and a holder that never answers is given up on.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/App/OpenFileHandOver.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

// A connection to the socket, or -1. One that does not wait for room in the listener's backlog
// fails at once while the backlog is full.
int connectTo(const fs::path& socket, bool waitForRoom = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitForRoom ? 0 : SOCK_NONBLOCK), 0);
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

TEST(OpenFileHandOverTest, AStartThatGaveUpBeforeItsAnswerHasItsFileLeftAlone) {
    // A start kept waiting in the backlog past its own time (behind a flood) closes its end,
    // judges the file not taken and opens it itself: the client must not open it as well when it
    // comes to the message. Here the listener is held up opening another file meanwhile.
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    std::vector<fs::path> opened;
    auto listener = OpenFileHandOver::listen(socket, [&](const fs::path& file) {
        std::unique_lock lock(mutex);
        opened.push_back(file);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    ASSERT_TRUE(listener);
    std::thread first([&] { OpenFileHandOver::handOver(socket, "/movies/first.twmov"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding; }));
    }
    const int gaveUp = connectTo(socket);
    ASSERT_GE(gaveUp, 0);
    const auto said = message("/movies/gave-up.twmov", 21);
    ASSERT_EQ(::send(gaveUp, said.data(), said.size(), MSG_NOSIGNAL), ssize_t(said.size()));
    ::close(gaveUp);
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    first.join();
    EXPECT_TRUE(OpenFileHandOver::handOver(socket, "/movies/next.twmov"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<fs::path>{"/movies/first.twmov", "/movies/next.twmov"}));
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

// A hand-over listening in a child process whose limit of open files is set low, as a client
// started under a small `ulimit -n`: its table can be filled without touching the test's own. The
// paths it is handed are written to a file, a line each, and its log (standard error) to another.
class ListenerAtLowLimit {
public:
    // `limitFor` gives the limit from the descriptor numbers in use once the listener runs.
    ListenerAtLowLimit(const fs::path& folder, const std::function<rlim_t(const std::vector<bool>& used)>& limitFor)
        : socket(folder / "open.socket"), folder_(folder) {
        int ready[2], orders[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(orders, O_CLOEXEC) != 0) std::abort();
        pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(orders[1]);
            child(ready[1], orders[0], limitFor);
        }
        ::close(ready[1]);
        ::close(orders[0]);
        ready_ = ready[0];
        orders_ = orders[1];
        Told told{};
        if (::read(ready_, &told, sizeof told) == ssize_t(sizeof told)) {
            limit = told.limit;
            bound = told.bound;
        }
    }
    ~ListenerAtLowLimit() {
        ::close(orders_);  // the child ends when its end reads nothing more
        ::close(ready_);
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }

    std::string log() const { return fileText(folder_ / "listener.log"); }
    std::string opened() const { return fileText(folder_ / "opened"); }
    bool running() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    long openDescriptors() const {
        std::error_code error;
        const fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
        return error ? 0 : long(std::distance(entries, fs::directory_iterator()));
    }
    // How many of `count` new files the child can have open at once (it closes them again).
    int filesItCanOpen(int count) {
        if (::write(orders_, &count, sizeof count) != ssize_t(sizeof count)) return -1;
        int opened = -1;
        return ::read(ready_, &opened, sizeof opened) == ssize_t(sizeof opened) ? opened : -1;
    }

    const fs::path socket;
    pid_t pid = -1;
    int limit = 0;          // 0 when the child could not listen or set it
    std::size_t bound = 0;  // the connections its hand-over lets wait at once, at that limit

private:
    struct Told {
        int limit;
        std::size_t bound;
    };
    [[noreturn]] void child(int ready, int orders,
                            const std::function<rlim_t(const std::vector<bool>& used)>& limitFor) {
        ::dup2(::open((folder_ / "listener.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        // The log to standard error, whatever a test before this one in the process set up.
        LoggingSystem::replaceFactoryForTesting({});
        const int opened = ::open((folder_ / "opened").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Under the sanitizers whatever runs for the first time needs descriptors of its own
        // (their checks open a pipe the first time they meet a type): a first log line and the
        // listener's thread come before the table is made small.
        Logger("test.hand-over").warning("Listening with few descriptors");
        auto listener = OpenFileHandOver::listen(socket, [opened](const fs::path& file) {
            const std::string line = file.string() + "\n";
            [[maybe_unused]] const auto written = ::write(opened, line.data(), line.size());
        });
        std::vector<bool> used(4096);
        if (DIR* open = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(open);
            while (const dirent* entry = ::readdir(open)) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && fd != own && fd < int(used.size())) used[std::size_t(fd)] = true;
            }
            ::closedir(open);
        }
        const rlim_t limit = limitFor(used);
        const rlimit few{limit, limit};
        const Told told{listener && ::setrlimit(RLIMIT_NOFILE, &few) == 0 ? int(limit) : 0,
                        OpenFileHandOver::waitingConnectionsBound()};
        [[maybe_unused]] auto written = ::write(ready, &told, sizeof told);
        // Orders until the test closes its end: open this many files at once, say how many opened.
        const std::string scratch = (folder_ / "scratch").string();
        for (int count = 0; ::read(orders, &count, sizeof count) == ssize_t(sizeof count);) {
            std::vector<int> files;
            for (int i = 0; i < count; ++i) {
                const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) files.push_back(fd);
            }
            const int got = int(files.size());
            for (const int fd : files) ::close(fd);
            written = ::write(ready, &got, sizeof got);
        }
        listener.reset();
        ::_exit(0);
    }

    const fs::path folder_;
    int ready_ = -1;   // the child's reports
    int orders_ = -1;  // orders to the child
};

// A connection to the socket that does not wait for the listener: -1 when its backlog is full.
int connectWithoutWaiting(const fs::path& socket) { return connectTo(socket, false); }

// A hand-over in a process at a low limit of open files, flooded with silent connections past
// it: while its table is full it rests instead of accepting again at once (one log line, next
// to no processor time), and once the silent connections are given up on it serves again.
TEST(OpenFileHandOverTest, AFullDescriptorTableIsWaitedOutNotSpunOn) {
    TempFolder folder;
    // The limit that leaves four numbers free below it: fewer than the connections it lets wait.
    ListenerAtLowLimit listener(folder.path(), [](const std::vector<bool>& used) {
        rlim_t limit = 0;
        for (int free = 0; free < 4; ++limit) free += used[limit] ? 0 : 1;
        return limit;
    });
    const int limit = listener.limit;
    ASSERT_GT(limit, 0);
    ASSERT_GT(listener.bound, 4u);

    // Four are taken in, then the table is full; the rest wait in the backlog (or find it full).
    std::vector<int> silent;
    for (int i = 0; i < 24; ++i)
        if (const int fd = connectWithoutWaiting(listener.socket); fd >= 0) silent.push_back(fd);
    ASSERT_GT(silent.size(), 4u);
    ASSERT_TRUE(eventually([&] { return listener.openDescriptors() >= limit; }))
        << listener.openDescriptors() << " of " << limit;
    // Full until the first silent connection is given up on, after its two seconds.
    const auto windowStart = std::chrono::steady_clock::now();
    const long ticksBefore = processorTicks(listener.pid);
    pollfd first{silent.front(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 10000), 1);
    const long ticks = processorTicks(listener.pid) - ticksBefore;
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    ASSERT_TRUE(listener.running()) << "the listener ended:\n" << listener.log();
    EXPECT_LT(ticks, window * double(::sysconf(_SC_CLK_TCK)) / 4) << "processor time in " << window << " s";
    // Logged once when the table filled; on a busy machine the first silent connections may have
    // been given up on, and the table filled again from the backlog, before this reads the log.
    const std::size_t logged = occurrences(listener.log(), "Accepting a connection failed");
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 2u) << listener.log();

    for (const int fd : silent) ::close(fd);
    EXPECT_TRUE(eventually([&] { return OpenFileHandOver::handOver(listener.socket, "/movies/a.twmov"); }));
    EXPECT_EQ(listener.opened(), "/movies/a.twmov\n");
}

// A flood of silent connections at a low limit (a client run under `ulimit -n 128`), kept up as the
// listener gives up on them, takes no more than the connections let wait at once, which leaves the
// rest of the program room: it still opens files (a recording, a movie, the log) while the flood
// holds. The rest of the flood waits in the backlog or is turned away, and a start that hands its
// file over after it is served.
TEST(OpenFileHandOverTest, AFloodAtALowLimitLeavesTheProgramRoomToOpenFiles) {
    TempFolder folder;
    ListenerAtLowLimit listener(folder.path(), [](const std::vector<bool>&) { return rlim_t(128); });
    ASSERT_EQ(listener.limit, 128);
    const long before = listener.openDescriptors();
    // The flooder keeps 300 silent connections open as far as the backlog takes them, replacing
    // those the listener gave up on; it floods until it has seen that happen (a whole round).
    std::vector<int> flood;
    std::size_t givenUp = 0;
    long most = 0;
    ASSERT_TRUE(eventually(
        [&] {
            givenUp += std::erase_if(flood, [](int fd) {
                pollfd closed{fd, POLLIN, 0};
                if (::poll(&closed, 1, 0) == 0) return false;
                ::close(fd);
                return true;
            });
            while (flood.size() < 300)
                if (const int fd = connectWithoutWaiting(listener.socket); fd >= 0)
                    flood.push_back(fd);
                else
                    break;
            most = std::max(most, listener.openDescriptors());
            return givenUp > 0;
        },
        30s))
        << flood.size() << " connected";
    EXPECT_LE(most, before + long(listener.bound)) << "open at most, of " << listener.limit;
    EXPECT_LE(most, listener.limit - 16) << "open at most: the flood filled the table";
    // A recording, a movie, a text log, a pipe or two: the program can still open them all.
    EXPECT_EQ(listener.filesItCanOpen(16), 16) << listener.openDescriptors() << " open of " << listener.limit;

    // The flood stays connected, saying nothing; a start that comes after it is served. (Queued
    // behind the flood on a starved machine, a try may time out in the very moment it is answered,
    // and the next try be opened too: a sender cannot tell the listener that it stopped listening.)
    EXPECT_TRUE(eventually([&] { return OpenFileHandOver::handOver(listener.socket, "/movies/a.twmov"); }, 30s));
    std::istringstream opened(listener.opened());
    int openings = 0;
    for (std::string line; std::getline(opened, line); ++openings) EXPECT_EQ(line, "/movies/a.twmov");
    EXPECT_GE(openings, 1);
    EXPECT_TRUE(listener.running()) << listener.log();
    for (const int fd : flood) ::close(fd);
}

// A running client whose socket's backlog is full, as behind a flood of connections it has not
// taken in yet: the lock is held, and a listener of the test's own queues connections until the
// backlog holds no more, and takes none until the test accepts them.
class FullBacklog {
public:
    explicit FullBacklog(const fs::path& socket) {
        lock_ = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) return;
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening_, 0) != 0)
            return;
        for (int fd; (fd = connectWithoutWaiting(socket)) >= 0;) queued.push_back(fd);
    }
    ~FullBacklog() {
        for (const int fd : queued) ::close(fd);
        stopListening();
        if (lock_ >= 0) ::close(lock_);
    }
    // Takes the next connection in the backlog (first in, first taken), or -1 after 10 s.
    int accept() {
        pollfd waiting{listening_, POLLIN, 0};
        return ::poll(&waiting, 1, 10000) == 1 ? ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    // A connect still waiting for room then fails at once.
    void stopListening() {
        if (listening_ >= 0) ::close(listening_);
        listening_ = -1;
    }

    std::vector<int> queued;  // the connections that fill the backlog

private:
    int lock_ = -1;
    int listening_ = -1;
};

// OpenFileHandOver::start against a full backlog, on a thread of its own: a start that never
// returns fails the test instead of hanging it (at the end the backlog's listener stops listening,
// which a start still stuck in connect() does not outwait).
class StartOnThread {
public:
    StartOnThread(FullBacklog& backlog, const fs::path& socket, fs::path file, std::chrono::milliseconds patience)
        : backlog_(backlog), thread_([this, socket, file, patience] {
              thread.store(::gettid());
              done_.set_value(OpenFileHandOver::start(
                  socket, {file}, [](const fs::path&) {}, patience));
          }) {}
    ~StartOnThread() {
        backlog_.stopListening();
        thread_.join();
    }
    // The start's result, or none when it has not returned after `bound`.
    std::optional<OpenFileHandOver::Start> result(std::chrono::steady_clock::duration bound) {
        if (result_.wait_for(bound) != std::future_status::ready) return std::nullopt;
        return result_.get();
    }
    // Whether the start's thread sits in a connect() that has not returned.
    bool inConnect() const {
        std::ifstream calls("/proc/self/task/" + std::to_string(thread.load()) + "/syscall");
        long call = -1;
        return calls >> call && call == SYS_connect;
    }

    std::atomic<pid_t> thread{0};

private:
    FullBacklog& backlog_;
    std::promise<OpenFileHandOver::Start> done_;
    std::future<OpenFileHandOver::Start> result_ = done_.get_future();
    std::thread thread_;
};

// A start whose running client does not take its connection (its backlog is full for as long as
// the start waits) gives up once its patience has passed and opens the file itself; it is not held
// in connect() for as long as the flood lasts.
TEST(OpenFileHandOverTest, AStartBehindAFullBacklogGivesUpAfterItsPatience) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    FullBacklog full(socket);
    ASSERT_FALSE(full.queued.empty());
    constexpr auto patience = 300ms;
    const auto started = std::chrono::steady_clock::now();
    StartOnThread start(full, socket, "/movies/a.twmov", patience);
    const auto result = start.result(20 * patience);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << "the start still waited after 20 times its patience";
    EXPECT_GE(took, patience) << "tried until its patience had passed";
    EXPECT_FALSE(result->listener);
    EXPECT_EQ(result->filesToOpen, (std::vector<fs::path>{"/movies/a.twmov"})) << "opened here after all";
}

// A start that waits in the full backlog is taken in when room comes within its patience, and hands
// its file over.
TEST(OpenFileHandOverTest, AStartWaitingInAFullBacklogHandsOverWhenThereIsRoom) {
    TempFolder folder;
    const fs::path socket = folder.path() / "open.socket";
    FullBacklog full(socket);
    ASSERT_FALSE(full.queued.empty());
    StartOnThread start(full, socket, "/movies/a.twmov", 60s);
    const bool waiting = eventually([&] { return start.inConnect(); }, 20s);
    // The connections ahead of it are taken (and left unanswered), then the start's.
    int connection = -1;
    for (std::size_t i = 0; i <= full.queued.size(); ++i) {
        if (connection >= 0) ::close(connection);
        connection = full.accept();
    }
    ASSERT_TRUE(waiting) << "the start never waited in connect()";
    ASSERT_GE(connection, 0);
    std::array<std::uint8_t, 4 + 15> said{};
    const timeval limit{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::recv(connection, said.data(), said.size(), MSG_WAITALL), ssize_t(said.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(said.begin(), said.end()), message("/movies/a.twmov", 15));
    EXPECT_EQ(::send(connection, "\1", 1, MSG_NOSIGNAL), 1);
    const auto result = start.result(60s);
    ::close(connection);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->listener);
    EXPECT_TRUE(result->filesToOpen.empty()) << "handed over";
}

}  // namespace
