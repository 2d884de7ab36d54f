#include "Tarnwick/Auxiliary/TWPlayersWindowController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Auxiliary/ArrangementMenuViewController.h"
#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/MacroEvents.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QImage staticIcon(TWImageCache& cache, std::uint32_t id) {
    try {
        auto image = cache.staticImage(id);
        if (image && !image->frames.empty()) return toQImage(image->frames.front());
    } catch (const std::exception&) {}
    return {};
}

CachedImagePtr mobileImage(TWImageCache& cache, std::int64_t imageId, const std::vector<std::uint8_t>& colors) {
    if (imageId < 0 || imageId > std::int64_t(UINT32_MAX)) return nullptr;
    try {
        return cache.mobileImage(MobileCacheKey{std::uint32_t(imageId), colors});
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The frame, or the last one when the image has fewer.
QImage frameOf(const CachedImagePtr& image, std::size_t index) {
    if (!image || image->frames.empty()) return {};
    return toQImage(image->frames[std::min(index, image->frames.size() - 1)]);
}

constexpr std::size_t standingFrame = 8;
constexpr std::size_t fallenFrame = 32;
constexpr std::uint32_t maleMobile = 3013;
constexpr std::uint32_t femaleMobile = 1583;

int rowHeight(const Arrangement& arrangement) { return arrangement.condensed ? 19 : 33; }

}  // namespace

// ---- icons and texts ----

PlayerViewIcons::PlayerViewIcons(const TWAssets& assets) {
    TWImageCache& cache = *assets.imageCache();
    fighterIcon = staticIcon(cache, 391);
    rangerIcon = staticIcon(cache, 4849);
    championIcon = staticIcon(cache, 1528);
    bloodmageIcon = staticIcon(cache, 2252);
    healerIcon = staticIcon(cache, 635);
    mysticIcon = staticIcon(cache, 417);
    apprenticeIcon = staticIcon(cache, 624);
    journeymanIcon = staticIcon(cache, 1408);
    fallenXIcon = staticIcon(cache, 1122);
    const auto& colors = CharacterData::placeholder().imageColors;
    const auto male = mobileImage(cache, maleMobile, colors);
    const auto female = mobileImage(cache, femaleMobile, colors);
    malePlaceHolderIcon = frameOf(male, standingFrame);
    fallenMalePlaceHolderIcon = frameOf(male, fallenFrame);
    femalePlaceHolderIcon = frameOf(female, standingFrame);
    fallenFemalePlaceHolderIcon = frameOf(female, fallenFrame);
}

QImage PlayerViewIcons::classIcon(const std::optional<std::string>& profession) const {
    if (!profession) return {};
    static const std::map<std::string, QImage PlayerViewIcons::*> icons = {
        {"Fighter", &PlayerViewIcons::fighterIcon},
        {"Ranger", &PlayerViewIcons::rangerIcon},
        {"Champion", &PlayerViewIcons::championIcon},
        {"Bloodmage", &PlayerViewIcons::bloodmageIcon},
        {"Healer", &PlayerViewIcons::healerIcon},
        {"Mystic", &PlayerViewIcons::mysticIcon},
        {"Apprentice Mystic", &PlayerViewIcons::apprenticeIcon},
        {"Journeyman Mystic", &PlayerViewIcons::journeymanIcon}};
    const auto found = icons.find(*profession);
    return found == icons.end() ? QImage() : this->*(found->second);
}

std::string fallenText(const FallenState& state) {
    if (state.fallenAt && state.fallenTo) return *state.fallenAt + ", " + *state.fallenTo;
    if (state.fallenTo) return *state.fallenTo;
    if (state.fallenAt) return *state.fallenAt;
    return "Fallen";
}

std::string playerDetailText(const Arrangement& arrangement, const CharacterData& record) {
    switch (arrangement.kind) {
    case Arrangement::Case::clan: return professionWithoutArticle(record.profession).value_or("No Profession");
    case Arrangement::Case::fallen: return {};
    default: return record.clan.value_or("No Clan");
    }
}

QString groupTitle(const PlayersRow::Grouping& group) {
    return QString::fromStdString(group.label).toUpper() + QStringLiteral(" (") + QString::number(group.count) +
           QStringLiteral(")");
}

// ---- model ----

int PlayersTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

const PlayerCellInfo* PlayersTableModel::info(const std::string& name) const {
    const auto found = info_.find(name);
    return found == info_.end() ? nullptr : &found->second;
}

QVariant PlayersTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const PlayersRow& row = rows_[std::size_t(index.row())];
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
            rows_.insert(rows_.begin() + step.row, rows[std::size_t(step.row)]);
            endInsertRows();
            break;
        case ArrangementAction::Kind::move: {
            // Rows only move up: the destination is the row they end in.
            beginMoveRows({}, step.fromRow, step.fromRow, {}, step.toRow);
            PlayersRow moved = rows_[std::size_t(step.fromRow)];
            rows_.erase(rows_.begin() + step.fromRow);
            rows_.insert(rows_.begin() + step.toRow, std::move(moved));
            endMoveRows();
            break;
        }
        }
    }
    rows_ = std::move(rows);
    info_ = std::move(info);
    refreshAll();
    return true;
}

void PlayersTableModel::resetRows(std::vector<PlayersRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void PlayersTableModel::setLabelColor(const std::string& name, std::optional<LabelColor> color) {
    auto found = info_.find(name);
    if (found == info_.end()) return;
    found->second.labelColor = color;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].player() && rows_[i].player()->name == name) emit dataChanged(index(int(i)), index(int(i)));
}

void PlayersTableModel::refreshAll() {
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

// ---- cells ----

QSize PlayersCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const PlayersTableModel*>(index.model());
    const int height = model ? rowHeight(model->arrangement()) : 19;
    return {option.rect.width() > 0 ? option.rect.width() : 200, height};
}

void PlayersCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const PlayersTableModel*>(index.model());
    if (!model || std::size_t(index.row()) >= model->rows().size()) return;
    const PlayersRow& row = model->rows()[std::size_t(index.row())];
    painter->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    const QColor textColor = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QRect area = option.rect.adjusted(4, 0, -4, 0);

    if (const auto* group = row.group()) {
        if (!selected) painter->fillRect(option.rect, option.palette.alternateBase());
        QFont font = option.font;
        font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1));
        font.setBold(true);
        font.setItalic(group->isDefault);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, groupTitle(*group));
        painter->restore();
        return;
    }

    const std::string& name = row.player()->name;
    const PlayerCellInfo* cell = model->info(name);
    const PlayerViewIcons* icons = model->icons();
    const Arrangement& arrangement = model->arrangement();
    const bool fallen = cell && cell->fallen;

    // Avatar, scaled to the row's height.
    QImage avatar;
    if (cell && cell->avatar)
        avatar = frameOf(cell->avatar, fallen ? fallenFrame : standingFrame);
    else if (icons) {
        const bool female = cell && cell->record.sex && cell->record.sex->kind() == CharacterSex::Kind::female;
        avatar = fallen ? (female ? icons->fallenFemalePlaceHolderIcon : icons->fallenMalePlaceHolderIcon)
                        : (female ? icons->femalePlaceHolderIcon : icons->malePlaceHolderIcon);
    }
    const int side = option.rect.height() - 2;
    if (!avatar.isNull()) {
        const QImage scaled = avatar.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
        painter->drawImage(
            QPoint(area.left() + (side - scaled.width()) / 2, area.top() + 1 + (side - scaled.height()) / 2), scaled);
    }
    area.setLeft(area.left() + side + 4);

    // Class icon and fallen mark at the right end.
    auto drawRightIcon = [&](const QImage& icon) {
        if (icon.isNull()) return;
        const int size = std::min(16, option.rect.height() - 2);
        const QImage scaled = icon.scaled(size, size, Qt::KeepAspectRatio, Qt::FastTransformation);
        painter->drawImage(
            QPoint(area.right() - scaled.width(), area.top() + (option.rect.height() - scaled.height()) / 2), scaled);
        area.setRight(area.right() - scaled.width() - 3);
    };
    if (icons && cell) drawRightIcon(icons->classIcon(professionWithoutArticle(cell->record.profession)));
    if (icons && fallen) drawRightIcon(icons->fallenXIcon);

    QFont nameFont = option.font;
    if (cell && cell->shared) nameFont.setUnderline(true);
    if (cell && cell->sharing) nameFont.setBold(true);
    QColor nameColor = textColor;
    if (cell && cell->labelColor && !selected) {
        const auto c = rgb(*cell->labelColor);
        nameColor = QColor(c.red, c.green, c.blue);
    }
    painter->setFont(nameFont);
    painter->setPen(nameColor);
    if (arrangement.condensed) {
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(name));
    } else {
        const int half = option.rect.height() / 2;
        painter->drawText(QRect(area.left(), area.top(), area.width(), half), Qt::AlignBottom | Qt::AlignLeft,
                          QString::fromStdString(name));
        QFont detailFont = option.font;
        detailFont.setPointSizeF(std::max(6.0, detailFont.pointSizeF() - 2));
        painter->setFont(detailFont);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(QRect(area.left(), area.top() + half, area.width(), half), Qt::AlignTop | Qt::AlignLeft,
                          index.data(PlayersTableModel::detailRole).toString());
    }
    painter->restore();
}

// ---- table ----

PlayersTableView::PlayersTableView(TWPlayersViewController& controller, QWidget* parent)
    : QListView(parent), controller_(controller) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
}

void PlayersTableView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() &&
        controller_.handleMouseDown(index.row(), event->button(), event->modifiers(), macroMouseEvent(*event))) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void PlayersTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    controller_.doubleClickSelectedRow();
}

void PlayersTableView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    const auto* model = qobject_cast<PlayersTableModel*>(this->model());
    if (!index.isValid() || !model || std::size_t(index.row()) >= model->rows().size()) return;
    const auto* player = model->rows()[std::size_t(index.row())].player();
    if (!player) return;
    const std::string name = player->name;
    const PlayerCellInfo* cell = model->info(name);
    QMenu menu(this);
    if (cell && cell->shared)
        menu.addAction(QStringLiteral("Unshare"), this, [this, name] { controller_.unshare(name); });
    else
        menu.addAction(QStringLiteral("Share"), this, [this, name] { controller_.share(name); });
    menu.exec(event->globalPos());
}

// ---- view controller ----

TWPlayersViewController::TWPlayersViewController(TWGameSession& session, SideWindowEnvironment environment)
    : session_(session), environment_(std::move(environment)) {
    auto* view = new QWidget;
    auto* table = new PlayersTableView(*this, view);
    table->setObjectName(QStringLiteral("playersTable"));
    auto* model = new PlayersTableModel(table);
    model->setArrangement(arrangement_);
    table->setModel(model);
    table->setItemDelegate(new PlayersCellDelegate(table));
    QLabel* footer = layOutTableAndFooter(view, table, new QWidget(view), QStringLiteral("Players: 0 Shares: 0/0"),
                                          QStringLiteral("playersFooter"));
    view_ = view;
    table_ = table;
    model_ = model;
    footer_ = footer;
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table,
                     [this] { selectionChanged(); });
}

TWPlayersViewController::~TWPlayersViewController() {
    observers_.clear();
    if (view_ && !view_->parent()) delete view_.data();
}

void TWPlayersViewController::start() {
    std::weak_ptr<TWPlayersViewController> weak = weak_from_this();
    observers_.push_back(session_.notificationCenter().observe<SessionStatusChanged>(
        session_.shared_from_this(), [weak](const SessionStatusChanged& event) {
            if (auto self = weak.lock()) self->stateChanged(event);
        }));
}

void TWPlayersViewController::stateChanged(const SessionStatusChanged& event) {
    TWGameSession::State state = event.state;
    std::weak_ptr<TWPlayersViewController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, state = std::move(state)] {
        auto self = weak.lock();
        if (!self) return;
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
    ++buildGeneration_;  // a build of the last log-in must not come back
    PlayersArrangementInput empty;
    model_->resetRows(arrangeRows(arrangement_, empty, nullptr, {}));
}

void TWPlayersViewController::update(const TWGameState& gameState,
                                     const std::shared_ptr<LabelConfigurationProtocol>& labels,
                                     const std::shared_ptr<TWConnectionProtocol>& connection) {
    auto request = [&](const std::string& prefix, const std::string& name) {
        if (connection) connection->send(prefix + canonicalCharacterName(name), true);
    };
    if (!haveIcons_) {
        haveIcons_ = true;
        if (auto assets = session_.environment().resolvedAppSession().assets())
            model_->setIcons(std::make_shared<const PlayerViewIcons>(*assets));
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
            request("/be-who ", *refresh->anchor);
        }
    }
    for (const auto& update : gameState.characterDatabaseUpdates()) {
        const std::string& name = update.name();
        if (std::holds_alternative<CharacterDataUpdate::Full>(update.value)) {
            charactersSeenThisSession_.insert(name);
            outstandingBackendInfoNames_.erase(name);
            changed.insert(name);
        } else if (outstandingBackendInfoNames_.insert(name).second) {
            request("/be-info ", name);
        }
    }
    for (std::uint8_t id : gameState.mobileDefinitionsUpdated()) {
        const auto found = gameState.mobileDefinitions().find(id);
        if (found == gameState.mobileDefinitions().end()) continue;
        const auto& definition = found->second;
        if (definition.charType == MobileType::player && !definition.name.empty()) changed.insert(definition.name);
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
        if (charactersSeenThisSession_.insert(name).second && outstandingBackendInfoNames_.insert(name).second)
            request("/be-info ", name);

    footer_->setText(QStringLiteral("Players: %1 Shares: %2/%3")
                         .arg(onlinePlayers_.size())
                         .arg(incomingShares_.size())
                         .arg(outgoingShares_.size()));
}

void TWPlayersViewController::rebuild(const std::shared_ptr<LabelConfigurationProtocol>& labels) {
    const std::uint64_t generation = ++buildGeneration_;
    PlayersArrangementInput input{onlinePlayers_, {}, incomingShares_, outgoingShares_};
    for (const auto& [name, state] : fallenPlayers_) input.fallen.insert(name);
    const auto& environment = session_.environment();
    auto database = environment.characterDb ? environment.characterDb() : CharacterDb::shared();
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
                if (cache) cell.avatar = mobileImage(*cache, cell.record.imageId, cell.record.imageColors);
                info.emplace(name, std::move(cell));
            }
            DispatchQueue::main()->async([weak, generation, rows = std::move(rows), info = std::move(info)]() mutable {
                auto self = weak.lock();
                if (!self || generation != self->buildGeneration_ || !self->model_) return;
                self->model_->applyRows(std::move(rows), std::move(info));
                // Keep the table's selection on the session's player.
                self->select(self->session_.commands().selectedCharacterName());
            });
        });
}

void TWPlayersViewController::applyArrangement(const Arrangement& arrangement) {
    arrangement_ = arrangement;
    model_->setArrangement(arrangement);
    rebuild(labels_);
    model_->refreshAll();
    table_->doItemsLayout();
}

void TWPlayersViewController::select(const std::optional<std::string>& characterName) {
    if (!model_) return;
    std::optional<int> row;
    if (characterName)
        for (std::size_t i = 0; i < model_->rows().size(); ++i)
            if (const auto* player = model_->rows()[i].player(); player && player->name == *characterName) {
                row = int(i);
                break;
            }
    selecting_ = true;
    if (row)
        table_->selectionModel()->select(model_->index(*row), QItemSelectionModel::ClearAndSelect);
    else
        table_->selectionModel()->clearSelection();
    selecting_ = false;
}

void TWPlayersViewController::selectionChanged() {
    if (selecting_) return;
    const auto rows = table_->selectionModel()->selectedRows();
    std::optional<std::string> name;
    if (!rows.isEmpty() && std::size_t(rows.front().row()) < model_->rows().size())
        if (const auto* player = model_->rows()[std::size_t(rows.front().row())].player()) name = player->name;
    session_.selectPlayer(name, true);
}

bool TWPlayersViewController::handleMouseDown(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                              const TWMMouseEvent& mouse) {
    if (row < 0 || std::size_t(row) >= model_->rows().size()) return false;
    const auto* player = model_->rows()[std::size_t(row)].player();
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
        if (!self || !self->model_) return;
        if (self->arrangement_.kind == Arrangement::Case::label) {
            self->applyArrangement(self->arrangement_);
            return;
        }
        self->model_->setLabelColor(name, self->labels_ ? self->labels_->color(name) : std::nullopt);
    });
}

void TWPlayersViewController::doubleClickSelectedRow() {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty() || std::size_t(rows.front().row()) >= model_->rows().size()) {
        QApplication::beep();
        return;
    }
    if (const auto* player = model_->rows()[std::size_t(rows.front().row())].player())
        session_.notificationCenter().postEvent(DoubleClickedCharacter{player->name}, session_.shared_from_this());
}

void TWPlayersViewController::share(const std::string& name) {
    session_.appendClientMessage("* * UNIMPL: Share " + name);
}
void TWPlayersViewController::unshare(const std::string& name) {
    session_.appendClientMessage("* * UNIMPL: Unshare " + name);
}

// ---- window ----

Arrangement TWPlayersWindowController::loadArrangement(const UserDefaults& store, int sessionId) {
    const std::string id = std::to_string(sessionId);
    Arrangement arrangement;
    arrangement.condensed = !store.boolForKey(DefaultsKey::arrangementExpandedPrefix + id);
    if (auto text = store.stringForKey(DefaultsKey::arrangementPrefix + id))
        arrangement.kind = Arrangement::caseNamed(*text).value_or(Arrangement::Case::name);
    return arrangement;
}

void TWPlayersWindowController::saveArrangement(UserDefaults& store, int sessionId, const Arrangement& arrangement) {
    const std::string id = std::to_string(sessionId);
    store.set(DefaultsKey::arrangementExpandedPrefix + id, !arrangement.condensed);
    store.set(DefaultsKey::arrangementPrefix + id, arrangement.rawValue());
}

TWPlayersWindowController::TWPlayersWindowController(TWGameSession& session, SideWindowEnvironment environment)
    : controller_(std::make_shared<TWPlayersViewController>(session, environment)) {
    controller_->start();
    UserDefaults& store = environment.resolvedStore();
    auto* window = new SideWindow(QStringLiteral("Players"), "TWPlayersWindow", session.sessionId(), store);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Arrangement arrangement = loadArrangement(store, session.sessionId());
    std::weak_ptr<TWPlayersViewController> weak = controller_;
    const int sessionId = session.sessionId();
    auto* menu = new ArrangementMenuViewController(arrangement, [weak, &store, sessionId](const Arrangement& chosen) {
        saveArrangement(store, sessionId, chosen);
        if (auto controller = weak.lock()) controller->applyArrangement(chosen);
    });
    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 2, 4, 2);
    header->addStretch(1);
    header->addWidget(menu);
    layout->addLayout(header);
    layout->addWidget(controller_->view(), 1);
    controller_->applyArrangement(arrangement);
    if (!window->testAttribute(Qt::WA_Resized)) window->resize(240, 420);
    window_ = window;
    menu_ = menu;
}

TWPlayersWindowController::~TWPlayersWindowController() {
    auto controller = std::move(controller_);
    delete window_.data();
}
