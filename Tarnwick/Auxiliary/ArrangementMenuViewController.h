#pragma once
// The players window's arrangement button: a small pull-down at the right end of the window's
// top edge whose menu picks the grouping ("Arrange By": Name, Profession, Clan, Race, Fallen,
// Sharing, Label) and whether rows show their detail line ("Details").

#ifndef Q_MOC_RUN
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#endif

#include <QToolButton>

#include <functional>
#include <vector>

class QAction;
class QMenu;

class ArrangementMenuViewController final : public QToolButton {
    Q_OBJECT
public:
    using Delegate = std::function<void(const Arrangement&)>;
    ArrangementMenuViewController(Arrangement current, Delegate delegate, QWidget* parent = nullptr);

    QMenu* arrangementMenu() const { return menu_; }
    const std::vector<QAction*>& arrangementItems() const { return arrangementItems_; }
    QAction* detailMenuItem() const { return detailMenuItem_; }

    // The menu's actions.
    void selectArrangement(QAction* item);
    void toggleCondensed();

private:
    void refreshCheckMarks();

    Arrangement current_;
    Delegate delegate_;
    QMenu* menu_ = nullptr;
    std::vector<QAction*> arrangementItems_;
    QAction* detailMenuItem_ = nullptr;
};
