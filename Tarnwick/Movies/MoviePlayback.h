#pragma once
// MoviePlayback: how a game session plays and records movies. Playing opens the file first: one
// that cannot be loaded (missing, no regular file, damaged) is offered for repair on the session's
// main window instead of being played. A movie from outside the movie folder is offered for import
// once it plays.

#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class GameSessionManager;
class MovieFileManager;
class TWAppSession;
class TWConnectionProtocol;
class TWGameSession;
class TWGameState;
class TWImageCache;

class MoviePlayback {
public:
    // Main queue. Cancels a movie the session plays, then plays `file` in it. Problems go to the
    // session log.
    static void playMovie(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file);

    // Main queue. Plays a movie file given to the program (on its command line or by a later
    // start) once the data files are ready, in the session `manager` picks for opening: a free
    // one, else one showing a movie, else a new one. Nothing opens once `terminating` answers true
    // or the manager is gone. A damaged file is handled by the playing.
    static void openWhenReady(TWAppSession& appSession, std::weak_ptr<GameSessionManager> manager,
                              const std::filesystem::path& file, std::function<bool()> terminating);
    // Main queue. Each movie in a session of its own, as the manager picks them: free ones first,
    // then those playing a movie, then new ones.
    static void playInSessions(GameSessionManager& manager, const std::vector<std::filesystem::path>& files);

    // Main queue. Asks for a movie file on the session's main window and plays the one chosen in
    // the session `manager` picks for opening (a free one, else a new window); without a manager,
    // in this session.
    static void showOpenMoviePanel(const std::shared_ptr<TWGameSession>& session,
                                   std::weak_ptr<GameSessionManager> manager = {});

    using Recorder = std::function<std::shared_ptr<MovieWriterPort>(const TWGameState&, TWConnectionProtocol&)>;
    // The session's way to start a recording (GameSessionEnvironment::movieRecorder): a new file
    // in the library's folder with the header (the connection's protocol version), the pending
    // stream bytes, the mobiles with their picture sizes from the image cache, and the static
    // images. A finished recording joins the library's list, which posts the change.
    static Recorder recorder(std::function<std::shared_ptr<TWImageCache>()> imageCache,
                             std::shared_ptr<MovieFileManager> library);
};
