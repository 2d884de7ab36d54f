/*
 * Holds the rows and the details of each player, and answers the view and the cell delegate from
 * them. applyRows brings in a new list through the steps of ArrangementAction::diff, so that the
 * view can keep its selection and scroll position, and falls back on a full reset when there are
 * none. Rows and details are stored apart and joined by player name, so a change of details alone
 * needs only a repaint.
 */
#include "Tarnwick/Auxiliary/PlayersTableModel.h"

#include "Tarnwick/Accounts/CharacterName.h"

// ---- texts ----

std::string fallenText(const FallenState& state) {
    if (state.fallenAt && state.fallenTo) return *state.fallenAt + ", " + *state.fallenTo;
    if (state.fallenTo) return *state.fallenTo;
    if (state.fallenAt) return *state.fallenAt;
    return "Fallen";
}

// Avoids repeating the group header: under a clan heading the line shows the profession, elsewhere
// the clan. It is empty in the fallen arrangement because data() answers for fallen players before
// it gets here.
std::string playerDetailText(const Arrangement& arrangement, const CharacterData& record) {
    switch (arrangement.kind) {
    case Arrangement::Case::clan: return professionWithoutArticle(record.profession).value_or("No Profession");
    case Arrangement::Case::fallen: return {};
    default: return record.clan.value_or("No Clan");
    }
}

// "No Clan" with three members becomes "NO CLAN (3)".
QString groupTitle(const PlayersRow::Grouping& group) {
    return QString::fromStdString(group.label).toUpper() + QStringLiteral(" (") + QString::number(group.count) +
           QStringLiteral(")");
}

// ---- model ----

int PlayersTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// The pointer leads into info_ and must not be kept across applyRows, which replaces the map.
const PlayerCellInfo* PlayersTableModel::info(const std::string& name) const {
    const auto found = info_.find(name);
    return found == info_.end() ? nullptr : &found->second;
}

QVariant PlayersTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const PlayersRow& row = rows_[std::size_t(index.row())];
    // Answered before the split below, so that it works for both kinds of row.
    if (role == isGroupRole) return row.group() != nullptr;
    if (const auto* group = row.group()) {
        if (role == Qt::DisplayRole) return groupTitle(*group);
        return {};
    }
    const std::string& name = row.player()->name;
    const PlayerCellInfo* cell = info(name);
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(name);
    case Qt::ToolTipRole:
        if (cell && cell->fallen) return QString::fromStdString(fallenText(*cell->fallen));
        return {};
    case detailRole:
        if (!cell) return {};
        if (cell->fallen) return QString::fromStdString(fallenText(*cell->fallen));
        return QString::fromStdString(playerDetailText(arrangement_, cell->record));
    default: return {};
    }
}

// Returns true when the rows changed step by step, false after a reset. Until the steps are done
// info_ still holds the old details, so a row just inserted may have none for a moment; the
// refresh at the end puts that right.
bool PlayersTableModel::applyRows(std::vector<PlayersRow> rows, std::map<std::string, PlayerCellInfo> info) {
    const auto steps = ArrangementAction::diff(rows_, rows);
    if (!steps) {
        beginResetModel();
        rows_ = std::move(rows);
        info_ = std::move(info);
        endResetModel();
        return false;
    }
    // The working list follows each step, so the view sees every step's indexes as they are.
    for (const ArrangementAction& step : *steps) {
        switch (step.kind) {
        case ArrangementAction::Kind::remove:
            beginRemoveRows({}, step.row, step.row);
            rows_.erase(rows_.begin() + step.row);
            endRemoveRows();
            break;
        case ArrangementAction::Kind::insert:
            beginInsertRows({}, step.row, step.row);
            // diff inserts at a row's final index, so the same number finds it in the new list.
            rows_.insert(rows_.begin() + step.row, rows[std::size_t(step.row)]);
            endInsertRows();
            break;
        case ArrangementAction::Kind::move: {
            // Rows only move up: the destination is the row they end in.
            beginMoveRows({}, step.fromRow, step.fromRow, {}, step.toRow);
            // Copied first, since the erase invalidates the element.
            PlayersRow moved = rows_[std::size_t(step.fromRow)];
            rows_.erase(rows_.begin() + step.fromRow);
            rows_.insert(rows_.begin() + step.toRow, std::move(moved));
            endMoveRows();
            break;
        }
        }
    }
    // The steps leave the right rows in the right order, but a group whose count alone changed, or
    // that was moved, still has its old count until this assignment.
    rows_ = std::move(rows);
    info_ = std::move(info);
    refreshAll();
    return true;
}

// Leaves info_ as it was; players without an entry there are shown without details.
void PlayersTableModel::resetRows(std::vector<PlayersRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Does nothing for a player without details; no colour removes the label colour. The change lasts
// until the next applyRows brings its own details.
void PlayersTableModel::setLabelColor(const std::string& name, std::optional<LabelColor> color) {
    auto found = info_.find(name);
    if (found == info_.end()) return;
    found->second.labelColor = color;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].player() && rows_[i].player()->name == name) emit dataChanged(index(int(i)), index(int(i)));
}

void PlayersTableModel::refreshAll() {
    // With no rows, the last index would be -1.
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}
