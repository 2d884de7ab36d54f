#include "Platform/NotificationCenter/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

struct NotificationObserverToken::Entry {
    explicit Entry(std::type_index type) : type(type) {}

    const std::type_index type;
    bool filtered = false;
    // The filter object's ownership identity: compared by owner, so any pointer type to the same
    // shared object matches, and the control block (kept alive by the weak reference) cannot be
    // reused by another object.
    std::weak_ptr<const void> object;
    std::function<void(const void* event)> callback;
    std::atomic<bool> removed{false};

    bool matches(std::type_index postedType, const std::shared_ptr<const void>& postedObject) const {
        if (type != postedType) return false;
        if (!filtered) return true;
        const std::weak_ptr<const void> posted = postedObject;
        return !object.owner_before(posted) && !posted.owner_before(object) && postedObject;
    }
};

struct NotificationObserverToken::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void remove(const std::shared_ptr<Entry>& entry) {
        entry->removed = true;
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }
};

NotificationObserverToken::NotificationObserverToken(NotificationObserverToken&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_)) {}

NotificationObserverToken& NotificationObserverToken::operator=(NotificationObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void NotificationObserverToken::reset() {
    if (!entry_) return;
    if (auto registry = registry_.lock()) registry->remove(entry_);
    entry_->removed = true;
    entry_.reset();
    registry_.reset();
}

bool NotificationObserverToken::isActive() const { return entry_ && !registry_.expired(); }

NotificationCenter::NotificationCenter() : registry_(std::make_shared<NotificationObserverToken::Registry>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationObserverToken NotificationCenter::addObserver(std::type_index type, std::shared_ptr<const void> object,
                                                          ErasedCallback callback) {
    auto entry = std::make_shared<NotificationObserverToken::Entry>(type);
    entry->filtered = object != nullptr;
    entry->object = object;
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return NotificationObserverToken(registry_, std::move(entry));
}

void NotificationCenter::post(std::type_index type, const void* event, const std::shared_ptr<const void>& object) {
    // Callbacks run outside the lock, on a snapshot: they may add or remove observers (their own
    // included) or post again without deadlocking. Observers removed meanwhile are skipped.
    std::vector<std::shared_ptr<NotificationObserverToken::Entry>> snapshot;
    {
        std::lock_guard lock(registry_->mutex);
        snapshot = registry_->entries;
    }
    for (const auto& entry : snapshot) {
        if (!entry->removed && entry->matches(type, object)) entry->callback(event);
    }
}
