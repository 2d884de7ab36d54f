#include "Platform/NotificationCenter/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

struct NotificationObserverToken::Entry {
    std::string name;
    bool filtered = false;
    // The filter object's ownership identity: compared by owner, so any pointer type to the same
    // shared object matches, and the control block (kept alive by the weak reference) cannot be
    // reused by another object.
    std::weak_ptr<const void> object;
    NotificationCallback callback;
    std::atomic<bool> removed{false};

    bool matches(const Notification& notification) const {
        if (!name.empty() && name != notification.name) return false;
        if (!filtered) return true;
        const std::weak_ptr<const void> posted = notification.object;
        return !object.owner_before(posted) && !posted.owner_before(object) && notification.object;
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

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // never destroyed: observers may outlive statics
    return *center;
}

NotificationObserverToken NotificationCenter::addObserver(const std::string& name, NotificationCallback callback) {
    return addObserverFiltered(name, nullptr, std::move(callback));
}

NotificationObserverToken NotificationCenter::addObserverFiltered(const std::string& name,
                                                                  std::shared_ptr<const void> object,
                                                                  NotificationCallback callback) {
    auto entry = std::make_shared<NotificationObserverToken::Entry>();
    entry->name = name;
    entry->filtered = object != nullptr;
    entry->object = object;
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return NotificationObserverToken(registry_, std::move(entry));
}

void NotificationCenter::post(const Notification& notification) {
    // Callbacks run outside the lock, on a snapshot: they may add or remove observers (their own
    // included) or post again without deadlocking. Observers removed meanwhile are skipped.
    std::vector<std::shared_ptr<NotificationObserverToken::Entry>> snapshot;
    {
        std::lock_guard lock(registry_->mutex);
        snapshot = registry_->entries;
    }
    for (const auto& entry : snapshot) {
        if (!entry->removed && entry->matches(notification)) entry->callback(notification);
    }
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object,
                              std::map<std::string, std::any> userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}
