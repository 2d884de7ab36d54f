#include "QuorrelMusicHelper/MusicHelperService.h"

#include "QuorrelMusicHelper/MusicHelper.h"
#include "Tarnwick/Helpers/MusicHelperProtocol.h"

using Method = MusicHelperProtocol::Method;

void MusicHelperService::handle(std::uint16_t method, const ServiceArguments& a, ServiceReply reply) {
    switch (static_cast<Method>(method)) {
    case Method::loadWithVolume:
        a.expectCount(2);
        helper_->loadWithVolume(a.float32(0), a.boolean(1), [&] { reply.send(); });
        return;
    case Method::setEnabled:
        a.expectCount(1);
        helper_->setEnabled(a.boolean(0));
        return;
    case Method::setVolume:
        a.expectCount(1);
        helper_->setVolume(a.float32(0));
        return;
    case Method::stopWithSessionId:
        a.expectCount(2);
        helper_->stopWithSessionId(a.int64(0), a.string(1), [&](bool stopped) { reply.send({stopped}); });
        return;
    case Method::playWithSessionId: {
        a.expectCount(8);
        helper_->playWithSessionId(a.int64(0), a.string(1), a.stringList(2), a.int64(3), a.int64(4), a.int64(5),
                                   a.boolean(6), a.string(7),
                                   [&](std::optional<double> length, std::vector<std::string> messages) {
                                       ServiceList texts;
                                       for (auto& m : messages) texts.emplace_back(std::move(m));
                                       reply.send({length ? ServiceValue(*length) : ServiceValue(ServiceNil{}),
                                                   ServiceValue(std::move(texts))});
                                   });
        return;
    }
    case Method::endSessionWithSessionId:
        a.expectCount(1);
        helper_->endSessionWithSessionId(a.int64(0));
        return;
    case Method::priorityHackWithFinished:
        a.expectCount(0);
        // Kept with the helper (and so with this connection), never sent.
        helper_->priorityHackWithFinished([reply] { reply.send(); });
        return;
    }
    throw ServiceCodecError("unknown method " + std::to_string(method));
}

std::shared_ptr<ServiceExportedObject> MyServiceDelegate::shouldAcceptNewConnection(const ServicePeer&) {
    return std::make_shared<MusicHelperService>(std::make_shared<MusicHelper>(engine_));
}
