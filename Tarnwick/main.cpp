// The Tarnwick program: the Qt application, the main queue on its event loop, the start-up.
//
//   Tarnwick [--server HOST[:PORT]]
// --server points the client at another game server (the "AlternateServer" setting).

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/QtMainExecutor.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Network/TWConnection.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    QApplication::setOrganizationDomain("fennmark.com");

    QCommandLineParser parser;
    parser.setApplicationDescription("Tarnwick game client");
    parser.addHelpOption();
    QCommandLineOption serverOption("server", "Use the game server at HOST[:PORT].", "HOST[:PORT]");
    parser.addOption(serverOption);
    parser.process(application);
    if (parser.isSet(serverOption)) {
        std::string server = parser.value(serverOption).trimmed().toStdString();
        if (server.empty()) {
            std::fprintf(stderr, "Tarnwick: --server needs HOST[:PORT]\n");
            return 2;
        }
        UserDefaults::standard().set(DefaultsKey::useAlternateServer, true);
        UserDefaults::standard().set(DefaultsKey::alternateServer, server);
    }

    auto executor = QtMainExecutor::install();
    int result = 0;
    {
        AppDelegate delegate;
        // The start-up runs as the first turn of the event loop, as on the main queue.
        DispatchQueue::main()->async([&delegate] { delegate.startUp(); });
        result = QApplication::exec();
    }
    // The sessions are gone; their connections' I/O threads end once their last completions have
    // run. None may outlive main: static destruction takes down what they use.
    TWConnection::waitForIoThreads(std::chrono::seconds(3));
    return result;
}
