/*
 * Counts the process's open transactions in one registry, whose mutex guards the count, the tokens
 * and the observers alike. begin() raises the count and marks its holder; end() lowers it and, at
 * zero, runs the observers before the lock is released.
 */
#include "Platform/Services/ServiceTransaction.h"

#include "Platform/Core/NeverDestroyed.h"

#include <map>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    std::size_t open = 0;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, std::function<void()>> observers;
};
Registry& registry() {
    static NeverDestroyed<Registry> instance;  // transactions may end at exit
    return *instance;
}
}  // namespace

ServiceTransaction ServiceTransaction::begin() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.open;
    ServiceTransaction transaction;
    transaction.open_ = true;
    return transaction;
}

ServiceTransaction& ServiceTransaction::operator=(ServiceTransaction&& other) noexcept {
    if (this != &other) {
        // `other`, if open, is still counted here, so replacing one open transaction with another
        // cannot bring the count to zero and wake the observers.
        end();
        open_ = other.open_;
        other.open_ = false;
    }
    return *this;
}

void ServiceTransaction::end() {
    if (!open_) return;
    // Cleared before the count drops, so the destructor after an explicit end() does not lower it
    // twice.
    open_ = false;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (--r.open == 0)
        for (auto& [token, observer] : r.observers) observer();
}

std::size_t ServiceTransaction::openCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.open;
}

std::uint64_t ServiceTransaction::addObserver(std::function<void()> allEnded) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto token = r.nextToken++;
    r.observers.emplace(token, std::move(allEnded));
    return token;
}

void ServiceTransaction::removeObserver(std::uint64_t token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.observers.erase(token);
}
