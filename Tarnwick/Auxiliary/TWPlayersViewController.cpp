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

#include <algorithm>
#include <utility>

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
    withdrawRequests();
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
            self->lastFrame_.reset();
        }
    });
}

void TWPlayersViewController::resetForLogin() {
    onlinePlayers_.clear();
    fallenPlayers_.clear();
    incomingShares_.clear();
    outgoingShares_.clear();
    lastFrame_.reset();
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
        withdrawRequests();
        requestConnection_ = connection;
    }
    if (!haveIcons_) {
        haveIcons_ = true;
        if (auto assets = session_.environment().resolvedAppSession().assets())
            model()->setIcons(std::make_shared<const PlayerViewIcons>(*assets));
        labels_ = labels;
    }
    // A list this frame's snapshot shares with the last frame's is the one the window already
    // took: only a list in new storage may have changed (TWGameState.h), and only it is compared.
    const TWGameState* last = lastFrame_ ? &*lastFrame_ : nullptr;
    NameSet changed;
    bool onlineChanged = false;
    std::optional<NameSet> onlineBefore;
    if (!last || &last->online() != &gameState.online()) {
        if (const auto* loaded = gameState.online().getIf<OnlineList::Loaded>()) {
            outstandingBackendWhoAnchor_.reset();
            if (loaded->latest != onlinePlayers_) {
                onlineBefore = std::exchange(onlinePlayers_, loaded->latest);
                onlineChanged = true;
            }
        } else if (const auto* refresh = gameState.online().getIf<OnlineList::MidRefresh>()) {
            if (refresh->anchor && refresh->anchor != outstandingBackendWhoAnchor_) {
                outstandingBackendWhoAnchor_ = refresh->anchor;
                if (connection) sendPageRequest(*refresh->anchor, *connection);
            }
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
            if (outstandingBackendInfoNames_.erase(name)) forgetInfoRequest(name);
            changed.insert(name);
        } else {
            askForInfo(name);
        }
    }
    for (std::uint8_t id : gameState.mobileDefinitionsUpdated()) {
        const auto found = gameState.mobileDefinitions().find(id);
        if (found == gameState.mobileDefinitions().end()) continue;
        const auto& definition = found->second;
        if (definition.charType == MobileType::player && !definition.name.empty() && isKeptNameLength(definition.name))
            changed.insert(definition.name);
    }
    if (!last || &last->fallen() != &gameState.fallen()) {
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
    }
    auto shareChanges = [&](NameSet& mine, const NameSet& theirs) {
        for (const auto& name : mine)
            if (!theirs.contains(name)) changed.insert(name);
        for (const auto& name : theirs)
            if (!mine.contains(name)) changed.insert(name);
        mine = theirs;
    };
    if (!last || &last->incomingShares() != &gameState.incomingShares())
        shareChanges(incomingShares_, gameState.incomingShares());
    if (!last || &last->outgoingShares() != &gameState.outgoingShares())
        shareChanges(outgoingShares_, gameState.outgoingShares());

    if (onlineChanged || !changed.empty()) rebuild(labels);

    // After the records of the frame: a player whose full record came with it is not asked about.
    if (onlineBefore) askForNewlyOnline(*onlineBefore);
    if (connection) topUpInfoRequests(*connection);
    lastFrame_ = gameState;

    footer()->setText(QStringLiteral("Players: %1 Shares: %2/%3")
                          .arg(onlinePlayers_.size())
                          .arg(incomingShares_.size())
                          .arg(outgoingShares_.size()));
}

void TWPlayersViewController::askForNewlyOnline(const NameSet& before) {
    // Both lists are sorted: one walk through the two finds the new names.
    auto old = before.begin();
    for (const auto& name : onlinePlayers_) {
        while (old != before.end() && *old < name) ++old;
        if (old != before.end() && *old == name) continue;
        if (isKeptNameLength(name) && charactersSeenThisSession_.insert(name)) askForInfo(name);
    }
}

bool TWPlayersViewController::askForInfo(const std::string& name) {
    std::vector<std::string> forgotten;
    if (!outstandingBackendInfoNames_.insert(name, &forgotten)) return false;
    // A name forgotten as outstanding is no longer asked about; one that was never asked is
    // forgotten as seen too, so that it is asked about when it is next online.
    for (const auto& old : forgotten)
        if (forgetInfoRequest(old)) charactersSeenThisSession_.erase(old);
    // Within the outstanding names' bounds, which it shares: it pushes no other name out.
    infoRequestsToSend_.insert(name);
    return true;
}

bool TWPlayersViewController::forgetInfoRequest(const std::string& name) {
    if (infoRequestsToSend_.erase(name)) return true;
    const auto found = std::find_if(infoRequestsOnConnection_.begin(), infoRequestsOnConnection_.end(),
                                    [&](const InfoRequest& request) { return request.name == name; });
    if (found == infoRequestsOnConnection_.end()) return false;
    const auto connection = requestConnection_.lock();
    const bool unsent = connection && connection->withdraw(found->ticket);
    infoRequestsOnConnection_.erase(found);
    return unsent;
}

void TWPlayersViewController::topUpInfoRequests(TWConnectionProtocol& connection) {
    // A request that went out is asked: its name stays outstanding until its full record comes.
    std::erase_if(infoRequestsOnConnection_,
                  [&](const InfoRequest& request) { return !connection.isWaiting(request.ticket); });
    while (infoRequestsOnConnection_.size() < kInfoRequestsOnConnection && infoRequestsToSend_.size() > 0) {
        std::string name = infoRequestsToSend_.names().front();
        infoRequestsToSend_.erase(name);
        // The one canonical form a request needs, built once.
        const CommandTicket ticket = connection.request("/be-info " + canonicalCharacterName(name));
        infoRequestsOnConnection_.push_back({std::move(name), ticket});
    }
}

void TWPlayersViewController::sendPageRequest(const std::string& anchor, TWConnectionProtocol& connection) {
    std::erase_if(pageRequestsOnConnection_, [&](CommandTicket ticket) { return !connection.isWaiting(ticket); });
    if (pageRequestsOnConnection_.size() >= kPageRequestsOnConnection) {
        connection.withdraw(pageRequestsOnConnection_.front());
        pageRequestsOnConnection_.pop_front();
    }
    pageRequestsOnConnection_.push_back(connection.request("/be-who " + canonicalCharacterName(anchor)));
}

void TWPlayersViewController::withdrawRequests() {
    const auto connection = requestConnection_.lock();
    for (auto& request : infoRequestsOnConnection_) {
        if (!connection) {
            // Nobody knows whether it went out: the name is forgotten, so that it is asked about
            // again when it is next online.
            if (outstandingBackendInfoNames_.erase(request.name)) charactersSeenThisSession_.erase(request.name);
        } else if (connection->withdraw(request.ticket)) {
            // It never went out: asked on the next connection.
            infoRequestsToSend_.insert(request.name);
        }
    }
    infoRequestsOnConnection_.clear();
    // A page of the online list serves the session's game state, not only this window: those
    // requests go on.
    pageRequestsOnConnection_.clear();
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
