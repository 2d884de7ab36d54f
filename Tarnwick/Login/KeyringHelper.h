#pragma once
// Saved passwords of characters and accounts, and the names whose passwords are never to be
// offered for saving.
//
// KeyringHelper is the one way into the saved passwords: one generic-password item per name
// under one service string for characters and one for accounts. Items an older client wrote under
// the older service strings are still read, listed and forgotten; new items always go under the
// current string. The items live in a SecretStore (the Secret Service in the application).
//
// All calls are synchronous and may wait on the desktop's unlock prompt: the windows make them on
// the store's queue (KeyringQueue.h), never on the main thread. Passwords are never logged and
// never appear in an error's text.

#include "Tarnwick/Login/SecretStore.h"

#include "Platform/UserDefaults/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class NotificationCenter;

// A forget removed a saved password of the character or account service; `name` is whose.
struct ForgotAccountKeychainItem {
    using Sender = void;
    std::string name;
};

class KeyringService {
public:
    enum class Kind { character, account, custom };

    static KeyringService character() { return KeyringService(Kind::character, {}); }
    static KeyringService account() { return KeyringService(Kind::account, {}); }
    static KeyringService custom(std::string value) { return KeyringService(Kind::custom, std::move(value)); }

    Kind kind() const { return kind_; }
    // The service strings searched, in order; the first is the one new items are written under.
    std::vector<std::string> serviceNames() const;
    bool operator==(const KeyringService&) const = default;

private:
    KeyringService(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

class KeyringError : public std::runtime_error {
public:
    enum class Kind { unknown, general };

    static KeyringError unknown(std::int32_t status);
    static KeyringError general(std::string message);
    // The read found no item under any service string (a general error with the "No password
    // found" text); callers that only want to know whether something is saved test for it.
    static KeyringError notFound(const std::string& name);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    const std::string& message() const { return message_; }
    bool isNotFound() const { return notFound_; }
    // "unknown(status: -25299)" or "general(message: \"...\")".
    std::string describe() const;

private:
    KeyringError(Kind kind, std::int32_t status, std::string message, bool notFound);
    Kind kind_;
    std::int32_t status_;
    std::string message_;
    bool notFound_;
};

namespace KeyringText {
inline constexpr const char* unlock = "Please unlock your keyring to use this password";
inline constexpr const char* notText = "Couldn't convert password data to a string";
inline constexpr const char* unavailable =
    "The system's password store (Secret Service) is not available, so saved passwords cannot be used";
inline constexpr const char* multipleErrors = "Multiple errors occurred while atempting to forget this password: ";
}  // namespace KeyringText

class KeyringHelper {
public:
    // `center` is where its notices go (a forgotten item, fetch failures); required.
    KeyringHelper(KeyringService service, std::shared_ptr<SecretStore> store,
                  std::shared_ptr<NotificationCenter> center);

    const KeyringService& service() const { return service_; }
    // The serial queue of its store: where its calls are made (KeyringQueue.h).
    const std::shared_ptr<DispatchQueue>& queue() const { return store_->queue(); }
    NotificationCenter& notificationCenter() const;

    // The saved password: the first service string that has an item wins. Throws a general error
    // when none has one, when the store stays locked or unreachable (without trying further
    // strings), or when the stored bytes are not UTF-8.
    std::string password(const std::string& name) const;
    // Adds the item under the current service string, or replaces the data of the one there.
    // Throws `unknown` with the failing status (that of the add when the replacement fails).
    void save(const std::string& name, const std::string& password) const;
    // Removes the name's items under every service string; posts ForgotAccountKeychainItem with
    // the name when something of a character or account was removed.
    // Nothing saved is no failure.
    void forget(const std::string& name) const;
    // Every saved name, current service string first, each once.
    std::vector<std::string> savedNames() const;

private:
    KeyringService service_;
    std::shared_ptr<SecretStore> store_;
    std::shared_ptr<NotificationCenter> center_;
};

// Posts ForgotAccountKeychainItem with the name on the centre, for the character and account
// services only.
void postForgotKeychainItem(NotificationCenter& center, const KeyringService& service, const std::string& name);

// The names whose passwords are never offered for saving, as canonical character names, under
// "NeverRememberCharacters" or "NeverRememberAccounts".
class NeverRememberList {
public:
    NeverRememberList(UserDefaults& defaults, std::string key) : defaults_(&defaults), key_(std::move(key)) {}
    static NeverRememberList characters(UserDefaults& defaults);
    static NeverRememberList accounts(UserDefaults& defaults);

    const std::string& key() const { return key_; }
    // With `never`, adds the canonical form of the name once; without, removes it.
    void set(bool never, const std::string& name) const;
    bool contains(const std::string& name) const;
    // Forgets the whole list (the welcome screen's reset).
    void removeAll() const;

private:
    std::vector<std::string> names() const;
    UserDefaults* defaults_;
    std::string key_;
};

// Posts a GlobalSidebarError on the centre; every main window shows it in its session's sidebar.
void postGlobalSidebarError(NotificationCenter& center, const std::string& message,
                            const std::optional<std::string>& error = std::nullopt);

// The saved password of the name, or none. Nothing saved is none silently; any other failure of
// the store also posts (on the keychain's centre) the sidebar error "Something went wrong fetching the password for <name>".
std::optional<std::string> fetchSavedPassword(const std::string& name, const KeyringHelper& keychain);
// The same on the keychain queue; `done` gets the answer on the main queue.
void fetchSavedPassword(const std::string& name, const KeyringHelper& keychain,
                        std::function<void(std::optional<std::string>)> done);
