/*
 * Keeps saved passwords in a secret store and remembers the names whose passwords must not be
 * saved. A KeyringHelper works through its service's names in order: reading stops at the first
 * usable item, saving writes under the first name only, and forgetting and listing cover them all.
 * Failures travel as KeyringError, which fetchSavedPassword turns into an empty result, with a
 * sidebar message unless the password was simply not found. Its callback form does the reading
 * through the keyring queue. NeverRememberList is separate and lives in the user defaults.
 */
#include "Tarnwick/Login/KeyringHelper.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/Login/SecretWipe.h"

#include <algorithm>
#include <set>

namespace {

const Logger& logger() {
    static const Logger instance("login.keyring");
    return instance;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const SecretBytes& bytes) {
    // An empty buffer passes, so an empty saved password is read back as an empty string.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t minimum = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // `minimum` is the lowest code point that needs this many bytes, which exposes
            // overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
            length = 2, minimum = 0x80, codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, codePoint = lead & 0x07;
        } else {
            // A continuation byte (80 to BF) cannot start a character, and neither can F8 or
            // above.
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off at the end is refused
        // rather than read past the buffer. As i is below the size, the subtraction cannot wrap.
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. E2 82 AC starts as 2, becomes 0x82, then
            // 0x20AC, which is above the three-byte minimum of 0x800.
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Wipes a buffer that held a secret before it is released.
void wipe(SecretBytes& bytes) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as useless.
    // It must come before clear(), after which the size is 0 and the loop would do nothing.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

std::string label(const KeyringService& service, const std::string& name) {
    switch (service.kind()) {
    case KeyringService::Kind::character: return "Tarnwick character password for " + name;
    case KeyringService::Kind::account: return "Tarnwick account password for " + name;
    case KeyringService::Kind::custom: break;
    }
    return "Tarnwick password for " + name;
}

}  // namespace

// The order matters: the first name is the one save writes to and password tries first, while
// later names are only read, listed and removed. The list must never be empty, because save takes
// its front.
std::vector<std::string> KeyringService::serviceNames() const {
    switch (kind_) {
    case Kind::character: return {"com.fennmark.tarnwick.client-macos.character", "org.pellworthy.tarnwick.character"};
    case Kind::account: return {"com.fennmark.tarnwick.client-macos.account", "org.pellworthy.tarnwick.account"};
    case Kind::custom: break;
    }
    return {value_};
}

// The base class is initialised before the members, so `message` is copied into the exception text
// before it is moved into message_.
KeyringError::KeyringError(Kind kind, std::int32_t status, std::string message, bool notFound)
    : std::runtime_error(kind == Kind::unknown ? "unknown(status: " + std::to_string(status) + ")" : message),
      kind_(kind),
      status_(status),
      message_(std::move(message)),
      notFound_(notFound) {}

KeyringError KeyringError::unknown(std::int32_t status) { return KeyringError(Kind::unknown, status, {}, false); }
KeyringError KeyringError::general(std::string message) {
    return KeyringError(Kind::general, 0, std::move(message), false);
}
// Differs from other general errors only by its flag, which fetchSavedPassword uses to stay silent
// about a password that was never saved.
KeyringError KeyringError::notFound(const std::string& name) {
    return KeyringError(Kind::general, 0, "No password found for '" + name + "'.", true);
}

std::string KeyringError::describe() const {
    if (kind_ == Kind::unknown) return "unknown(status: " + std::to_string(status_) + ")";
    return "general(message: \"" + message_ + "\")";
}

KeyringHelper::KeyringHelper(KeyringService service, std::shared_ptr<SecretStore> store,
                             std::shared_ptr<NotificationCenter> center)
    : service_(std::move(service)), store_(std::move(store)), center_(std::move(center)) {
    if (!store_) fatalError("A keyring helper needs a saved-password store");
    if (!center_) fatalError("A keyring helper needs a notification centre");
}

NotificationCenter& KeyringHelper::notificationCenter() const { return *center_; }

std::string KeyringHelper::password(const std::string& name) const {
    for (const auto& serviceName : service_.serviceNames()) {
        auto found = store_->find(serviceName, name);
        switch (found.status) {
        case SecretStatus::success: {
            // An item that is not valid text ends the search, and the names after it are not
            // tried. The store's bytes are wiped on this path as well as on success.
            if (!isValidUtf8(found.secret)) {
                wipe(found.secret);
                throw KeyringError::general(KeyringText::notText);
            }
            // The returned string is a second copy of the secret, and wiping it is up to the
            // caller.
            std::string text(found.secret.begin(), found.secret.end());
            wipe(found.secret);
            return text;
        }
        case SecretStatus::userCanceled: throw KeyringError::general(KeyringText::unlock);
        case SecretStatus::notAvailable:
            // Telling the user is better than pretending nothing was ever saved.
            throw KeyringError::general(KeyringText::unavailable);
        default: break;  // not found here: the older strings may have it
        }
    }
    throw KeyringError::notFound(name);
}

void KeyringHelper::save(const std::string& name, const std::string& password) const {
    const std::string current = service_.serviceNames().front();
    SecretBytes secret(password.begin(), password.end());
    const auto added = store_->add(current, name, label(service_, name), secret);
    // Adding comes first, and an existing item is then updated in place. The label is passed only
    // when adding. Copies under the other service names are left alone, but password finds the
    // current one before them.
    if (added == SecretStatus::duplicateItem) {
        const auto updated = store_->update(current, name, secret);
        wipe(secret);
        if (updated == SecretStatus::success) return;
        logger().warning([&] { return "Replacing a saved password failed with status " + std::to_string(updated); });
        throw KeyringError::unknown(SecretStatus::duplicateItem);
    }
    wipe(secret);
    if (added != SecretStatus::success) {
        logger().warning([&] { return "Saving a password failed with status " + std::to_string(added); });
        throw KeyringError::unknown(added);
    }
}

// A failure under one service name does not stop the removal under the next. A missing item is no
// failure, so forgetting an unknown name returns quietly and posts nothing.
void KeyringHelper::forget(const std::string& name) const {
    std::vector<std::int32_t> failures;
    bool deleted = false;
    for (const auto& serviceName : service_.serviceNames()) {
        const auto status = store_->remove(serviceName, name);
        if (status == SecretStatus::success) {
            deleted = true;
        } else if (status != SecretStatus::itemNotFound) {
            failures.push_back(status);
        }
    }
    // Posted before any throw, so listeners hear of a deletion even when another copy could not be
    // removed.
    if (deleted) postForgotKeychainItem(notificationCenter(), service_, name);
    if (failures.empty()) return;
    // A single failure keeps its status code in the error. Several are joined into the text
    // instead: statuses -1 and -2 end the message with "[-1, -2]".
    if (failures.size() == 1) throw KeyringError::unknown(failures.front());
    std::string codes = "[";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i) codes += ", ";
        codes += std::to_string(failures[i]);
    }
    throw KeyringError::general(std::string(KeyringText::multipleErrors) + codes + "]");
}

std::vector<std::string> KeyringHelper::savedNames() const {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& serviceName : service_.serviceNames()) {
        auto listed = store_->list(serviceName);
        // A service that cannot be listed is skipped, so the result may be partial, or empty,
        // without an error.
        if (listed.status != SecretStatus::success) continue;
        for (auto& account : listed.accounts) {
            // The set takes its own copy before the name is moved into the result, so a name saved
            // under two services appears once, at its first position.
            if (seen.insert(account).second) names.push_back(std::move(account));
        }
    }
    return names;
}

void postForgotKeychainItem(NotificationCenter& center, const KeyringService& service, const std::string& name) {
    // Custom services delete without an announcement.
    if (service.kind() == KeyringService::Kind::custom) return;
    center.postEvent(ForgotAccountKeychainItem{name});
}

NeverRememberList NeverRememberList::characters(UserDefaults& defaults) {
    return NeverRememberList(defaults, DefaultsKey::neverRememberCharacters);
}
NeverRememberList NeverRememberList::accounts(UserDefaults& defaults) {
    return NeverRememberList(defaults, DefaultsKey::neverRememberAccounts);
}

std::vector<std::string> NeverRememberList::names() const {
    std::vector<std::string> list;
    if (auto array = defaults_->arrayForKey(key_)) {
        for (const auto& element : *array) {
            // Elements that are not strings are ignored here, and they disappear from the defaults
            // the next time set() writes the list back.
            if (element.is_string()) list.push_back(element.get<std::string>());
        }
    }
    return list;
}

void NeverRememberList::set(bool never, const std::string& name) const {
    // Names are stored and looked up in canonical form, so set() and contains() must both convert.
    // Entries already in the list are compared as they are.
    const std::string canonical = canonicalCharacterName(name);
    auto list = names();
    const auto it = std::find(list.begin(), list.end(), canonical);
    if (never) {
        // Nothing is written when the list already says what was asked, which also keeps a name
        // from being added twice.
        if (it != list.end()) return;
        list.push_back(canonical);
    } else {
        if (it == list.end()) return;
        list.erase(it);
    }
    defaults_->set(key_, list);
}

bool NeverRememberList::contains(const std::string& name) const {
    const auto list = names();
    return std::find(list.begin(), list.end(), canonicalCharacterName(name)) != list.end();
}

// With the key gone, names() finds no array and returns an empty list.
void NeverRememberList::removeAll() const { defaults_->removeObject(key_); }

void postGlobalSidebarError(NotificationCenter& center, const std::string& message,
                            const std::optional<std::string>& error) {
    center.postEvent(GlobalSidebarError{message, error});
}

std::optional<std::string> fetchSavedPassword(const std::string& name, const KeyringHelper& keychain) {
    try {
        return keychain.password(name);
    } catch (const KeyringError& error) {
        // An empty result alone does not tell the caller whether the password was missing or
        // unreadable; only the second case is shown to the user.
        if (!error.isNotFound()) {
            postGlobalSidebarError(keychain.notificationCenter(),
                                   "Something went wrong fetching the password for " + name, error.describe());
        }
        return std::nullopt;
    }
}

void fetchSavedPassword(const std::string& name, const KeyringHelper& keychain,
                        std::function<void(std::optional<std::string>)> done) {
    // The work gets its own copies of the name and the helper, since the caller may have returned
    // before it runs. The helper's copy shares the same store and notification centre.
    onKeyringQueue(keychain, [name, keychain] { return fetchSavedPassword(name, keychain); },
                    [done = std::move(done)](std::optional<std::string> password) mutable {
                        // `done` takes its argument by value, so the wipe below clears only the
                        // copy held here. The callback is responsible for its own.
                        done(password);
                        if (password) wipeSecret(*password);
                    });
}
