#include "QuorrelSoundHelper/SoundHelper.h"

#include "Tarnwick/Helpers/SoundHelperProtocol.h"

#include <unistd.h>

using Method = SoundHelperProtocol::Method;

void SoundHelper::handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) {
    switch (static_cast<Method>(method)) {
    case Method::loadWithFileBookmark: {
        arguments.expectCount(3);
        const auto& bookmark = arguments.data(0);
        const float volume = arguments.float32(1);
        const bool enabled = arguments.boolean(2);
        soundEngine_->setVolume(volume);
        soundEngine_->setEnabled(enabled);
        // An unresolvable bookmark is ignored: no new cache, and no answer.
        const auto path = SoundFileBookmark::resolve(bookmark);
        if (!path) return;
        soundCache_ = std::make_shared<TWSoundCache>(std::make_shared<const TWFileCore>(*path));
        reply.send();
        return;
    }
    case Method::setEnabled:
        arguments.expectCount(1);
        soundEngine_->setEnabled(arguments.boolean(0));
        return;
    case Method::setVolume:
        arguments.expectCount(1);
        soundEngine_->setVolume(arguments.float32(0));
        return;
    case Method::playWithSessionId: {
        arguments.expectCount(2);
        const std::int64_t sessionId = arguments.int64(0);
        // Ids outside the 16-bit range are skipped; the others still play.
        const auto wide = arguments.int64List(1, 0, 0xFFFF);
        if (!soundCache_) return;
        std::vector<std::uint16_t> ids(wide.begin(), wide.end());
        soundCache_->play(
            ids, [&](std::shared_ptr<const PCMBuffer> buffer) { soundEngine_->play(std::move(buffer), sessionId); });
        return;
    }
    case Method::endSessionWithSessionId:
        arguments.expectCount(1);
        soundEngine_->endSession(arguments.int64(0));
        return;
    case Method::priorityHackWithFinished:
        arguments.expectCount(0);
        persistentCallbackReference_ = std::move(reply);  // never sent; the earlier one is released
        return;
    case Method::crash: ::_exit(255);
    }
    throw ServiceCodecError("unknown method " + std::to_string(method));
}
