#pragma once
// TWPlayersViewController: what the session's players window shows: the players online, grouped
// by the arrangement chosen in its menu, with a footer counting players and shares.
//
// It follows the session's frames on the main queue: it keeps the online, fallen and share lists,
// asks the server for the records it lacks ("/be-who " for the next page of a refreshing online
// list, "/be-info " for players without a full record; each at most once while it remembers the
// name, see kSeenNames), and when the list or a shown player changed it builds the new rows off the
// main thread from a snapshot (the character database and the avatars are read there). A frame
// costs what changed in it: a list the frame's snapshot shares with the last one is known unchanged
// without a walk (TWGameState.h), and only players new to the online list are looked at. The names
// to ask about wait here, oldest first, and go to the connection a few at a time as the earlier
// ones go out (kInfoRequestsOnConnection). A window has at most one build running and at most one
// waiting (RowBuildGate.h): frames come far faster than a build can finish, and a build asked for
// while one runs only marks the waiting one, which takes its snapshot when the running one has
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
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "MacroLib/TWMEvent.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <deque>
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
    // Past a bound the names touched longest ago are forgotten. Forgetting costs no more than a
    // repeated request: a name forgotten as seen is asked for again when it next comes online,
    // one forgotten as outstanding when a short record names it again (one never asked is
    // forgotten as seen too, so that it is asked when it next comes online).
    static constexpr std::size_t kSeenNames = 20'000;
    static constexpr std::size_t kSeenNameBytes = 1024 * 1024;
    static constexpr std::size_t kOutstandingNames = 5'000;
    static constexpr std::size_t kOutstandingNameBytes = 256 * 1024;
    // The "/be-info " requests the window has waiting on the connection at a time; the other names
    // it wants to ask about wait here, in the order they came (infoRequestsToSend), within the
    // bounds of the outstanding names. The connection sends one command per acknowledged frame and
    // the window tops its requests up at every frame, so a few keep the link busy through a main
    // thread some frames late. Kept here, a flood of new names, or acknowledgements held back,
    // grow nothing on the connection, and the window always knows which of its requests went out
    // (it holds their tickets): none is pushed out, asked twice, or taken for asked when it
    // was not. A request whose answer the window no longer wants (its name forgotten as
    // outstanding, a full record come, the window gone) is taken back if it still waits.
    static constexpr std::size_t kInfoRequestsOnConnection = 4;
    // A guard against a server that sends pages of the online list without end while it holds
    // back its acknowledgements: the window's "/be-who " page requests that may wait on the
    // connection at once. Each answers a page, which comes after the request before it went out,
    // so a real refresh has one waiting; past the bound the window takes back its own oldest.
    static constexpr std::size_t kPageRequestsOnConnection = 8;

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
    // The outstanding names not yet handed to the connection, the oldest first.
    const RecentNameSet& infoRequestsToSend() const { return infoRequestsToSend_; }
    // The "/be-info " requests handed to the connection that may still wait there.
    std::size_t infoRequestsOnConnection() const { return infoRequestsOnConnection_.size(); }

private:
    void stateChanged(const SessionStatusChanged& event);
    void update(const TWGameState& gameState, const std::shared_ptr<LabelConfigurationProtocol>& labels,
                const std::shared_ptr<TWConnectionProtocol>& connection);
    void resetForLogin();
    // Asks for the rows to be built again, with `labels`, from the state as it is when the build starts.
    void rebuild(const std::shared_ptr<LabelConfigurationProtocol>& labels);
    void startBuild();
    void selectionChanged();
    using CommandTicket = TWConnectionProtocol::CommandTicket;
    // Asks about the players of onlinePlayers_ not in `before`, the list it replaced.
    void askForNewlyOnline(const NameSet& before);
    // Marks `name` outstanding; when it was not, puts it last among the names to ask about. True
    // when it was not outstanding.
    bool askForInfo(const std::string& name);
    // A name no longer wanted as outstanding: it leaves the names to ask about, and its request is
    // taken back if it still waits. True when it was never asked (nothing went out for it).
    bool forgetInfoRequest(const std::string& name);
    // Lets go of the requests that went out, and hands `connection` the oldest names to ask
    // about until kInfoRequestsOnConnection wait there.
    void topUpInfoRequests(TWConnectionProtocol& connection);
    void sendPageRequest(const std::string& anchor, TWConnectionProtocol& connection);
    // Takes back every request still waiting on the connection they were queued on (a new
    // connection, or the window going): the names of info requests that did not go out are asked
    // again; when that connection is gone, nobody knows which did, so their names are forgotten.
    void withdrawRequests();

    // A request the window handed the connection.
    struct InfoRequest {
        std::string name;
        CommandTicket ticket = 0;
    };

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
    // Outstanding names never asked, in the order they came: within the bounds of the outstanding
    // names, which they are among.
    RecentNameSet infoRequestsToSend_{kOutstandingNames, kOutstandingNameBytes};
    std::vector<InfoRequest> infoRequestsOnConnection_;      // at most kInfoRequestsOnConnection
    std::deque<CommandTicket> pageRequestsOnConnection_;     // at most kPageRequestsOnConnection
    std::weak_ptr<TWConnectionProtocol> requestConnection_;  // where the two above wait
    // The last frame's snapshot, so that a list it shares with the next one is known unchanged by
    // its storage (TWGameState.h) without a walk; none when the lists above were emptied since.
    std::optional<TWGameState> lastFrame_;
    RowBuildGate builds_;
    std::shared_ptr<LabelConfigurationProtocol> buildLabels_;  // of the latest ask
    bool selecting_ = false;
    std::vector<NotificationObserverToken> observers_;
    // Last, so that an unplaced view goes before the rest of the controller.
    SideTableContent<PlayersTableView, PlayersTableModel> content_;
};
