// A program that returns from main while an update's downloads still run (a transfer that the
// quit's wait gave up on): their threads end at some moment of the process's exit, and then log,
// report to their session and let go of its staging folder. Each run must end with status 0 and no
// sanitizer report.
//
//   UpdateTransferAtExit during|late FOLDER
//
// The downloads' server stalls half way through each body; the session ends, and so cancels them,
// `during`: as the exit begins, so that the threads' ends race with the destruction of static
// objects; `late`: once every static object of the program has been destroyed (the last to go ends
// the session and waits until it has wound up). FOLDER holds the profile's data folder.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Updates/UpdateSession.h"
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

namespace {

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

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "during" && mode != "late") {
        std::fputs("usage: UpdateTransferAtExit during|late FOLDER\n", stderr);
        return 2;
    }
    endLate = mode == "late";
    const std::filesystem::path folder = argv[2];
    http = new UpdateHttp::UpdateHttpServer();
    const UpdateHttp::Bytes body(256 * 1024, 0x5a);
    http->setResponse("/data/TW_Images.1224.gz", {200, body, {}, UpdateHttp::Delivery::stallMidBody});
    http->setResponse("/data/TW_Sounds.1224.gz", {200, body, {}, UpdateHttp::Delivery::stallMidBody});
    const TWVersion from = TWVersion::specific(1223, 0), to = TWVersion::specific(1224, 0);
    UpdateSession::State state{from, to, TWVersion::unknown(), to, TWVersion::unknown(), to, http->baseUrl(), {}, {}};
    defaults = new UserDefaults(folder / "config" / "UserDefaults.json");
    UpdateEnvironment environment{folder / "data", defaults, std::make_shared<NotificationCenter>(), {}};
    session = new std::shared_ptr<UpdateSession>(UpdateSession::create(std::move(state), std::move(environment)));
    (*session)->startUpdate();
    if (!http->waitForStalledBodies(2, std::chrono::seconds(20))) {
        std::fputs("UpdateTransferAtExit: the downloads never began\n", stderr);
        return 1;
    }
    if (!endLate) std::atexit([] { (*session)->end(); });
    return 0;
}
