#include "QuorrelMusicHelper/MusicHelperService.h"

#include "HelperProtocols/MusicHelperProtocol.h"
#include "QuorrelMusicHelper/MusicHelper.h"

namespace Music = MusicHelperProtocol;

void MusicHelperService::handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) {
    switch (static_cast<Music::Method>(method)) {
    case Music::Method::loadWithVolume: {
        const auto request = Music::LoadWithVolume::decode(arguments);
        helper_->loadWithVolume(request.volume, request.enabled,
                                [&] { HelperRequest::answer(reply, Music::LoadWithVolume::Reply{}); });
        return;
    }
    case Music::Method::setEnabled: helper_->setEnabled(Music::SetEnabled::decode(arguments).enabled); return;
    case Music::Method::setVolume: helper_->setVolume(Music::SetVolume::decode(arguments).volume); return;
    case Music::Method::stopWithSessionId: {
        const auto request = Music::StopWithSessionId::decode(arguments);
        helper_->stopWithSessionId(request.sessionId, request.who,
                                   [&](bool stopped) { HelperRequest::answer(reply, Music::StopReply{stopped}); });
        return;
    }
    case Music::Method::playWithSessionId: {
        const auto r = Music::PlayWithSessionId::decode(arguments);
        helper_->playWithSessionId(r.sessionId, r.who, r.with, r.instrument, r.tempo, r.volume, r.partial, r.notes,
                                   [&](std::optional<double> length, std::vector<std::string> messages) {
                                       HelperRequest::answer(reply, Music::PlayReply{length, std::move(messages)});
                                   });
        return;
    }
    case Music::Method::endSessionWithSessionId:
        helper_->endSessionWithSessionId(Music::EndSessionWithSessionId::decode(arguments).sessionId);
        return;
    case Music::Method::priorityHackWithFinished:
        Music::PriorityHackWithFinished::decode(arguments);
        // Kept with the helper (and so with this connection), never sent.
        helper_->priorityHackWithFinished([reply] { reply.send(); });
        return;
    }
    throw ServiceCodecError("unknown method " + std::to_string(method));
}

std::shared_ptr<ServiceExportedObject> MyServiceDelegate::shouldAcceptNewConnection(const ServicePeer&) {
    return std::make_shared<MusicHelperService>(std::make_shared<MusicHelper>(engine_));
}
