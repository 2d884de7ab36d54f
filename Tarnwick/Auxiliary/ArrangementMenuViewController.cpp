/*
 * Builds a button whose pull-down menu edits one Arrangement value. Each menu action changes one
 * part of that value, its kind or its condensed flag, then sets the check marks from it and hands
 * the whole value to the delegate. An item carries the raw value of its kind as its object name,
 * which is how a click is mapped back to a kind.
 */
#include "Tarnwick/Auxiliary/ArrangementMenuViewController.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

ArrangementMenuViewController::ArrangementMenuViewController(Arrangement current, Delegate delegate, QWidget* parent)
    : QToolButton(parent), current_(current), delegate_(std::move(delegate)) {
    setObjectName(QStringLiteral("arrangementButton"));
    setArrowType(Qt::DownArrow);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setFixedSize(18, 18);

    // setMenu does not take ownership, so the button is made the menu's parent and deletes it.
    menu_ = new QMenu(QStringLiteral("Players Window Arrangement Options"), this);
    // The heading is left out of arrangementItems_, so it never gets a check mark.
    auto* header = new QWidgetAction(menu_);
    auto* label = new QLabel(QStringLiteral("Arrange By"));
    label->setEnabled(false);
    label->setContentsMargins(7, 2, 1, 1);
    header->setDefaultWidget(label);
    header->setEnabled(false);
    menu_->addAction(header);
    for (const Arrangement& arrangement : Arrangement::allCases()) {
        QAction* item = menu_->addAction(QString::fromStdString(arrangement.menuTitle()));
        item->setCheckable(true);
        item->setObjectName(QString::fromStdString(arrangement.rawValue()));
        connect(item, &QAction::triggered, this, [this, item] { selectArrangement(item); });
        arrangementItems_.push_back(item);
    }
    menu_->addSeparator();
    detailMenuItem_ = menu_->addAction(QStringLiteral("Details"));
    detailMenuItem_->setCheckable(true);
    connect(detailMenuItem_, &QAction::triggered, this, [this] { toggleCondensed(); });
    connect(menu_, &QMenu::aboutToShow, this, [this] { refreshCheckMarks(); });
    setMenu(menu_);
    refreshCheckMarks();
}

void ArrangementMenuViewController::refreshCheckMarks() {
    const std::string current = current_.rawValue();
    for (QAction* item : arrangementItems_) item->setChecked(item->objectName().toStdString() == current);
    // The mark is the inverse of the flag: "Details" is checked while condensed is false.
    detailMenuItem_->setChecked(!current_.condensed);
}

void ArrangementMenuViewController::selectArrangement(QAction* item) {
    if (!item) return;
    const auto kind = Arrangement::caseNamed(item->objectName().toStdString());
    if (!kind) return;
    // Only the kind is taken over, so the "Details" choice survives a change of grouping.
    current_.kind = *kind;
    // Qt has already flipped the clicked item's mark; without this, picking the current kind again
    // would leave it unmarked and a new pick would leave two marked.
    refreshCheckMarks();
    if (delegate_) delegate_(current_);
}

void ArrangementMenuViewController::toggleCondensed() {
    current_.condensed = !current_.condensed;
    refreshCheckMarks();
    if (delegate_) delegate_(current_);
}
