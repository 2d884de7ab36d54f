#include "Tarnwick/Session/GamePlayDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Updates/UpdateManager.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::uint32_t kNumberedItemFlag = 0x400;
constexpr std::uint16_t kThinkToSound = 58;

std::shared_ptr<MacroContentLoader> makeMacroLoader(const GameSessionEnvironment& environment,
                                                    const std::shared_ptr<TWGameSession>& owner,
                                                    const std::string& characterName) {
    std::shared_ptr<MacroContentLoader> loader;
    if (environment.makeMacroLoader) loader = environment.makeMacroLoader(owner, characterName, AppDefaults().macroFolder());
    if (!loader) loader = std::make_shared<NoMacroContentLoader>();
    return loader;
}

std::unique_ptr<LabelListLoader> makeLabelListLoader(const GameSessionEnvironment& environment,
                                                     const std::weak_ptr<TWGameSession>& owner,
                                                     const std::string& characterName) {
    LabelConfiguration::SaveFailureReporter report = [owner](const std::string& message) {
        if (auto session = owner.lock()) session->appendClientMessage(message);
    };
    if (environment.makeLabelListLoader) return environment.makeLabelListLoader(characterName, std::move(report));
    return std::make_unique<LabelListLoader>(characterName, std::move(report));
}

bool isWhiteSpaceBefore(const std::string& text, std::size_t position) {
    if (position == 0) return true;
    std::size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view character(text.data() + start, position - start);
    return character == " " || character == "\t" || character == "\n" || character == "\r" ||
           character == "\u00A0" || character == "\u2028" || character == "\u3000";
}

bool isWhiteSpaceAt(const std::string& text, std::size_t position) {
    std::size_t end = position + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return isWhiteSpaceBefore(text, std::min(end, text.size())) ;
}

}  // namespace

std::shared_ptr<GamePlayDelegate> GamePlayDelegate::create(const std::shared_ptr<TWGameSession>& owner,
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

GamePlayDelegate::GamePlayDelegate(Passkey, const std::shared_ptr<TWGameSession>& owner,
                                   std::shared_ptr<TWAssets> assets, std::string characterName, std::string password,
                                   std::weak_ptr<TypedLineTextBox> inputTextField,
                                   LoginResponseHandler loginResponseHandler)
    : owner_(owner),
      assets_(std::move(assets)),
      center_(owner->environment().resolvedNotificationCenter()),
      characterName_(std::move(characterName)),
      password_(std::move(password)),
      loginResponseHandler_(std::move(loginResponseHandler)),
      gameState_(OnlineList(OnlineList::Loaded{})),
      inputTextField_(std::move(inputTextField)) {
    labelListLoader_ = makeLabelListLoader(owner->environment(), owner_, characterName_);
    macroLoader_ = makeMacroLoader(owner->environment(), owner, characterName_);
}

GamePlayDelegate::~GamePlayDelegate() {
    wipePassword();
    // Label changes of the session are written before the loader goes.
    if (labelListLoader_) labelListLoader_->flush();
}

void GamePlayDelegate::wipePassword() {
    std::fill(password_.begin(), password_.end(), '\0');
    password_.clear();
    password_.shrink_to_fit();
}

void GamePlayDelegate::registerObservers() {
    std::weak_ptr<GamePlayDelegate> weak = weak_from_this();
    observers_.push_back(center_.observe<ReloadMacrosRequest>([weak](const ReloadMacrosRequest&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto owner = self->owner_.lock()) owner->interruptMacros(MacroCancellationReason::server);
        if (auto folder = AppDefaults().macroFolder()) {
            self->macroLoader_->load(*folder);
        } else {
            self->macroLoader_->loadFallback();
        }
    }));
    observers_.push_back(
        center_.observe<InjectServerCommand>([weak](const InjectServerCommand& inject) {
            DispatchQueue::main()->async([weak, line = inject.message] {
                if (auto self = weak.lock()) self->serverMessagesToInject_.push_back(line);
            });
        }));
    std::shared_ptr<TWGameSession> owner = owner_.lock();
    observers_.push_back(center_.observe<DoubleClickedCharacter>(
        owner, [weak](const DoubleClickedCharacter& clicked) {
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
    if (!std::holds_alternative<ServerVersionCheck::same>(versionCheck.value)) {
        wipePassword();
        restartUpdateCheck();
        return;
    }
    try {
        connection->sendLogin(characterName_, password_, nonce);
    } catch (const std::exception& error) {
        // The builder's error names what failed, never the password.
        if (auto owner = owner_.lock()) {
            owner->appendClientMessage("* An error occurred logging in '" + characterName_ + "'.: " + error.what());
        }
    }
    // Used once for the proof; nothing needs it afterwards.
    wipePassword();
}

void GamePlayDelegate::connectionUpdateRequired(const ConnectionPtr&, const TWVersion&, const TWVersion&,
                                                const TWVersion&, const std::string&) {
    restartUpdateCheck();
}

void GamePlayDelegate::restartUpdateCheck() {
    auto owner = owner_.lock();
    UpdateManager& manager =
        owner ? owner->environment().resolvedUpdateManager() : *UpdateManager::shared();
    manager.state().mutate([](UpdateManager::State) { return UpdateManager::State{}; });
    if (owner) owner->windows()->subscribeToUpdateStatus(manager);
    manager.runCheck();
}

void GamePlayDelegate::connectionLoginResponse(const ConnectionPtr& connection, const LoginResponse& response) {
    if (auto handler = std::move(loginResponseHandler_)) {
        loginResponseHandler_ = nullptr;
        handler(response);
    }
    auto owner = owner_.lock();
    const auto* success = std::get_if<LoginResponse::success>(&response.value);
    if (!success) {
        if (owner) owner->setState(TWGameSession::State{TWGameSession::State::ready{}});
        return;
    }
    if (auto name = nameFromWelcome(success->message)) characterName_ = *name;
    if (owner) {
        owner->setState(TWGameSession::State{
            TWGameSession::State::loginSucceeded{characterName_, shared_from_this(), connection}});
    }
    DispatchQueue::main()->async([connection] {
        connection->send(std::string("/be-who"), false);
        connection->send(std::string("/be-share"), false);
    });
}

void GamePlayDelegate::connectionReceivedPacket(const ConnectionPtr&, const std::vector<std::uint8_t>& packet) {
    if (auto owner = owner_.lock()) owner->recordReceivedPacket(packet);
}

void GamePlayDelegate::connectionDied(const ConnectionPtr&, const std::optional<std::string>& reason) {
    auto owner = owner_.lock();
    if (!owner) return;
    if (auto music = owner->environment().musicClient()) music->endSession(owner->sessionId());
    if (auto sound = owner->environment().soundClient()) sound->endSession(owner->sessionId());
    if (owner->state().is<TWGameSession::State::loggingIn>()) {
        const std::string message = reason.value_or("An unknown error occurred while trying to connect.");
        if (auto handler = std::move(loginResponseHandler_)) {
            loginResponseHandler_ = nullptr;
            handler(LoginResponse{LoginResponse::connectionError{message}});
        }
    }
    if (labelListLoader_) labelListLoader_->flush();
    owner->setState(TWGameSession::State{TWGameSession::State::ready{}});
}

std::optional<std::string> GamePlayDelegate::nameFromWelcome(const std::string& message) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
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
    auto owner = owner_.lock();
    std::shared_ptr<LabelConfigurationProtocol> labels = labelListLoader_->labelConfiguration();
    const TWGameState::HoverState hover = owner ? owner->currentHoverState() : TWGameState::HoverState{};

    std::optional<TWGameState> built;
    try {
        ImageCacheItemDefinitions definitions(assets_->imageCache());
        built.emplace(gameState_, frame, reliableFrames, serverMessagesToInject_, labels, hover, definitions);
    } catch (const std::exception& error) {
        logger_.error("Failed to update game state with frame",
                      {{"frame", "UdpFrame(frameNumber: " + std::to_string(frame.frameNumber) +
                                     ", replayFrameNumber: " + std::to_string(frame.replayFrameNumber) + ")"},
                       {"error", error.what()}});
        return;
    }
    const TWGameState& state = *built;

    DispatchQueue::global(QualityOfService::userInitiated)->async([cache = assets_->imageCache(), state] {
        std::vector<std::uint32_t> statics;
        statics.reserve(state.statics().size());
        for (const auto& image : state.statics()) statics.push_back(image.image);
        cache->preloadStaticImages(statics);
        std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>> mobiles;
        for (const auto& [id, position] : state.positionedMobiles()) {
            const auto found = state.mobileDefinitions().find(id);
            if (found == state.mobileDefinitions().end()) continue;  // a position the server never defined
            mobiles.emplace_back(found->second.imageId, found->second.imageColors);
        }
        cache->preloadMobiles(mobiles);
    });

    // The answer goes out before anything else of the frame runs.
    const UdpResponse response = owner ? owner->pointerSample() : UdpResponse::blank();
    connection->sendUdp(frame, frame.clientAck, response);

    serverMessagesToInject_.clear();
    gameState_ = state;

    std::shared_ptr<MacroContextProtocol> macroContext = macroLoader_->macroContext();
    if (!macroContext) macroContext = std::make_shared<NoMacroContext>();
    labels = labelListLoader_->labelConfiguration();

    startCharacterDatabaseWork(state);

    MacroTickData tick;
    for (const auto& item : state.inventory().items()) tick.inventory.push_back(macroInventoryItem(item));
    tick.playerMobileName = state.playerMobileName();
    if (const auto* loaded = state.online().getIf<OnlineList::Loaded>()) tick.onlineList = loaded->latest;
    tick.incomingShares = state.incomingShares();
    tick.outgoingShares = state.outgoingShares();
    tick.interruptedMacros = state.interruptedMacros();
    if (owner) {
        tick.selectedCharacterName = owner->selectedCharacterName();
        if (auto item = owner->selectedItem()) tick.selectedItem = macroInventoryItem(*item);
        tick.latestTextLog = owner->latestTextLogLine();
    }
    MacroInvocationResult result = macroContext->tick(tick);
    DispatchQueue::main()->async([weak = weak_from_this(), result = std::move(result)] {
        if (auto self = weak.lock()) self->applyMacroResult(result);
    });

    if (!owner) return;
    owner->replaceState(TWGameSession::State{
        TWGameSession::State::active{state, shared_from_this(), macroContext, connection, labels}});
    owner->postStatusChanged();

    if (owner->log()) owner->log()->appendSpeechBubbles(state, *labels);
    if (auto music = owner->environment().musicClient()) {
        for (const auto& command : state.musicCommands()) music->handle(owner->sessionId(), command);
    }
    std::vector<std::uint16_t> sounds = frameSounds(state, *labels);
    if (!sounds.empty()) {
        if (auto sound = owner->environment().soundClient()) sound->play(owner->sessionId(), sounds);
    }
}

std::vector<std::uint16_t> GamePlayDelegate::frameSounds(const TWGameState& state,
                                                         const LabelConfigurationProtocol& labels) {
    std::vector<std::uint16_t> sounds = state.sounds();
    static constexpr std::string_view suffixes[] = {" to you", " to a group", " to your clan"};
    for (const auto& bubble : state.speechBubbles()) {
        if (bubble.type != BubbleType::think) continue;
        const std::size_t colon = bubble.message.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view head(bubble.message.data(), colon);
        for (std::string_view suffix : suffixes) {
            if (!head.ends_with(suffix)) continue;
            const std::string sender(head.substr(0, head.size() - suffix.size()));
            const auto kind = labels.status(sender).kind();
            if (kind != LabelStatus::Kind::blocked && kind != LabelStatus::Kind::ignored) sounds.push_back(kThinkToSound);
            break;
        }
    }
    return sounds;
}

MacroInventoryItem GamePlayDelegate::macroInventoryItem(const TWGameState::Inventory::Item& item) {
    MacroInventoryItem result;
    result.itemName = item.itemName;
    result.sequence = item.sequence;
    result.itemCustomName = item.itemCustomName;
    result.equipped = item.equipped;
    result.slot = macroItemSlot(item.slot);
    result.displayName = item.itemName;
    const std::string number = std::to_string(item.sequence + 1);
    if (item.flags & kNumberedItemFlag) {
        result.displayName = item.itemName + " <#" + number + ">";
    } else if (item.itemCustomName && !item.itemCustomName->empty()) {
        result.displayName = item.itemName + " <#" + number + ": " + *item.itemCustomName + ">";
    }
    return result;
}

void GamePlayDelegate::startCharacterDatabaseWork(const TWGameState& state) const {
    auto owner = owner_.lock();
    std::function<std::shared_ptr<CharacterDb>()> database =
        owner && owner->environment().characterDb ? owner->environment().characterDb : [] { return CharacterDb::shared(); };
    if (state.characterDatabaseUpdates().empty() && state.mobileDefinitionsUpdated().empty()) return;
    DispatchQueue::global(QualityOfService::userInitiated)->async([state, database] {
        struct Picture {
            std::int64_t imageId;
            std::vector<std::uint8_t> colors;
        };
        std::map<std::string, Picture> seen;
        for (std::uint8_t id : state.mobileDefinitionsUpdated()) {
            const auto found = state.mobileDefinitions().find(id);
            if (found == state.mobileDefinitions().end()) continue;
            const auto& definition = found->second;
            if (definition.charType != MobileType::player || definition.name.empty() || definition.imageId == 537 ||
                definition.imageId == 3371) {
                continue;
            }
            seen[definition.name] = Picture{definition.imageId, definition.imageColors};
        }
        if (seen.empty() && state.characterDatabaseUpdates().empty()) return;
        std::shared_ptr<CharacterDb> db = database();
        if (!db) return;
        for (const auto& update : state.characterDatabaseUpdates()) {
            const std::string& name = update.name();
            std::optional<Picture> picture;
            if (auto found = seen.find(name); found != seen.end()) {
                picture = std::move(found->second);
                seen.erase(found);
            } else if (auto stored = db->queue()->sync([&] { return db->getIfExists(name); })) {
                picture = Picture{stored->imageId, stored->imageColors};
            } else {
                const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value);
                const bool female = full && full->sex && full->sex->kind() == CharacterSex::Kind::female;
                picture = Picture{female ? 1583 : 3013, CharacterData::placeholder().imageColors};
            }
            if (const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value)) {
                CharacterData row{full->race, full->sex, full->profession, full->clan, full->tattoo,
                                  picture->imageId, picture->colors};
                db->queue()->async([db, name, row] { db->set(name, row); });
            } else {
                const auto& partial = std::get<CharacterDataUpdate::Partial>(update.value);
                db->queue()->sync(
                    [&] { db->updateClanAndImageInfoIfNeeded(name, partial.clan, picture->imageId, picture->colors); });
            }
        }
        for (const auto& [name, picture] : seen) {
            db->queue()->sync([&] { db->updateImageInfoIfNeeded(name, picture.imageId, picture.colors); });
        }
    });
}

// ---- macro effects ----

MacroInputText GamePlayDelegate::macroInputText() const {
    auto box = inputTextField_.lock();
    if (!box) return {};
    const std::string text = box->text();
    const auto range = box->selectedRange();
    if (range.length > 0 && range.location < text.size()) {
        return {text, text.substr(range.location, range.length)};
    }
    return {text, text};
}

std::string GamePlayDelegate::parsingProblemsMessage(const std::vector<TWSyntaxError>& errors) {
    std::vector<std::string> files;
    std::map<std::string, std::vector<const TWSyntaxError*>> byFile;
    for (const auto& error : errors) {
        auto& list = byFile[error.location.file];
        if (list.empty()) files.push_back(error.location.file);
        list.push_back(&error);
    }
    std::string text = "\u26A0\uFE0F There may be bugs in your macros:\n";
    for (const auto& file : files) {
        for (const auto* error : byFile[file]) {
            text += "\n[" + file + ":" + std::to_string(error->location.line) + "] " + error->message;
        }
        text += "\n";
    }
    return text;
}

void GamePlayDelegate::postMove(const std::shared_ptr<TWGameSession>& owner, const std::string& speedText,
                                const std::string& directionText) {
    const auto speed = moveCommandSpeedFromRawValue(speedText);
    if (!speed) {
        owner->appendClientMessage("\u2022 MACRO Syntax Error\nmove walk/run <direction>\n'" + speedText +
                                   "' is not 'walk' or 'run'");
        return;
    }
    // The macros' words are exact: only the sixteen lower-case direction words count.
    std::optional<MoveCommandDirection> direction;
    if (std::all_of(directionText.begin(), directionText.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        direction = moveCommandDirection(directionText);
    }
    if (!direction) {
        owner->appendClientMessage("\u2022 MACRO Syntax Error\nmove " + std::string(rawValue(*speed)) +
                                   " <direction>\n'" + directionText + "' is not a recognized direction");
        return;
    }
    center_.postEvent(MoveCommandRequested{MoveCommandParameter::Move{*speed, *direction}}, owner);
}

void GamePlayDelegate::insertWithSpacing(TypedLineTextBox& box, const std::string& newInput) const {
    const std::string text = box.text();
    auto range = box.selectedRange();
    range.location = std::min(range.location, text.size());
    range.length = std::min(range.length, text.size() - range.location);
    std::string insertion = newInput;
    if (range.location > 0 && !isWhiteSpaceBefore(text, range.location)) insertion = " " + insertion;
    const std::size_t after = range.location + range.length;
    if (after < text.size() && !isWhiteSpaceAt(text, after)) insertion += " ";
    box.replaceRange(range, insertion);
}

void GamePlayDelegate::applyMacroResult(const MacroInvocationResult& result) {
    dispatchPreconditionOnMain();
    auto owner = owner_.lock();
    auto box = inputTextField_.lock();
    std::vector<std::string> forServer;
    for (const auto& effect : result.effects) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, MacroEffect::sendMessage>) {
                    if (owner && owner->localCommandProcessor() && owner->localCommandProcessor()->process(e.message)) {
                        forServer.push_back(e.message);
                    }
                    if (e.echo && box) {
                        box->setText(e.message);
                        box->selectAll();
                    }
                } else if constexpr (std::is_same_v<E, MacroEffect::sidebarMessage>) {
                    if (owner) owner->appendClientMessage(e.message);
                } else if constexpr (std::is_same_v<E, MacroEffect::sidebarError>) {
                    if (owner) owner->appendClientMessage("* An error occurred: " + describe(e.error));
                } else if constexpr (std::is_same_v<E, MacroEffect::reportParsingProblems>) {
                    if (owner && !e.errors.empty()) owner->appendClientMessage(parsingProblemsMessage(e.errors));
                } else if constexpr (std::is_same_v<E, MacroEffect::move>) {
                    if (owner) postMove(owner, e.speed, e.direction);
                } else if constexpr (std::is_same_v<E, MacroEffect::echoInput>) {
                    if (box) {
                        box->setText(e.newInput);
                        box->selectAll();
                    }
                } else if constexpr (std::is_same_v<E, MacroEffect::insertInput>) {
                    if (box) insertWithSpacing(*box, e.newInput);
                } else if constexpr (std::is_same_v<E, MacroEffect::moveStop>) {
                    if (owner) center_.postEvent(MoveCommandRequested{MoveCommandParameter::Stop{}}, owner);
                }
            },
            effect.value);
    }
    if (owner && !forServer.empty()) {
        const auto state = owner->state();
        if (const auto* active = state.as<TWGameSession::State::active>()) {
            DispatchQueue::main()->async([connection = active->connection, forServer = std::move(forServer)] {
                connection->send(forServer, false);
            });
        }
    }
    if (owner) owner->windows()->setMacrosRunning(result.macroRunning);
}
