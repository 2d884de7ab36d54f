#pragma once
// In-process notifications, typed: an event is a copyable struct with a `notificationName` (the
// name the design gives it, e.g. "TWGameSessionStatusChanged"). A poster hands over the event and,
// optionally, the object it concerns; observers registered for that event type (and, if they
// asked, that object) are called synchronously on the poster's thread, in registration order,
// with the event itself. There is no untyped path: what an observer receives is what the poster's
// type says, checked by the compiler.

#include <concepts>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

// A typed event: `static constexpr const char* notificationName = "..."`.
template <class E>
concept NotificationEvent = std::copy_constructible<E> && requires {
    { E::notificationName } -> std::convertible_to<const char*>;
};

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

    // Calls every observer of E whose object filter is empty or is `object`.
    template <NotificationEvent E> void postEvent(const E& event, std::shared_ptr<const void> object = nullptr) {
        post(typeid(E), &event, object);
    }

    // Every event of type E, about any object.
    template <NotificationEvent E>
    [[nodiscard]] NotificationObserverToken observe(std::function<void(const E&)> callback) {
        return addObserver(typeid(E), nullptr, erased<E>(std::move(callback)));
    }
    // Events of type E about `object` only: the same shared object, whatever the pointer type it
    // was posted as. A null `object` means any object. The observer does not keep the object
    // alive, and a later object at the same address never matches.
    template <NotificationEvent E, class T>
    [[nodiscard]] NotificationObserverToken observe(const std::shared_ptr<T>& object,
                                                    std::function<void(const E&)> callback) {
        return addObserver(typeid(E), std::shared_ptr<const void>(object), erased<E>(std::move(callback)));
    }

    // Same as resetting the token.
    void removeObserver(NotificationObserverToken& token) { token.reset(); }

private:
    // The event behind the pointer is of the type the entry was registered for: entries are found
    // by that type only.
    using ErasedCallback = std::function<void(const void* event)>;
    template <NotificationEvent E> static ErasedCallback erased(std::function<void(const E&)> callback) {
        return [callback = std::move(callback)](const void* event) { callback(*static_cast<const E*>(event)); };
    }

    NotificationObserverToken addObserver(std::type_index type, std::shared_ptr<const void> object,
                                          ErasedCallback callback);
    void post(std::type_index type, const void* event, const std::shared_ptr<const void>& object);

    std::shared_ptr<NotificationObserverToken::Registry> registry_;
};
