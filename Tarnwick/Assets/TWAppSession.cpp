/*
 * Guards one asset pointer and a list of listeners with a concurrent queue: reads are plain sync
 * blocks that may overlap, while each write is a barrier block that runs alone. Storing assets and
 * registering a listener are both barriers, so a new listener either finds the assets present or
 * is in the list before the next store.
 */
#include "Tarnwick/Assets/TWAppSession.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"

TWAppSession::TWAppSession()
    : queue_(DispatchQueue::create("TWAppSessionQueue", DispatchQueue::Attributes::concurrent)) {}

TWAppSession::~TWAppSession() {
    // The queued blocks hold a bare `this`, so the members must outlive them; the empty barrier
    // returns only after they have run.
    queue_->syncBarrier([] {});
}

std::shared_ptr<TWAssets> TWAppSession::assets() const {
    return queue_->sync([this] { return assets_; });
}

void TWAppSession::setAssets(std::shared_ptr<TWAssets> assets) {
    queue_->asyncBarrier([this, assets = std::move(assets)] {
        assets_ = assets;
        std::vector<CallbackConfig> kept;
        for (auto& listener : readyListeners_) {
            listener.callback(assets);
            if (listener.always) kept.push_back(std::move(listener));
        }
        readyListeners_ = std::move(kept);
    });
}

void TWAppSession::whenReady(bool always, ReadyCallback callback) {
    queue_->asyncBarrier([this, always, callback = std::move(callback)]() mutable {
        if (assets_) {
            callback(assets_);
        } else {
            readyListeners_.push_back(CallbackConfig{std::move(callback), always});
        }
    });
}

std::shared_ptr<TWAssets> TWAppSession::requiredAssets() const {
    auto current = assets();
    if (!current) fatalError("The shared assets are not loaded yet");
    return current;
}
