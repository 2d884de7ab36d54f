#include "Platform/Services/ServiceConnection.h"

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/ServiceFrameReading.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <csignal>
#include <map>
#include <poll.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
const Logger& logger() {
    static const Logger instance("services.connection");
    return instance;
}
using Protocol = asio::local::stream_protocol;

// The connections whose owner has gone while their last calls are still being written: each one's
// I/O thread finishes the closing flush on its own (within the flush's bound) and then ends the
// connection. At exit the process waits for them, so that none still runs while static objects
// are torn down; a connection closed after that waits for its flush in its destructor as before.
// Never destroyed: a thread that ends late may still report here during exit.
class ClosingConnections {
public:
    static ClosingConnections& shared() {
        static NeverDestroyed<ClosingConnections> instance;
        return *instance;
    }

    ClosingConnections() {
        logger();  // made first, so that it outlives the wait at exit
        std::atexit([] { ClosingConnections::shared().waitAtExit(); });
    }

    // Counts a connection that closes in the background; false once the process is exiting.
    bool adopt() {
        std::lock_guard lock(mutex_);
        if (exiting_) return false;
        ++running_;
        return true;
    }

    void ended() {
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }

private:
    // Bounded: each flush gives up after its own timeout; the guard keeps exit from hanging
    // should a thread be held up elsewhere.
    void waitAtExit() {
        std::unique_lock lock(mutex_);
        exiting_ = true;
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return running_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    bool exiting_ = false;
};
}  // namespace

struct ServiceConnection::Impl {
    Impl(ServiceEndpoint endpoint, Options options)
        : endpoint(std::move(endpoint)),
          options(std::move(options)),
          work(asio::make_work_guard(io)),
          timer(io),
          livenessTimer(io),
          queue(DispatchQueue::create(this->endpoint.serviceName + ".client", DispatchQueue::Attributes::serial,
                                      QualityOfService::userInteractive)) {}

    ServiceEndpoint endpoint;
    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::steady_timer timer;
    asio::steady_timer livenessTimer;
    std::thread thread;
    std::shared_ptr<DispatchQueue> queue;

    std::mutex handlerMutex;
    std::function<void()> interruptionHandler;
    // The owner has gone: handlers queued for it are dropped.
    std::atomic<bool> ownerGone{false};
    std::atomic<pid_t> peerPid{0};

    // I/O thread only.
    enum class State { disconnected, connecting, connected };
    State state = State::disconnected;
    std::uint64_t generation = 0;  // bumped on every (re)connect, so stale completions are ignored
    // Shared with the completion handlers of the operations on it: a composed read or write whose
    // step completed just before the socket was closed goes on to its next step on this object,
    // so it must outlive every operation started on it, not only the connection's use of it.
    std::shared_ptr<Protocol::socket> socket;
    std::chrono::steady_clock::time_point deadline;
    std::optional<std::chrono::steady_clock::time_point> lastStart;
    std::chrono::milliseconds retryDelay{1};
    std::deque<std::vector<std::uint8_t>> outbox;  // not yet handed to the socket
    bool writing = false;  // a frame is on its way; it is owned by its write's handler
    struct Pending {
        ReplyHandler handler;
        bool watched = true;  // the answer is awaited: the helper's liveness is checked meanwhile
    };
    std::map<std::uint32_t, Pending> pending;
    std::size_t watchedCount = 0;
    std::uint32_t nextId = 1;
    std::optional<std::uint32_t> livenessCall;  // the liveness call awaiting its answer
    std::chrono::steady_clock::time_point lastHeard;  // the helper's last answer, or the connect
    bool closing = false;  // the owner has gone: what is queued is written, then the socket closes
    bool closesInBackground = false;  // the owner did not wait for the close (see ClosingConnections)
    std::array<std::uint8_t, ServiceCodec::frameHeaderSize> header{};
    ServiceFrameBody body;

    std::uint32_t takeId() {
        const auto id = nextId++;
        if (nextId == 0) nextId = 1;
        return id;
    }

    void enqueue(std::uint16_t method, ServiceList arguments, ReplyHandler reply, bool watched = true) {
        // Taken before the handler moves into `pending`: a moved-from handler reads as none, and
        // a call would then only be checked like a one-way call (after a silence), so a helper
        // frozen just after its last answer went unnoticed.
        const bool answered = static_cast<bool>(reply);
        std::uint32_t id = 0;
        if (answered) id = takeId();
        std::vector<std::uint8_t> frame;
        try {
            frame = ServiceCodec::encode(ServiceMessage{ServiceMessage::Kind::call, id, method, std::move(arguments)});
        } catch (const ServiceCodecError& e) {
            logger().error("A call could not be encoded", {{"service", endpoint.serviceName}, {"error", e.what()}});
            return;
        }
        if (answered) {
            pending.emplace(id, Pending{std::move(reply), watched});
            if (watched) ++watchedCount;
        }
        outbox.push_back(std::move(frame));
        if (state == State::disconnected)
            beginConnect();
        else if (state == State::connected) {
            writeNext();
            if (answered)
                checkLiveness();
            else
                checkSilence();
        }
    }

    // While an answer is awaited, the helper is asked the cheap liveness call, answered by its
    // socket thread however busy it is; when even that gets no answer within the liveness
    // timeout, the helper has stopped (frozen, or stopped by a signal) and is replaced.
    void checkLiveness() {
        if (watchedCount == 0) return;
        askLiveness();
    }

    // One-way calls are never answered, so a helper that froze while only they are sent (every
    // frame's sounds) would never be noticed: when nothing has been heard from the helper for a
    // while, the next one-way call brings a liveness call along.
    void checkSilence() {
        if (std::chrono::steady_clock::now() - lastHeard < options.silenceBeforeLivenessCheck) return;
        askLiveness();
    }

    void askLiveness() {
        if (options.livenessTimeout.count() <= 0 || state != State::connected || livenessCall || closing) return;
        const auto id = takeId();
        livenessCall = id;
        outbox.push_back(ServiceCodec::encode({ServiceMessage::Kind::call, id, ServiceCodec::livenessMethod, {}}));
        writeNext();
        const auto current = generation;
        livenessTimer.expires_after(options.livenessTimeout);
        livenessTimer.async_wait([this, current](std::error_code error) {
            if (error || current != generation || !livenessCall) return;
            unresponsive();
        });
    }

    void livenessAnswered() {
        livenessCall.reset();
        livenessTimer.cancel();
        if (watchedCount == 0) return;
        // Still waiting: ask again a timeout later.
        const auto current = generation;
        livenessTimer.expires_after(options.livenessTimeout);
        livenessTimer.async_wait([this, current](std::error_code error) {
            if (!error && current == generation) checkLiveness();
        });
    }

    void unresponsive() {
        const pid_t pid = peerPid;
        logger().error("The service stopped answering; replacing it",
                       {{"service", endpoint.serviceName}, {"pid", std::to_string(pid)}});
        // Only a helper we may start ourselves is ended: it runs as this user (checked when
        // connecting), and a frozen helper keeps the service's lock and socket until it is gone.
        if (options.helperProgram && pid > 0 && pid != ::getpid()) {
            // Until it has died, its listening socket still takes connections into its backlog:
            // wait (briefly) for the end, so that the next connect starts a new helper instead.
            const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            ::kill(pid, SIGKILL);
            if (process >= 0) {
                pollfd ended{process, POLLIN, 0};
                ::poll(&ended, 1, 2000);
                ::close(process);
            }
        }
        lost("no answer to the liveness call");
    }

    void beginConnect() {
        state = State::connecting;
        ++generation;
        deadline = std::chrono::steady_clock::now() + options.connectTimeout;
        retryDelay = std::chrono::milliseconds(1);
        lastStart.reset();
        attemptConnect();
    }

    void attemptConnect() {
        socket = std::make_shared<Protocol::socket>(io);
        const auto current = generation;
        socket->async_connect(Protocol::endpoint(endpoint.socketPath.string()), [this, current](std::error_code error) {
            if (current != generation || state != State::connecting) return;
            if (!error) return connected();
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return connectFailed(error.message());
            const bool nobodyListens =
                error == asio::error::connection_refused || error == asio::error::not_found || error.value() == ENOENT;
            if (nobodyListens && options.helperProgram && (!lastStart || now - *lastStart > std::chrono::seconds(1))) {
                lastStart = now;
                if (!startDetached(*options.helperProgram, {"--service-socket", endpoint.socketPath.string()}))
                    return connectFailed("the helper program could not be started");
            }
            retryDelay = std::min(retryDelay * 2, std::chrono::milliseconds(50));
            timer.expires_after(retryDelay);
            timer.async_wait([this, current](std::error_code e) {
                if (!e && current == generation && state == State::connecting) attemptConnect();
            });
        });
    }

    void connected() {
        const auto peer = servicePeerOf(socket->native_handle());
        const uid_t expected = options.expectedPeerUid.value_or(geteuid());
        if (!peer || peer->uid != expected) {
            logger().error("The service runs as another user; not using it", {{"service", endpoint.serviceName}});
            return connectFailed("peer of another user");
        }
        peerPid = peer->pid;
        state = State::connected;
        lastHeard = std::chrono::steady_clock::now();
        readHeader(generation);
        writeNext();
        checkLiveness();
    }

    void connectFailed(const std::string& why) {
        logger().error("Could not reach the service; its messages are dropped",
                       {{"service", endpoint.serviceName}, {"error", why}});
        closeSocket();
        state = State::disconnected;
        outbox.clear();
        clearPending();
    }

    void clearPending() {
        pending.clear();
        watchedCount = 0;
        livenessCall.reset();
        livenessTimer.cancel();
    }

    void closeSocket() {
        std::error_code ignored;
        if (socket) socket->close(ignored);
        socket.reset();
        writing = false;
        peerPid = 0;
    }

    // The owner is going. Calls already handed to a connected helper still go out before the
    // socket closes, so that a client's last sounds and songs are carried out after it left; a
    // helper that takes nothing in is given `closingFlushTimeout` for it. A connect still under
    // way is given up with its calls. The time counts from the last frame the helper took in, so
    // that a helper that is slow but still taking its calls in gets all of them.
    static constexpr std::chrono::milliseconds closingFlushTimeout{2000};
    void close() {
        closing = true;
        clearPending();
        if (state != State::connected || (outbox.empty() && !writing)) return shutDown();
        armClosingFlush();
    }

    void armClosingFlush() {
        const auto current = generation;
        timer.expires_after(closingFlushTimeout);
        timer.async_wait([this, current](std::error_code error) {
            if (!error && current == generation) shutDown();
        });
    }

    void shutDown() {
        ++generation;
        timer.cancel();
        closeSocket();
        state = State::disconnected;
        clearPending();
        outbox.clear();
    }

    void lost(const std::string& why) {
        if (closing) return shutDown();  // nobody is told any more, and nothing waits
        if (state != State::connected) return;
        logger().notice("Connection to the service lost", {{"service", endpoint.serviceName}, {"reason", why}});
        closeSocket();
        state = State::disconnected;
        ++generation;
        outbox.clear();
        clearPending();
        std::function<void()> handler;
        {
            std::lock_guard lock(handlerMutex);
            handler = interruptionHandler;
        }
        if (handler)
            queue->async([this, handler = std::move(handler)] {
                if (!ownerGone) handler();
            });
    }

    void writeNext() {
        if (writing || outbox.empty() || state != State::connected) return;
        writing = true;
        const auto current = generation;
        // The frame goes with the write: a close meanwhile clears the outbox, not the bytes an
        // operation still refers to.
        auto frame = std::make_shared<std::vector<std::uint8_t>>(std::move(outbox.front()));
        outbox.pop_front();
        asio::async_write(*socket, asio::buffer(*frame),
                          [this, current, frame, held = socket](std::error_code error, std::size_t) {
                              if (current != generation) return;
                              writing = false;
                              if (error) return lost(error.message());
                              if (closing) {
                                  if (outbox.empty()) return shutDown();
                                  armClosingFlush();
                              }
                              writeNext();
                          });
    }

    void readHeader(std::uint64_t current) {
        asio::async_read(*socket, asio::buffer(header), [this, current, held = socket](std::error_code error, std::size_t) {
            if (current != generation) return;
            if (error) return lost(error.message());
            std::size_t length = 0;
            try {
                length = ServiceCodec::bodyLength(header);
            } catch (const ServiceCodecError& e) {
                return lost(e.what());
            }
            body.begin(length);
            readServiceFrameBody([this, current] { return current == generation ? socket.get() : nullptr; }, body, [this, current](std::error_code error) {
                if (current != generation) return;
                if (error) return lost(error.message());
                ServiceMessage message;
                try {
                    message = ServiceCodec::decodeBody(body.bytes);
                } catch (const ServiceCodecError& e) {
                    return lost(e.what());
                }
                body.begin(0);
                if (message.kind != ServiceMessage::Kind::reply) return lost("the service sent a call");
                lastHeard = std::chrono::steady_clock::now();
                // Leaving: answers go nowhere now, the rest of the outbox still goes out.
                if (closing) return readHeader(current);
                if (livenessCall && message.id == *livenessCall) {
                    livenessAnswered();
                    return readHeader(current);
                }
                auto found = pending.find(message.id);
                if (found == pending.end()) return lost("a reply to no outstanding call");
                auto handler = std::move(found->second.handler);
                if (found->second.watched) --watchedCount;
                pending.erase(found);
                queue->async([this, current, handler = std::move(handler), values = std::move(message.arguments)] {
                    if (ownerGone) return;
                    try {
                        handler(values);
                    } catch (const ServiceCodecError& e) {
                        asio::post(io, [this, current, why = std::string(e.what())] {
                            if (current == generation) lost("bad reply: " + why);
                        });
                    }
                });
                readHeader(current);
            });
        });
    }
};

ServiceConnection::ServiceConnection(ServiceEndpoint endpoint, Options options)
    : impl_(std::make_shared<Impl>(std::move(endpoint), std::move(options))) {
    ClosingConnections::shared();  // before any connection may close in the background
    // The I/O thread shares the connection's state, so that it can finish a close after the
    // owner has gone.
    impl_->thread = std::thread([impl = impl_]() mutable {
        impl->io.run();
        // Blocks this thread queued still refer to the connection's state; let them finish first.
        impl->queue->syncVoid([] {});
        const bool inBackground = impl->closesInBackground;
        impl.reset();
        if (inBackground) ClosingConnections::shared().ended();
    });
}

ServiceConnection::~ServiceConnection() {
    auto* impl = impl_.get();
    {
        std::lock_guard lock(impl->handlerMutex);
        impl->interruptionHandler = nullptr;
    }
    impl->ownerGone = true;
    const bool inBackground = ClosingConnections::shared().adopt();
    asio::post(impl->io, [impl, inBackground] {
        impl->closesInBackground = inBackground;
        impl->close();
    });
    impl->work.reset();
    // A handler running now finishes before the owner goes; the ones queued behind it are dropped.
    impl->queue->syncVoid([] {});
    if (inBackground)
        impl->thread.detach();
    else
        impl->thread.join();
}

const ServiceEndpoint& ServiceConnection::endpoint() const { return impl_->endpoint; }

void ServiceConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->interruptionHandler = std::move(handler);
}

void ServiceConnection::send(std::uint16_t method, ServiceList arguments) {
    asio::post(impl_->io, [impl = impl_.get(), method, arguments = std::move(arguments)]() mutable {
        impl->enqueue(method, std::move(arguments), nullptr);
    });
}

void ServiceConnection::call(std::uint16_t method, ServiceList arguments, ReplyHandler reply) {
    if (!reply) reply = [](const ServiceList&) {};
    asio::post(impl_->io,
               [impl = impl_.get(), method, arguments = std::move(arguments), reply = std::move(reply)]() mutable {
                   impl->enqueue(method, std::move(arguments), std::move(reply));
               });
}

void ServiceConnection::callHeld(std::uint16_t method, ServiceList arguments) {
    asio::post(impl_->io, [impl = impl_.get(), method, arguments = std::move(arguments)]() mutable {
        impl->enqueue(method, std::move(arguments), [](const ServiceList&) {}, false);
    });
}

pid_t ServiceConnection::peerProcessId() const { return impl_->peerPid; }

bool ServiceConnection::startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // Everything the children need is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string path = program.string();
    if (::access(path.c_str(), X_OK) != 0) return false;

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The middle process: a new session, then the helper as its child, then leave at once so
        // that the helper is nobody's child here and never becomes our zombie.
        ::setsid();
        const pid_t helper = ::fork();
        if (helper != 0) ::_exit(helper < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            if (null > 2) ::close(null);
        }
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(path.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
