// A program that ends while its connections' address look-ups still wait: the one wait that
// closing a connection cannot cut short. Its connections are let go of as the program's are at its
// end: one on a pool thread (a completion block letting go of its connection), one by an object of
// main's destroyed as main returns (as the application's blocks still queued for the main queue go
// with it), one by a static object destroyed at exit. None of that, and not the wait for the
// connections' I/O threads, may wait for a look-up. Each run must end with status 0 and no
// sanitizer report, within the bound its runner sets.
//
//   ConnectionLookUpAtExit during|late|never
//
// The look-ups are of a name only this program knows, and answer when the program lets them:
// `during` as the exit begins, so that their threads' ends race with the destruction of static
// objects; `late` once every static object of the program has been destroyed (the last to go lets
// them answer and waits for their threads to end), the latest a slow look-up can end while the
// process still runs; `never`, as a DNS server that never answers.

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Network/TWConnection.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netdb.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr const char* kSlowHost = "slow-look-up.invalid";
constexpr std::size_t kConnections = 3;

// Where the look-ups wait. Never destroyed: they answer while the process exits.
class LookUpGate {
public:
    static LookUpGate& shared() {
        static NeverDestroyed<LookUpGate> instance;
        return *instance;
    }
    void enterAndWait() {
        std::unique_lock lock(mutex_);
        threads_.push_back(::gettid());
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitUntilEntered(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this, count] { return threads_.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until every thread that entered has ended (a detached thread cannot be joined: its
    // entry in the process's list of threads goes when it ends).
    bool waitUntilThreadsEnded(std::chrono::seconds timeout) {
        std::vector<pid_t> threads;
        {
            std::lock_guard lock(mutex_);
            threads = threads_;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (const pid_t thread : threads) {
            const auto entry = "/proc/self/task/" + std::to_string(thread);
            while (std::filesystem::exists(entry)) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<pid_t> threads_;
    bool released_ = false;
};

bool answerLate = false;

// Made before every other static object of the program, so destroyed after all of them.
struct LastToGo {
    ~LastToGo() {
        if (!answerLate) return;
        LookUpGate::shared().release();
        if (!LookUpGate::shared().waitUntilThreadsEnded(std::chrono::seconds(20))) {
            std::fputs("ConnectionLookUpAtExit: a look-up's thread did not end after its look-up\n", stderr);
            ::_exit(1);
        }
    }
};
[[maybe_unused]] LastToGo lastToGo __attribute__((init_priority(101)));

// Let go of as the exit destroys static objects.
std::shared_ptr<TWConnection> heldByAStaticObject;

// Let go of as main returns.
struct HeldByMain {
    std::shared_ptr<TWConnection> connection;
};

std::shared_ptr<TWConnection> connectToTheSlowHost() {
    TWConnectionOptions options;
    options.serverAddress = std::string(kSlowHost) + ":5010";
    return TWConnection::create(TWVersion::specific(366, 0), TWVersion::specific(1027, 0), TWVersion::specific(12, 0),
                                {}, DispatchQueue::create("delegate"), std::make_shared<NotificationCenter>(), options);
}

}  // namespace

// The resolver's look-up, as the C library would make it, of the one name it knows: no lookup
// leaves the machine.
extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
    if (node && std::strcmp(node, kSlowHost) == 0) LookUpGate::shared().enterAndWait();
    return EAI_NONAME;
}

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode != "during" && mode != "late" && mode != "never") {
        std::fputs("usage: ConnectionLookUpAtExit during|late|never\n", stderr);
        return 2;
    }
    answerLate = mode == "late";
    HeldByMain heldByMain{connectToTheSlowHost()};
    heldByAStaticObject = connectToTheSlowHost();
    auto releasedOnAPoolThread = connectToTheSlowHost();
    if (!LookUpGate::shared().waitUntilEntered(kConnections, std::chrono::seconds(20))) {
        std::fputs("ConnectionLookUpAtExit: the look-ups never began\n", stderr);
        return 1;
    }
    DispatchQueue::global(QualityOfService::utility)->async([connection = std::move(releasedOnAPoolThread)] {});
    // The end of the program's main: the I/O threads end at once, their look-ups still waiting.
    TWConnection::closeAllLinks();
    if (!TWConnection::waitForIoThreads(std::chrono::seconds(3))) {
        std::fputs("ConnectionLookUpAtExit: an I/O thread waited for its look-up\n", stderr);
        return 1;
    }
    if (mode == "during") std::atexit([] { LookUpGate::shared().release(); });
    return 0;
}
