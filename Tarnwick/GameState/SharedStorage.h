#pragma once
// Storage helpers for the snapshots' shared collections (TWGameState.h). Internal to the game
// state code.

#include <memory>
#include <utility>
#include <vector>

namespace GameStateStorage {

// The one empty instance of a collection type, so that the many snapshots whose per-frame lists
// are empty share it instead of allocating their own.
template <typename T> const std::shared_ptr<const T>& emptyShared() {
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
}

template <typename T> std::shared_ptr<const T> shared(T&& value) {
    if (value.empty()) return emptyShared<T>();
    return std::make_shared<const T>(std::forward<T>(value));
}

// The previous snapshot's collection when `value` equals it, so unchanged collections stay shared.
template <typename T> std::shared_ptr<const T> sharedIfEqual(const std::shared_ptr<const T>& previous, T&& value) {
    if (*previous == value) return previous;
    return std::make_shared<const T>(std::forward<T>(value));
}

}  // namespace GameStateStorage
