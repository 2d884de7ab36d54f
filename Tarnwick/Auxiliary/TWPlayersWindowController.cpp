/*
 * Builds a session's players window and holds what it is made of: the view controller through a
 * shared pointer, the window and its menu through pointers that go null when Qt deletes them. At
 * construction the stored arrangement is read once and given to both the menu and the controller.
 * After that, a choice in the menu is saved first and then applied to the controller.
 */
#include "Tarnwick/Auxiliary/TWPlayersWindowController.h"

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

Arrangement TWPlayersWindowController::loadArrangement(const UserDefaults& store, int sessionId) {
    const std::string id = std::to_string(sessionId);
    Arrangement arrangement;
    // The store holds the opposite flag, so a false read gives a condensed list; saveArrangement
    // negates it in the same way.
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
    // The menu's callback holds the controller weakly, so it does not keep it alive; a choice made
    // after it has gone is still saved.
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
    // The local keeps the controller alive until the window, and the view laid out in it, have
    // been deleted.
    auto controller = std::move(controller_);
    delete window_.data();
}
