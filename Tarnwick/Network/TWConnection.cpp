#include "Tarnwick/Network/TWConnection.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "TWCrypto/TWEncrypter.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Network/ClientIdentification.h"
#include "Tarnwick/Network/detail/TWConnectionLinks.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>

namespace {

constexpr auto kHelloCheckBase = std::chrono::milliseconds(500);
constexpr int kHelloCheckSpreadMilliseconds = 1000;
constexpr int kSidebarFromCheck = 3;
constexpr int kResendFromCheck = 7;
constexpr int kGiveUpAtCheck = 10;

int systemRandom(int lowest, int highest) {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<int>(lowest, highest)(generator);
}

}  // namespace

// ---- options ----

TWConnectionOptions TWConnectionOptions::fromUserDefaults(const AppDefaults& defaults) {
    TWConnectionOptions options;
    const UserDefaults& store = defaults.store();
    if (store.boolForKey(DefaultsKey::useAlternateServer)) {
        if (auto alternate = store.stringForKey(DefaultsKey::alternateServer); alternate && !alternate->empty()) {
            options.serverAddress = *alternate;
        }
    }
    if (store.boolForKey(DefaultsKey::useSpecificClientPort)) options.localPort = defaults.specificClientPort();
    auto percentage = [](std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, 100)); };
    options.incomingPacketLossPercentage = percentage(defaults.incomingPacketLossPercentage.get());
    options.outgoingPacketLossPercentage = percentage(defaults.outgoingPacketLossPercentage.get());
    if (const auto seconds = store.integerForKey(DefaultsKey::serverAnswerDeadline); seconds > 0) {
        // Capped at the real figure: the setting only ever shortens the wait.
        options.answerDeadline = std::chrono::seconds(std::min<std::int64_t>(seconds, kServerAnswerDeadline.count()));
    }
    return options;
}

// ---- the hello and its checks ----

// The hello datagram and the checks that repeat it until the duplex acknowledgement arrives.
// Checks run one after the other on the scheduler's thread; `done` is also set from the
// connection's queue.
class TWConnection::LoginRetry : public std::enable_shared_from_this<LoginRetry> {
public:
    LoginRetry(std::weak_ptr<TWConnection> connection, Bytes packet)
        : connection_(std::move(connection)), packet_(std::move(packet)) {}

    void markDone() { done_.store(true); }

    void schedule() {
        auto connection = connection_.lock();
        if (!connection) return;
        const auto delay =
            kHelloCheckBase + std::chrono::milliseconds(connection->random(0, kHelloCheckSpreadMilliseconds));
        connection->scheduleHelloCheck_(delay, [self = shared_from_this()] { self->retry(); });
    }

    void send() {
        auto connection = connection_.lock();
        if (!connection) return;
        auto self = shared_from_this();
        connection->sendUdpBytes(packet_, [self](TWConnection& connection, std::error_code error) {
            if (!error || isCancellation(error)) return;
            if (isTransientUdpError(error)) {
                // An earlier hello bounced (the server's UDP socket was not up yet, say): the checks
                // send it again.
                connection.logger_.throttled(LogLevel::warning, "Transient error sending UDP hello",
                                             {{"error", error.message()}});
                return;
            }
            self->markDone();
            connection.die(udpFailureReason(error, connection.frameReceived()), error);
        });
    }

    void retry() {
        if (done_.load()) return;
        auto connection = connection_.lock();
        // A connection that is gone, dead or closing has nobody left to connect for.
        if (!connection || connection->alreadyDied_.load() || connection->shuttingDown_.load()) {
            markDone();
            return;
        }
        if (retryCount_ + 1 >= kResendFromCheck) send();
        ++retryCount_;
        if (retryCount_ >= kSidebarFromCheck) {
            connection->notificationCenter_->postEvent(
                GlobalSidebarError{std::string(ConnectionText::tryingToConnect), std::nullopt});
        }
        if (retryCount_ == kGiveUpAtCheck) {
            markDone();
            connection->die(std::string(ConnectionText::failedToConnect));
        }
        if (!done_.load()) schedule();
    }

private:
    const std::weak_ptr<TWConnection> connection_;
    const Bytes packet_;
    std::atomic<bool> done_{false};
    int retryCount_ = 0;  // touched by the checks only
};

// ---- construction ----

std::shared_ptr<TWConnection> TWConnection::create(TWVersion protocolVersion, TWVersion imageFileVersion,
                                                   TWVersion soundFileVersion,
                                                   std::weak_ptr<TWConnectionDelegate> delegate,
                                                   std::shared_ptr<DispatchQueue> delegateQueue,
                                                   std::shared_ptr<NotificationCenter> notificationCenter,
                                                   TWConnectionOptions options) {
    auto connection = std::make_shared<TWConnection>(Passkey{}, protocolVersion, imageFileVersion, soundFileVersion,
                                                     std::move(delegate), std::move(delegateQueue),
                                                     std::move(notificationCenter), std::move(options));
    connection->start();
    return connection;
}

TWConnection::TWConnection(Passkey, TWVersion protocolVersion, TWVersion imageFileVersion, TWVersion soundFileVersion,
                           std::weak_ptr<TWConnectionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue,
                           std::shared_ptr<NotificationCenter> notificationCenter, TWConnectionOptions options)
    : protocolVersion_(protocolVersion),
      imageFileVersion_(imageFileVersion),
      soundFileVersion_(soundFileVersion),
      delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      queue_(DispatchQueue::create("ConnectionDispatchQueue", DispatchQueue::Attributes::concurrent)),
      links_(std::make_shared<Links>()),
      udpStreamReader_(protocolVersion),
      address_(parseServerAddress(options.serverAddress)),
      host_(address_ ? address_->host : std::string()),
      localPort_(options.localPort),
      incomingPacketLossPercentage_(options.incomingPacketLossPercentage),
      outgoingPacketLossPercentage_(options.outgoingPacketLossPercentage),
      clock_(options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); }),
      random_(options.random ? std::move(options.random) : systemRandom),
      notificationCenter_(std::move(notificationCenter)),
      scheduleHelloCheck_(
          options.scheduleHelloCheck
              ? std::move(options.scheduleHelloCheck)
              : [](DispatchDuration delay, DispatchWork check) {
                    DispatchQueue::global(QualityOfService::userInitiated)->asyncAfter(delay, std::move(check));
                }),
      udpReceiveFault_(std::move(options.udpReceiveFault)),
      setUpLimit_(options.setUpLimit),
      lookUp_(std::move(options.lookUp)),
      answerDeadline_(options.answerDeadline) {
    if (!delegateQueue_) fatalError("A connection needs a delegate queue");
    if (!notificationCenter_) fatalError("A connection needs a notification centre");
    nextTcpResponse_ = nextTcpResponseTime();
}

namespace {
// The I/O threads that run, each with its links, so that the process's end can close them and wait
// for the threads. Never destroyed: a thread the wait at exit gave up on (a machine too busy to run
// it in time) still reports its end here while the process's static objects are torn down.
class LiveIoThreads {
public:
    static LiveIoThreads& shared() {
        static NeverDestroyed<LiveIoThreads> instance;
        return *instance;
    }

    // The thread's key for `ended`.
    std::uint64_t started(const std::shared_ptr<TWConnection::Links>& links) {
        std::lock_guard lock(mutex_);
        threads_.push_back({++lastKey_, links});
        return lastKey_;
    }

    void ended(std::uint64_t key) {
        std::lock_guard lock(mutex_);
        std::erase_if(threads_, [key](const Thread& thread) { return thread.key == key; });
        changed_.notify_all();
    }

    bool waitUntilNone(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return threads_.empty(); });
    }

    template <class Action> void forEachLinks(Action action) {
        std::lock_guard lock(mutex_);
        for (const auto& thread : threads_)
            if (const auto links = thread.links.lock()) action(*links);
    }

private:
    struct Thread {
        std::uint64_t key;
        std::weak_ptr<TWConnection::Links> links;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t lastKey_ = 0;  // under mutex_, like the list
    std::vector<Thread> threads_;
};

void closeLinks(TWConnection::Links& links) {
    asio::post(links.io, [&links] {
        links.close();
        links.work.reset();
    });
}
}  // namespace

TWConnection::~TWConnection() {
    closeLinks(*links_);
    if (ioThread_.joinable()) {
        if (ioThread_.get_id() == std::this_thread::get_id()) {
            ioThread_.detach();
        } else {
            ioThread_.join();
        }
    }
}

bool TWConnection::waitForIoThreads(std::chrono::milliseconds timeout) {
    return LiveIoThreads::shared().waitUntilNone(timeout);
}

void TWConnection::closeAllLinks() {
    // An entry whose links are gone is a thread past its run, about to report its end.
    LiveIoThreads::shared().forEachLinks(closeLinks);
}

void TWConnection::start() {
    // The thread keeps the sockets alive until every pending completion has run.
    const auto key = LiveIoThreads::shared().started(links_);
    ioThread_ = std::thread([links = links_, logger = std::make_unique<Logger>(logger_), key]() mutable {
        try {
            links->io.run();
        } catch (const std::exception& error) {
            logger->critical("Network I/O thread failed", {{"error", error.what()}});
        }
        // Everything the thread holds goes before it reports its end: from then on the process
        // may exit and take down what a late destructor would still reach.
        links.reset();
        logger.reset();
        LiveIoThreads::shared().ended(key);
    });
    if (!address_) {
        // The text itself is not repeated: it may be anything the user pasted.
        logger_.error("AlternateServer is not a host name with an optional port number");
        die(std::string(ConnectionText::invalidServerAddress));
        return;
    }
    auto report = toQueue<Links::SetUpStep, std::error_code>(
        [](TWConnection& self, Links::SetUpStep step, std::error_code error) {
            switch (step) {
            case Links::SetUpStep::resolve:
            case Links::SetUpStep::tcpConnect:
                // A set-up that ran out of time reads as a connect that timed out.
                self.die(tcpFailureReason(error, self.host_, self.frameReceived(), TcpFailureStage::settingUp), error);
                return;
            case Links::SetUpStep::udpOpen: self.die(udpFailureReason(error, self.frameReceived()), error); return;
            case Links::SetUpStep::ready:
                // The server can answer only once it has the link: its time starts now.
                self.armAnswerDeadline();
                self.tcpReady();
                self.udpReady();
                return;
            }
        });
    onIo([host = address_->host, port = address_->port, localPort = localPort_, limit = setUpLimit_, lookUp = lookUp_,
          report](Links& links) {
        links.open(host, port, localPort, limit, lookUp,
                   [report](Links::SetUpStep step, std::error_code error) { report(step, error); });
    });
}

// ---- plumbing ----

void TWConnection::onIo(std::function<void(Links&)> work) {
    Links* links = links_.get();
    asio::post(links->io, [links, work = std::move(work)] { work(*links); });
}

void TWConnection::onQueue(std::function<void(TWConnection&)> work, bool barrier) {
    DispatchWork block = [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    };
    barrier ? queue_->asyncBarrier(std::move(block)) : queue_->async(std::move(block));
}

void TWConnection::receiveTcp(std::size_t count, ReceiveCompletion completion) {
    auto deliver = toQueue<std::error_code, Bytes>(std::move(completion));
    onIo([count, deliver](Links& links) {
        if (links.closed) {
            deliver(asio::error::operation_aborted, {});
            return;
        }
        auto buffer = std::make_shared<Bytes>(count);
        asio::async_read(links.tcp, asio::buffer(*buffer),
                         [buffer, deliver](const std::error_code& error, std::size_t n) {
                             buffer->resize(n);
                             deliver(error, std::move(*buffer));
                         });
    });
}

void TWConnection::writeTcp(Bytes bytes) {
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    onIo([shared](Links& links) { links.writeTcp(shared); });
}

void TWConnection::sendUdpBytes(Bytes bytes, SendCompletion completion) {
    auto deliver = toQueue<std::error_code>(std::move(completion));
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    onIo([shared, deliver](Links& links) {
        if (links.closed) {
            deliver(asio::error::operation_aborted);
            return;
        }
        links.udp.async_send(asio::buffer(*shared),
                             [shared, deliver](const std::error_code& error, std::size_t) { deliver(error); });
    });
}

// ---- handshake ----

void TWConnection::tcpReady() {
    receiveTcp(4, [](TWConnection& self, std::error_code error, Bytes token) {
        self.helloTokenArrived(error, std::move(token));
    });
}

void TWConnection::helloTokenArrived(std::error_code error, Bytes token) {
    if (error || token.size() < 4) {
        dieWithTcpError(error ? error : asio::error::eof);
        return;
    }
    Bytes hello{0xFF, 0xFF};
    hello.insert(hello.end(), token.begin(), token.end());
    loginRetry_ = std::make_shared<LoginRetry>(weak_from_this(), std::move(hello));
    loginRetry_->schedule();
    loginRetry_->send();
    receiveTcp(2, [](TWConnection& self, std::error_code ackError, Bytes ack) {
        self.startHandshake(ackError, std::move(ack));
    });
}

void TWConnection::startHandshake(std::error_code error, Bytes ack) {
    if (loginRetry_) loginRetry_->markDone();
    if (error) {
        dieWithTcpError(error);
        return;
    }
    if (ack.size() < 2) {
        die(std::string(ConnectionText::badDuplexAck));
        return;
    }
    std::int16_t value = 0;
    std::memcpy(&value, ack.data(), sizeof value);  // the server sends it in the client's byte order
    if ((value & 0x7FFF) != 0x7FFF) {
        logger_.info("Got unexpected value in TCP/UDP duplex ack", {{"ack", std::to_string(value)}});
    }
    const Bytes record = TWEncrypter::xoredData(clientIdentificationRecord(delegate_));
    sendTcp(TcpPacketType::survey, record);
    queueTcpRead();
}

// ---- the end ----

void TWConnection::shutDown() {
    shuttingDown_.store(true);
    // Nothing starts on the links after this, so the I/O thread may end once the cancelled
    // operations have reported: quitting must not wait for the connection's last holder to let go.
    closeLinks(*links_);
    // Both links are cancelled now; that is reported once, and without a reason.
    die(std::string(ConnectionText::connectionClosed));
}

void TWConnection::giveUp(const std::string& reason) {
    // The reason is settled before the links close: closing ends the pending read, whose
    // "connection closed" must not win the race to be the reason the holder hears.
    die(reason);
    // The server hears at once that the client has gone; the holder need not let go first.
    closeLinks(*links_);
}

void TWConnection::armAnswerDeadline() {
    deadlineArmed_.store(true);
    const auto generation = ++deadlineGeneration_;
    auto overdue = toQueue<>([generation](TWConnection& self) {
        if (self.deadlineGeneration_.load() != generation) return;  // answered, or waiting anew
        self.logger_.error("The server did not answer in time",
                           {{"awaited", std::to_string(self.awaitedReply_.load())},
                            {"deadline", std::to_string(self.answerDeadline_.count()) + " ms"}});
        self.giveUp(ConnectionText::noAnswer);
    });
    onIo([deadline = answerDeadline_, overdue](Links& links) {
        if (links.closed) return;
        // A new expiry cancels the wait for the earlier one.
        links.answerDeadline.expires_after(deadline);
        links.answerDeadline.async_wait([overdue](const std::error_code& error) {
            if (!error) overdue();
        });
    });
}

void TWConnection::disarmAnswerDeadline() {
    if (!deadlineArmed_.exchange(false)) return;
    ++deadlineGeneration_;
    onIo([](Links& links) { links.answerDeadline.cancel(); });
}

void TWConnection::dieWithTcpError(const std::error_code& error) {
    if (isCancellation(error)) {
        die(std::string(ConnectionText::connectionClosed));
        return;
    }
    die(tcpFailureReason(error, host_, frameReceived(), TcpFailureStage::established), error);
}

void TWConnection::die(std::optional<std::string> reason, std::optional<std::error_code> error) {
    if (alreadyDied_.exchange(true)) return;
    if (shuttingDown_.load()) {
        notifyDelegate([](TWConnectionDelegate& delegate, const std::shared_ptr<TWConnection>& self) {
            delegate.connectionDied(self, std::nullopt);
        });
        return;
    }
    if (reason || error) {
        LogMetadata metadata;
        if (reason) metadata["message"] = *reason;
        if (error) metadata["error"] = error->message();
        logger_.info("TWConnection.die", metadata);
    } else {
        logger_.info("TWConnection.die unknown");
    }
    notifyDelegate([reason](TWConnectionDelegate& delegate, const std::shared_ptr<TWConnection>& self) {
        delegate.connectionDied(self, reason);
    });
}

// ---- settings of a live connection ----

std::vector<std::uint8_t> TWConnection::reliableStreamData() {
    std::lock_guard lock(streamReaderMutex_);
    return udpStreamReader_.reliableUdpStream();
}

void TWConnection::setIncomingPacketLossPercentage(int percentage) { incomingPacketLossPercentage_.store(percentage); }

void TWConnection::setOutgoingPacketLossPercentage(int percentage) { outgoingPacketLossPercentage_.store(percentage); }

std::chrono::steady_clock::time_point TWConnection::nextTcpResponseTime() {
    return now() + std::chrono::seconds(30) + std::chrono::seconds(random(0, 59));
}
