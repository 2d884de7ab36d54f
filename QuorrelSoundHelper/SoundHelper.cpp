/*
 * Decodes each client call into a typed request and passes it to the engine or to this
 * connection's cache. A load creates the cache, and later play requests draw their buffers from it
 * and hand them to the engine with the session id.
 */
#include "QuorrelSoundHelper/SoundHelper.h"

#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"

#include <unistd.h>

using Sound = SoundHelperProtocol;

void SoundHelper::handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) {
    HelperRequest::serve<Sound::Requests>(
        method, arguments, std::move(reply),
        [&](const Sound::LoadWithFileBookmark& request, ServiceReply reply) {
            // Volume and on/off are applied before the bookmark is resolved, so they take effect
            // even when the load then stops early and an earlier cache stays in use.
            soundEngine_->setVolume(request.volume);
            soundEngine_->setEnabled(request.enabled);
            // An unresolvable bookmark is ignored: no new cache, and no answer.
            const auto path = SoundFileBookmark::resolve(request.bookmark);
            if (!path) return;
            soundCache_ = std::make_shared<TWSoundCache>(std::make_shared<const TWFileCore>(*path));
            HelperRequest::answer(reply, Sound::LoadWithFileBookmark::Reply{});
        },
        [&](const Sound::SetEnabled& request) { soundEngine_->setEnabled(request.enabled); },
        [&](const Sound::SetVolume& request) { soundEngine_->setVolume(request.volume); },
        [&](const Sound::PlayWithSessionId& request) {
            // Sounds asked for before the first successful load are dropped, not queued.
            if (!soundCache_) return;
            // The callback captures the request by reference, so it is valid only while this
            // handler runs.
            soundCache_->play(request.ids, [&](std::shared_ptr<const PCMBuffer> buffer) {
                soundEngine_->play(std::move(buffer), request.sessionId);
            });
        },
        [&](const Sound::EndSessionWithSessionId& request) { soundEngine_->endSession(request.sessionId); },
        [&](const Sound::PriorityHackWithFinished&, ServiceReply reply) {
            persistentCallbackReference_ = std::move(reply);  // never sent; the earlier one is released
        },
        [](const Sound::Crash&, ServiceReply) { ::_exit(255); });
}
