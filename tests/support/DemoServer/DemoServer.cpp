// TarnwickDemoServer: a small game server on 127.0.0.1 to play against.
//
//   TarnwickDemoServer [--port N] [--busy] [--stall-updates | --large-updates] [--flood-names SECONDS]
//                      [--crowd N]
// With --stall-updates the data files of an update are sent half and then nothing more, as a
// server that stops answering mid-download. With --large-updates the image file is a download of
// a few megabytes that inflates to 3 GiB (of zeros, no data file), as an update that takes a while
// to inflate. With --busy the scene is a crowded one, as a busy place on a real server: night by the fire's
// light, a crowd of people and animals walking about, someone speaking every other frame.
// With --flood-names every frame of the first SECONDS after a log-in names kFloodNamesPerFrame
// players never seen before, in the short information lines a player sees, as a server flooding
// the client with names; "name flood ended" on standard error marks its end, so that the
// requests the client still sends about them can be counted from there.
// With --crowd N a crowd of N players ("Crowd1" to "CrowdN") logs on after a log-in,
// kCrowdPerFrame a frame, and stays online for as long as the player does, as on a busy server;
// "crowd online" on standard error marks when the last has come. The server does not answer the
// client's requests about them, so each stays a name the client asked about once.
// On standard error it reports each log-in ("NAME logged in", or "NAME refused"), each command a
// client sends ("command: ...") and each start of mouse-led movement ("moving") and its end
// ("still"); SIGUSR1 ends the logged-in player's connection.
//
// Prints "host:port" of the game server on its first line, then the names and passwords it
// accepts, and runs until SIGINT or SIGTERM. A fresh profile is told that an update is required
// and downloads the generated data files from the built-in HTTP server; whoever logs in then
// sees a small village scene: people and animals walking about, a campfire, speech.

#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <optional>
#include <string>

namespace {

constexpr long kTickNanoseconds = 200'000'000;   // five frames a second
constexpr std::uint64_t kDefinitionsEvery = 25;  // resend the mobiles' definitions now and then
constexpr int kFloodNamesPerFrame = 40;          // 200 new names a second
constexpr long kFloodSecondsLimit = 24 * 3600;
constexpr int kCrowdPerFrame = 200;    // 1,000 log-ons a second
constexpr long kCrowdLimit = 100'000;  // the client keeps 5,000 online names at the most

int usage() {
    std::fprintf(stderr, "usage: TarnwickDemoServer [--port N] [--busy] [--stall-updates | --large-updates] "
                         "[--flood-names SECONDS] [--crowd N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    bool busy = false;
    bool stallUpdates = false;
    bool largeUpdates = false;
    std::uint64_t floodTicks = 0;
    std::uint64_t crowd = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--busy") {
            busy = true;
        } else if (argument == "--stall-updates") {
            stallUpdates = true;
        } else if (argument == "--large-updates") {
            largeUpdates = true;
        } else if (argument == "--flood-names" && i + 1 < argc) {
            const long seconds = std::strtol(argv[++i], nullptr, 10);
            if (seconds <= 0 || seconds > kFloodSecondsLimit) return usage();
            floodTicks = std::uint64_t(seconds) * (1'000'000'000 / kTickNanoseconds);
        } else if (argument == "--crowd" && i + 1 < argc) {
            const long count = std::strtol(argv[++i], nullptr, 10);
            if (count <= 0 || count > kCrowdLimit) return usage();
            crowd = std::uint64_t(count);
        } else if (argument == "--port" && i + 1 < argc) {
            const long value = std::strtol(argv[++i], nullptr, 10);
            if (value <= 0 || value > 65535) return usage();
            port = std::uint16_t(value);
        } else {
            return usage();
        }
    }

    // Signals are taken by the main loop's wait, never by a handler: blocked before any thread
    // starts, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGUSR1 ends the logged-in player's connection, as a server that goes away mid-play.
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const TWVersion current = TWVersion::specific(demo::kDataVersion, 0);
    const std::string version = std::to_string(demo::kDataVersion);

    UpdateHttp::UpdateHttpServer http;
    const auto delivery = stallUpdates ? UpdateHttp::Delivery::stallMidBody : UpdateHttp::Delivery::whole;
    UpdateHttp::Bytes image =
        largeUpdates ? UpdateHttp::gzipOfThreeGiBOfZeros() : UpdateHttp::gzip(demo::buildImageFile());
    http.setResponse("/data/TW_Images." + version + ".gz", UpdateHttp::Response{200, std::move(image), {}, delivery});
    http.setResponse("/data/TW_Sounds." + version + ".gz",
                     UpdateHttp::Response{200, UpdateHttp::gzip(demo::buildSoundFile()), {}, delivery});

    Loopback::Options options;
    options.port = port;
    options.welcomeMessage = "Welcome to the Tarnwick demo village.";
    options.characters = {{"Tamsin", "tarnwick"}, {"Pip", ""}, {"Wren", ""}};
    Loopback::Account demoAccount;
    demoAccount.name = "demo";
    demoAccount.password = "demo";
    demoAccount.characters = {"Pip", "Wren"};
    // An account of the character Tamsin, for the account window.
    Loopback::Account keeperAccount;
    keeperAccount.name = "keeper";
    keeperAccount.password = "keeper";
    keeperAccount.characters = {"Tamsin"};
    options.accounts = {demoAccount, keeperAccount};
    Loopback::LoopbackServer game(options);

    // A client whose files are not the current ones is sent to the HTTP server for them.
    const std::string downloads = http.baseUrl();
    game.setRequestHandler([current, downloads](const Loopback::TcpRequest& request,
                                                const Loopback::Bytes&) -> std::optional<std::vector<Loopback::Bytes>> {
        if (request.kind != TcpPacketType::survey) return std::nullopt;
        if (request.imageFileVersion == current && request.soundFileVersion == current) return std::nullopt;
        const ProtocolFixtures::TcpReplyBuilder builder({current, current, current});
        return std::vector<Loopback::Bytes>{builder.updateRequired(downloads)};
    });

    std::printf("%s\n", game.address().c_str());
    std::printf("character: Tamsin  password: tarnwick\n");
    std::printf("demo account: demo  password: demo (the welcome screen's demo button)\n");
    std::printf("account: keeper  password: keeper (Tamsin's account)\n");
    std::fflush(stdout);

    std::size_t authSeen = 0;
    demo::ClientAcknowledger acknowledger;
    std::uint32_t player = 0;  // the connection that logged in last
    std::optional<ProtocolFixtures::ServerReliableStream> stream;
    std::uint64_t sinceLogin = 0;
    bool wasMoving = false;
    std::uint64_t floodedNames = 0;
    std::uint64_t crowdOnline = 0;  // of this log-in's crowd
    for (std::uint64_t tick = 0;; ++tick) {
        const timespec wait{0, kTickNanoseconds};
        const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) break;
        if (signal == SIGUSR1 && stream) {
            game.closeConnection(player);
            stream.reset();
            std::fprintf(stderr, "dropped the player\n");
            continue;
        }

        const auto auths = game.authRequests();
        for (std::size_t i = authSeen; i < auths.size(); ++i) {
            const auto& auth = auths[i];
            if (auth.kind != TcpPacketType::login) continue;
            // A refused log-in names whom it was for: a walk sees which saved name a form sent.
            if (auth.replyStatus != ProtocolFixtures::TcpStatusCode::fine) {
                std::fprintf(stderr, "%s refused\n", auth.firstName.c_str());
                continue;
            }
            player = auth.connectionId;
            stream.emplace(ProtocolFixtures::kWideStaticsVersion, 1);
            acknowledger = {};  // a new connection numbers its datagrams from 0 again
            sinceLogin = 0;
            crowdOnline = 0;
            std::fprintf(stderr, "%s logged in\n", auth.firstName.c_str());
        }
        authSeen = auths.size();
        // Each command the client queues, once (it repeats until acknowledged), and each start and
        // end of mouse-led movement (a held button).
        // Taken, not looked at by place: the server's record of datagrams has a bound, which a
        // client answering a flood of forged frames reaches, and past it nothing more is recorded.
        for (const auto& datagram : game.takeDatagrams()) {
            const bool moving = datagram.buttons != 0;
            if (moving && !wasMoving) std::fprintf(stderr, "moving\n");
            if (!moving && wasMoving) std::fprintf(stderr, "still\n");
            wasMoving = moving;
            if (auto command = acknowledger.hear(datagram.commandSequence, datagram.command))
                std::fprintf(stderr, "command: %s\n", command->c_str());
        }
        if (!stream) continue;

        if (sinceLogin == 1) stream->queue(demo::arrivalSegment(busy));
        if (auto said = demo::speechAt(tick, busy)) stream->queue(*said);
        if (sinceLogin < floodTicks) {
            TextSegment names;
            for (int i = 0; i < kFloodNamesPerFrame; ++i)
                names.messages.push_back("\u00ACin\u00ACpnFlood" + std::to_string(++floodedNames) + "\u00ACpn is here.");
            stream->queue(names);
        } else if (floodTicks && sinceLogin == floodTicks) {
            std::fprintf(stderr, "name flood ended\n");
        }
        if (sinceLogin >= 1 && crowdOnline < crowd) {
            TextSegment logOns;
            for (int i = 0; i < kCrowdPerFrame && crowdOnline < crowd; ++i)
                logOns.messages.push_back("\u00ACdd\u00AClg\u00ACpnCrowd" + std::to_string(++crowdOnline) + "\u00ACpn");
            stream->queue(logOns);
            if (crowdOnline == crowd) std::fprintf(stderr, "crowd online\n");
        }
        UdpFrame scene = demo::sceneAt(tick, sinceLogin % kDefinitionsEvery == 0, busy);
        // Acknowledge the newest datagram, so that the client sends its next command.
        scene.clientAck = acknowledger.clientAck();
        const auto datagram = stream->nextDatagram(scene);
        game.sendDatagram(datagram, player);
        ++sinceLogin;
    }
    std::fprintf(stderr, "demo server stopped\n");
    return 0;
}
