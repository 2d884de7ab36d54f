#include "Tarnwick/Helpers/MusicProxy.h"

#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Helpers/HelperPrograms.h"
#include "Tarnwick/Helpers/MusicHelperProtocol.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"

#include <any>
#include <map>
#include <set>

using Method = MusicHelperProtocol::Method;

namespace {

std::uint16_t code(Method method) { return static_cast<std::uint16_t>(method); }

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

MusicProxy::Options MusicProxy::standardOptions() {
    Options options;
    options.endpoint = ServiceEndpoint::named(MusicHelperProtocol::serviceName);
    options.helperProgram = helperProgramBesideExecutable(MusicHelperProtocol::programName);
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

UserDefaults& MusicProxy::defaults() const { return options_.defaults ? *options_.defaults : UserDefaults::standard(); }

NotificationCenter& MusicProxy::notificationCenter() const {
    return options_.notificationCenter ? *options_.notificationCenter : NotificationCenter::defaultCenter();
}

std::shared_ptr<MusicProxy> MusicProxy::make(Options options) {
    std::shared_ptr<MusicProxy> proxy(new MusicProxy(std::move(options)));
    auto loaded = std::make_shared<PendingReply<bool>>();
    const AppDefaults appDefaults(proxy->defaults());
    proxy->service_->call(code(Method::loadWithVolume),
                          {static_cast<float>(appDefaults.bardVolume.get()), appDefaults.bardEnabled.get()},
                          [loaded](const ServiceList&) { loaded->done.signal(); });
    const auto deadline = std::chrono::steady_clock::now() + proxy->options_.loadTimeout;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        if (loaded->done.waitFor(std::min<DispatchDuration>(deadline - now, std::chrono::milliseconds(50)))) break;
        if (proxy->options_.cancelled && proxy->options_.cancelled->load()) return nullptr;
    }
    proxy->service_->call(code(Method::priorityHackWithFinished), {}, [](const ServiceList&) {});
    std::weak_ptr<MusicProxy> weak = proxy;
    // The handler runs on the connection's own queue, where the client must not be released
    // (its connection cannot be closed from there): reload from another queue.
    proxy->service_->setInterruptionHandler([weak] {
        DispatchQueue::global(QualityOfService::userInitiated)->async([weak] {
            if (auto self = weak.lock()) self->reload();
        });
    });
    // The user's changes reach the helper as they are made.
    proxy->observations_.push_back(appDefaults.bardVolume.observe([weak](double volume) {
        if (auto self = weak.lock()) self->setVolume(static_cast<float>(volume));
    }));
    proxy->observations_.push_back(appDefaults.bardEnabled.observe([weak](bool enabled) {
        if (auto self = weak.lock()) self->setEnabled(enabled);
    }));
    return proxy;
}

void MusicProxy::reload() {
    const AppDefaults appDefaults(defaults());
    service_->call(code(Method::loadWithVolume),
                   {static_cast<float>(appDefaults.bardVolume.get()), appDefaults.bardEnabled.get()},
                   [](const ServiceList&) {});
    service_->call(code(Method::priorityHackWithFinished), {}, [](const ServiceList&) {});
}

void MusicProxy::setVolume(float volume) { service_->send(code(Method::setVolume), {volume}); }

void MusicProxy::setEnabled(bool enabled) { service_->send(code(Method::setEnabled), {enabled}); }

void MusicProxy::handle(std::int64_t sessionId, const SongCommand& command) {
    std::weak_ptr<MusicProxy> weak = weak_from_this();
    queue_->async([weak, sessionId, command] {
        if (auto self = weak.lock()) self->handleNow(sessionId, command);
    });
}

void MusicProxy::endSession(std::int64_t sessionId) {
    std::weak_ptr<MusicProxy> weak = weak_from_this();
    queue_->async([weak, sessionId] {
        if (auto self = weak.lock()) self->service_->send(code(Method::endSessionWithSessionId), {sessionId});
    });
}

void MusicProxy::drain() {
    queue_->syncVoid([] {});
}

bool MusicProxy::stop(std::int64_t sessionId, const std::string& who) {
    auto reply = std::make_shared<PendingReply<bool>>();
    service_->call(code(Method::stopWithSessionId), {sessionId, who}, [reply](const ServiceList& values) {
        ServiceArguments arguments(values);
        arguments.expectCount(1);
        reply->value = arguments.boolean(0);
        reply->done.signal();
    });
    return reply->done.waitFor(options_.replyTimeout) && reply->value;
}

std::optional<MusicPlayAnswer> MusicProxy::play(const MusicPlayRequest& request) {
    ServiceList players;
    for (const auto& name : request.with) players.emplace_back(name);
    auto reply = std::make_shared<PendingReply<std::optional<MusicPlayAnswer>>>();
    service_->call(code(Method::playWithSessionId),
                   {request.sessionId, request.who, std::move(players), request.instrument, request.tempo,
                    request.volume, request.partial, request.notes},
                   [reply](const ServiceList& values) {
                       try {
                           ServiceArguments arguments(values);
                           arguments.expectCount(2);
                           MusicPlayAnswer answer;
                           if (!arguments.isNil(0)) answer.length = arguments.float64(0);
                           answer.messages = arguments.stringList(1);
                           reply->value = std::move(answer);
                       } catch (const std::exception&) {
                           // A malformed answer counts as none.
                       }
                       reply->done.signal();
                   });
    if (!reply->done.waitFor(options_.replyTimeout)) return std::nullopt;
    return reply->value;
}

void MusicProxy::handleNow(std::int64_t sessionId, const SongCommand& command) {
    const std::string who = command.who.value_or("SYSTEM");
    if (std::holds_alternative<SongCommand::stop>(command.body)) {
        service_->call(code(Method::stopWithSessionId), {sessionId, who}, [](const ServiceList&) {});
        return;
    }
    const bool partial = std::holds_alternative<SongCommand::partial>(command.body);
    const std::string& notes =
        partial ? std::get<SongCommand::partial>(command.body).text : std::get<SongCommand::notes>(command.body).text;
    std::set<std::string> group(command.with.begin(), command.with.end());
    group.insert(who);
    logger_.info(partial ? "Partial notes command" : "Final notes command",
                 {{"who", who}, {"group", groupText(group)}});

    const auto answer =
        play(MusicPlayRequest{sessionId, who, std::vector<std::string>(group.begin(), group.end()), command.instrument,
                              command.initialTempo, command.initialVolume, partial, notes});
    std::vector<std::string> messages = answer ? answer->messages : std::vector<std::string>{crashedText};
    if (!command.showErrors || messages.empty()) return;
    NotificationCenter* center = &notificationCenter();
    DispatchQueue::main()->async([center, messages = std::move(messages)] {
        for (const auto& message : messages) center->postEvent(GlobalSidebarError{message, std::nullopt});
    });
}

MusicClientStarter::MusicClientStarter(std::shared_ptr<HelperClients> helpers,
                                       std::function<MusicProxy::Options()> options) {
    DispatchQueue::global(QualityOfService::userInitiated)
        ->async(
            [helpers = std::move(helpers), options = std::move(options), cancelled = cancelled_, finished = finished_] {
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
    finished_->wait();
}
