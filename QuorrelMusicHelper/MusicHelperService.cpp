/*
 * Turns decoded service calls into calls on the connection's MusicHelper and sends the results
 * back. Each request type has one handler: those taking a reply answer it or keep it, while the
 * others only act. The delegate makes the helper when a connection arrives.
 */
#include "QuorrelMusicHelper/MusicHelperService.h"

#include "HelperProtocols/MusicHelperProtocol.h"
#include "QuorrelMusicHelper/MusicHelper.h"

using Music = MusicHelperProtocol;

void MusicHelperService::handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) {
    HelperRequest::serve<Music::Requests>(
        method, arguments, std::move(reply),
        [&](const Music::LoadWithVolume& request, ServiceReply reply) {
            // The callback may refer to the local reply because loadWithVolume calls it before
            // returning.
            helper_->loadWithVolume(request.volume, request.enabled,
                                    [&] { HelperRequest::answer(reply, Music::LoadWithVolume::Reply{}); });
        },
        [&](const Music::SetEnabled& request) { helper_->setEnabled(request.enabled); },
        [&](const Music::SetVolume& request) { helper_->setVolume(request.volume); },
        [&](const Music::StopWithSessionId& request, ServiceReply reply) {
            // The callback runs within this call as well, while the helper still holds its session
            // lock.
            helper_->stopWithSessionId(request.sessionId, request.who,
                                       [&](bool stopped) { HelperRequest::answer(reply, Music::StopReply{stopped}); });
        },
        [&](const Music::PlayWithSessionId& r, ServiceReply reply) {
            helper_->playWithSessionId(r.sessionId, r.who, r.with, r.instrument, r.tempo, r.volume, r.partial, r.notes,
                                       [&](std::optional<double> length, std::vector<std::string> messages) {
                                           HelperRequest::answer(reply, Music::PlayReply{length, std::move(messages)});
                                       });
        },
        [&](const Music::EndSessionWithSessionId& request) { helper_->endSessionWithSessionId(request.sessionId); },
        [&](const Music::PriorityHackWithFinished&, ServiceReply reply) {
            // Kept with the helper (and so with this connection), never sent.
            helper_->priorityHackWithFinished([reply] { reply.send(); });
        });
}

std::shared_ptr<ServiceExportedObject> MyServiceDelegate::shouldAcceptNewConnection(const ServicePeer&) {
    // Session ids belong to a connection: id 1 on two connections names two sessions, though both
    // play through the same engine and share its volume.
    return std::make_shared<MusicHelperService>(std::make_shared<MusicHelper>(engine_));
}
