#pragma once
// Shared pieces of the log-in tests: an in-memory secret store whose answers a test can bend, a
// settings store on a temporary file, and a recorder of the notifications the code posts.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/Login/SecretStore.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace logintest {

// Items in insertion order; a status per (operation, service) overrides the normal answer. Every
// call first passes a gate, which a test may close to stand for a keyring waiting on the person at
// the desktop (an unlock prompt), and notes the thread it ran on.
class InMemorySecretStore final : public SecretStore {
public:
    void closeGate() {
        std::lock_guard lock(gateMutex_);
        gateOpen_ = false;
    }
    void openGate() {
        {
            std::lock_guard lock(gateMutex_);
            gateOpen_ = true;
        }
        gateChanged_.notify_all();
    }
    // Calls that have reached the gate (waiting or through).
    std::size_t callsStarted() const {
        std::lock_guard lock(gateMutex_);
        return callThreads_.size();
    }
    // Whether any call ran on the given thread.
    bool calledOn(std::thread::id thread) const {
        std::lock_guard lock(gateMutex_);
        return std::find(callThreads_.begin(), callThreads_.end(), thread) != callThreads_.end();
    }

    struct Item {
        std::string service, account;
        SecretBytes secret;
    };
    std::vector<Item> items;
    std::map<std::pair<std::string, std::string>, std::int32_t> forcedStatus;  // {"find"/"add"/..., service}
    std::vector<std::string> calls;                                            // "find:<service>" ...

    void put(const std::string& service, const std::string& account, const std::string& secret) {
        items.push_back({service, account, SecretBytes(secret.begin(), secret.end())});
    }
    std::size_t count(const std::string& service, const std::string& account) const {
        std::size_t n = 0;
        for (const auto& item : items) n += item.service == service && item.account == account;
        return n;
    }

    FindResult find(const std::string& service, const std::string& account) override {
        pass();
        calls.push_back("find:" + service);
        if (auto forced = forcedFor("find", service)) return {*forced, {}};
        for (const auto& item : items) {
            if (item.service == service && item.account == account) return {SecretStatus::success, item.secret};
        }
        return {SecretStatus::itemNotFound, {}};
    }
    std::int32_t add(const std::string& service, const std::string& account, const std::string&,
                     const SecretBytes& secret) override {
        pass();
        calls.push_back("add:" + service);
        if (auto forced = forcedFor("add", service)) return *forced;
        if (count(service, account)) return SecretStatus::duplicateItem;
        items.push_back({service, account, secret});
        return SecretStatus::success;
    }
    std::int32_t update(const std::string& service, const std::string& account, const SecretBytes& secret) override {
        pass();
        calls.push_back("update:" + service);
        if (auto forced = forcedFor("update", service)) return *forced;
        bool any = false;
        for (auto& item : items) {
            if (item.service == service && item.account == account) item.secret = secret, any = true;
        }
        return any ? SecretStatus::success : SecretStatus::itemNotFound;
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        pass();
        calls.push_back("remove:" + service);
        if (auto forced = forcedFor("remove", service)) return *forced;
        const auto removed =
            std::erase_if(items, [&](const Item& i) { return i.service == service && i.account == account; });
        return removed ? SecretStatus::success : SecretStatus::itemNotFound;
    }
    ListResult list(const std::string& service) override {
        pass();
        calls.push_back("list:" + service);
        if (auto forced = forcedFor("list", service)) return {*forced, {}};
        ListResult result;
        for (const auto& item : items) {
            if (item.service == service) result.accounts.push_back(item.account);
        }
        return result;
    }

private:
    void pass() {
        std::unique_lock lock(gateMutex_);
        callThreads_.push_back(std::this_thread::get_id());
        gateChanged_.wait(lock, [this] { return gateOpen_; });
    }
    mutable std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
    std::vector<std::thread::id> callThreads_;

    std::optional<std::int32_t> forcedFor(const std::string& operation, const std::string& service) const {
        auto it = forcedStatus.find({operation, service});
        if (it == forcedStatus.end()) return std::nullopt;
        return it->second;
    }
};

// A flag raised on the main queue once everything asked of the keychain's queue so far has
// answered there (the queue is serial and the main queue keeps order).
inline std::shared_ptr<std::atomic<bool>> keyringSettled(const KeyringHelper& keychain) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    onKeyringQueue(keychain, [] {}, [flag] { *flag = true; });
    return flag;
}

inline const std::string kCharacterService = "com.fennmark.tarnwick.client-macos.character";
inline const std::string kOldCharacterService = "org.pellworthy.tarnwick.character";
inline const std::string kAccountService = "com.fennmark.tarnwick.client-macos.account";
inline const std::string kOldAccountService = "org.pellworthy.tarnwick.account";

// A settings store on a file of its own in a fresh folder, removed afterwards. The store goes
// first, so that a write it still has pending cannot bring the folder back.
class TemporaryDefaults {
public:
    TemporaryDefaults() : store_(std::make_unique<UserDefaults>(folder_.path() / "UserDefaults.json")) {}
    ~TemporaryDefaults() { store_.reset(); }
    UserDefaults& store() { return *store_; }

private:
    TempFolder folder_{"tw-login-"};
    std::unique_ptr<UserDefaults> store_;
};

// The name a forget announced, and a sidebar error's texts.
struct RecordedNotification {
    std::string object;
    std::map<std::string, std::string> info;
};
template <class Event> RecordedNotification recorded(const Event&) { return {}; }
inline RecordedNotification recorded(const ForgotAccountKeychainItem& event) { return {event.name, {}}; }
inline RecordedNotification recorded(const GlobalSidebarError& event) {
    RecordedNotification entry;
    if (event.message) entry.info["Message"] = *event.message;
    if (event.error) entry.info["Error"] = *event.error;
    return entry;
}

// Every event of one type.
template <class Event> class NotificationRecorder {
public:
    using Entry = RecordedNotification;
    explicit NotificationRecorder(NotificationCenter& center)
        : token_(center.observe<Event>([this](const Event& event) {
              Entry entry = recorded(event);
              std::lock_guard lock(mutex_);
              entries_.push_back(std::move(entry));
          })) {}
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    NotificationObserverToken token_;
};

}  // namespace logintest
