#pragma once
// NeverDestroyed<T>: an object made in place when its holder is, and never destroyed. For what a
// thread may still reach while the process exits, after static destruction has begun (a worker
// finishing its block, a download ending late, a logger writing): held in a static NeverDestroyed,
// it and all it holds stay as they were until the process is gone. Its destructor does nothing, so
// the exit has nothing to run for it.
//
//   Registry& registry() {
//       static NeverDestroyed<Registry> instance;
//       return *instance;
//   }

#include <new>
#include <utility>

template <class T> class NeverDestroyed {
public:
    template <class... Arguments> explicit NeverDestroyed(Arguments&&... arguments) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Arguments>(arguments)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& operator*() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T* operator->() noexcept { return &**this; }
    const T* operator->() const noexcept { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};
