/*
 * Supplies the demo account and the purchase page address from the settings, putting the built-in
 * value in place of an unset or empty one at each read. The host must also pass a syntax check
 * before it goes into the address.
 */
#include "Tarnwick/Login/LoginDefaults.h"

#include <cctype>

void registerLoginDefaults(UserDefaults& defaults) {
    defaults.registerDefaults({
        {LoginDefaultsKey::demoAccountName, kDefaultDemoAccount},
        {LoginDefaultsKey::demoAccountPassword, kDefaultDemoAccount},
        {LoginDefaultsKey::accountPurchaseHost, kDefaultAccountPurchaseHost},
    });
}

namespace {
std::string nonEmpty(const UserDefaults& defaults, const char* key, const char* fallback) {
    auto value = defaults.stringForKey(key);
    return value && !value->empty() ? *value : std::string(fallback);
}

bool isPlainHost(const std::string& host) {
    // The 6 leaves room for a colon and five port digits, so 259 characters pass and 260 do not.
    if (host.empty() || host.size() > 253 + 6) return false;
    const auto colon = host.find(':');
    const std::string name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '.') return false;
    }
    if (colon == std::string::npos) return true;
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (unsigned char c : port) {
        if (!std::isdigit(c)) return false;
    }
    // At most five digits get here, so the conversion cannot overflow. "example.org:8080" passes,
    // while ":0" and ":70000" fail the range test.
    const long number = std::stol(port);
    return number >= 1 && number <= 65535;
}
}  // namespace

DemoAccount demoAccount(const UserDefaults& defaults) {
    return {nonEmpty(defaults, LoginDefaultsKey::demoAccountName, kDefaultDemoAccount),
            nonEmpty(defaults, LoginDefaultsKey::demoAccountPassword, kDefaultDemoAccount)};
}

std::string accountPurchaseUrl(const UserDefaults& defaults) {
    std::string host = nonEmpty(defaults, LoginDefaultsKey::accountPurchaseHost, kDefaultAccountPurchaseHost);
    if (!isPlainHost(host)) host = kDefaultAccountPurchaseHost;
    return "https://" + host + kAccountPurchasePath;
}
