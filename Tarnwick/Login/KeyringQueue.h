#pragma once
// Where saved-password work runs. The Secret Service may wait on the person at the desktop (it
// asks to unlock the keyring, or to create one on first use), so no call into the store is made
// on the main thread: each runs on the store's one serial queue ("KeychainQueue"), in the order it
// was asked for, and its answer comes back on the main queue, where the windows use it. Frames
// keep being answered while a prompt waits.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/KeyringHelper.h"

#include <memory>
#include <type_traits>
#include <utility>

// Runs `work` on `queue`, then `done` with its result (none for a void `work`) on the main queue.
template <class Work, class Done>
void asyncThenOnMain(const std::shared_ptr<DispatchQueue>& queue, Work work, Done done) {
    queue->async([work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            DispatchQueue::main()->async([done = std::move(done)]() mutable { done(); });
        } else {
            auto result = work();
            DispatchQueue::main()->async(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        }
    });
}

// `work` on the queue of the keychain's store, `done` with its result on the main queue.
template <class Work, class Done> void onKeyringQueue(const KeyringHelper& keychain, Work work, Done done) {
    asyncThenOnMain(keychain.queue(), std::move(work), std::move(done));
}
