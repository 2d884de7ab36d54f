#include "QuorrelSoundHelper/SoundHelper.h"

#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"

#include <unistd.h>

namespace Sound = SoundHelperProtocol;

void SoundHelper::handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) {
    switch (static_cast<Sound::Method>(method)) {
    case Sound::Method::loadWithFileBookmark: {
        const auto request = Sound::LoadWithFileBookmark::decode(arguments);
        soundEngine_->setVolume(request.volume);
        soundEngine_->setEnabled(request.enabled);
        // An unresolvable bookmark is ignored: no new cache, and no answer.
        const auto path = SoundFileBookmark::resolve(request.bookmark);
        if (!path) return;
        soundCache_ = std::make_shared<TWSoundCache>(std::make_shared<const TWFileCore>(*path));
        HelperRequest::answer(reply, Sound::LoadWithFileBookmark::Reply{});
        return;
    }
    case Sound::Method::setEnabled: soundEngine_->setEnabled(Sound::SetEnabled::decode(arguments).enabled); return;
    case Sound::Method::setVolume: soundEngine_->setVolume(Sound::SetVolume::decode(arguments).volume); return;
    case Sound::Method::playWithSessionId: {
        const auto request = Sound::PlayWithSessionId::decode(arguments);
        if (!soundCache_) return;
        soundCache_->play(request.ids, [&](std::shared_ptr<const PCMBuffer> buffer) {
            soundEngine_->play(std::move(buffer), request.sessionId);
        });
        return;
    }
    case Sound::Method::endSessionWithSessionId:
        soundEngine_->endSession(Sound::EndSessionWithSessionId::decode(arguments).sessionId);
        return;
    case Sound::Method::priorityHackWithFinished:
        Sound::PriorityHackWithFinished::decode(arguments);
        persistentCallbackReference_ = std::move(reply);  // never sent; the earlier one is released
        return;
    case Sound::Method::crash: Sound::Crash::decode(arguments); ::_exit(255);
    }
    throw ServiceCodecError("unknown method " + std::to_string(method));
}
