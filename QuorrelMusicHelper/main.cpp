// The music helper program: one music engine for the process, then a listener that serves the
// music service to the application until its last client has left.
#include "QuorrelMusicHelper/MusicEngine.h"
#include "QuorrelMusicHelper/MusicHelperService.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/AudioPriority.h"
#include "HelperProtocols/MusicHelperProtocol.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Songs end on the main queue.
    DispatchQueue::setMainExecutor(std::make_shared<RunLoopThread>());
    std::shared_ptr<MusicEngine> engine;
    try {
        engine = MusicEngine::create(MusicEngine::configurationFromEnvironment());
    } catch (const BardError& error) {
        fatalError("QuorrelMusicHelper/main: " + describe(error));
    }
    raiseProcessPriority();
    auto delegate = std::make_shared<MyServiceDelegate>(engine);
    try {
        ServiceListener listener(
            ServiceEndpoint::forHelper(MusicHelperProtocol::serviceName, argc, argv),
            [delegate](const ServicePeer& peer) { return delegate->shouldAcceptNewConnection(peer); });
        listener.resume();
        listener.runUntilIdle();
    } catch (const ServiceError& error) {
        // Another helper serves the music already, or the socket cannot be made.
        std::fprintf(stderr, "QuorrelMusicHelper: %s\n", error.what());
    }
    // The listener returned once no client was left and no song played (each holds a
    // transaction). The output is stopped here, in order (a file output gets its last samples and
    // header); songs' end steps still scheduled on the main queue hold parts of the engine, so
    // leave without running the process's destructors behind their backs.
    engine->shutdown();
    // The counts of lines held back are written before the helper leaves.
    LoggingSystem::writeHeldBackLines();
    std::fflush(nullptr);
    std::_Exit(0);
}
