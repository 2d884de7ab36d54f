// A program that returns from main while one of its connections' I/O threads still waits on an
// address look-up: the one wait that closing the connection cannot cut short, so the thread may
// end at any moment of the process's exit. Each run must end with status 0 and no sanitizer report.
//
//   ConnectionLookUpAtExit during|late
//
// The look-up is of a name only this program knows, and answers when the program lets it: `during`
// as the exit begins, so that the thread's end races with the destruction of static objects;
// `late` once every static object of the program has been destroyed (the last to go lets it answer
// and waits for the thread), the latest a slow look-up can end while the process still runs.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Network/TWConnection.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <netdb.h>
#include <unistd.h>

namespace {

constexpr const char* kSlowHost = "slow-look-up.invalid";

// Where the look-up waits. Never destroyed: it answers while the process exits.
class LookUpGate {
public:
    static LookUpGate& shared() {
        static LookUpGate* const instance = new LookUpGate();
        return *instance;
    }
    void enterAndWait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitUntilEntered(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

bool answerLate = false;

// Made before every other static object of the program, so destroyed after all of them.
struct LastToGo {
    ~LastToGo() {
        if (!answerLate) return;
        LookUpGate::shared().release();
        if (!TWConnection::waitForIoThreads(std::chrono::seconds(20))) {
            std::fputs("ConnectionLookUpAtExit: the I/O thread did not end after its look-up\n", stderr);
            ::_exit(1);
        }
    }
};
[[maybe_unused]] LastToGo lastToGo __attribute__((init_priority(101)));

}  // namespace

// The resolver's look-up, as the C library would make it, of the one name it knows: no lookup
// leaves the machine.
extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
    if (node && std::strcmp(node, kSlowHost) == 0) LookUpGate::shared().enterAndWait();
    return EAI_NONAME;
}

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode != "during" && mode != "late") {
        std::fputs("usage: ConnectionLookUpAtExit during|late\n", stderr);
        return 2;
    }
    answerLate = mode == "late";
    TWConnectionOptions options;
    options.serverAddress = std::string(kSlowHost) + ":5010";
    auto connection = TWConnection::create(TWVersion::specific(366, 0), TWVersion::specific(1027, 0),
                                           TWVersion::specific(12, 0), {}, DispatchQueue::create("delegate"),
                                           std::make_shared<NotificationCenter>(), options);
    if (!LookUpGate::shared().waitUntilEntered(std::chrono::seconds(20))) {
        std::fputs("ConnectionLookUpAtExit: the look-up never began\n", stderr);
        return 1;
    }
    // Let go of on a pool thread, as a completion block lets go of its connection: the join there
    // waits for the look-up, and main goes on to its end.
    DispatchQueue::global(QualityOfService::utility)->async([connection = std::move(connection)] {});
    // The end of the program's main.
    TWConnection::closeAllLinks();
    if (TWConnection::waitForIoThreads(std::chrono::milliseconds(50))) {
        std::fputs("ConnectionLookUpAtExit: the I/O thread ended before its look-up\n", stderr);
        return 1;
    }
    if (!answerLate) std::atexit([] { LookUpGate::shared().release(); });
    return 0;
}
