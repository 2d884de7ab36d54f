#pragma once
// In-process notifications, typed: an event is a copyable struct that names the type of the object
// it is about, its sender (`using Sender = TWGameSession;`), or `using Sender = void;` when it is
// about no object. A poster hands over the event and, for an event with a sender, the sender;
// observers registered for that event type (and, if they asked, that sender) are called
// synchronously on the poster's thread, in registration order, with the event itself. There is
// no untyped path: what an observer receives, and the sender it filters on, are what the event's
// type says, checked by the compiler.
//
// There is no shared centre: the application builds one and hands it to whatever posts or
// observes; a test builds its own.

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

template <class E>
concept NotificationEvent = std::copy_constructible<E> && requires {
    typename E::Sender;
};
// An event posted with the object it is about.
template <class E>
concept NotificationEventWithSender = NotificationEvent<E> && !std::is_void_v<typename E::Sender>;
// An event about no object.
template <class E>
concept NotificationEventWithoutSender = NotificationEvent<E> && std::is_void_v<typename E::Sender>;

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

    // Calls every observer of E.
    template <NotificationEventWithoutSender E> void postEvent(const E& event) { post(typeid(E), &event, nullptr); }
    // Calls every observer of E that watches any sender or `sender` (a sender of a derived type
    // counts as the same object). A null sender reaches only the observers of any sender.
    template <NotificationEventWithSender E>
    void postEvent(const E& event, const std::shared_ptr<const typename E::Sender>& sender) {
        post(typeid(E), &event, sender);
    }

    // Every event of type E, from any sender.
    template <NotificationEvent E>
    [[nodiscard]] NotificationObserverToken observe(std::function<void(const E&)> callback) {
        return addObserver(typeid(E), nullptr, erased<E>(std::move(callback)));
    }
    // Events of type E from `sender` only: the same shared object, whatever the pointer type it
    // was posted as. A null `sender` means any sender. The observer does not keep the sender
    // alive, and a later object at the same address never matches.
    template <NotificationEventWithSender E>
    [[nodiscard]] NotificationObserverToken observe(const std::shared_ptr<const typename E::Sender>& sender,
                                                    std::function<void(const E&)> callback) {
        return addObserver(typeid(E), sender, erased<E>(std::move(callback)));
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
