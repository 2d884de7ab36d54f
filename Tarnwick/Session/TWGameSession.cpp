/*
 * Runs one game session from the update check through log-in to play. State changes go through
 * replaceState, which swaps behind a barrier on a concurrent queue while readers take copies;
 * publishState adds a notification to that, and setState also adds the work a new state calls for.
 * A log-in creates a delegate and a connection and publishes them as loggingIn. Typed text is
 * offered to triggered macros first, then goes line by line through the local commands to the
 * connection. Most work that is put off holds the session weakly, so it lapses once the session
 * has ended.
 */
#include "Tarnwick/Session/TWGameSession.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/Overloaded.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Session/GamePlayDelegate.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/SessionViews/SessionRoster.h"
#include "Tarnwick/Updates/UpdateManager.h"

#include <atomic>
#include <charconv>

std::shared_ptr<TWGameSession> TWGameSession::create(int sessionId, GameSessionEnvironment environment) {
    dispatchPreconditionOnMain();
    // The deleter makes the destructor run on the main queue whichever thread drops the last
    // reference: at once when already there, otherwise in a posted block.
    auto session = std::shared_ptr<TWGameSession>(
        new TWGameSession(Passkey{}, sessionId, std::move(environment)), [](TWGameSession* ended) {
            if (isMainThread()) {
                delete ended;
                return;
            }
            // Ended on the main queue; a main queue that is torn down with the block unrun (the
            // program ending) still frees the session with the block.
            auto last = std::make_shared<std::unique_ptr<TWGameSession>>(ended);
            // The explicit reset destroys the session while the block runs, not whenever the last
            // copy of the block goes away.
            DispatchQueue::main()->async([last] { last->reset(); });
        });
    // The windows, the command table and the update listener follow the session through its
    // notifications or hold it weakly, so they need it owned.
    session->makeWindows();
    session->localCommandProcessor_ = std::make_shared<TWLocalCommandProcessor>(
        std::weak_ptr<LocalCommandProcessorHost>(std::static_pointer_cast<LocalCommandProcessorHost>(session)),
        AppDefaults(session->environment_.resolvedDefaults()).debugEnabled.get());
    // With false the first status counts too, so an update check that has already finished can
    // make the session ready before create returns.
    session->subscribeToUpdates(false);
    return session;
}

// Leaves windows_, log_, commands_ and localCommandProcessor_ null; create fills them once the
// session has an owner.
TWGameSession::TWGameSession(Passkey, int sessionId, GameSessionEnvironment environment)
    : queue_(DispatchQueue::create("GameSessionMutation", DispatchQueue::Attributes::concurrent)),
      sessionId_(sessionId),
      environment_(std::move(environment)),
      movies_(std::make_unique<SessionMovies>(*this)),
      keyRouter_(*this) {
    // These checks read environment_ because the parameter has been moved from by now.
    if (!environment_.notificationCenter) fatalError("A game session needs a notification centre");
    if (!environment_.updateManager) fatalError("A game session needs an update manager");
    if (!environment_.defaults) fatalError("A game session needs a settings store");
    if (!environment_.appSession) fatalError("A game session needs the holder of the shared assets");
    if (!environment_.characterDb) fatalError("A game session needs a character database");
}

void TWGameSession::makeWindows() {
    auto mainWindow = environment_.makeMainWindow ? environment_.makeMainWindow(*this) : nullptr;
    auto sideWindows = environment_.makeSideWindows ? environment_.makeSideWindows(*this) : nullptr;
    windows_ = std::make_unique<SessionWindows>(*this, std::move(mainWindow), std::move(sideWindows));
    log_ = std::make_shared<TWSessionLog>(windows_->mainWindow().sidebar(), windows_->sideWindows().loggerView());
    // Looks the side windows up at each call through a plain this, so it may be called only while
    // the session exists.
    commands_ = std::make_shared<SessionCommands>([this]() -> SideWindowsPort& { return windows_->sideWindows(); });
}

TWGameSession::~TWGameSession() = default;

void TWGameSession::leaveSessionRoster() {
    if (auto roster = environment_.manager.lock()) roster->remove(shared_from_this());
}

// ---- state ----

TWGameSession::State TWGameSession::state() const {
    // Gives a snapshot: the state may have changed by the time the caller looks at it, so take one
    // copy and make all related decisions from that.
    return queue_->sync([this] { return state_; });
}

void TWGameSession::replaceState(State state) {
    // The old payload is released outside the barrier: releasing a connection joins its thread.
    State old = queue_->syncBarrier([&] {
        // After the swap the parameter holds the previous state, which is moved out into old and
        // destroyed when the function returns.
        std::swap(state_, state);
        return std::move(state);
    });
}

// Reads the state afresh. Code that has just set a state passes it to the overload instead, so
// that the event names that state and not a later one.
void TWGameSession::postStatusChanged() { postStatusChanged(state()); }

void TWGameSession::postStatusChanged(State state) {
    auto self = shared_from_this();
    environment_.notificationCenter->postEvent(SessionStatusChanged{self, std::move(state)}, self);
}

// Skips followUp: loginSucceeded published this way would not restart the log, and ready would not
// reach the movies.
void TWGameSession::publishState(State state) {
    replaceState(state);
    postStatusChanged(std::move(state));
}

// The state is replaced first, so a listener that asks the session finds the new one. followUp
// works from the argument, so its choice holds even if the state has moved on since.
void TWGameSession::setState(State state) {
    replaceState(state);
    postStatusChanged(state);
    followUp(state);
}

void TWGameSession::followUp(const State& state) {
    if (const auto* succeeded = state.as<State::loginSucceeded>()) {
        if (!log_) fatalError("A game session without a session log logged in");
        log_->restart(succeeded->characterName);
        // The connection is copied into the block, so the one that logged in becomes active even
        // if the state changes before this turn comes.
        DispatchQueue::main()->async([weak = weak_from_this(), connection = succeeded->connection] {
            auto self = weak.lock();
            if (!self) return;
            self->windows_->showWindowsAtLogIn();
            self->commands_->setActiveConnection(connection);
        });
    } else if (state.is<State::ready>()) {
        movies_->sessionBecameReady();
    }
}

// ---- update check ----

void TWGameSession::subscribeToUpdates(bool skipFirst) {
    // Copies of the listener share this flag. The exchange clears it, so with skipFirst true just
    // the first status is dropped and later ones get through.
    auto skip = std::make_shared<std::atomic<bool>>(skipFirst);
    std::weak_ptr<TWGameSession> weak = weak_from_this();
    environment_.updateManager->state().subscribe([weak, skip](const UpdateManager::UpdateStatus& status) {
        if (skip->exchange(false)) return;
        auto self = weak.lock();
        if (!self) return;
        if (status.is<UpdateManager::UpdateStatus::ready>()) {
            // Only a loading session becomes ready, so a late status can't pull one out of a
            // log-in or a game; a playing movie also holds the change back.
            if (self->state().is<State::loading>() && !self->movies().isPlayingMovieNow())
                self->setState(State{State::ready{}});
        } else if (const auto* failed = status.as<UpdateManager::UpdateStatus::failed>()) {
            DispatchQueue::main()->async([weak, message = failed->message] {
                if (auto session = weak.lock()) session->updateCheckFailed(message);
            });
        }
    });
}

void TWGameSession::updateCheckFailed(const std::string& message) {
    dispatchPreconditionOnMain();
    // The new listener hears the same failure at once; it must not show it twice.
    subscribeToUpdates(true);
    publishState(State{State::error{"Error while checking for updates", message}});
    // Listeners have been told of the error; the return to loading goes unannounced, and lets a
    // later ready status pass the listener's test for loading.
    replaceState(State{State::loading{}});
}

// ---- log-in ----

void TWGameSession::logIn(const std::string& characterName, std::string password,
                          std::weak_ptr<TypedLineTextBox> inputTextField, LoginResponseHandler loginResponseHandler) {
    dispatchPreconditionOnMain();
    const State current = state();
    // Elsewhere the log-in is refused through the handler and the state stays as it is. During
    // play at frame 12 the text reads "Logic error: invalid state for login (active(frameNumber:
    // 12)).".
    if (!(current.is<State::ready>() || current.is<State::error>() || current.is<State::loginSucceeded>())) {
        if (loginResponseHandler) {
            loginResponseHandler(LoginResponse{
                LoginResponse::failure{"Logic error: invalid state for login (" + describe(current) + ").",
                                       LoginFailureHint::none, TcpStatusValue::unknownCode(-1)}});
        }
        return;
    }
    TWAppSession& appSession = environment_.resolvedAppSession();
    if (auto assets = appSession.assets()) {
        startLogIn(assets, characterName, std::move(password), std::move(inputTextField),
                   std::move(loginResponseHandler));
        return;
    }
    // The assets arrive on the app session's queue; the log-in itself starts on the main queue,
    // where the connection's events will arrive, so no event can overtake the loggingIn state.
    appSession.whenReady(false, [weak = weak_from_this(), characterName, password = std::move(password),
                                 inputTextField = std::move(inputTextField),
                                 handler = std::move(loginResponseHandler)](const std::shared_ptr<TWAssets>& assets) {
        DispatchQueue::main()->async([weak, assets, characterName, password, inputTextField, handler]() mutable {
            // If the session ended while the assets were loading, the log-in lapses and the
            // handler is not called.
            if (auto self = weak.lock()) {
                self->startLogIn(assets, characterName, std::move(password), inputTextField, std::move(handler));
            }
        });
    });
}

void TWGameSession::startLogIn(const std::shared_ptr<TWAssets>& assets, const std::string& characterName,
                               std::string password, std::weak_ptr<TypedLineTextBox> inputTextField,
                               LoginResponseHandler loginResponseHandler) {
    auto delegate = GamePlayDelegate::create(shared_from_this(), assets, characterName, std::move(password),
                                             std::move(inputTextField), std::move(loginResponseHandler));
    // Options supplied by the environment take the place of the stored settings; the two are not
    // merged.
    TWConnectionOptions options = environment_.connectionOptions ? environment_.connectionOptions()
                                                                 : TWConnectionOptions::fromUserDefaults(AppDefaults(environment_.resolvedDefaults()));
    auto connection =
        assets->openConnection(delegate, DispatchQueue::main(), environment_.notificationCenter, std::move(options));
    // Comes last because the state carries both the delegate and the connection.
    publishState(State{State::loggingIn{characterName, delegate, connection}});
}

// ---- typed lines ----

void TWGameSession::submitTypedLine(const std::string& typed) {
    dispatchPreconditionOnMain();
    const State current = state();
    std::string text = typed;
    const auto* active = current.as<State::active>();
    const auto delegate = active && active->macroContext ? active->delegate : nullptr;
    if (delegate && delegate->takesTypedInput()) {
        // The macros see the box as the player left it: its whole text and the selection in it.
        TryMacroInvocationResult triggered = active->macroContext->invokeTriggeredMacro(delegate->macroInputText());
        // Results are applied even when no macro was invoked; only wasInvoked keeps the text from
        // going on as typed lines.
        delegate->applyMacroResult(triggered.results);
        if (triggered.wasInvoked) return;
    }
    // Null in loading, ready and error. Local commands still work there, and lines they let
    // through go nowhere.
    auto connection = current.connection();
    for (const std::string& line : splitAtLineBreaks(text)) {
        // An empty line is still offered to the local commands but is not sent to the server.
        const bool passes = !localCommandProcessor_ || localCommandProcessor_->process(line);
        if (passes && !line.empty() && connection) connection->send(line, false);
    }
}

// Returns one entry more than there are breaks, so a break at the end leaves an empty last line:
// "a\r\nb\n" gives "a", "b" and "", and empty text gives one empty line.
std::vector<std::string> splitAtLineBreaks(const std::string& text) {
    // LF, VT, FF, CR (CR LF counts once), and in UTF-8 NEL (C2 85), LS (E2 80 A8), PS (E2 80 A9).
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    // Reads 0 past the end, so a sequence cut short, such as a final C2, matches no break and
    // stays text. The cast matters because plain char may be signed and would then never equal
    // 0xC2.
    const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        if (c == '\n' || c == '\v' || c == '\f')
            length = 1;
        else if (c == '\r')
            length = byte(i + 1) == '\n' ? 2 : 1;
        else if (c == 0xC2 && byte(i + 1) == 0x85)
            length = 2;
        else if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
            length = 3;
        if (length == 0) {
            // Stepping by single bytes is enough: in valid UTF-8, C2 and E2 only ever begin a
            // character.
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += length;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// ---- commands ----

void TWGameSession::send(const std::string& command, bool opportunistic) {
    DispatchQueue::main()->async([weak = weak_from_this(), command, opportunistic] {
        auto self = weak.lock();
        if (!self) return;
        const State current = self->state();
        // Judged when the block runs, not when send was called. Commands are dropped during
        // loggingIn, whereas submitTypedLine already sends then.
        if (!current.is<State::loginSucceeded>() && !current.is<State::active>()) return;
        auto connection = current.connection();
        // Goes out in a later turn, and the block owns the connection, so the command no longer
        // depends on the session.
        DispatchQueue::main()->async(
            [connection, command, opportunistic] { connection->send(command, opportunistic); });
    });
}

void TWGameSession::leaveGame() {
    dispatchPreconditionOnMain();
    // A playing movie is what gets left, even if a connection is active; with neither, nothing
    // happens.
    if (movies_->isPlayingMovieNow()) {
        movies_->stopMoviePlayback();
    } else if (auto connection = commands_->activeConnection()) {
        connection->shutDown();
    }
}

// ---- macros and keys ----

void TWGameSession::interruptMacros(MacroCancellationReason reason) {
    const State current = state();
    // Points into current, so that copy must stay in scope; it also keeps the delegate and macro
    // context alive if the state changes during the call.
    const auto* active = current.as<State::active>();
    if (!active) return;
    if (!active->delegate || !active->macroContext) return;
    active->delegate->applyMacroResult(active->macroContext->interruptMacros(reason));
}

// ---- per-frame queries ----

TWGameState::HoverState TWGameSession::currentHoverState() {
    auto view = windows_->mainWindow().gameView(false);
    if (!view) return TWGameState::HoverState{};
    // A busy game view must not hold up the frame's answer for long.
    std::unique_lock lock(view->hoverLock(), std::defer_lock);
    // After 50 ms without the lock the answer is an empty hover state, the same as when there is
    // no view. The lock is deferred above because locking on construction would wait without
    // limit.
    if (!lock.try_lock_for(std::chrono::milliseconds(50))) return TWGameState::HoverState{};
    return view->hoverState();
}

UdpResponse TWGameSession::pointerSample() {
    dispatchPreconditionOnMain();
    return pointerSample(windows_->mainWindow().gameView(true));
}

UdpResponse TWGameSession::pointerSample(const std::shared_ptr<GameViewPort>& view) {
    if (!view) return UdpResponse::blank();
    std::optional<PointerMovement> movement = view->movementForFrame();
    // The offset is only a fallback for when the view has no movement for this frame; with
    // neither, the answer is blank.
    if (!movement) movement = view->mouseMovementOffset();
    if (!movement) return UdpResponse::blank();
    // The button fills the whole 16-bit field: a movement of 3, 4 with the button down gives 3, 4,
    // 0xFFFF, and with it up 3, 4, 0.
    return UdpResponse{movement->x, movement->y, static_cast<std::uint16_t>(movement->buttonDown ? 0xFFFF : 0)};
}

void TWGameSession::publishPointerSample() {
    dispatchPreconditionOnMain();
    // Only a play field that exists: the play field publishes while it is being built.
    pointerReport_->publish(pointerSample(windows_->mainWindow().gameView(false)));
}

void TWGameSession::publishPointerSampleAfterThisTask() {
    dispatchPreconditionOnMain();
    // Several requests before the block runs lead to a single publication, which samples the
    // pointer at that later moment.
    if (pointerSamplePending_) return;
    pointerSamplePending_ = true;
    DispatchQueue::main()->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before publishing, so a request made during the publication posts a new block
        // and isn't swallowed.
        self->pointerSamplePending_ = false;
        self->publishPointerSample();
    });
}

std::string TWGameSession::latestTextLogLine() const {
    if (!log_) fatalError("A game session without a session log");
    const auto line = log_->lastLine();
    // An empty string stands for a log without lines, so callers can't tell it from an empty last
    // line.
    if (!line) return "";
    // Read at each call, so a changed setting applies to the next line asked for.
    if (environment_.resolvedDefaults().boolForKey(DefaultsKey::textLogTimestamps)) {
        return TWSessionLog::formatTimestamp(line->timestamp) + " " + line->text;
    }
    return line->text;
}

// ---- LocalCommandProcessorHost ----

std::optional<LocalCommandActiveState> TWGameSession::activeState() const {
    const State current = state();
    const auto* active = current.as<State::active>();
    // Local commands get no game state or labels outside active, not even in loginSucceeded.
    if (!active) return std::nullopt;
    return LocalCommandActiveState{active->gameState, active->labels};
}

void TWGameSession::appendClientMessage(const std::string& text) {
    // Text is dropped while there is no log, unlike latestTextLogLine, which treats that as fatal.
    if (log_) log_->appendClientMessage(text);
}

void TWGameSession::playSound(std::uint16_t soundId) {
    // Without a sound client the request is silently dropped.
    if (auto sound = environment_.soundClient()) sound->play(sessionId_, {soundId});
}

void TWGameSession::crashSoundHelper() {
    if (auto sound = environment_.soundClient()) sound->crashHelper();
}
