#pragma once
// TWGameSession: one game session, i.e. one main window with its side windows and at most one
// log-in or movie playback at a time. Its state tells every other part what the window shows;
// each change is announced with SessionStatusChanged (object: the session). Its windows
// (SessionWindows) and its movies (SessionMovies) are collaborators of their own.
//
// The state sits behind the concurrent queue "GameSessionMutation": reads are plain synchronous
// blocks, writes synchronous barriers. Every other field is written on the main queue only.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "TWProtocolLib/TcpReply.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "Tarnwick/Network/PublishedPointerReport.h"
#include "Tarnwick/Session/GameSessionEnvironment.h"
#include "Tarnwick/Session/LocalCommandProcessorHost.h"
#include "Tarnwick/Session/SessionCommands.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/MacroContentLoader.h"
#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Session/SessionKeyRouter.h"
#include "Tarnwick/Session/SessionState.h"
#include "Tarnwick/Session/SessionViews/GameplaySessionView.h"
#include "Tarnwick/Session/SessionViews/KeyRouterSessionView.h"
#include "Tarnwick/Session/SessionViews/MoviesSessionView.h"
#include "Tarnwick/Session/SessionViews/WindowsSessionView.h"
#include "Tarnwick/Session/TWSessionLog.h"
#include "Tarnwick/Session/SessionMovies.h"
#include "Tarnwick/Session/SessionWindows.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class CharacterDb;
class GameSessionManager;
class HelperClients;
class MusicClient;
class SoundClient;
class LabelListLoader;
class TWAppSession;
class TWAssets;
class TWGameSession;
class TWLocalCommandProcessor;
class UserDefaults;
class UpdateManager;

// Each part of the session sees it through a view of its own (SessionViews/), which the session
// implements and hands to the part: the parts never name the session's whole class.
class TWGameSession final : public LocalCommandProcessorHost,
                            public GameplaySessionView,
                            public KeyRouterSessionView,
                            public MoviesSessionView,
                            public WindowsSessionView,
                            public std::enable_shared_from_this<TWGameSession> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using State = GameSessionState;

    // Main queue only. Makes the windows, the session log and the client-command table, and
    // follows the update check (a check that already ended moves the state at once). The session
    // is destroyed on the main queue, where its windows live, whichever thread lets go of it
    // last (a movie's playback thread, for one).
    static std::shared_ptr<TWGameSession> create(int sessionId, GameSessionEnvironment environment = {});
    TWGameSession(Passkey, int sessionId, GameSessionEnvironment environment);
    ~TWGameSession() override;

    int sessionId() const override { return sessionId_; }
    const GameSessionEnvironment& environment() const override { return environment_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    // ---- state ----
    State state() const override;
    // Writes the state, posts the status notification on the calling thread, then runs the
    // follow-up of the new state (log reset and windows on loginSucceeded, movie cleanup on ready).
    void setState(State state) override;
    // The same write, without notification or follow-up.
    void replaceState(State state);
    // Posts SessionStatusChanged with the state as it is now.
    void postStatusChanged();
    // replaceState, then postStatusChanged: how each frame's active state is published.
    void publishState(State state) override;

    // ---- log-in ----
    // Main queue only. Allowed in ready, error and loginSucceeded; otherwise the handler gets the
    // "Logic error" failure at once. Waits for the shared assets when they are not there yet.
    void logIn(const std::string& characterName, std::string password, std::weak_ptr<TypedLineTextBox> inputTextField,
               LoginResponseHandler loginResponseHandler);
    void startLogIn(const std::shared_ptr<TWAssets>& assets, const std::string& characterName, std::string password,
                    std::weak_ptr<TypedLineTextBox> inputTextField, LoginResponseHandler loginResponseHandler);

    // ---- typed lines ----
    // A line typed in the main window and sent with Return (its replacement macros already run):
    // triggered macros, then the client commands, then the server. Main queue only.
    void submitTypedLine(const std::string& text);

    // ---- commands ----
    // Any queue; queued on the state's connection (loginSucceeded or active) on a later turn of
    // the main queue, otherwise dropped.
    void send(const std::string& command, bool opportunistic) override;
    // Stops a movie, else shuts the connection down. Main queue only.
    void leaveGame();
    // The player and item commands and the selection they act on.
    SessionCommands& commands() const override { return *commands_; }

    // ---- macros and keys ----
    void interruptMacros(MacroCancellationReason reason) override;
    // Where the application's key monitor hands the key-downs of this session's windows.
    SessionKeyRouter& keyRouter() { return keyRouter_; }

    // ---- per-frame queries ----
    TWGameState::HoverState currentHoverState() override;
    UdpResponse pointerSample() override;
    // Publishes pointerSample() for the connection, which answers frames on its own thread with the
    // latest report published. Main queue; the play field calls it whenever the report may have
    // changed, and every frame refreshes it.
    void publishPointerSample();
    // publishPointerSample() once the main queue has finished its current task: the frames handled
    // in one task share one reading of the pointer (each reading may ask the display server).
    // Main queue.
    void publishPointerSampleAfterThisTask() override;
    const std::shared_ptr<PublishedPointerReport>& publishedPointerReport() const override { return pointerReport_; }
    std::string latestTextLogLine() const override;

    SessionWindows& windows() const override { return *windows_; }
    SessionMovies& movies() const override { return *movies_; }

    const std::shared_ptr<TWSessionLog>& log() const override { return log_; }
    const std::shared_ptr<TWLocalCommandProcessor>& localCommandProcessor() const override {
        return localCommandProcessor_;
    }
    std::shared_ptr<TWConnectionProtocol> activeConnection() const { return commands_->activeConnection(); }

    // ---- the parts' views ----
    std::shared_ptr<TWGameSession> sharedSession() override { return shared_from_this(); }
    std::weak_ptr<MoviesSessionView> weakMoviesView() override { return weak_from_this(); }
    // Takes the session off its manager's list (its main window is closing).
    void leaveSessionRoster() override;
    void endMovieOpening() override { movies_->endOpening(); }

    // ---- LocalCommandProcessorHost ----
    std::optional<LocalCommandActiveState> activeState() const override;
    void appendClientMessage(const std::string& text) override;
    void showPlayerInPlayersWindow(const std::string& name) override { windows_->showPlayerInPlayersWindow(name); }
    void refreshLabelInPlayersWindow(const std::string& name) override { windows_->refreshLabelInPlayersWindow(name); }
    void selectItem(const std::optional<TWGameState::Inventory::Item>& item) override { commands_->selectItem(item); }
    void selectPlayer(const std::optional<std::string>& name, bool fromPlayersWindow) override {
        commands_->selectPlayer(name, fromPlayersWindow);
    }
    std::shared_ptr<LocalCommandProcessorHost> notificationObject() override { return shared_from_this(); }
    NotificationCenter& notificationCenter() override { return *environment_.notificationCenter; }
    bool isPlayingMovie() const override { return movies_->isPlayingMovieNow(); }
    bool isRecordingMovie() const override { return movies_->isRecordingMovie(); }
    LocalCommandActionResult startMovieRecording() override { return movies_->startMovieRecording(); }
    LocalCommandActionResult stopMovieRecording() override { return movies_->stopMovieRecording(); }
    void playSound(std::uint16_t soundId) override;
    void crashSoundHelper() override;

private:
    void makeWindows();
    void postStatusChanged(State state);
    void subscribeToUpdates(bool skipFirst);
    void updateCheckFailed(const std::string& message);
    void followUp(const State& state);
    UdpResponse pointerSample(const std::shared_ptr<GameViewPort>& view);

    const std::shared_ptr<DispatchQueue> queue_;
    const int sessionId_;
    const GameSessionEnvironment environment_;
    State state_;  // inside blocks of queue_ only

    std::unique_ptr<SessionWindows> windows_;
    const std::unique_ptr<SessionMovies> movies_;
    std::shared_ptr<TWSessionLog> log_;
    std::shared_ptr<TWLocalCommandProcessor> localCommandProcessor_;
    std::shared_ptr<SessionCommands> commands_;
    SessionKeyRouter keyRouter_;
    const std::shared_ptr<PublishedPointerReport> pointerReport_ = std::make_shared<PublishedPointerReport>();
    bool pointerSamplePending_ = false;  // main queue
};

// "TWGameSessionStatusChanged": every change of a session's state and every frame it plays,
// posted on the thread that wrote the state with the session as the object. `state` is the state
// that was written; observers that touch windows hop to the main queue themselves.
struct SessionStatusChanged {
    using Sender = TWGameSession;
    std::shared_ptr<TWGameSession> session;
    TWGameSession::State state;
};

// The parts of a typed line between line breaks (LF, VT, FF, CR or CR LF, NEL, LS, PS), empty
// parts included: "a\n\nb" gives "a", "", "b".
std::vector<std::string> splitAtLineBreaks(const std::string& text);
