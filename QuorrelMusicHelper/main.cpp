// The music helper program: one music engine for the process, then a listener that serves the
// music service to the application until its last client has left.
#include "QuorrelMusicHelper/MusicEngine.h"
#include "QuorrelMusicHelper/MusicHelperService.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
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
    // Songs still scheduled on the main queue hold parts of the engine: leave without running
    // the process's destructors behind their backs.
    std::fflush(nullptr);
    std::_Exit(0);
}
