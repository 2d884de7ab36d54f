#include "Tarnwick/Auxiliary/TWPlayersViewController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Auxiliary/PlayersCellDelegate.h"
#include "Tarnwick/Auxiliary/PlayerViewIcons.h"
#include "Tarnwick/Auxiliary/SessionStatesOnMainQueue.h"
#include "Tarnwick/GameState/NameBounds.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/MacroEvents.h"

#include <QApplication>

TWPlayersViewController::TWPlayersViewController(TWGameSession& session, SideWindowEnvironment environment)
    : session_(session),
      environment_(std::move(environment)),
      content_([this](QWidget* view) { return new PlayersTableView(*this, view); }, QStringLiteral("playersTable"),
               new QWidget, QStringLiteral("Players: 0 Shares: 0/0"), QStringLiteral("playersFooter"),
               [this] { selectionChanged(); }) {
    content_.model()->setArrangement(arrangement_);
    content_.table()->setItemDelegate(new PlayersCellDelegate(content_.model(), content_.table()));
}

TWPlayersViewController::~TWPlayersViewController() {
    observers_.clear();
    // Nobody is left to take the answers.
    withdrawInfoRequests();
}

void TWPlayersViewController::start() {
    std::weak_ptr<TWPlayersViewController> weak = weak_from_this();
    observers_.push_back(session_.notificationCenter().observe<SessionStatusChanged>(
        session_.shared_from_this(), [weak](const SessionStatusChanged& event) {
            if (auto self = weak.lock()) self->stateChanged(event);
        }));
}

void TWPlayersViewController::stateChanged(const SessionStatusChanged& event) {
    actOnMainQueue(weak_from_this(), event, [](const auto& self, const TWGameSession::State& state) {
        if (const auto* active = state.as<TWGameSession::State::active>())
            self->update(active->gameState, active->labels, active->connection);
        else if (state.is<TWGameSession::State::loggingIn>())
            self->resetForLogin();
        else {
            self->onlinePlayers_.clear();
            self->fallenPlayers_.clear();
        }
    });
}

void TWPlayersViewController::resetForLogin() {
    onlinePlayers_.clear();
    fallenPlayers_.clear();
    incomingShares_.clear();
    outgoingShares_.clear();
    // Neither a running build of the last log-in nor a waiting one may come back: the empty rows
    // below are what they would build.
    builds_.reset();
    PlayersArrangementInput empty;
    model()->resetRows(arrangeRows(arrangement_, empty, nullptr, {}));
}

void TWPlayersViewController::update(const TWGameState& gameState,
                                     const std::shared_ptr<LabelConfigurationProtocol>& labels,
                                     const std::shared_ptr<TWConnectionProtocol>& connection) {
    // Requests queued on an earlier connection went with it, or would be answered to nobody.
    if (connection.get() != requestConnection_.lock().get()) {
        withdrawInfoRequests();
        requestConnection_ = connection;
    }
    if (!haveIcons_) {
        haveIcons_ = true;
        if (auto assets = session_.environment().resolvedAppSession().assets())
            model()->setIcons(std::make_shared<const PlayerViewIcons>(*assets));
        labels_ = labels;
    }
    NameSet changed;
    bool onlineChanged = false;
    if (const auto* loaded = gameState.online().getIf<OnlineList::Loaded>()) {
        outstandingBackendWhoAnchor_.reset();
        if (loaded->latest != onlinePlayers_) {
            onlinePlayers_ = loaded->latest;
            onlineChanged = true;
        }
    } else if (const auto* refresh = gameState.online().getIf<OnlineList::MidRefresh>()) {
        if (refresh->anchor && refresh->anchor != outstandingBackendWhoAnchor_) {
            outstandingBackendWhoAnchor_ = refresh->anchor;
            if (connection) connection->send("/be-who " + canonicalCharacterName(*refresh->anchor), true);
        }
    }
    for (const auto& update : gameState.characterDatabaseUpdates()) {
        // A record with a text longer than any real one comes from a flood, not a character
        // (CharacterData.h): it is neither remembered nor asked after.
        if (!update.textsWithinLimit()) continue;
        const std::string& name = update.name();
        if (std::holds_alternative<CharacterDataUpdate::Full>(update.value)) {
            charactersSeenThisSession_.insert(name);
            // Answered: a request for it that still waits would only ask again.
            if (outstandingBackendInfoNames_.erase(name) && queuedInfoRequests_.erase(name))
                takeBackInfoRequest(name);
            changed.insert(name);
        } else {
            askForInfo(name, connection);
        }
    }
    for (std::uint8_t id : gameState.mobileDefinitionsUpdated()) {
        const auto found = gameState.mobileDefinitions().find(id);
        if (found == gameState.mobileDefinitions().end()) continue;
        const auto& definition = found->second;
        if (definition.charType == MobileType::player && !definition.name.empty() && isKeptNameLength(definition.name))
            changed.insert(definition.name);
    }
    FallenMap oldFallen = std::move(fallenPlayers_);
    for (const auto& [name, record] : gameState.fallen()) {
        const auto old = oldFallen.find(name);
        if (old == oldFallen.end() || old->second.fallenAt != record.fallenAt ||
            old->second.fallenTo != record.fallenTo)
            changed.insert(name);
        if (old != oldFallen.end()) oldFallen.erase(old);
    }
    for (const auto& [name, record] : oldFallen) changed.insert(name);
    fallenPlayers_ = gameState.fallen();
    auto shareChanges = [&](NameSet& mine, const NameSet& theirs) {
        for (const auto& name : mine)
            if (!theirs.contains(name)) changed.insert(name);
        for (const auto& name : theirs)
            if (!mine.contains(name)) changed.insert(name);
        mine = theirs;
    };
    shareChanges(incomingShares_, gameState.incomingShares());
    shareChanges(outgoingShares_, gameState.outgoingShares());

    if (onlineChanged || !changed.empty()) rebuild(labels);

    for (const auto& name : onlinePlayers_)
        if (isKeptNameLength(name) && charactersSeenThisSession_.insert(name)) askForInfo(name, connection);

    footer()->setText(QStringLiteral("Players: %1 Shares: %2/%3")
                          .arg(onlinePlayers_.size())
                          .arg(incomingShares_.size())
                          .arg(outgoingShares_.size()));
}

bool TWPlayersViewController::askForInfo(const std::string& name,
                                         const std::shared_ptr<TWConnectionProtocol>& connection) {
    std::vector<std::string> forgotten;
    const bool asked = outstandingBackendInfoNames_.insert(name, &forgotten);
    for (const auto& old : forgotten)
        if (queuedInfoRequests_.erase(old) && takeBackInfoRequest(old)) charactersSeenThisSession_.erase(old);
    if (!asked || !connection) return asked;
    // The oldest requests make room before the new one is queued, so that the connection's own
    // bound never has to push out a request of somebody else's.
    forgotten.clear();
    queuedInfoRequests_.insert(name, &forgotten);
    for (const auto& old : forgotten)
        if (takeBackInfoRequest(old)) {
            outstandingBackendInfoNames_.erase(old);
            charactersSeenThisSession_.erase(old);
        }
    connection->send(infoRequest(name), true);
    return true;
}

std::string TWPlayersViewController::infoRequest(const std::string& name) {
    return "/be-info " + canonicalCharacterName(name);
}

bool TWPlayersViewController::takeBackInfoRequest(const std::string& name) {
    const auto connection = requestConnection_.lock();
    return connection && connection->withdraw(infoRequest(name));
}

void TWPlayersViewController::withdrawInfoRequests() {
    const auto connection = requestConnection_.lock();
    for (const auto& name : queuedInfoRequests_.names()) {
        // A request that left before it went out, or whose connection is gone, brings no answer:
        // the name is asked for again when it is next seen.
        const bool unanswered = connection ? connection->withdraw(infoRequest(name)) : true;
        if (unanswered && outstandingBackendInfoNames_.erase(name)) charactersSeenThisSession_.erase(name);
    }
    queuedInfoRequests_.clear();
    requestConnection_.reset();
}

void TWPlayersViewController::rebuild(const std::shared_ptr<LabelConfigurationProtocol>& labels) {
    buildLabels_ = labels;
    if (builds_.ask()) startBuild();
}

void TWPlayersViewController::startBuild() {
    const std::uint64_t generation = builds_.generation();
    auto labels = buildLabels_;
    PlayersArrangementInput input{onlinePlayers_, {}, incomingShares_, outgoingShares_};
    for (const auto& [name, state] : fallenPlayers_) input.fallen.insert(name);
    const auto& environment = session_.environment();
    auto database = environment.characterDb();
    auto assets = environment.resolvedAppSession().assets();
    std::shared_ptr<TWImageCache> cache = assets ? assets->imageCache() : nullptr;
    std::weak_ptr<TWPlayersViewController> weak = weak_from_this();
    // The build works from this snapshot only; the character database and the images are read there.
    DispatchQueue::global(QualityOfService::userInitiated)
        ->async([weak, generation, arrangement = arrangement_, input = std::move(input), fallen = fallenPlayers_,
                 labels, database, cache] {
            // Every record in one visit to the database's queue.
            std::map<std::string, CharacterData> records;
            if (database)
                database->queue()->syncVoid([&] {
                    for (const auto& name : input.online)
                        if (auto record = database->getIfExists(name)) records.emplace(name, std::move(*record));
                });
            CharacterRecordLookup lookup = [&records](const std::string& name) -> std::optional<CharacterData> {
                const auto found = records.find(name);
                if (found == records.end()) return std::nullopt;
                return found->second;
            };
            auto rows = arrangeRows(arrangement, input, labels.get(), lookup);
            std::map<std::string, PlayerCellInfo> info;
            for (const auto& name : input.online) {
                PlayerCellInfo cell;
                cell.record = lookup(name).value_or(CharacterData::placeholder());
                cell.sharing = input.incomingShares.contains(name);
                cell.shared = input.outgoingShares.contains(name);
                if (labels) cell.labelColor = labels->color(name);
                if (auto found = fallen.find(name); found != fallen.end()) cell.fallen = found->second;
                if (cache) cell.avatar = PlayerViewIcons::mobileImage(*cache, cell.record.imageId, cell.record.imageColors);
                info.emplace(name, std::move(cell));
            }
            DispatchQueue::main()->async([weak, generation, rows = std::move(rows), info = std::move(info)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                // Delivered however it ends, so that the gate never stays closed.
                const bool show = self->builds_.delivered(generation, [&] { self->startBuild(); });
                if (!show || !self->model()) return;  // a window whose table is gone shows no more rows
                self->model()->applyRows(std::move(rows), std::move(info));
                // Keep the table's selection on the session's player.
                self->select(self->session_.commands().selectedCharacterName());
            });
        });
}

void TWPlayersViewController::applyArrangement(const Arrangement& arrangement) {
    arrangement_ = arrangement;
    builds_.reset();  // a running build groups by the old arrangement
    model()->setArrangement(arrangement);
    rebuild(labels_);
    model()->refreshAll();
    table()->doItemsLayout();
}

void TWPlayersViewController::select(const std::optional<std::string>& characterName) {
    if (!model()) return;
    std::optional<int> row;
    if (characterName)
        for (std::size_t i = 0; i < model()->rows().size(); ++i)
            if (const auto* player = model()->rows()[i].player(); player && player->name == *characterName) {
                row = int(i);
                break;
            }
    selecting_ = true;
    if (row)
        table()->selectionModel()->select(model()->index(*row), QItemSelectionModel::ClearAndSelect);
    else
        table()->selectionModel()->clearSelection();
    selecting_ = false;
}

void TWPlayersViewController::selectionChanged() {
    if (selecting_) return;
    const auto rows = table()->selectionModel()->selectedRows();
    std::optional<std::string> name;
    if (!rows.isEmpty() && std::size_t(rows.front().row()) < model()->rows().size())
        if (const auto* player = model()->rows()[std::size_t(rows.front().row())].player()) name = player->name;
    session_.selectPlayer(name, true);
}

bool TWPlayersViewController::handleMouseDown(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                              const TWMMouseEvent& mouse) {
    if (row < 0 || std::size_t(row) >= model()->rows().size()) return false;
    const auto* player = model()->rows()[std::size_t(row)].player();
    if (!player) return false;
    const auto state = session_.state();
    const auto* active = state.as<TWGameSession::State::active>();
    if (!active) return false;
    const std::string name = player->name;
    // Click macros first, with whatever button and modifiers, while the game is played live.
    if (active->macroContext && active->delegate && active->delegate->takesTypedInput() &&
        runClickMacro(*active->macroContext, active->delegate, mouse, name))
        return true;
    if (button != Qt::LeftButton) return false;
    if (modifiers == Qt::ControlModifier) {
        const bool isSelected = session_.commands().selectedCharacterName() == name;
        session_.selectPlayer(isSelected ? std::nullopt : std::optional<std::string>(name), false);
        select(isSelected ? std::nullopt : std::optional<std::string>(name));
        return true;
    }
    if (modifiers == Qt::MetaModifier || modifiers == (Qt::MetaModifier | Qt::ShiftModifier)) {
        if (active->labels) active->labels->cycleLabel(name, modifiers.testFlag(Qt::ShiftModifier));
        refreshLabel(name);
        return true;
    }
    return false;
}

void TWPlayersViewController::refreshLabel(const std::string& name) {
    std::weak_ptr<TWPlayersViewController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, name] {
        auto self = weak.lock();
        if (!self || !self->model()) return;
        if (self->arrangement_.kind == Arrangement::Case::label) {
            self->applyArrangement(self->arrangement_);
            return;
        }
        self->model()->setLabelColor(name, self->labels_ ? self->labels_->color(name) : std::nullopt);
    });
}

void TWPlayersViewController::doubleClickSelectedRow() {
    const auto rows = table()->selectionModel()->selectedRows();
    if (rows.isEmpty() || std::size_t(rows.front().row()) >= model()->rows().size()) {
        QApplication::beep();
        return;
    }
    if (const auto* player = model()->rows()[std::size_t(rows.front().row())].player())
        session_.notificationCenter().postEvent(DoubleClickedCharacter{player->name}, session_.shared_from_this());
}

void TWPlayersViewController::share(const std::string& name) {
    session_.appendClientMessage("* * UNIMPL: Share " + name);
}
void TWPlayersViewController::unshare(const std::string& name) {
    session_.appendClientMessage("* * UNIMPL: Unshare " + name);
}
