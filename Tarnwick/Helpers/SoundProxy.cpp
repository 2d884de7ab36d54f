#include "Tarnwick/Helpers/SoundProxy.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Helpers/HelperPrograms.h"
#include "Tarnwick/Helpers/SoundHelperProtocol.h"

namespace {
using Method = SoundHelperProtocol::Method;
std::uint16_t number(Method method) { return static_cast<std::uint16_t>(method); }

Logger& logger() {
    static Logger instance("soundproxy");
    return instance;
}
}  // namespace

SoundProxy::SoundProxy(std::unique_ptr<ServiceConnection> service, Settings settings)
    : service_(std::move(service)), settings_(std::move(settings)) {}

std::shared_ptr<SoundProxy> SoundProxy::create(const TWSoundFile& soundFile, Settings settings, Options options) {
    ServiceConnection::Options connectionOptions;
    connectionOptions.helperProgram =
        options.helperProgram ? options.helperProgram : helperProgramBesideExecutable(SoundHelperProtocol::programName);
    if (!connectionOptions.helperProgram)
        logger().error("The sound helper program is not beside the application; sounds stay off");
    std::unique_ptr<ServiceConnection> connection;
    try {
        auto endpoint = options.endpoint ? *options.endpoint : ServiceEndpoint::named(SoundHelperProtocol::serviceName);
        connection = std::make_unique<ServiceConnection>(std::move(endpoint), std::move(connectionOptions));
    } catch (const ServiceError& e) {
        logger().error("The sound helper cannot be reached", {{"error", e.what()}});
        return nullptr;
    }
    auto proxy = std::make_shared<SoundProxy>(std::move(connection), std::move(settings));
    proxy->bookmark_ = SoundFileBookmark::make(soundFile.file().path());
    if (!proxy->bookmark_) {
        logger().error("The sound data file cannot be handed to the sound helper",
                       {{"path", soundFile.file().path().string()}});
        return proxy;
    }
    auto answered = std::make_shared<DispatchSemaphore>();
    proxy->load([answered] { answered->signal(); });
    if (!answered->waitFor(options.loadTimeout)) {
        logger().error("The sound helper did not answer its load");
        return proxy;
    }
    proxy->loaded_ = true;
    proxy->service_->call(number(Method::priorityHackWithFinished), {}, nullptr);
    proxy->service_->setInterruptionHandler([weak = std::weak_ptr<SoundProxy>(proxy)] {
        if (auto self = weak.lock()) self->reload();
    });
    return proxy;
}

SoundProxy::Settings SoundProxy::Settings::fromDefaults(UserDefaults& defaults) {
    return {[&defaults] { return static_cast<float>(AppDefaults(defaults).soundVolume.get()); },
            [&defaults] { return AppDefaults(defaults).soundEnabled.get(); }};
}

std::vector<DefaultsObservation> SoundProxy::followSettings(UserDefaults& defaults,
                                                            std::function<std::shared_ptr<SoundProxy>()> client) {
    std::vector<DefaultsObservation> observations;
    const AppDefaults keys(defaults);
    observations.push_back(keys.soundVolume.observe([client](double volume) {
        if (auto proxy = client()) proxy->setVolume(static_cast<float>(volume));
    }));
    observations.push_back(keys.soundEnabled.observe([client](bool enabled) {
        if (auto proxy = client()) proxy->setEnabled(enabled);
    }));
    return observations;
}

void SoundProxy::load(std::function<void()> finished) {
    service_->call(number(Method::loadWithFileBookmark),
                   {ServiceData(*bookmark_), settings_.volume ? settings_.volume() : 0.0f,
                    settings_.enabled ? settings_.enabled() : false},
                   [finished = std::move(finished)](const ServiceList&) {
                       if (finished) finished();
                   });
}

void SoundProxy::reload() {
    logger().notice("The sound helper went away; loading the next one");
    load(nullptr);
    service_->call(number(Method::priorityHackWithFinished), {}, nullptr);
}

void SoundProxy::play(std::int64_t sessionId, const std::vector<std::uint16_t>& soundIds) {
    ServiceList ids;
    ids.reserve(soundIds.size());
    for (auto id : soundIds) ids.emplace_back(std::int64_t{id});
    service_->send(number(Method::playWithSessionId), {sessionId, std::move(ids)});
}

void SoundProxy::endSession(std::int64_t sessionId) {
    service_->send(number(Method::endSessionWithSessionId), {sessionId});
}

void SoundProxy::crashHelper() { service_->send(number(Method::crash), {}); }

void SoundProxy::setEnabled(bool enabled) { service_->send(number(Method::setEnabled), {enabled}); }

void SoundProxy::setVolume(float volume) { service_->send(number(Method::setVolume), {volume}); }
