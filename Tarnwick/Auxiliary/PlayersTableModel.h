#pragma once
// PlayersTableModel: the rows of the players window (group titles and players) and what each
// player's cell shows.

#ifndef Q_MOC_RUN
#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "Tarnwick/Auxiliary/PlayerViewIcons.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#endif

#include <QAbstractListModel>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
