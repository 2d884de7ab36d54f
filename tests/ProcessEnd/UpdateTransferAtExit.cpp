// A program that returns from main while an update's downloads still run (a transfer that the
// quit's wait gave up on): their threads end at some moment of the process's exit, and then log,
// report to their session and let go of its staging folder. Each run must end with status 0 and no
// sanitizer report.
//
//   UpdateTransferAtExit during|late|unanswered FOLDER
//
// The downloads' server stalls half way through each body; the session ends, and so cancels them,
// `during`: as the exit begins, so that the threads' ends race with the destruction of static
// objects; `late`: once every static object of the program has been destroyed (the last to go ends
// the session and waits until it has wound up). `unanswered`: the server's name is never looked up,
// as with a DNS server that never answers; the session ends as the quit ends it, and winds up
// all the same (a look-up cannot be cut short, so its download must not wait for it). FOLDER holds
// the profile's data folder.

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Updates/UpdateSession.h"
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

namespace {

constexpr const char* kUnansweredHost = "unanswered-look-up.invalid";

// Where the look-ups of that name wait, for good. Never destroyed: they still wait as the process
// exits.
struct LookUps {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
};
LookUps& lookUps() {
    static NeverDestroyed<LookUps> instance;
    return *instance;
}

// Never destroyed: the downloads' threads run while the process exits, and the server answers
// their hang-ups.
UpdateHttp::UpdateHttpServer* http = nullptr;
UserDefaults* defaults = nullptr;
std::shared_ptr<UpdateSession>* session = nullptr;
bool endLate = false;

// Made before every other static object of the program, so destroyed after all of them.
struct LastToGo {
    ~LastToGo() {
        if (!endLate || !session) return;
        (*session)->end();
        if (!(*session)->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
            std::fputs("UpdateTransferAtExit: the session did not wind up\n", stderr);
            ::_exit(1);
        }
    }
};
[[maybe_unused]] LastToGo lastToGo __attribute__((init_priority(101)));

}  // namespace

// The resolver's look-up: the name only this program knows waits for good, any other is the C
// library's.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    if (node && std::strcmp(node, kUnansweredHost) == 0) {
        auto& waiting = lookUps();
        std::unique_lock lock(waiting.mutex);
        ++waiting.entered;
        waiting.changed.notify_all();
        waiting.changed.wait(lock, [] { return false; });
    }
    using LookUp = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto library = reinterpret_cast<LookUp>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return library(node, service, hints, result);
}

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "during" && mode != "late" && mode != "unanswered") {
        std::fputs("usage: UpdateTransferAtExit during|late|unanswered FOLDER\n", stderr);
        return 2;
    }
    endLate = mode == "late";
    const std::filesystem::path folder = argv[2];
    http = new UpdateHttp::UpdateHttpServer();
    const UpdateHttp::Bytes body(256 * 1024, 0x5a);
    http->setResponse("/data/TW_Images.1224.gz", {200, body, {}, UpdateHttp::Delivery::stallMidBody});
    http->setResponse("/data/TW_Sounds.1224.gz", {200, body, {}, UpdateHttp::Delivery::stallMidBody});
    const TWVersion from = TWVersion::specific(1223, 0), to = TWVersion::specific(1224, 0);
    const std::string base = mode == "unanswered"
                                 ? "http://" + std::string(kUnansweredHost) + ":" + std::to_string(http->port()) + "/"
                                 : http->baseUrl();
    UpdateSession::State state{from, to, TWVersion::unknown(), to, TWVersion::unknown(), to, base, {}, {}};
    defaults = new UserDefaults(folder / "config" / "UserDefaults.json");
    UpdateEnvironment environment{folder / "data", defaults, std::make_shared<NotificationCenter>(), {}};
    session = new std::shared_ptr<UpdateSession>(UpdateSession::create(std::move(state), std::move(environment)));
    (*session)->startUpdate();
    if (mode == "unanswered") {
        auto& waiting = lookUps();
        std::unique_lock lock(waiting.mutex);
        if (!waiting.changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting.entered == 2; })) {
            std::fputs("UpdateTransferAtExit: the look-ups never began\n", stderr);
            return 1;
        }
        lock.unlock();
        // As the quit ends the update and waits for it (UpdateManager::endForQuit, a few seconds;
        // more here for a starved machine: a download that waits for its look-up never winds up).
        (*session)->end();
        if (!(*session)->waitUntilWoundUp(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
            std::fputs("UpdateTransferAtExit: the ended session waited for its downloads' look-ups\n", stderr);
            return 1;
        }
        return 0;
    }
    if (!http->waitForStalledBodies(2, std::chrono::seconds(20))) {
        std::fputs("UpdateTransferAtExit: the downloads never began\n", stderr);
        return 1;
    }
    if (!endLate) std::atexit([] { (*session)->end(); });
    return 0;
}
