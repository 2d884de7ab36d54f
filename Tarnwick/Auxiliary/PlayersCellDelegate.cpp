/*
 * Paints one row of the players window straight from the PlayersTableModel: a group header, or a
 * player with avatar, name, icons and, unless condensed, a detail line. sizeHint sets the row
 * height from the arrangement, and paint derives its sizes from the rectangle it is given. While a
 * player is drawn, the free area shrinks from the left by the avatar and from the right by the
 * icons, and the text gets what remains, so the text has to be drawn last.
 */
#include "Tarnwick/Auxiliary/PlayersCellDelegate.h"

#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Auxiliary/PlayersTableModel.h"
#include "Tarnwick/Auxiliary/PlayerViewIcons.h"

#include <QPainter>

#include <algorithm>

namespace {

int rowHeight(const Arrangement& arrangement) { return arrangement.condensed ? 19 : 33; }

}  // namespace

PlayersCellDelegate::PlayersCellDelegate(const PlayersTableModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// 200 is used only when the option has no width yet. Without a model the height is that of a
// condensed row.
QSize PlayersCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const PlayersTableModel* model = model_;
    const int height = model ? rowHeight(model->arrangement()) : 19;
    return {option.rect.width() > 0 ? option.rect.width() : 200, height};
}

void PlayersCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const PlayersTableModel* model = model_;
    // A row of -1 becomes a huge number in the cast and is turned away here too. This return comes
    // before save(); every later way out has to call restore().
    if (!model || std::size_t(index.row()) >= model->rows().size()) return;
    const PlayersRow& row = model->rows()[std::size_t(index.row())];
    painter->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    const QColor textColor = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QRect area = option.rect.adjusted(4, 0, -4, 0);

    if (const auto* group = row.group()) {
        // A selected header already has the highlight behind it, which this fill would cover.
        if (!selected) painter->fillRect(option.rect, option.palette.alternateBase());
        QFont font = option.font;
        // Never below 6 points. A font sized in pixels reports -1 here and so also gets 6.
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
    // May be null for a player without details; the row then shows the male placeholder and the
    // plain name.
    const PlayerCellInfo* cell = model->info(name);
    const PlayerViewIcons* icons = model->icons();
    const Arrangement& arrangement = model->arrangement();
    const bool fallen = cell && cell->fallen;

    // Avatar, scaled to the row's height.
    QImage avatar;
    // The player's own picture needs no icons object. If it has no frames the avatar stays null
    // and nothing is drawn, not even the placeholder.
    if (cell && cell->avatar)
        avatar = PlayerViewIcons::avatarFrame(cell->avatar, fallen);
    else if (icons) {
        const bool female = cell && cell->record.sex && cell->record.sex->kind() == CharacterSex::Kind::female;
        avatar = fallen ? (female ? icons->fallenFemalePlaceHolderIcon : icons->fallenMalePlaceHolderIcon)
                        : (female ? icons->femalePlaceHolderIcon : icons->malePlaceHolderIcon);
    }
    // One pixel stays free above and below: 17 in a condensed row of 19, 31 in a row of 33.
    const int side = option.rect.height() - 2;
    if (!avatar.isNull()) {
        const QImage scaled = avatar.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
        painter->drawImage(
            QPoint(area.left() + (side - scaled.width()) / 2, area.top() + 1 + (side - scaled.height()) / 2), scaled);
    }
    // Moved even when no avatar was drawn, so that names line up across rows.
    area.setLeft(area.left() + side + 4);

    // Class icon and fallen mark at the right end.
    auto drawRightIcon = [&](const QImage& icon) {
        if (icon.isNull()) return;
        const int size = std::min(16, option.rect.height() - 2);
        const QImage scaled = icon.scaled(size, size, Qt::KeepAspectRatio, Qt::FastTransformation);
        painter->drawImage(
            QPoint(area.right() - scaled.width(), area.top() + (option.rect.height() - scaled.height()) / 2), scaled);
        // The next icon lands to the left of this one, so the order of the calls below puts the
        // class icon outermost and the fallen mark inside it. A missing icon returns earlier and
        // leaves no gap.
        area.setRight(area.right() - scaled.width() - 3);
    };
    if (icons && cell) drawRightIcon(icons->classIcon(professionWithoutArticle(cell->record.profession)));
    if (icons && fallen) drawRightIcon(icons->fallenXIcon);

    QFont nameFont = option.font;
    if (cell && cell->shared) nameFont.setUnderline(true);
    if (cell && cell->sharing) nameFont.setBold(true);
    QColor nameColor = textColor;
    // A selected row keeps the highlight's text colour, as a label colour might not be legible on
    // the highlight.
    if (cell && cell->labelColor && !selected) {
        const auto c = rgb(*cell->labelColor);
        nameColor = QColor(c.red, c.green, c.blue);
    }
    painter->setFont(nameFont);
    painter->setPen(nameColor);
    if (arrangement.condensed) {
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(name));
    } else {
        // In a row of 33 each half is 16 pixels. The name sits at the bottom of the upper half and
        // the detail at the top of the lower one, so the two lines meet in the middle.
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
