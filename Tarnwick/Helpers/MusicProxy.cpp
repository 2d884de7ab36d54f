#include "Tarnwick/Helpers/MusicProxy.h"

#include "Platform/Core/FatalError.h"
#include "HelperProtocols/MusicHelperProtocol.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Helpers/HelperPrograms.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"

#include <map>
#include <set>

using Music = MusicHelperProtocol;

namespace {

// An answer given on the connection's queue and waited for, with a time limit, on another.
template <class T> struct PendingReply {
    DispatchSemaphore done;
    T value{};
};

std::string groupText(const std::set<std::string>& group) {
    std::string out = "[";
    for (const auto& name : group) out += (out.size() > 1 ? ", \"" : "\"") + name + "\"";
    return out + "]";
}

}  // namespace

MusicProxy::Options MusicProxy::standardOptions(UserDefaults& defaults,
                                                std::shared_ptr<NotificationCenter> notificationCenter) {
    Options options;
    options.defaults = &defaults;
    options.notificationCenter = std::move(notificationCenter);
    options.endpoint = ServiceEndpoint::named(Music::serviceName);
    options.helperProgram = helperProgramBesideExecutable(Music::programName);
    return options;
}

MusicProxy::MusicProxy(Options options)
    : options_(std::move(options)),
      queue_(DispatchQueue::create("MusicProxy", DispatchQueue::Attributes::serial, QualityOfService::userInitiated)) {
    ServiceConnection::Options connection;
    connection.helperProgram = options_.helperProgram;
    service_ = std::make_unique<ServiceConnection>(options_.endpoint, connection);
}

MusicProxy::~MusicProxy() = default;

UserDefaults& MusicProxy::defaults() const { return *options_.defaults; }

std::shared_ptr<MusicProxy> MusicProxy::make(Options options) {
    if (!options.notificationCenter) fatalError("The music client needs a notification centre");
    if (!options.defaults) fatalError("The music client needs a settings store");
    std::shared_ptr<MusicProxy> proxy(new MusicProxy(std::move(options)));
    std::weak_ptr<MusicProxy> weak = proxy;
    // A helper that goes away (also one replaced because it froze before it answered) is loaded
    // again; the first answer of whichever helper serves ends the wait below. The handler runs on
    // the connection's own queue, where the client must not be released (its connection cannot
    // be closed from there): reload from another queue.
    proxy->service_->setInterruptionHandler([weak] {
        DispatchQueue::global(QualityOfService::userInitiated)->async([weak] {
            if (auto self = weak.lock()) self->reload();
        });
    });
    proxy->load();
    const auto deadline = std::chrono::steady_clock::now() + proxy->options_.loadTimeout;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        if (proxy->firstLoad_->waitFor(std::min<DispatchDuration>(deadline - now, std::chrono::milliseconds(50))))
            break;
        if (proxy->options_.cancelled && proxy->options_.cancelled->load()) return nullptr;
    }
    HelperRequest::callHeld(*proxy->service_, Music::PriorityHackWithFinished{});
    // The user's changes reach the helper as they are made.
    const AppDefaults appDefaults(proxy->defaults());
    proxy->observations_.push_back(appDefaults.bardVolume.observe([weak](double volume) {
        if (auto self = weak.lock()) self->setVolume(static_cast<float>(volume));
    }));
    proxy->observations_.push_back(appDefaults.bardEnabled.observe([weak](bool enabled) {
        if (auto self = weak.lock()) self->setEnabled(enabled);
    }));
    return proxy;
}

void MusicProxy::load() {
    const AppDefaults appDefaults(defaults());
    HelperRequest::call<Music::LoadWithVolume>(
        *service_, {static_cast<float>(appDefaults.bardVolume.get()), appDefaults.bardEnabled.get()},
        [loaded = loaded_, firstLoad = firstLoad_](EmptyReply) {
            if (!loaded->exchange(true)) firstLoad->signal();
        });
}

void MusicProxy::reload() {
    load();
    HelperRequest::callHeld(*service_, Music::PriorityHackWithFinished{});
}

void MusicProxy::setVolume(float volume) { HelperRequest::send(*service_, Music::SetVolume{volume}); }

void MusicProxy::setEnabled(bool enabled) { HelperRequest::send(*service_, Music::SetEnabled{enabled}); }

void MusicProxy::handle(std::int64_t sessionId, const SongCommand& command) {
    std::weak_ptr<MusicProxy> weak = weak_from_this();
    queue_->async([weak, sessionId, command] {
        if (auto self = weak.lock()) self->handleNow(sessionId, command);
    });
}

void MusicProxy::endSession(std::int64_t sessionId) {
    std::weak_ptr<MusicProxy> weak = weak_from_this();
    queue_->async([weak, sessionId] {
        if (auto self = weak.lock()) HelperRequest::send(*self->service_, Music::EndSessionWithSessionId{sessionId});
    });
}

void MusicProxy::drain() {
    queue_->syncVoid([] {});
}

bool MusicProxy::stop(std::int64_t sessionId, const std::string& who) {
    auto reply = std::make_shared<PendingReply<bool>>();
    HelperRequest::call<Music::StopWithSessionId>(*service_, {sessionId, who}, [reply](Music::StopReply answer) {
        reply->value = answer.stopped;
        reply->done.signal();
    });
    return reply->done.waitFor(options_.replyTimeout) && reply->value;
}

std::optional<MusicPlayAnswer> MusicProxy::play(const MusicPlayRequest& request) {
    auto reply = std::make_shared<PendingReply<std::optional<MusicPlayAnswer>>>();
    HelperRequest::call<Music::PlayWithSessionId>(
        *service_,
        {request.sessionId, request.who, request.with, request.instrument, request.tempo, request.volume,
         request.partial, request.notes},
        [reply](Music::PlayReply answer) {
            reply->value = MusicPlayAnswer{answer.length, std::move(answer.messages)};
            reply->done.signal();
        });
    if (!reply->done.waitFor(options_.replyTimeout)) return std::nullopt;
    return reply->value;
}

void MusicProxy::handleNow(std::int64_t sessionId, const SongCommand& command) {
    const std::string who = command.who.value_or("SYSTEM");
    if (std::holds_alternative<SongCommand::stop>(command.body)) {
        HelperRequest::call<Music::StopWithSessionId>(*service_, {sessionId, who}, nullptr);
        return;
    }
    const bool partial = std::holds_alternative<SongCommand::partial>(command.body);
    const std::string& notes =
        partial ? std::get<SongCommand::partial>(command.body).text : std::get<SongCommand::notes>(command.body).text;
    std::set<std::string> group(command.with.begin(), command.with.end());
    group.insert(who);
    // A server's frames can repeat a command at will.
    logger_.throttled(LogLevel::info, partial ? "Partial notes command" : "Final notes command", [&] {
        return LogMetadata{{"who", who}, {"group", groupText(group)}};
    });

    const auto answer =
        play(MusicPlayRequest{sessionId, who, std::vector<std::string>(group.begin(), group.end()), command.instrument,
                              command.initialTempo, command.initialVolume, partial, notes});
    std::vector<std::string> messages = answer ? answer->messages : std::vector<std::string>{crashedText};
    if (!command.showErrors || messages.empty()) return;
    DispatchQueue::main()->async([center = options_.notificationCenter, messages = std::move(messages)] {
        for (const auto& message : messages) center->postEvent(GlobalSidebarError{message, std::nullopt});
    });
}

MusicClientStarter::MusicClientStarter(std::shared_ptr<HelperClients> helpers,
                                       std::function<MusicProxy::Options()> options) {
    DispatchQueue::global(QualityOfService::userInitiated)
        ->async([helpers = std::move(helpers), options = std::move(options), cancelled = cancelled_,
                 phase = phase_, finished = finished_] {
            // A starter released before this block got a thread no longer waits for it: the block
            // then does nothing at all.
            int expected = kWaiting;
            if (!phase->compare_exchange_strong(expected, kRunning)) return;
            try {
                MusicProxy::Options o = options();
                o.cancelled = cancelled;
                if (auto music = MusicProxy::make(std::move(o))) helpers->setMusic(std::move(music));
            } catch (const ServiceError& error) {
                Logger("musicproxy").error("The music helper cannot be reached", {{"error", error.what()}});
            }
            finished->signal();
        });
}

MusicClientStarter::~MusicClientStarter() {
    cancelled_->store(true);
    // Waiting for a block the pool has not given a thread yet could last as long as every worker
    // is busy: the block is told to do nothing instead. A block already running has its thread,
    // and gives up its wait for the helper once cancelled, so waiting for it ends.
    int expected = kWaiting;
    if (phase_->compare_exchange_strong(expected, kAbandoned)) return;
    finished_->wait();
}
