#pragma once
// TWPlayersViewController: what the session's players window shows: the players online, grouped
// by the arrangement chosen in its menu, with a footer counting players and shares.
//
// It follows the session's frames on the main queue: it keeps the online, fallen and share lists,
// asks the server for the records it lacks ("/be-who " for the next page of a refreshing online
// list, "/be-info " for players without a full record; each at most once while it remembers the
// name, see kSeenNames, and at most kQueuedInfoRequests of them waiting), and when the list or a shown player changed it builds the new rows off
// the main thread from a snapshot (the character database and the avatars are read there). A window has at most one build running and at most
// one waiting (RowBuildGate.h): frames come far faster than a build can finish, and a build asked
// for while one runs only marks the waiting one, which takes its snapshot when the running one has
// delivered, so the rows always end at the latest state. A build's rows are shown unless a log-in
// or a new arrangement came after its snapshot. The table then moves from the old rows to the new
// ones by single-row steps, or is reset when the steps do not add up.
// Its selection follows the session's selected player both ways; Ctrl-click toggles the
// session's selection, Meta-click cycles a player's colour label (with Shift, backwards), a double
// click asks for the player's information.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "Tarnwick/Auxiliary/PlayersTableModel.h"
#include "Tarnwick/Auxiliary/PlayersTableView.h"
#include "Tarnwick/Auxiliary/RecentNameSet.h"
#include "Tarnwick/Auxiliary/RowBuildGate.h"
#include "Tarnwick/Auxiliary/SideTableContent.h"
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"
#include "Tarnwick/Network/ClientCommandQueue.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "MacroLib/TWMEvent.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWGameSession;
struct SessionStatusChanged;

class TWPlayersViewController final : public std::enable_shared_from_this<TWPlayersViewController> {
public:
    // The bounds of the request bookkeeping, a guard against a server flooding the client with
    // names: the online list and the other lists come bounded from the game state, but these two
    // sets collect every name the frames bring. A busy scene names a few hundred players and a
    // long evening a few thousand, with names of a dozen bytes or so; the bounds lie far above.
    // Past a bound the names touched longest ago are forgotten (the online names are touched by
    // every frame, so a flood passes them by). Forgetting costs no more than a repeated request:
    // a name forgotten as seen is asked for again when it is next online, one forgotten as
    // outstanding when a short record names it again.
    static constexpr std::size_t kSeenNames = 20'000;
    static constexpr std::size_t kSeenNameBytes = 1024 * 1024;
    static constexpr std::size_t kOutstandingNames = 5'000;
    static constexpr std::size_t kOutstandingNameBytes = 256 * 1024;
    // The "/be-info " requests that may wait on the connection, the newest asked: as many as the
    // connection keeps waiting (ClientCommandQueue.h), so that a flood of new names queues no more
    // than a minute and a half of requests and pushes no other request out. A request whose
    // answer the window no longer wants leaves the queue (pushed out by newer ones here, its name
    // forgotten as outstanding, a full record come, the window gone), and a name whose request
    // left before it went out is forgotten, so that it is asked for when it is seen again.
    static constexpr std::size_t kQueuedInfoRequests = ClientCommandQueue::kWaitingOpportunisticCommands;
    static constexpr std::size_t kQueuedInfoRequestBytes = ClientCommandQueue::kWaitingOpportunisticBytes;

    TWPlayersViewController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWPlayersViewController();
    void start();

    QWidget* view() const { return content_.view(); }
    PlayersTableView* table() const { return content_.table(); }
    PlayersTableModel* model() const { return content_.model(); }
    QLabel* footer() const { return content_.footer(); }
    const Arrangement& arrangement() const { return arrangement_; }

    // The session's selected player changed (main queue).
    void select(const std::optional<std::string>& characterName);
    // A player's label changed.
    void refreshLabel(const std::string& name);
    void applyArrangement(const Arrangement& arrangement);
    // True when the press was used: a click macro took it (any button), or a Ctrl-click or
    // Meta-click on a player. `mouse` is the press as click macros see it.
    bool handleMouseDown(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const TWMMouseEvent& mouse);
    void doubleClickSelectedRow();
    void share(const std::string& name);
    void unshare(const std::string& name);

    // The names asked for or fully known, and those asked for without a full record yet.
    const RecentNameSet& charactersSeenThisSession() const { return charactersSeenThisSession_; }
    const RecentNameSet& outstandingBackendInfoNames() const { return outstandingBackendInfoNames_; }
    // The names whose "/be-info " request may still wait on the connection.
    const RecentNameSet& queuedInfoRequests() const { return queuedInfoRequests_; }

private:
    void stateChanged(const SessionStatusChanged& event);
    void update(const TWGameState& gameState, const std::shared_ptr<LabelConfigurationProtocol>& labels,
                const std::shared_ptr<TWConnectionProtocol>& connection);
    void resetForLogin();
    // Asks for the rows to be built again, with `labels`, from the state as it is when the build starts.
    void rebuild(const std::shared_ptr<LabelConfigurationProtocol>& labels);
    void startBuild();
    void selectionChanged();
    // Marks `name` outstanding; when it was not, queues its "/be-info " request on `connection`.
    // True when it was not outstanding.
    bool askForInfo(const std::string& name, const std::shared_ptr<TWConnectionProtocol>& connection);
    static std::string infoRequest(const std::string& name);
    // Takes `name`'s request back from the connection it was queued on; true when it still waited
    // there (it will not go out).
    bool takeBackInfoRequest(const std::string& name);
    // Takes back every request still queued (a new connection, or the window going); the names
    // whose requests bring no answer now are forgotten.
    void withdrawInfoRequests();

    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    NameSet onlinePlayers_;
    FallenMap fallenPlayers_;
    NameSet incomingShares_;
    NameSet outgoingShares_;
    bool haveIcons_ = false;
    std::optional<std::string> outstandingBackendWhoAnchor_;
    RecentNameSet outstandingBackendInfoNames_{kOutstandingNames, kOutstandingNameBytes};
    Arrangement arrangement_;
    std::shared_ptr<LabelConfigurationProtocol> labels_;
    RecentNameSet charactersSeenThisSession_{kSeenNames, kSeenNameBytes};
    RecentNameSet queuedInfoRequests_{kQueuedInfoRequests, kQueuedInfoRequestBytes};
    std::weak_ptr<TWConnectionProtocol> requestConnection_;  // where queuedInfoRequests_ wait
    RowBuildGate builds_;
    std::shared_ptr<LabelConfigurationProtocol> buildLabels_;  // of the latest ask
    bool selecting_ = false;
    std::vector<NotificationObserverToken> observers_;
    // Last, so that an unplaced view goes before the rest of the controller.
    SideTableContent<PlayersTableView, PlayersTableModel> content_;
};
