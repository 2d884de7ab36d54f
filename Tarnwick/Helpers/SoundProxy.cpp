/*
 * Connects to the sound helper, hands it the sound data file with the user's settings, and then
 * passes on sounds, session ends and setting changes without waiting for answers. Creation blocks
 * on a semaphore that the first load answer signals; after an interruption the same load runs
 * again from another queue, without blocking. The settings are read through functions at each
 * load, so a replacement helper starts with the values of that moment, while changes in between
 * travel as messages of their own.
 */
#include "Tarnwick/Helpers/SoundProxy.h"

#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Helpers/HelperPrograms.h"

using Sound = SoundHelperProtocol;

namespace {
const Logger& logger() {
    static const Logger instance("soundproxy");
    return instance;
}
}  // namespace

SoundProxy::SoundProxy(std::unique_ptr<ServiceConnection> service, Settings settings)
    : service_(std::move(service)), settings_(std::move(settings)) {}

std::shared_ptr<SoundProxy> SoundProxy::create(const TWSoundFile& soundFile, Settings settings, Options options) {
    ServiceConnection::Options connectionOptions;
    connectionOptions.helperProgram =
        options.helperProgram ? options.helperProgram : helperProgramBesideExecutable(Sound::programName);
    // Only logged, not a reason to stop: the connection is still made, just without a program it
    // could start.
    if (!connectionOptions.helperProgram)
        logger().error("The sound helper program is not beside the application; sounds stay off");
    std::unique_ptr<ServiceConnection> connection;
    try {
        // Making the endpoint and making the connection share one try, so a ServiceError from
        // either ends in the same place, the one path that gives a null client.
        auto endpoint = options.endpoint ? *options.endpoint : ServiceEndpoint::named(Sound::serviceName);
        connection = std::make_unique<ServiceConnection>(std::move(endpoint), std::move(connectionOptions));
    } catch (const ServiceError& e) {
        logger().error("The sound helper cannot be reached", {{"error", e.what()}});
        return nullptr;
    }
    auto proxy = std::make_shared<SoundProxy>(std::move(connection), std::move(settings));
    proxy->bookmark_ = SoundFileBookmark::make(soundFile.file().path());
    // Without a bookmark the client is returned before the interruption handler is set and before
    // a load is sent, which is why load() can dereference bookmark_ unchecked.
    if (!proxy->bookmark_) {
        logger().error("The sound data file cannot be handed to the sound helper",
                       {{"path", soundFile.file().path().string()}});
        return proxy;
    }
    // A helper that goes away (also one replaced because it froze, before it answered the load
    // or later while sounds were sent) is loaded again; the first answer from whichever helper
    // serves ends the wait below. The handler runs on the connection's own queue, where the
    // client must not be released (its connection cannot be closed from there): reload from
    // another queue.
    proxy->service_->setInterruptionHandler([weak = std::weak_ptr<SoundProxy>(proxy)] {
        DispatchQueue::global(QualityOfService::userInitiated)->async([weak] {
            if (auto self = weak.lock()) self->reload();
        });
    });
    proxy->load();
    // On a timeout the client is still handed out, and an answer that comes later sets loaded_ all
    // the same.
    if (!proxy->firstLoad_->waitFor(options.loadTimeout)) {
        logger().error("The sound helper did not answer its load");
        return proxy;
    }
    HelperRequest::callHeld(*proxy->service_, Sound::PriorityHackWithFinished{});
    return proxy;
}

SoundProxy::Settings SoundProxy::Settings::fromDefaults(UserDefaults& defaults) {
    // Both lambdas hold the store by reference, so it must outlive these settings and the client
    // that carries them.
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

void SoundProxy::load() {
    // A missing settings function counts as volume 0 and sound off.
    HelperRequest::call<Sound::LoadWithFileBookmark>(
        *service_,
        {*bookmark_, settings_.volume ? settings_.volume() : 0.0f, settings_.enabled ? settings_.enabled() : false},
        [loaded = loaded_, firstLoad = firstLoad_](EmptyReply) {
            // exchange returns the old value, so the first answer signals and those after a reload
            // find true and do not. The lambda shares ownership of the flag and semaphore instead
            // of capturing the client, so an answer that arrives after the client is gone still
            // finds them alive.
            if (!loaded->exchange(true)) firstLoad->signal();
        });
}

void SoundProxy::reload() {
    logger().notice("The sound helper went away; loading the next one");
    load();
    HelperRequest::callHeld(*service_, Sound::PriorityHackWithFinished{});
}

void SoundProxy::play(std::int64_t sessionId, const std::vector<std::uint16_t>& soundIds) {
    HelperRequest::send(*service_, Sound::PlayWithSessionId{sessionId, soundIds});
}

void SoundProxy::endSession(std::int64_t sessionId) {
    HelperRequest::send(*service_, Sound::EndSessionWithSessionId{sessionId});
}

void SoundProxy::crashHelper() { HelperRequest::send(*service_, Sound::Crash{}); }

void SoundProxy::setEnabled(bool enabled) { HelperRequest::send(*service_, Sound::SetEnabled{enabled}); }

void SoundProxy::setVolume(float volume) { HelperRequest::send(*service_, Sound::SetVolume{volume}); }
