#include "Tarnwick/App/OpenFileHandOver.h"

#include "Platform/Logging/Logging.h"
#include "Platform/Services/AcceptFailures.h"
#include "Platform/Services/ServiceEndpoint.h"
#include "datautils/detail/Endian.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const Logger& logger() {
    static const Logger instance("app.openFile");
    return instance;
}

constexpr std::uint8_t kTaken = 1;
// Connections queued by the system until the listener takes them.
constexpr std::size_t kListenBacklog = 16;

std::optional<sockaddr_un> addressOf(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool peerIsThisUser(int descriptor) {
    const auto peer = servicePeerOf(descriptor);
    return peer && peer->uid == geteuid();
}

// Waits until `descriptor` is ready for `events`, `deadline` passes or `wake` is signalled.
bool waitFor(int descriptor, short events, std::chrono::steady_clock::time_point deadline, int wake) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> watched{pollfd{descriptor, events, 0}, pollfd{wake, POLLIN, 0}};
        const int ready = ::poll(watched.data(), wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (wake >= 0 && watched[1].revents)) return false;
        return true;
    }
}

// Reads exactly `size` bytes before `deadline`.
bool readExactly(int descriptor, std::uint8_t* into, std::size_t size, std::chrono::steady_clock::time_point deadline,
                 int wake) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(descriptor, POLLIN, deadline, wake)) return false;
        const ssize_t got = ::recv(descriptor, into + done, size - done, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int descriptor, const std::uint8_t* from, std::size_t size,
              std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(descriptor, POLLOUT, deadline, -1)) return false;
        const ssize_t sent = ::send(descriptor, from + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Connects to the listener at `address` unless `deadline` passes first. A Unix-domain connect to a
// listener whose backlog is full waits for room as long as the socket's send timeout lets it (not
// at all when non-blocking, and no poll() tells when room comes), so each try waits for no longer
// than the time left.
bool connectBefore(int descriptor, const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // A timeout of zero would be no timeout at all.
        if (left.count() <= 0) return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timeval timeout{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((left - seconds).count())};
        if (::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return false;
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        // EAGAIN: the backlog was still full when the time was up.
        if (errno != EINTR) return false;
    }
}

// A path a start may hand over: absolute, no zero byte, not too long.
bool acceptablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.size() <= OpenFileHandOver::kMaximumPathLength &&
           path.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> OpenFileHandOver::socketPath() {
    try {
        return ServiceEndpoint::named(kServiceName).socketPath;
    } catch (const ServiceError& error) {
        logger().warning("No hand-over of files between starts", {{"error", error.what()}});
        return std::nullopt;
    }
}

std::unique_ptr<OpenFileHandOver> OpenFileHandOver::listen(const std::filesystem::path& socket, Open open) {
    const auto address = addressOf(socket);
    if (!address) return nullptr;
    const std::string lockPath = socket.native() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return nullptr;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return nullptr;
    }
    // Holding the lock, the socket is ours: one left by a client that died is replaced.
    ::unlink(socket.c_str());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const bool ready = listening >= 0 && wake >= 0 &&
                       ::bind(listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                       ::chmod(socket.c_str(), 0600) == 0 && ::listen(listening, int(kListenBacklog)) == 0;
    if (!ready) {
        logger().warning("Cannot take the hand-over of files",
                         {{"socket", socket.string()}, {"error", std::strerror(errno)}});
        if (listening >= 0) ::close(listening);
        if (wake >= 0) ::close(wake);
        ::unlink(socket.c_str());
        ::close(lock);
        return nullptr;
    }
    return std::unique_ptr<OpenFileHandOver>(new OpenFileHandOver(socket, lock, listening, wake, std::move(open)));
}

OpenFileHandOver::OpenFileHandOver(std::filesystem::path socket, int lockDescriptor, int listenDescriptor,
                                   int wakeDescriptor, Open open)
    : socket_(std::move(socket)),
      lockDescriptor_(lockDescriptor),
      listenDescriptor_(listenDescriptor),
      wakeDescriptor_(wakeDescriptor),
      open_(std::move(open)) {
    thread_ = std::thread([this] { run(); });
}

OpenFileHandOver::~OpenFileHandOver() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor_, &one, sizeof one);
    thread_.join();
    // The socket goes before the lock: a start in between finds nobody and waits for the lock.
    ::close(listenDescriptor_);
    ::unlink(socket_.c_str());
    ::close(wakeDescriptor_);
    ::close(lockDescriptor_);
}

namespace {
// A guard against a flood of connections that say nothing (any process of this user may open
// them). Each waiting connection holds one of the descriptors the whole process may have open, and
// a table filled by them leaves the program unable to open anything more: no recording, no movie,
// no text log, not even the pipe the toolkit makes for a new window, which it does not survive.
// So the connections that wait at once are bounded by the process's own limit (read afresh each
// time: it can be changed while the program runs) less a reserve that stays the rest of the
// program's; beyond the bound, new ones wait in the socket's backlog, or find it full, until a
// waiting one is done or timed out.
//
// The reserve: the client holds about 40 descriptors while a character plays (the X connection,
// GL, the sound and music helpers' sockets, the game server's links, the character database, the
// threads' wake-ups) and about 45 with a recording, a text log and a handed-over movie playing in
// a second window besides. 128 is nearly three times that: room for what comes and goes besides
// (an update's download, the file dialogs, fonts, a game window or two more).
constexpr rlim_t kReservedDescriptors = 128;
// At a limit so low that the reserve takes it all, a few still wait at once, or a flood would shut
// the hand-over out: more than the backlog holds (Linux queues one more than asked), so that a
// start queued behind a burst of silent connections is taken in the turn in which the ones ahead
// of it are given up on, within its own time to hear the answer.
constexpr std::size_t kFewestWaitingConnections = kListenBacklog + 8;
// And at most 256, as many as a flood may hold at the usual limit (1,024).
constexpr std::size_t kMostWaitingConnections = 256;
}  // namespace

std::size_t OpenFileHandOver::waitingConnectionsBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostWaitingConnections;
    if (limit.rlim_cur <= kReservedDescriptors + kFewestWaitingConnections) return kFewestWaitingConnections;
    return std::size_t(std::min<rlim_t>(kMostWaitingConnections, limit.rlim_cur - kReservedDescriptors));
}

// One connection that has not said its whole message yet.
struct OpenFileHandOver::Connection {
    int descriptor;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::uint8_t> received;
};

void OpenFileHandOver::run() {
    // Every connection is served as its bytes arrive: a slow or silent one holds up nobody else,
    // and each is closed unanswered at its own deadline.
    std::vector<Connection> waiting;
    const auto closeAll = [&] {
        for (const Connection& connection : waiting) ::close(connection.descriptor);
    };
    AcceptFailures acceptFailures(logger(), kServiceName);
    // While accepting rests after a failure that would repeat at once, the socket is not watched.
    std::optional<std::chrono::steady_clock::time_point> acceptingAgainAt;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(waiting, [&](const Connection& connection) {
            if (connection.deadline > now) return false;
            ::close(connection.descriptor);
            return true;
        });
        if (acceptingAgainAt && *acceptingAgainAt <= now) acceptingAgainAt.reset();
        int timeout = -1;
        const auto wakeBy = [&](std::chrono::steady_clock::time_point when) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        };
        for (const Connection& connection : waiting) wakeBy(connection.deadline);
        if (acceptingAgainAt) wakeBy(*acceptingAgainAt);
        // The descriptor limit is read again only where it can matter: the bound is never below
        // the fewest waiting connections.
        const bool accepting =
            (waiting.size() < kFewestWaitingConnections || waiting.size() < waitingConnectionsBound()) &&
            !acceptingAgainAt;
        std::vector<pollfd> watched{pollfd{wakeDescriptor_, POLLIN, 0},
                                    pollfd{accepting ? listenDescriptor_ : -1, POLLIN, 0}};
        for (const Connection& connection : waiting) watched.push_back(pollfd{connection.descriptor, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            logger().error("The hand-over of files stopped", {{"error", std::strerror(errno)}});
            closeAll();
            return;
        }
        if (watched[0].revents) {
            closeAll();
            return;
        }
        // Connections first (their entries follow the two fixed ones), then a new one.
        std::vector<Connection> stillWaiting;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (!watched[i + 2].revents || receive(waiting[i]))
                stillWaiting.push_back(std::move(waiting[i]));
            else
                ::close(waiting[i].descriptor);
        }
        waiting = std::move(stillWaiting);
        if (!watched[1].revents) continue;
        const int connection = ::accept4(listenDescriptor_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            const auto rest = acceptFailures.failed(error);
            if (rest.count() > 0) acceptingAgainAt = std::chrono::steady_clock::now() + rest;
            continue;
        }
        acceptFailures.accepted();
        if (!peerIsThisUser(connection)) {
            logger().warning("Refused a hand-over from another user");
            ::close(connection);
            continue;
        }
        waiting.push_back(Connection{connection, std::chrono::steady_clock::now() + kMessageTimeout, {}});
    }
}

bool OpenFileHandOver::receive(Connection& connection) {
    // One short message: a 4-byte length, then the path.
    std::size_t wanted = 4;
    if (connection.received.size() >= 4) wanted += rxdetail::loadBigEndian<std::uint32_t>(connection.received.data());
    std::array<std::uint8_t, 4096> chunk{};
    const ssize_t got = ::recv(connection.descriptor, chunk.data(),
                               std::min(chunk.size(), wanted - connection.received.size()), MSG_DONTWAIT);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;  // gone before saying it all
    connection.received.insert(connection.received.end(), chunk.begin(), chunk.begin() + got);
    if (connection.received.size() < 4) return true;
    const auto length = rxdetail::loadBigEndian<std::uint32_t>(connection.received.data());
    if (length == 0 || length > kMaximumPathLength) {
        logger().warning("Refused a hand-over of an unusable length", {{"length", std::to_string(length)}});
        return false;
    }
    if (connection.received.size() < 4 + std::size_t(length)) return true;
    const std::string path(connection.received.begin() + 4, connection.received.end());
    if (!acceptablePath(path)) {
        logger().warning("Refused a hand-over of a path that is not absolute");
        return false;
    }
    // A start that waited in the backlog past its own time has closed its end, judged the file
    // not taken, and opens it itself or hands it over again: its path is not opened here. (Gone
    // altogether, not only done writing: a sender may shut its writing side and wait for the
    // answer.)
    pollfd peer{connection.descriptor, 0, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & POLLHUP)) {
        logger().notice("Dropped a hand-over whose sender had given up", {{"file", path}});
        return false;
    }
    logger().notice("Opening a file handed over by another start", {{"file", path}});
    open_(std::filesystem::path(path));
    // One byte into an empty socket buffer: it goes at once or the peer is gone.
    [[maybe_unused]] const auto sent = ::send(connection.descriptor, &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
}

bool OpenFileHandOver::handOver(const std::filesystem::path& socket, const std::filesystem::path& file,
                                std::chrono::steady_clock::time_point deadline) {
    const auto address = addressOf(socket);
    const std::string& path = file.native();
    if (!address || !acceptablePath(path)) return false;
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    bool taken = false;
    if (connectBefore(connection, *address, deadline) && peerIsThisUser(connection)) {
        // Once connected, the running client is given its usual time to take the path: it may open
        // the file right as this start's patience ends, and a start that gave up then would open
        // the same file a second time.
        const auto answerBy = std::chrono::steady_clock::now() + kMessageTimeout;
        std::vector<std::uint8_t> message(4);
        rxdetail::storeBigEndian(message.data(), static_cast<std::uint32_t>(path.size()));
        message.insert(message.end(), path.begin(), path.end());
        std::uint8_t answer = 0;
        taken = writeAll(connection, message.data(), message.size(), answerBy) &&
                readExactly(connection, &answer, 1, answerBy, -1) && answer == kTaken;
    }
    ::close(connection);
    return taken;
}

OpenFileHandOver::Start OpenFileHandOver::start(const std::filesystem::path& socket,
                                                std::vector<std::filesystem::path> files, Open open,
                                                std::chrono::milliseconds patience) {
    Start result;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t handed = 0;
    for (;;) {
        result.listener = listen(socket, open);
        if (result.listener || files.empty()) break;
        // Each try waits no longer than the patience left, also behind a flood that fills the
        // running client's backlog.
        while (handed < files.size() && handOver(socket, files[handed], deadline)) ++handed;
        const auto now = std::chrono::steady_clock::now();
        if (handed == files.size() || now >= deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), deadline - now));
    }
    if (!result.listener && handed < files.size())
        logger().warning("The running client did not take the files; opening them here", {{"socket", socket.string()}});
    result.filesToOpen.assign(files.begin() + static_cast<std::ptrdiff_t>(handed), files.end());
    return result;
}
