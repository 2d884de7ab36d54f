#pragma once
// The music service over the services layer: the listener's delegate, which gives every accepted
// connection its own MusicHelper over the process's one engine, and the exported object that
// decodes each call and answers it.

#include "Platform/Services/ServiceListener.h"

#include <memory>

class MusicEngine;
class MusicHelper;

class MusicHelperService final : public ServiceExportedObject {
public:
    explicit MusicHelperService(std::shared_ptr<MusicHelper> helper) : helper_(std::move(helper)) {}
    // Throws ServiceCodecError for an unknown method or arguments of the wrong kind or number.
    void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) override;

private:
    std::shared_ptr<MusicHelper> helper_;
};

class MyServiceDelegate {
public:
    explicit MyServiceDelegate(std::shared_ptr<MusicEngine> engine) : engine_(std::move(engine)) {}
    // Every connection is accepted.
    std::shared_ptr<ServiceExportedObject> shouldAcceptNewConnection(const ServicePeer& peer);

private:
    std::shared_ptr<MusicEngine> engine_;
};
