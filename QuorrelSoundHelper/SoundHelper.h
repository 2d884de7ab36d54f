#pragma once
// One client connection's side of the sound helper service: carries out the calls of the
// service, in order, on the connection's queue. Volume and on/off act on the process's one engine
// (the last connection to set them wins); the sound cache and the held priority reply belong to
// the connection.

#include "Platform/Services/ServiceListener.h"
#include "QuorrelSoundHelper/SoundEngine.h"
#include "QuorrelSoundHelper/TWSoundCache.h"

#include <memory>

class SoundHelper final : public ServiceExportedObject {
public:
    explicit SoundHelper(std::shared_ptr<SoundEngine> soundEngine) : soundEngine_(std::move(soundEngine)) {}
    void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) override;

private:
    std::shared_ptr<SoundEngine> soundEngine_;
    std::shared_ptr<TWSoundCache> soundCache_;
    ServiceReply persistentCallbackReference_;
};
