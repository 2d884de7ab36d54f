#pragma once
// Settings of the log-in side: the public demo account that lists the demo characters, and the
// web host of the account purchase page. Registered with their values at start-up
// (`registerLoginDefaults`), so a hand-edited settings file can point them elsewhere.

#include "Platform/UserDefaults/UserDefaults.h"

#include <string>

namespace LoginDefaultsKey {
inline constexpr const char* demoAccountName = "DemoAccountName";
inline constexpr const char* demoAccountPassword = "DemoAccountPassword";
inline constexpr const char* accountPurchaseHost = "AccountPurchaseHost";
}  // namespace LoginDefaultsKey

// The registered values. The demo account is public: its name and password are one fixed word.
inline constexpr const char* kDefaultDemoAccount = "demo";
inline constexpr const char* kDefaultAccountPurchaseHost = "www.tarnwick.net";
inline constexpr const char* kAccountPurchasePath = "/portal/buy-an-account";

void registerLoginDefaults(UserDefaults& defaults);

struct DemoAccount {
    std::string name;
    std::string password;
};
// The demo account's name and password from the settings (the registered values when unset or
// empty).
DemoAccount demoAccount(const UserDefaults& defaults);

// "https://<host>/portal/buy-an-account". A host setting that is not a plain host name (letters,
// digits, '-' and '.', optionally ':' and a port) falls back to the registered host, so the
// setting can never turn the page into another kind of address.
std::string accountPurchaseUrl(const UserDefaults& defaults);
