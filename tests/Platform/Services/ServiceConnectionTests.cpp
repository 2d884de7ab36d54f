#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/ServiceConnection.h"
#include "Platform/Services/ServiceListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr const char* serviceName = "tarnwick.test-helper";

std::optional<ServiceList> callAndWait(ServiceConnection& connection, std::uint16_t method, ServiceList arguments,
                                       DispatchDuration timeout = 10s) {
    auto result = std::make_shared<std::optional<ServiceList>>();
    auto done = std::make_shared<DispatchSemaphore>();
    connection.call(method, std::move(arguments), [result, done](const ServiceList& values) {
        *result = values;
        done->signal();
    });
    if (!done->waitFor(timeout)) return std::nullopt;
    return *result;
}

pid_t helperPid(ServiceConnection& connection) {
    auto reply = callAndWait(connection, 7, {});
    if (!reply || reply->empty()) return 0;
    return static_cast<pid_t>(std::get<std::int64_t>((*reply)[0].value));
}

class ServiceTwoProcessTest : public ::testing::Test {
protected:
    ServiceConnection::Options helperOptions() {
        ServiceConnection::Options options;
        options.helperProgram = TW_SERVICE_TEST_HELPER;
        return options;
    }
    ServiceEndpoint endpoint() { return ServiceEndpoint::inFolder(serviceName, folder.path()); }
    TempFolder folder;
};

TEST_F(ServiceTwoProcessTest, HelperStartsOnDemandAnswersInOrderAndLeavesWithItsLastClient) {
    auto connection = std::make_unique<ServiceConnection>(endpoint(), helperOptions());
    ServiceList arguments{std::int64_t{42}, 0.75f, std::string("hello"), ServiceData{1, 2, 3},
                          ServiceList{std::int64_t{58}}};
    EXPECT_EQ(callAndWait(*connection, 1, arguments), arguments);
    const pid_t pid = helperPid(*connection);
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, getpid());
    EXPECT_EQ(connection->peerProcessId(), pid);

    // One-way calls and calls keep their order on the connection.
    connection->send(2, {std::string("first")});
    EXPECT_EQ(callAndWait(*connection, 3, {}), (ServiceList{std::string("first")}));

    // The socket folder is private to this user.
    struct stat info {};
    ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    connection.reset();
    EXPECT_TRUE(eventually([pid] { return processGone(pid); }));
    // On a busy machine the first start may take long enough for the connection to start a
    // second helper; it waits for the first one's lock, takes the service over when the first
    // leaves and, with no client coming, leaves in turn after its first-client and takeover
    // timeouts (15 s and 3 s).
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(endpoint().socketPath); }, 30s));
}

TEST_F(ServiceTwoProcessTest, ConnectionsShareTheHelperButNotTheirState) {
    ServiceConnection a(endpoint(), helperOptions());
    ServiceConnection b(endpoint(), helperOptions());
    a.send(2, {std::string("mine")});
    EXPECT_EQ(callAndWait(a, 3, {}), (ServiceList{std::string("mine")}));
    EXPECT_EQ(callAndWait(b, 3, {}), (ServiceList{ServiceNil{}}));
    EXPECT_EQ(helperPid(a), helperPid(b));
}

TEST_F(ServiceTwoProcessTest, BadMessageClosesOnlyItsOwnConnection) {
    ServiceConnection good(endpoint(), helperOptions());
    const pid_t pid = helperPid(good);
    ASSERT_GT(pid, 0);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"undecodable body", {0, 0, 0, 3, 1, 2, 3}},
        {"oversized length", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"unknown method", ServiceCodec::encode({ServiceMessage::Kind::call, 1, 999, {}})},
        {"wrong argument type", ServiceCodec::encode({ServiceMessage::Kind::call, 0, 2, {std::int64_t{1}}})},
        {"reply sent to the helper", ServiceCodec::encode({ServiceMessage::Kind::reply, 3, 0, {}})},
    };
    for (const auto& c : cases) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint().socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.name;
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.name;
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char byte;
        EXPECT_EQ(::read(fd, &byte, 1), 0) << c.name << ": the helper should close this connection";
        ::close(fd);
        // The other connection and the helper are untouched.
        EXPECT_EQ(callAndWait(good, 1, {std::string(c.name)}), (ServiceList{std::string(c.name)})) << c.name;
        EXPECT_EQ(helperPid(good), pid) << c.name;
    }
}

TEST_F(ServiceTwoProcessTest, RepliesGoOutAtMostOnceAndMayBeHeldOpen) {
    ServiceConnection connection(endpoint(), helperOptions());
    std::atomic<int> twiceReplies{0};
    std::atomic<bool> heldReplied{false};
    connection.call(6, {}, [&](const ServiceList&) { ++twiceReplies; });
    connection.call(5, {}, [&](const ServiceList&) { heldReplied = true; });
    // Later calls are answered although the held one never is.
    EXPECT_EQ(callAndWait(connection, 1, {true}), (ServiceList{true}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(twiceReplies, 1);
    EXPECT_FALSE(heldReplied);
}

TEST_F(ServiceTwoProcessTest, CrashedHelperInterruptsAndTheNextCallStartsANewOne) {
    ServiceConnection connection(endpoint(), helperOptions());
    std::atomic<int> interruptions{0};
    connection.setInterruptionHandler([&] { ++interruptions; });
    const pid_t first = helperPid(connection);
    ASSERT_GT(first, 0);
    std::atomic<bool> heldReplied{false};
    connection.call(5, {}, [&](const ServiceList&) { heldReplied = true; });
    connection.send(4, {});
    EXPECT_TRUE(eventually([&] { return interruptions == 1; }));
    EXPECT_TRUE(eventually([first] { return processGone(first); }));
    const pid_t second = helperPid(connection);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(heldReplied);
    EXPECT_EQ(interruptions, 1);
}

// The helper's resident memory in bytes (0 when it cannot be read).
std::size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST_F(ServiceTwoProcessTest, ConnectionsThatAnnounceLargeMessagesAndSendLittleCostLittle) {
    ServiceConnection connection(endpoint(), helperOptions());
    const pid_t pid = helperPid(connection);
    ASSERT_GT(pid, 0);
    const std::size_t before = residentBytes(pid);
    // Many clients each announce a body of 1 MiB and send a few bytes of it.
    std::vector<int> sockets;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint().socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::vector<std::uint8_t> start{0x00, 0x10, 0x00, 0x00, 1, 0, 0, 0, 1};
        start.resize(100, 0);
        ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        sockets.push_back(fd);
    }
    // Every one of them has been taken in, and others are still served meanwhile.
    EXPECT_TRUE(eventually([&] { return helperPid(connection) == pid; }));
    EXPECT_EQ(callAndWait(connection, 1, {std::string("still here")}), (ServiceList{std::string("still here")}));
    const std::size_t after = residentBytes(pid);
    // Reserving what was announced would take 300 MiB.
    EXPECT_LT(after, before + 64u * 1024 * 1024) << before << " -> " << after;
    for (int fd : sockets) ::close(fd);
}

TEST_F(ServiceTwoProcessTest, AFrozenHelperIsReplacedAndABusyOneIsNot) {
    ServiceConnection connection(endpoint(), helperOptions());
    const pid_t first = helperPid(connection);
    ASSERT_GT(first, 0);
    std::atomic<int> interruptions{0};
    connection.setInterruptionHandler([&] { ++interruptions; });
    // Slow work keeps the connection's queue busy well past the liveness timeout; the helper
    // still answers the liveness call, so it is waited for.
    EXPECT_EQ(callAndWait(connection, 8, {std::int64_t{2500}}), ServiceList{});
    EXPECT_EQ(helperPid(connection), first);
    EXPECT_EQ(interruptions, 0);
    // Any liveness check left over from those calls runs out meanwhile (the default timeout is
    // 1 s), so that only the next call can notice the stop: a call must bring its own check. This
    // wait only makes the fault certain; the test passes without it whenever it should.
    std::this_thread::sleep_for(2500ms);

    // A stopped helper answers nothing: the waiting call is given up, the helper ended, and the
    // next call is served by a new one.
    ASSERT_TRUE(stopProcess(first));
    std::atomic<bool> answered{false};
    connection.call(1, {true}, [&](const ServiceList&) { answered = true; });
    // Budgets for a sanitized build on two busy cores: the liveness timeout, the stopped
    // helper's end and a new helper's start all stretch there.
    EXPECT_TRUE(eventually([&] { return interruptions == 1; }, 60s));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(eventually([first] { return processGone(first); }, 60s));
    const pid_t second = helperPid(connection);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

// Closing a connection does not wait for a stopped helper: the calls sent before the close are
// written in the background and reach the helper once it runs again.
TEST_F(ServiceTwoProcessTest, ClosingDoesNotWaitForAStoppedHelperAndItsLastCallsStillArrive) {
    auto options = helperOptions();
    options.livenessTimeout = 0ms;  // the stopped helper is not replaced meanwhile
    auto connection = std::make_unique<ServiceConnection>(endpoint(), options);
    const pid_t pid = helperPid(*connection);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(stopProcess(pid));
    // Far more than the socket takes in, so that the close finds calls still to be written.
    const std::string record = (folder.path() / "record").string();
    std::vector<std::string> sent;
    for (int i = 0; i < 16; ++i) {
        sent.push_back(std::to_string(i));
        connection->send(9, {record, sent.back(), ServiceData(256 * 1024, 0x5A)});
    }
    DispatchSemaphore closed;
    std::thread closer([&] {
        connection.reset();
        closed.signal();
    });
    // A close that waited for the helper would end only by giving up on it, with the calls lost.
    EXPECT_TRUE(closed.waitFor(60s));
    EXPECT_TRUE(processStopped(pid));
    ::kill(pid, SIGCONT);
    closer.join();
    const auto recorded = [&] {
        std::ifstream file(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    };
    EXPECT_TRUE(eventually([&] { return recorded().size() == sent.size(); }));
    EXPECT_EQ(recorded(), sent);
    EXPECT_TRUE(eventually([pid] { return processGone(pid); }));
}

TEST_F(ServiceTwoProcessTest, WithoutAHelperProgramMessagesAreDroppedAfterTheTimeout) {
    ServiceConnection::Options options;
    options.connectTimeout = 200ms;
    ServiceConnection connection(endpoint(), options);
    EXPECT_EQ(callAndWait(connection, 1, {true}, 1s), std::nullopt);
}

class EchoObject final : public ServiceExportedObject {
public:
    void handle(std::uint16_t, const ServiceArguments& arguments, ServiceReply reply) override {
        reply.send(arguments.values());
    }
};

TEST(ServiceListenerTest, PeersOfAnotherUserAreRefusedOnBothSides) {
    TempFolder folder;
    auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    {
        // The helper expects another user: our connection is closed without an answer.
        ServiceListener::Options options;
        options.allowedUid = geteuid() + 1;
        ServiceListener listener(
            endpoint, [](const ServicePeer&) { return std::make_shared<EchoObject>(); }, options);
        listener.resume();
        ServiceConnection connection(endpoint);
        std::atomic<bool> interrupted{false};
        connection.setInterruptionHandler([&] { interrupted = true; });
        EXPECT_EQ(callAndWait(connection, 1, {true}, 2s), std::nullopt);
        EXPECT_TRUE(eventually([&] { return interrupted.load(); }));
        EXPECT_EQ(listener.connectionCount(), 0u);
    }
    {
        // The client expects the helper to run as another user: it never sends anything.
        ServiceListener listener(endpoint, [](const ServicePeer&) { return std::make_shared<EchoObject>(); });
        listener.resume();
        ServiceConnection trusting(endpoint);
        EXPECT_EQ(callAndWait(trusting, 1, {true}), (ServiceList{true}));
        ServiceConnection::Options options;
        options.expectedPeerUid = geteuid() + 1;
        options.connectTimeout = 500ms;
        ServiceConnection connection(endpoint, options);
        EXPECT_EQ(callAndWait(connection, 1, {true}, 2s), std::nullopt);
        EXPECT_EQ(callAndWait(trusting, 1, {false}), (ServiceList{false}));
    }
}

TEST(ServiceListenerTest, OneListenerPerServiceAndUnsafeFoldersAreRefused) {
    TempFolder folder;
    auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    ServiceListener::Options options;
    options.takeoverTimeout = 50ms;
    ServiceListener first(
        endpoint, [](const ServicePeer&) { return std::make_shared<EchoObject>(); }, options);
    EXPECT_THROW(ServiceListener(
                     endpoint, [](const ServicePeer&) { return std::make_shared<EchoObject>(); }, options),
                 ServiceError);

    const auto open = folder.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    // A folder that was there is refused when open to others, and left as it was.
    EXPECT_THROW(ServiceEndpoint::prepareFolder(open), ServiceError);
    struct stat info {};
    ::stat(open.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    // One made here is closed to others.
    const auto made = folder.path() / "made";
    ServiceEndpoint::prepareFolder(made);
    ::stat(made.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto link = folder.path() / "link";
    std::filesystem::create_directory_symlink(open, link);
    EXPECT_THROW(ServiceEndpoint::prepareFolder(link), ServiceError);
    EXPECT_THROW(ServiceEndpoint::inFolder("../escape", folder.path()), ServiceError);
    EXPECT_THROW(ServiceEndpoint::inFolder(serviceName, folder.path() / std::string(120, 'x')), ServiceError);
}

// The connection's queue is still busy with a call when the client leaves: the calls that
// arrived behind it are carried out all the same, in order.
TEST(ServiceListenerTest, CallsThatArrivedBeforeTheClientLeftAreCarriedOut) {
    class GatedObject final : public ServiceExportedObject {
    public:
        GatedObject(DispatchSemaphore& gate, std::mutex& mutex, std::vector<std::int64_t>& done)
            : gate_(gate), mutex_(mutex), done_(done) {}
        void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) override {
            if (method == 1) gate_.wait();
            {
                std::lock_guard lock(mutex_);
                done_.push_back(arguments.int64(0));
            }
            reply.send();
        }

    private:
        DispatchSemaphore& gate_;
        std::mutex& mutex_;
        std::vector<std::int64_t>& done_;
    };
    TempFolder folder;
    auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    DispatchSemaphore gate;
    std::mutex mutex;
    std::vector<std::int64_t> done;
    ServiceListener listener(endpoint, [&](const ServicePeer&) { return std::make_shared<GatedObject>(gate, mutex, done); });
    listener.resume();
    const auto carriedOut = [&] {
        std::lock_guard lock(mutex);
        return done;
    };
    {
        ServiceConnection connection(endpoint);
        ASSERT_EQ(callAndWait(connection, 2, {std::int64_t{0}}), ServiceList{});
        connection.send(1, {std::int64_t{1}});  // holds the queue until the gate opens
        connection.send(2, {std::int64_t{2}});
        connection.send(2, {std::int64_t{3}});
    }
    ASSERT_TRUE(eventually([&] { return listener.connectionCount() == 0; }));
    gate.signal();
    EXPECT_TRUE(eventually([&] { return carriedOut().size() == 4; }));
    EXPECT_EQ(carriedOut(), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// A client that takes no replies (it left, or shut its reading side, before the answer to an
// earlier call was written): the calls it sent behind that call are carried out all the same.
TEST(ServiceListenerTest, CallsBehindAnAnswerTheClientNeverTakesAreCarriedOut) {
    class RecordingObject final : public ServiceExportedObject {
    public:
        RecordingObject(std::mutex& mutex, std::vector<std::int64_t>& done) : mutex_(mutex), done_(done) {}
        void handle(std::uint16_t, const ServiceArguments& arguments, ServiceReply reply) override {
            {
                std::lock_guard lock(mutex_);
                done_.push_back(arguments.int64(0));
            }
            reply.send();
        }

    private:
        std::mutex& mutex_;
        std::vector<std::int64_t>& done_;
    };
    TempFolder folder;
    auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    std::mutex mutex;
    std::vector<std::int64_t> done;
    ServiceListener listener(endpoint, [&](const ServicePeer&) { return std::make_shared<RecordingObject>(mutex, done); });
    listener.resume();

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Every answer the listener writes now fails.
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    std::vector<std::uint8_t> bytes;
    for (const auto& message : {ServiceMessage{ServiceMessage::Kind::call, 9, ServiceCodec::livenessMethod, {}},
                                ServiceMessage{ServiceMessage::Kind::call, 0, 2, {std::int64_t{1}}},
                                ServiceMessage{ServiceMessage::Kind::call, 10, 2, {std::int64_t{2}}},
                                ServiceMessage{ServiceMessage::Kind::call, 0, 2, {std::int64_t{3}}}}) {
        const auto frame = ServiceCodec::encode(message);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const auto carriedOut = [&] {
        std::lock_guard lock(mutex);
        return done;
    };
    EXPECT_TRUE(eventually([&] { return carriedOut().size() == 3 && listener.connectionCount() == 0; }));
    EXPECT_EQ(carriedOut(), (std::vector<std::int64_t>{1, 2, 3}));
}

// A client that sends liveness calls as fast as it can and never reads the answers: the replies
// waiting for it stay within the listener's bound (the listener stops reading its calls there),
// others are still served, and what was held goes once the client has left.
TEST(ServiceListenerTest, RepliesAClientNeverReadsStayWithinABound) {
    TempFolder folder;
    auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    ServiceListener listener(endpoint, [](const ServicePeer&) { return std::make_shared<EchoObject>(); });
    listener.resume();
    constexpr std::size_t bound = 256 * 1024;  // the listener's stated bound

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::uint8_t> calls;
    for (std::uint32_t id = 1; id <= 4096; ++id) {
        const auto call = ServiceCodec::encode({ServiceMessage::Kind::call, id, ServiceCodec::livenessMethod, {}});
        calls.insert(calls.end(), call.begin(), call.end());
    }
    // Calls worth 64 MiB at most, far past the bound and every socket buffer. The sending ends
    // when the listener, its bound reached, has stopped taking calls in: the socket then stays
    // full for good.
    std::size_t sent = 0, offset = 0, largest = 0;
    while (sent < 64u * 1024 * 1024) {
        const ssize_t n = ::send(fd, calls.data() + offset, calls.size() - offset, MSG_NOSIGNAL);
        largest = std::max(largest, listener.queuedReplyBytes());
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % calls.size();
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
        const bool atBound = listener.queuedReplyBytes() >= bound - 64;
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, atBound ? 1000 : 10) == 0 && atBound) break;
    }
    largest = std::max(largest, listener.queuedReplyBytes());
    EXPECT_GE(largest, bound - 64);
    EXPECT_LE(largest, bound + 64) << "after " << sent << " bytes of calls";

    // Another client is served meanwhile.
    ServiceConnection other(endpoint);
    EXPECT_EQ(callAndWait(other, 1, {true}), (ServiceList{true}));

    ::close(fd);
    EXPECT_TRUE(eventually([&] { return listener.queuedReplyBytes() == 0 && listener.connectionCount() == 1; }));
}

TEST(ServiceListenerTest, HelperWithoutClientsLeavesAfterItsTimeout) {
    TempFolder folder;
    ServiceListener::Options options;
    options.firstClientTimeout = 100ms;
    ServiceListener listener(
        ServiceEndpoint::inFolder(serviceName, folder.path()),
        [](const ServicePeer&) { return std::make_shared<EchoObject>(); }, options);
    listener.resume();
    const auto start = std::chrono::steady_clock::now();
    listener.runUntilIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

std::size_t linesContaining(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
}

// A helper at a low limit of open files, flooded with idle connections past it: while its table
// is full it rests instead of accepting again at once (one log line, next to no processor time),
// a new client waits in the backlog, and once there is room again it is served.
TEST(ServiceListenerTest, AFullDescriptorTableIsWaitedOutNotSpunOn) {
    TempFolder folder;
    const auto endpoint = ServiceEndpoint::inFolder(serviceName, folder.path());
    const std::string socketPath = endpoint.socketPath.string(), logPath = (folder.path() / "helper.log").string();
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hardLimit = current.rlim_max;
    ASSERT_GE(hardLimit, 1024u);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            int status = 0;
            if (pid > 0 && !eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    } reaped{helper};
    if (helper == 0) {
        const rlimit few{32, hardLimit};  // the hard limit kept, so that the test can raise it again
        ::setrlimit(RLIMIT_NOFILE, &few);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, 2);
        ::execl(TW_SERVICE_TEST_HELPER, TW_SERVICE_TEST_HELPER, "--service-socket", socketPath.c_str(), "--log-start",
                nullptr);
        ::_exit(127);
    }
    const auto connectRaw = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        return -1;
    };
    ServiceConnection::Options patient;
    patient.livenessTimeout = 0ms;
    // A client that stays, so that the helper does not leave when the flood does; its call has
    // the helper serve one before its table is full (see the helper's start for why).
    ServiceConnection staying(endpoint, patient);
    ASSERT_EQ(callAndWait(staying, 1, {std::string("first")}), (ServiceList{std::string("first")}));

    std::vector<int> flood;
    while (flood.size() < 64) flood.push_back(connectRaw());
    ASSERT_EQ(std::count(flood.begin(), flood.end(), -1), 0);
    const std::string failure = "Accepting a connection failed";
    ASSERT_TRUE(eventually([&] { return linesContaining(logPath, failure) > 0; }));
    auto waiting = std::make_unique<ServiceConnection>(endpoint, patient);
    // While the table stays full the new client is not taken in; the helper meanwhile rests.
    const long ticksBefore = processorTicks(helper);
    EXPECT_EQ(callAndWait(*waiting, 1, {std::string("full")}, 1s), std::nullopt);
    const long ticks = processorTicks(helper) - ticksBefore;
    ASSERT_EQ(::waitpid(helper, nullptr, WNOHANG), 0) << "the helper ended while its table was full:\n"
                                                      << std::ifstream(logPath).rdbuf();
    EXPECT_LT(ticks, ::sysconf(_SC_CLK_TCK) / 4) << "processor time while the table was full";
    EXPECT_EQ(linesContaining(logPath, failure), 1u);

    // Room again (the limit raised: closing connections at a full table would make the
    // sanitizers' first checks of the closing code fail), and the waiting client is served.
    const rlimit more{1024, hardLimit};
    ASSERT_EQ(::prlimit(helper, RLIMIT_NOFILE, &more, nullptr), 0);
    EXPECT_EQ(callAndWait(*waiting, 1, {std::string("room again")}, 10s), (ServiceList{std::string("room again")}))
        << std::ifstream(logPath).rdbuf();
    for (int fd : flood) ::close(fd);
    waiting.reset();
    // (With its last client gone the helper leaves.)
}

}  // namespace
