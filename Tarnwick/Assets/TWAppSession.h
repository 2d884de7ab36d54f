#pragma once
// The holder of the shared assets: the program makes one where it is put together and hands it
// to whatever needs the assets; a test makes its own.

#include "Tarnwick/Assets/TWAssets.h"

#include <functional>
#include <memory>
#include <vector>

class DispatchQueue;

class TWAppSession {
public:
    using ReadyCallback = std::function<void(const std::shared_ptr<TWAssets>&)>;

    struct CallbackConfig {
        ReadyCallback callback;
        // Keep the listener after it was called, for every later setAssets.
        bool always = false;
    };

    TWAppSession();
    // Waits for the blocks still queued.
    ~TWAppSession();
    TWAppSession(const TWAppSession&) = delete;
    TWAppSession& operator=(const TWAppSession&) = delete;

    // The current assets (null until the update check stores them); waits for a pending
    // setAssets or whenReady. Must not be called from a ready callback (it would wait for itself):
    // callbacks receive the assets as their argument.
    std::shared_ptr<TWAssets> assets() const;

    // Stores new assets and calls the listeners with them, in registration order, on the
    // session's queue; keeps only the `always` ones. Returns at once.
    void setAssets(std::shared_ptr<TWAssets> assets);

    // Calls `callback` with the assets once they are present (at once, on the session's queue,
    // when they already are; then it is not kept, whatever `always` says), else registers it.
    // Returns at once; the callback never runs on the caller's thread.
    void whenReady(bool always, ReadyCallback callback);

    // The assets, for code that cannot work without them: a fatal error when they are absent.
    std::shared_ptr<TWAssets> requiredAssets() const;

private:
    std::shared_ptr<DispatchQueue> queue_;
    // Touched only inside blocks of queue_.
    std::vector<CallbackConfig> readyListeners_;
    std::shared_ptr<TWAssets> assets_;
};
