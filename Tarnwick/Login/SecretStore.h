#pragma once
// The seam between saved passwords and the place that keeps them.
//
// A store holds generic-password items keyed by (service, account): the service names what kind
// of name the item is for (a character, an account), the account is the name itself. Every call
// answers one of the status codes below, so the logic above the seam (KeyringHelper) reads the
// same wherever the items live.
//
// The application's store is the desktop's Secret Service over D-Bus (libsecret); there is no
// other place a password may be written to. When the service cannot be reached the calls answer
// `notAvailable` and nothing is kept: there is no clear-text fallback. Secret bytes pass through
// here and are never logged.
//
// The program makes its one store where it is put together and hands it down. Each store has the
// one serial queue its calls run on (KeyringQueue.h).

#include "Platform/Dispatch/Dispatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SecretStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
// The store stayed locked: the user dismissed the unlock prompt, or no prompt could be shown.
inline constexpr std::int32_t userCanceled = -128;
// The store itself cannot be reached (no session bus, no Secret Service, a failing call).
inline constexpr std::int32_t notAvailable = -25291;
}  // namespace SecretStatus

using SecretBytes = std::vector<std::uint8_t>;

class SecretStore {
public:
    struct FindResult {
        std::int32_t status = SecretStatus::itemNotFound;
        SecretBytes secret;  // only with success
    };
    struct ListResult {
        std::int32_t status = SecretStatus::success;
        std::vector<std::string> accounts;  // the store's own order
    };

    virtual ~SecretStore() = default;

    // The serial queue every call into this store runs on: the calls may wait on the desktop's
    // unlock prompt, so none is made on the main thread, and they run in the order asked for.
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    // The secret of one item of (service, account), unlocking the store when it must.
    virtual FindResult find(const std::string& service, const std::string& account) = 0;
    // A new item; duplicateItem when (service, account) already has one.
    virtual std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                             const SecretBytes& secret) = 0;
    // Replaces the secret of the existing items of (service, account); itemNotFound when none.
    virtual std::int32_t update(const std::string& service, const std::string& account, const SecretBytes& secret) = 0;
    // Removes every item of (service, account); itemNotFound when there was none.
    virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
    // The account names of every item of the service (no secret is read).
    virtual ListResult list(const std::string& service) = 0;

protected:
    SecretStore()
        : queue_(DispatchQueue::create("KeychainQueue", DispatchQueue::Attributes::serial,
                                       QualityOfService::userInitiated)) {}

private:
    std::shared_ptr<DispatchQueue> queue_;
};

// The Secret Service through libsecret: items of the schema "com.fennmark.tarnwick.GenericPassword"
// with the attributes "service" and "account", written to the default collection. Items are found
// by their attributes alone, whatever schema name wrote them. Calls are synchronous and may wait
// on the desktop's unlock prompt; make them on the store's queue (KeyringQueue.h).
std::shared_ptr<SecretStore> makeLibsecretStore();
