#pragma once
// The session's players window: the players online, grouped by the arrangement chosen in its
// menu, with a footer counting players and shares.
//
// It follows the session's frames on the main queue: it keeps the online, fallen and share lists,
// asks the server for the records it lacks ("/be-who " for the next page of a refreshing online
// list, "/be-info " for players without a full record; each at most once), and when the list or a
// shown player changed it builds the new rows off the main thread from a snapshot (the character
// database is read there; a build that a newer one overtook is dropped). The table then moves
// from the old rows to the new ones by single-row steps, or is reset when the steps do not add up.
// Its selection follows the session's selected player both ways; Ctrl-click toggles the
// session's selection, Meta-click cycles a player's colour label (with Shift, backwards), a double
// click asks for the player's information.

#ifndef Q_MOC_RUN
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/Auxiliary/TWLoggerWindowController.h"
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "MacroLib/TWMEvent.h"
#endif

#include <QAbstractListModel>
#include <QLabel>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwick/Auxiliary/ArrangementMenuViewController.h"

#include "Tarnwick/Auxiliary/SideWindow.h"
class TWAssets;
class TWGameSession;
struct SessionStatusChanged;
class TWPlayersViewController;

// The small pictures of the player cells, made once per window from the shared assets. An
// icon whose image cannot be made stays null.
struct PlayerViewIcons {
    QImage fighterIcon, rangerIcon, championIcon, bloodmageIcon, healerIcon, mysticIcon, apprenticeIcon, journeymanIcon,
        fallenXIcon;
    QImage malePlaceHolderIcon, femalePlaceHolderIcon, fallenMalePlaceHolderIcon, fallenFemalePlaceHolderIcon;

    explicit PlayerViewIcons(const TWAssets& assets);
    PlayerViewIcons() = default;
    // The class icon of a profession (without article); null for any other text.
    QImage classIcon(const std::optional<std::string>& profession) const;
};

// What one player's cell shows, gathered with the rows.
struct PlayerCellInfo {
    CharacterData record;  // the placeholder record when the database has no row
    bool sharing = false;  // shares with the user
    bool shared = false;   // the user shares with the player
    std::optional<LabelColor> labelColor;
    std::optional<FallenState> fallen;
    CachedImagePtr avatar;  // none when the mobile image cannot be made
};

// "Fallen", or the place and the killer ("P, Q"), whichever are known.
std::string fallenText(const FallenState& state);
// The detail line of a player who is not fallen.
std::string playerDetailText(const Arrangement& arrangement, const CharacterData& record);
// "RED (2)".
QString groupTitle(const PlayersRow::Grouping& group);

class PlayersTableModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { isGroupRole = Qt::UserRole + 1, detailRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<PlayersRow>& rows() const { return rows_; }
    const PlayerCellInfo* info(const std::string& name) const;
    const Arrangement& arrangement() const { return arrangement_; }
    void setArrangement(const Arrangement& arrangement) { arrangement_ = arrangement; }
    void setIcons(std::shared_ptr<const PlayerViewIcons> icons) { icons_ = std::move(icons); }
    const PlayerViewIcons* icons() const { return icons_.get(); }

    // Moves the table to `rows` by single-row steps (a reset when they do not add up), then takes
    // the new cell information. Returns whether the steps were used.
    bool applyRows(std::vector<PlayersRow> rows, std::map<std::string, PlayerCellInfo> info);
    // Replaces everything at once.
    void resetRows(std::vector<PlayersRow> rows);
    void setLabelColor(const std::string& name, std::optional<LabelColor> color);
    void refreshAll();

private:
    std::vector<PlayersRow> rows_;
    std::map<std::string, PlayerCellInfo> info_;
    Arrangement arrangement_;
    std::shared_ptr<const PlayerViewIcons> icons_;
};

class PlayersCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Routes mouse presses to the controller before its own handling.
class PlayersTableView final : public QListView {
    Q_OBJECT
public:
    explicit PlayersTableView(TWPlayersViewController& controller, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TWPlayersViewController& controller_;
};

class TWPlayersViewController final : public std::enable_shared_from_this<TWPlayersViewController> {
public:
    TWPlayersViewController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWPlayersViewController();
    void start();

    QWidget* view() const { return view_; }
    PlayersTableView* table() const { return table_; }
    PlayersTableModel* model() const { return model_; }
    QLabel* footer() const { return footer_; }
    const Arrangement& arrangement() const { return arrangement_; }
    const NameSet& onlinePlayers() const { return onlinePlayers_; }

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

private:
    void stateChanged(const SessionStatusChanged& event);
    void update(const TWGameState& gameState, const std::shared_ptr<LabelConfigurationProtocol>& labels,
                const std::shared_ptr<TWConnectionProtocol>& connection);
    void resetForLogin();
    void rebuild(const std::shared_ptr<LabelConfigurationProtocol>& labels);
    void selectionChanged();

    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    QPointer<QWidget> view_;
    QPointer<PlayersTableView> table_;
    QPointer<PlayersTableModel> model_;
    QPointer<QLabel> footer_;
    NameSet onlinePlayers_;
    FallenMap fallenPlayers_;
    NameSet incomingShares_;
    NameSet outgoingShares_;
    bool haveIcons_ = false;
    std::optional<std::string> outstandingBackendWhoAnchor_;
    NameSet outstandingBackendInfoNames_;
    Arrangement arrangement_;
    std::shared_ptr<LabelConfigurationProtocol> labels_;
    NameSet charactersSeenThisSession_;
    std::uint64_t buildGeneration_ = 0;
    bool selecting_ = false;
    std::vector<NotificationObserverToken> observers_;
};

class TWPlayersWindowController {
public:
    TWPlayersWindowController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWPlayersWindowController();
    const std::shared_ptr<TWPlayersViewController>& controller() const { return controller_; }
    SideWindow* window() const { return window_; }
    ArrangementMenuViewController* arrangementMenu() const { return menu_; }

    static Arrangement loadArrangement(const UserDefaults& store, int sessionId);
    static void saveArrangement(UserDefaults& store, int sessionId, const Arrangement& arrangement);

private:
    std::shared_ptr<TWPlayersViewController> controller_;
    QPointer<SideWindow> window_;
    QPointer<ArrangementMenuViewController> menu_;
};
