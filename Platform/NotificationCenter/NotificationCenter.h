#pragma once
// In-process notifications: a poster names an event, optionally the object it concerns and a
// dictionary of details; observers registered for that name (and, if they asked, that object)
// are called synchronously on the poster's thread, in registration order.
//
// Events that cross layers are typed: a copyable struct with a `notificationName` travels whole as
// the user-info entry "Event" (postEvent), and observers get the struct itself (observe). A
// notification of that name that carries no such struct is not passed to a typed observer.

#include <any>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct Notification {
    std::string name;
    std::shared_ptr<void> object;  // may be null
    std::map<std::string, std::any> userInfo;
};

using NotificationCallback = std::function<void(const Notification&)>;

// A typed event: `static constexpr const char* notificationName = "..."`.
template <class E>
concept NotificationEvent = std::copy_constructible<E> && requires {
    { E::notificationName } -> std::convertible_to<const char*>;
};

inline constexpr const char* kNotificationEventKey = "Event";

// The typed event a notification carries, if it carries one of type E.
template <NotificationEvent E> const E* notificationEvent(const Notification& notification) {
    const auto found = notification.userInfo.find(kNotificationEventKey);
    return found == notification.userInfo.end() ? nullptr : std::any_cast<E>(&found->second);
}

// Registration handle: removes its observer when destroyed or reset. Move-only. The observer is
// not called again once removal returns, except by a post already running on another thread.
class NotificationObserverToken {
public:
    NotificationObserverToken() = default;
    ~NotificationObserverToken() { reset(); }
    NotificationObserverToken(NotificationObserverToken&& other) noexcept;
    NotificationObserverToken& operator=(NotificationObserverToken&& other) noexcept;
    NotificationObserverToken(const NotificationObserverToken&) = delete;
    NotificationObserverToken& operator=(const NotificationObserverToken&) = delete;

    void reset();
    bool isActive() const;

private:
    friend class NotificationCenter;
    struct Entry;
    struct Registry;
    NotificationObserverToken(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
        : registry_(std::move(registry)), entry_(std::move(entry)) {}

    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Observes notifications named `name` (every name when empty) about any object.
    [[nodiscard]] NotificationObserverToken addObserver(const std::string& name, NotificationCallback callback);
    // Observes only notifications whose object is `object` (the same shared object, whatever the
    // pointer type it was posted as). A null `object` means any object. The observer does not keep
    // the object alive, and a later object at the same address never matches.
    template <class T>
    [[nodiscard]] NotificationObserverToken addObserver(const std::string& name, const std::shared_ptr<T>& object,
                                                        NotificationCallback callback) {
        return addObserverFiltered(name, std::static_pointer_cast<const void>(std::shared_ptr<const T>(object)),
                                   std::move(callback));
    }

    [[nodiscard]] NotificationObserverToken addObserver(const std::string& name, std::nullptr_t,
                                                        NotificationCallback callback) {
        return addObserver(name, std::move(callback));
    }

    // Same as resetting the token.
    void removeObserver(NotificationObserverToken& token) { token.reset(); }

    void post(const Notification& notification);
    void post(const std::string& name, std::shared_ptr<void> object = nullptr,
              std::map<std::string, std::any> userInfo = {});

    // ---- typed events ----
    template <NotificationEvent E> void postEvent(const E& event, std::shared_ptr<void> object = nullptr) {
        post(E::notificationName, std::move(object), {{kNotificationEventKey, std::any(event)}});
    }
    // Every event of type E, about any object.
    template <NotificationEvent E>
    [[nodiscard]] NotificationObserverToken observe(std::function<void(const E&)> callback) {
        return addObserver(E::notificationName, typedCallback<E>(std::move(callback)));
    }
    // Events of type E about `object` only (the same matching as addObserver).
    template <NotificationEvent E, class T>
    [[nodiscard]] NotificationObserverToken observe(const std::shared_ptr<T>& object,
                                                    std::function<void(const E&)> callback) {
        return addObserver(E::notificationName, object, typedCallback<E>(std::move(callback)));
    }

private:
    template <NotificationEvent E> static NotificationCallback typedCallback(std::function<void(const E&)> callback) {
        return [callback = std::move(callback)](const Notification& notification) {
            if (const E* event = notificationEvent<E>(notification)) callback(*event);
        };
    }

    NotificationObserverToken addObserverFiltered(const std::string& name, std::shared_ptr<const void> object,
                                                  NotificationCallback callback);

    std::shared_ptr<NotificationObserverToken::Registry> registry_;
};
