// QuorrelSoundHelper: the game's sound effects, played outside the application at raised
// priority. Started by the application's sound client when nothing serves the service yet; ends
// when its last client has left and its sounds have played out.

#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/AudioPriority.h"
#include "Platform/Services/ServiceListener.h"
#include "QuorrelSoundHelper/SoundEngine.h"
#include "QuorrelSoundHelper/SoundHelper.h"
#include "HelperProtocols/SoundHelperProtocol.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    LoggingSystem::bootstrap([](const std::string&) -> std::shared_ptr<LogHandler> {
        return std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{
            std::make_shared<JournalLogHandler>(LogLevel::info), std::make_shared<StderrLogHandler>(LogLevel::notice)});
    });

    std::shared_ptr<SoundEngine> engine;
    try {
        engine = SoundEngine::create(SoundEngine::Options::fromEnvironment());
    } catch (const SoundEngineError& e) {
        fatalError(std::string("QuorrelSoundHelper/main: ") + e.what());
    }
    raiseProcessPriority();

    try {
        ServiceListener listener(ServiceEndpoint::forHelper(SoundHelperProtocol::serviceName, argc, argv),
                                 [engine](const ServicePeer&) { return std::make_shared<SoundHelper>(engine); });
        listener.resume();
        listener.runUntilIdle();
    } catch (const ServiceError& e) {
        // Another helper already serves (it won a start race), or the socket cannot be made.
        std::fprintf(stderr, "QuorrelSoundHelper: %s\n", e.what());
        engine->shutdown();
        return 0;
    }
    // The listener returned once no client was left and every sound had played out (each holds a
    // transaction). The engine and its device are shut down here, in order, before main returns:
    // left to the destructors of whatever still holds the engine, they could run while OpenAL is
    // already cleaning up behind main.
    engine->shutdown();
    return 0;
}
