/*
 * Carries a session's connection from log-in through its frames to its end. The stored log-in
 * handler doubles as the sign that a log-in still waits: whichever event ends the log-in takes the
 * handler out before calling it, so it is answered once. During play each frame is built on the
 * state the last good frame left, answered, shown to the macros and then published to the session.
 * Work posted for later holds the delegate weakly and is dropped if the delegate has gone.
 */
#include "Tarnwick/Session/GamePlayDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Network/PublishedPointerReport.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Session/GameSessionEnvironment.h"
#include "Tarnwick/Session/SessionCommands.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/SessionMovies.h"
#include "Tarnwick/Session/SessionWindows.h"
#include "Tarnwick/Session/LocalCommands/SelectionAndMovementCommands.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Updates/UpdateManager.h"

namespace {

// Given as the log-in's error on both paths that find a version mismatch: the nonce's check and
// the server's own demand for an update.
constexpr const char* versionMismatchText =
    "This client's version does not match the Tarnwick server's; checking for updates again.";

// Never returns null: an environment without a factory, or a factory that returns nothing, gets a
// NoMacroContentLoader. The delegate relies on this and uses macroLoader_ without a test.
std::shared_ptr<MacroContentLoader> makeMacroLoader(const GameSessionEnvironment& environment,
                                                    const std::shared_ptr<TWGameSession>& owner,
                                                    const std::string& characterName) {
    std::shared_ptr<MacroContentLoader> loader;
    if (environment.makeMacroLoader)
        loader = environment.makeMacroLoader(owner, characterName, AppDefaults(environment.resolvedDefaults()).macroFolder());
    if (!loader) loader = std::make_shared<NoMacroContentLoader>();
    return loader;
}

// The reporter holds the session weakly, because the loader can outlive it: the delegate's
// destructor still flushes labels, and a failure then has no session to be reported to. A factory
// set in the environment must return a loader, since receiveFrame() uses it without a test.
std::unique_ptr<LabelListLoader> makeLabelListLoader(const GameSessionEnvironment& environment,
                                                     const std::weak_ptr<GameplaySessionView>& owner,
                                                     const std::string& characterName) {
    LabelConfiguration::SaveFailureReporter report = [owner](const std::string& message) {
        if (auto session = owner.lock()) session->appendClientMessage(message);
    };
    if (environment.makeLabelListLoader) return environment.makeLabelListLoader(characterName, std::move(report));
    return std::make_unique<LabelListLoader>(characterName, std::move(report));
}

}  // namespace

// Works in two steps because weak_from_this() is empty until a shared pointer owns the object.
// Registering observers in the constructor would give them a weak pointer that never locks.
std::shared_ptr<GamePlayDelegate> GamePlayDelegate::create(const std::shared_ptr<GameplaySessionView>& owner,
                                                           std::shared_ptr<TWAssets> assets, std::string characterName,
                                                           std::string password,
                                                           std::weak_ptr<TypedLineTextBox> inputTextField,
                                                           LoginResponseHandler loginResponseHandler) {
    dispatchPreconditionOnMain();
    auto delegate = std::make_shared<GamePlayDelegate>(Passkey{}, owner, std::move(assets), std::move(characterName),
                                                       std::move(password), std::move(inputTextField),
                                                       std::move(loginResponseHandler));
    delegate->registerObservers();
    return delegate;
}

// `owner` is dereferenced here, so it must not be null. The parameters are moved into members
// first; the later initialisers and the body therefore read assets_ and characterName_, not the
// emptied parameters. assets_ must stay declared before pipeline_, which is built from it.
GamePlayDelegate::GamePlayDelegate(Passkey, const std::shared_ptr<GameplaySessionView>& owner,
                                   std::shared_ptr<TWAssets> assets, std::string characterName, std::string password,
                                   std::weak_ptr<TypedLineTextBox> inputTextField,
                                   LoginResponseHandler loginResponseHandler)
    : owner_(owner),
      assets_(std::move(assets)),
      center_(owner->environment().notificationCenter),
      updateManager_(owner->environment().updateManager),
      characterName_(std::move(characterName)),
      password_(std::move(password)),
      loginResponseHandler_(std::move(loginResponseHandler)),
      gameState_(OnlineList(OnlineList::Loaded{})),
      pipeline_(assets_->imageCache()),
      effects_(owner, std::move(inputTextField)),
      characterDatabase_(owner->environment().characterDb) {
    labelListLoader_ = makeLabelListLoader(owner->environment(), owner_, characterName_);
    macroLoader_ = makeMacroLoader(owner->environment(), owner->sharedSession(), characterName_);
}

GamePlayDelegate::~GamePlayDelegate() {
    // Covers a delegate that goes away before any nonce came, when the password has not yet been
    // used.
    wipePassword();
    // Label changes of the session are written before the loader goes.
    if (labelListLoader_) labelListLoader_->flush();
}

// The overwriting comes before clear(), since afterwards the string has no characters left to run
// over. Calling it again on an empty password changes nothing.
void GamePlayDelegate::wipePassword() {
    std::fill(password_.begin(), password_.end(), '\0');
    password_.clear();
    password_.shrink_to_fit();
}

// Handlers capture a weak pointer, so a registration does not keep the delegate alive. Needs an
// object already owned by a shared pointer.
void GamePlayDelegate::registerObservers() {
    std::weak_ptr<GamePlayDelegate> weak = weak_from_this();
    observers_.push_back(center_->observe<ReloadMacrosRequest>([weak](const ReloadMacrosRequest&) {
        auto self = weak.lock();
        if (!self) return;
        auto owner = self->owner_.lock();
        if (!owner) return;
        // Running macros are stopped before the loader replaces what they came from. Without a
        // configured folder the fallback content is loaded instead.
        owner->interruptMacros(MacroCancellationReason::server);
        if (auto folder = AppDefaults(owner->environment().resolvedDefaults()).macroFolder()) {
            self->macroLoader_->load(*folder);
        } else {
            self->macroLoader_->loadFallback();
        }
    }));
    observers_.push_back(center_->observe<InjectServerCommand>([weak](const InjectServerCommand& inject) {
        // The list has no lock. Appending on the main queue, where frames read and clear it, keeps
        // the two from overlapping. The text is copied into the block because `inject` is only a
        // reference.
        DispatchQueue::main()->async([weak, line = inject.message] {
            if (auto self = weak.lock()) self->serverMessagesToInject_.push_back(line);
        });
    }));
    std::shared_ptr<GameplaySessionView> owner = owner_.lock();
    observers_.push_back(center_->observe<DoubleClickedCharacter>(owner ? owner->sharedSession() : nullptr, [weak](const DoubleClickedCharacter& clicked) {
        DispatchQueue::main()->async([weak, name = clicked.name] {
            auto self = weak.lock();
            if (!self) return;
            if (auto session = self->owner_.lock()) session->send("/info " + canonicalCharacterName(name), false);
        });
    }));
}

// ---- connection events ----

void GamePlayDelegate::connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                               const ServerVersionCheck& versionCheck) {
    // The password is dropped unused: no log-in request is sent to a server of another version.
    if (!std::holds_alternative<ServerVersionCheck::same>(versionCheck.value)) {
        wipePassword();
        endLogInForUpdate(connection);
        restartUpdateCheck();
        return;
    }
    try {
        connection->sendLogin(characterName_, password_, nonce);
    } catch (const std::exception& error) {
        // The builder's error names what failed, never the password. No request went out, so no
        // answer will come: the log-in ends here rather than at the answer's deadline.
        const std::string text = "An error occurred logging in '" + characterName_ + "'.: " + error.what();
        // The text reaches one place only: the waiting handler if there is one, otherwise the
        // session's messages.
        if (!endLogIn(connection, text)) {
            if (auto owner = owner_.lock()) owner->appendClientMessage("* " + text);
        }
    }
    // Used once for the proof; nothing needs it afterwards.
    wipePassword();
}

// Ends like a mismatch found at the nonce; the versions and download address passed in are not
// used. If no log-in waits, the connection stays up and only the update check restarts.
void GamePlayDelegate::connectionUpdateRequired(const ConnectionPtr& connection, const TWVersion&, const TWVersion&,
                                                const TWVersion&, const std::string&) {
    endLogInForUpdate(connection);
    restartUpdateCheck();
}

void GamePlayDelegate::endLogInForUpdate(const ConnectionPtr& connection) {
    endLogIn(connection, versionMismatchText);
}

bool GamePlayDelegate::endLogIn(const ConnectionPtr& connection, const std::string& reason) {
    // A log-in under way cannot go on: whoever asked for it hears why, and the connection ends
    // (its death returns the session to ready). Play already running goes on.
    auto handler = std::move(loginResponseHandler_);
    // A move does not promise to leave the source empty, so the handler is cleared by hand. It
    // happens before the call so that connectionDied(), which follows the shutdown, finds no
    // handler and does not answer a second time.
    loginResponseHandler_ = nullptr;
    if (!handler) return false;
    handler(LoginResponse{LoginResponse::connectionError{reason}});
    connection->shutDown();
    return true;
}

void GamePlayDelegate::restartUpdateCheck() {
    auto owner = owner_.lock();
    UpdateManager& manager = *updateManager_;
    manager.reset();
    // The window subscribes before the check starts, so it can follow the check from its
    // beginning. With the session gone the check still runs, only without this subscription.
    if (owner) owner->windows().mainWindow().subscribeToUpdateStatus(manager);
    manager.runCheck();
}

// The handler hears the outcome before the session changes state, for success and refusal alike.
void GamePlayDelegate::connectionLoginResponse(const ConnectionPtr& connection, const LoginResponse& response) {
    if (auto handler = std::move(loginResponseHandler_)) {
        loginResponseHandler_ = nullptr;
        handler(response);
    }
    auto owner = owner_.lock();
    const auto* success = std::get_if<LoginResponse::success>(&response.value);
    if (!success) {
        if (owner) owner->setState(GameSessionState{GameSessionState::ready{}});
        return;
    }
    // Must come before setState(), which passes the name on. If the welcome text yields no name,
    // the one given at log-in stays.
    if (auto name = nameFromWelcome(success->message)) characterName_ = *name;
    if (owner) {
        owner->setState(
            GameSessionState{GameSessionState::loginSucceeded{characterName_, shared_from_this(), connection}});
    }
    // Posted rather than sent here, so both commands go out after this task, when the session has
    // already been told of the log-in.
    DispatchQueue::main()->async([connection] {
        connection->send(std::string("/be-who"), false);
        connection->send(std::string("/be-share"), false);
    });
}

void GamePlayDelegate::connectionReceivedPacket(const ConnectionPtr&, const std::vector<std::uint8_t>& packet) {
    if (auto owner = owner_.lock()) owner->movies().recordReceivedPacket(packet);
}

void GamePlayDelegate::connectionStoppedReceivingFrames(const ConnectionPtr&, const std::string& notice) {
    // This session's sidebar only: another session's link may be well.
    if (auto owner = owner_.lock()) owner->appendClientMessage("* " + notice);
}

void GamePlayDelegate::connectionDied(const ConnectionPtr&, const std::optional<std::string>& reason) {
    auto owner = owner_.lock();
    if (!owner) return;
    if (auto music = owner->environment().musicClient()) music->endSession(owner->sessionId());
    if (auto sound = owner->environment().soundClient()) sound->endSession(owner->sessionId());
    // A log-in still without its answer ends here, also when frames came before the answer.
    if (auto handler = std::move(loginResponseHandler_)) {
        loginResponseHandler_ = nullptr;
        handler(LoginResponse{
            LoginResponse::connectionError{reason.value_or("An unknown error occurred while trying to connect.")}});
    }
    if (labelListLoader_) labelListLoader_->flush();
    // A copy taken before setState() replaces the state; afterwards nothing would tell whether
    // play was under way. If it was, the copy also holds this delegate, which keeps it alive to
    // the end of the method.
    const GameSessionState before = owner->state();
    const bool wasPlaying =
        before.is<GameSessionState::loginSucceeded>() || before.is<GameSessionState::active>();
    // A reason comes only when the connection ended without being asked to: tell the player.
    if (wasPlaying && reason) owner->appendClientMessage("* " + *reason);
    owner->setState(GameSessionState{GameSessionState::ready{}});
    // Posted after the change to ready, so whoever reacts to the loss finds the session in that
    // state. An ending that was asked for has no reason and posts nothing.
    if (wasPlaying && reason) owner->notificationCenter().postEvent(SessionConnectionLost{*reason}, owner->sharedSession());
}

// `Welcome "Ann"` has quotes at 8 and 12, giving the pieces `Welcome ` and `Ann`, so the name is
// Ann. With a `!` after the closing quote there are three pieces and no name is taken.
std::optional<std::string> GamePlayDelegate::nameFromWelcome(const std::string& message) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The last pass may start at the very end of the text, as after a closing quote; it finds an
    // empty piece, which is not kept. An empty message gives no pieces at all.
    while (start <= message.size()) {
        std::size_t end = message.find('"', start);
        if (end == std::string::npos) end = message.size();
        if (end > start) pieces.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    // The name is outside input that later names files: it must give a file name of its own.
    if (!characterFileName(pieces[1], "")) return std::nullopt;
    return pieces[1];
}

// ---- frames ----

void GamePlayDelegate::receiveFrame(const ConnectionPtr& connection, const UdpFrame& frame,
                                    const std::vector<TextSegment>& reliableFrames) {
    // The session may be gone. The frame is then still built, answered with a blank pointer
    // report, recorded and shown to the macros, but nothing is published or delivered.
    auto owner = owner_.lock();
    std::shared_ptr<LabelConfigurationProtocol> labels = labelListLoader_->labelConfiguration();
    const TWGameState::HoverState hover = owner ? owner->currentHoverState() : TWGameState::HoverState{};

    std::optional<TWGameState> built;
    try {
        built.emplace(pipeline_.nextState(gameState_, frame, reliableFrames, serverMessagesToInject_, labels, hover));
    } catch (const std::exception& error) {
        logger_.throttled(LogLevel::error, "Failed to update game state with frame", [&] {
            return LogMetadata{{"frame", "UdpFrame(frameNumber: " + std::to_string(frame.frameNumber) +
                                             ", replayFrameNumber: " + std::to_string(frame.replayFrameNumber) + ")"},
                               {"error", error.what()}};
        });
        // gameState_ and the messages to inject are still untouched here, so the next frame builds
        // on the last good state and gets the same messages again.
        return;
    }
    const TWGameState& state = *built;
    pipeline_.preloadImages(state);

    // The answer goes out before anything else of the frame runs. After the first frame the
    // connection answers each frame itself as soon as it has read it, with the pointer report the
    // GUI thread last published (the play field publishes on every change, each frame refreshes it);
    // a frame it read before that began is answered here.
    if (!connection->frameWasAnsweredOnReceive()) {
        const UdpResponse response = owner ? owner->pointerSample() : UdpResponse::blank();
        connection->sendUdp(frame, frame.clientAck, response);
        if (owner && !connection->answersFramesOnReceive()) {
            // Published before the connection is switched over, so the first answer it gives by
            // itself already finds this sample. The callback captures the report alone and so
            // keeps neither session nor delegate alive.
            owner->publishedPointerReport()->publish(response);
            connection->answerFramesOnReceive([report = owner->publishedPointerReport()] { return report->current(); });
        }
    }

    // Cleared only once a state has been built with them. Additions also run on the main queue, so
    // none can slip in between the build and this line and be lost.
    serverMessagesToInject_.clear();
    gameState_ = state;

    std::shared_ptr<MacroContextProtocol> macroContext = macroLoader_->macroContext();
    if (!macroContext) macroContext = std::make_shared<NoMacroContext>();
    // Fetched again so that the published state and the log lines use the configuration the loader
    // holds now, not the one fetched before the build.
    labels = labelListLoader_->labelConfiguration();

    characterDatabase_.record(state);

    MacroInvocationResult result = macroContext->tick(tickData(state, owner.get()));
    // Runs as a later main-queue task, so a macro's effects are applied after this frame has been
    // published and delivered.
    DispatchQueue::main()->async([weak = weak_from_this(), result = std::move(result)] {
        if (auto self = weak.lock()) self->applyMacroResult(result);
    });

    if (!owner) return;
    owner->publishState(GameSessionState{
        GameSessionState::active{state, shared_from_this(), macroContext, connection, labels}});
    // The default output is the one for live play: music on, and one sound for each directed
    // think. Delivery follows publishing, so the session already has the new state when log lines
    // and sounds go out.
    FramePipeline::deliver(*owner, state, *labels, FramePipeline::Output{});
    // Whatever the pointer did without an event the play field sees (moved outside the window)
    // reaches the next frame's answer; frames handled together read the pointer once.
    owner->publishPointerSampleAfterThisTask();
}

// Without a session the selections and the latest log line keep their defaults. The online list
// does so too while the state's list is not in its loaded form.
MacroTickData GamePlayDelegate::tickData(const TWGameState& state, const GameplaySessionView* owner) {
    MacroTickData tick;
    for (const auto& item : state.inventory().items()) tick.inventory.push_back(macroInventoryItem(item));
    tick.playerMobileName = state.playerMobileName();
    if (const auto* loaded = state.online().getIf<OnlineList::Loaded>()) tick.onlineList = loaded->latest;
    tick.incomingShares = state.incomingShares();
    tick.outgoingShares = state.outgoingShares();
    tick.interruptedMacros = state.interruptedMacros();
    if (owner) {
        tick.selectedCharacterName = owner->commands().selectedCharacterName();
        if (const auto& item = owner->commands().selectedItem()) tick.selectedItem = macroInventoryItem(*item);
        tick.latestTextLog = owner->latestTextLogLine();
    }
    return tick;
}

// Gives both the separate parts of the name and the joined display name, so a macro need not put
// them together itself.
MacroInventoryItem GamePlayDelegate::macroInventoryItem(const TWGameState::Inventory::Item& item) {
    MacroInventoryItem result;
    result.itemName = item.itemName;
    result.sequence = item.sequence;
    result.itemCustomName = item.itemCustomName;
    result.equipped = item.equipped;
    result.slot = macroItemSlot(item.slot);
    // The name \SELECTITEM matches against, so a macro can hand it straight back.
    result.displayName = itemDisplayName(item);
    return result;
}

// ---- macros ----

void GamePlayDelegate::applyMacroResult(const MacroInvocationResult& result) { effects_.applyMacroResult(result); }

// Forwarded because effects_ took over the input field at construction; the delegate keeps no
// pointer to it.
MacroInputText GamePlayDelegate::macroInputText() const { return effects_.macroInputText(); }
