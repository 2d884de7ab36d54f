// The Tarnwick program: the Qt application, the main queue on its event loop, the start-up.
//
//   Tarnwick [--server HOST[:PORT]] [MOVIE.twmov ...]
// --server points the client at another game server (the "AlternateServer" setting). Movie files
// are played; when a client of this user already runs, they are handed to it and this start ends.

#include "Platform/Core/FatalError.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "TWCrypto/CrossPlatformMD5.h"
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/CommandLineFiles.h"
#include "Tarnwick/App/OpenFileHandOver.h"
#include "Tarnwick/App/QtMainExecutor.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/SecretStore.h"
#include "Tarnwick/Movies/MovieLoading.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Render/GPU/OffscreenGLContext.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

namespace {

// The program's objects of which it has one, made here and only here. None is ever destroyed:
// observers, late readers and blocks still queued may reach them while the process exits.
ProgramObjects makeProgramObjects() {
    // The settings store on the user's settings file; its last changes are written at exit.
    static NeverDestroyed<UserDefaults> defaults(UserDefaults::standardPath());
    std::atexit([] { (void)defaults->synchronize(); });
    static NeverDestroyed<TWAppSession> appSession;
    // The character database, opened on first use: only a file found damaged is moved aside, and
    // a file that cannot be opened now is opened again when characters are next stored.
    auto characterDb = [] {
        static NeverDestroyed<std::shared_ptr<CharacterDb>> database([] {
            try {
                return CharacterDb::openRecovering(applicationSupportFolder());
            } catch (const CharacterDbError&) {
                fatalError("Something went wrong trying to load or create the character database file.");
            }
        }());
        return *database;
    };
    return {*defaults, *appSession, characterDb, RenderBackendRegistry::makeBuiltIn(), makeLibsecretStore()};
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the environment the OpenGL driver reads, and OpenSSL without its
    // clean-up at exit.
    prepareProcessForOpenGL();
    startOpenSSL();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    QApplication::setOrganizationDomain("fennmark.com");

    QCommandLineParser parser;
    parser.setApplicationDescription("Tarnwick game client");
    parser.addHelpOption();
    QCommandLineOption serverOption("server", "Use the game server at HOST[:PORT].", "HOST[:PORT]");
    parser.addOption(serverOption);
    parser.addPositionalArgument("movies", "Movie files to play.", "[MOVIE.twmov ...]");
    parser.process(application);
    const ProgramObjects objects = makeProgramObjects();
    if (parser.isSet(serverOption)) {
        std::string server = parser.value(serverOption).trimmed().toStdString();
        if (server.empty()) {
            std::fprintf(stderr, "Tarnwick: --server needs HOST[:PORT]\n");
            return 2;
        }
        objects.defaults.set(DefaultsKey::useAlternateServer, true);
        objects.defaults.set(DefaultsKey::alternateServer, server);
    }

    // The parser checked the options; the files come from the arguments' own bytes (Qt has taken
    // its own options out of argv by now), as a name that is no UTF-8 would not survive the
    // parser's text.
    const std::vector<std::filesystem::path> files = commandLineFiles(std::span<char* const>(argv, argc));

    auto executor = QtMainExecutor::install();
    int result = 0;
    {
        AppDelegate delegate(objects);
        // The files a later start hands over arrive on the hand-over's thread; the delegate opens
        // them on the main queue. The hand-over ends before the delegate.
        OpenFileHandOver::Start start;
        const auto openLater = [&delegate](const std::filesystem::path& file) {
            DispatchQueue::main()->async([&delegate, file] { delegate.openFile(file); });
        };
        if (const auto socket = OpenFileHandOver::socketPath())
            start = OpenFileHandOver::start(*socket, files, openLater);
        else
            start.filesToOpen = files;
        if (!start.listener && start.filesToOpen.empty() && !files.empty()) return 0;  // the running client has them
        // A client that quits takes no more files: a start from then on opens them itself.
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&start] { start.listener.reset(); });
        // The start-up runs as the first turn of the event loop, as on the main queue.
        DispatchQueue::main()->async([&delegate] { delegate.startUp(); });
        for (const auto& file : start.filesToOpen) openLater(file);
        result = QApplication::exec();
    }
    // The sessions are gone; their connections' I/O threads end once their last completions have
    // run. A connection still held (an update check or account request waiting on a silent
    // server, held by work the main queue will never run) has its links closed here, so that its
    // thread ends now. An address look-up cannot be hurried: it runs on a thread of its own that
    // nothing waits for, neither this wait nor the destruction of the connection that started it
    // (with the blocks still queued, at the application's end), and touches nothing the exit
    // destroys.
    TWConnection::closeAllLinks();
    if (!TWConnection::waitForIoThreads(std::chrono::seconds(3)))
        std::fprintf(stderr, "Tarnwick: a network thread still ran at exit\n");
    // Likewise a movie's preview still being drawn (the recording finished at quit is listed, and
    // loaded, like any other); the loads that have not started are dropped.
    MovieLoading::finishAll(std::chrono::seconds(3));
    return result;
}
