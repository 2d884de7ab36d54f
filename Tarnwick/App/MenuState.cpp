/*
 * Gathers the live facts that the menu rules need and passes them to those rules. Each validation
 * finds the window's session, copies what it shows into a plain view, reads the settings afresh
 * and calls validateMenuCommand(), so nothing is cached between calls. handler() wraps these
 * queries for a menu bar, together with the function that runs a command.
 */
#include "Tarnwick/App/MenuState.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/App/SessionsInPlay.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/TWGameSession.h"

// The shared pointer is kept by reference, so a manager made later is seen here; passing a
// temporary would leave the reference dangling.
MenuState::MenuState(UserDefaults& defaults, const std::shared_ptr<GameSessionManager>& sessions)
    : defaults_(defaults), sessions_(sessions) {}

MenuSettings MenuState::settings() const {
    MenuSettings settings;
    const AppDefaults defaults(defaults_);
    settings.soundEnabled = defaults.soundEnabled.get();
    settings.bardEnabled = defaults.bardEnabled.get();
    settings.enableMultipleGameSessions = defaults.enableMultipleGameSessions.get();
    // Validation runs for every item at every key press: it never asks for a folder (the start-up
    // check, the preferences and the commands that load macros do, once per stale value).
    settings.macroFolderResolves =
        getFolderUrl(defaults_, DefaultsKey::macroFolder, FolderImport::withoutAsking).has_value();
    settings.someSessionDoesNotPlay = SessionsInPlay(sessions_.get()).someDoNot();
    return settings;
}

MenuSessionView MenuState::sessionView(const TWGameSession& session) {
    MenuSessionView view;
    // The state is held in a local because `active` points into it and is used further down.
    const TWGameSession::State state = session.state();
    const auto* active = state.as<TWGameSession::State::active>();
    view.active = active != nullptr;
    view.plays = SessionsInPlay::plays(session);
    view.playsMovie = session.movies().isPlayingMovieNow();
    view.records = session.isRecordingMovie();
    view.selectedPlayer = session.commands().selectedCharacterName();
    // Otherwise the status stays empty, and the label rule then treats the player as not labeled.
    if (active && active->labels && view.selectedPlayer)
        view.selectedPlayerStatus = active->labels->status(*view.selectedPlayer);
    if (const auto& item = session.commands().selectedItem())
        view.selectedItem = MenuSessionView::Item{item->itemName, item->equipped};
    return view;
}

std::shared_ptr<TWGameSession> MenuState::sessionOfWindow(QWidget* window) const {
    if (!sessions_ || !window) return nullptr;
    // The manager is asked by the window's address alone.
    return sessions_->sessionFor(static_cast<const void*>(window));
}

MenuItemState MenuState::validate(MenuCommand command, QWidget* window,
                                  const std::optional<std::string>& identifier) const {
    dispatchPreconditionOnMain();
    std::optional<MenuSessionView> view;
    // Without a session the view stays empty, which the rules tell apart from a session that is
    // merely inactive.
    if (auto session = sessionOfWindow(window)) view = sessionView(*session);
    return validateMenuCommand(command, view, identifier, settings());
}

// Sessions that are inactive or have no labels are passed over. The search does not depend on a
// window, so the same names serve whichever window asks.
std::vector<std::string> MenuState::labelNames() const {
    if (!sessions_) return {};
    for (const auto& session : sessions_->sessionList()) {
        const TWGameSession::State state = session->state();
        if (const auto* active = state.as<TWGameSession::State::active>(); active && active->labels)
            return active->labels->allLabels();
    }
    return {};
}

MenuVisibility MenuState::visibility() const {
    const AppDefaults defaults(defaults_);
    // The values are matched to MenuVisibility's fields by position, debugging first; both are
    // bools, so a swap would compile.
    return {defaults.debugEnabled.get(), defaults.enableMultipleGameSessions.get()};
}

AppMenuBar::Handler MenuState::handler(
    std::function<void(MenuCommand, QWidget*, const std::optional<std::string>&)> run) const {
    AppMenuBar::Handler handler;
    // This closure and the two for label names and visibility capture `this`, so the MenuState
    // must outlive the handler.
    handler.validate = [this](MenuCommand command, QWidget* window, const std::optional<std::string>& identifier) {
        return validate(command, window, identifier);
    };
    handler.run = std::move(run);
    handler.labelNames = [this] { return labelNames(); };
    handler.visibility = [this] { return visibility(); };
    // Only the settings store is captured here. The new value is ignored, since `changed` merely
    // signals that visibility is to be read again, and the observations go to the caller to keep.
    handler.observeVisibility = [store = &defaults_](std::function<void()> changed) {
        const AppDefaults defaults(*store);
        std::vector<DefaultsObservation> observations;
        observations.push_back(defaults.debugEnabled.observe([changed](bool) { changed(); }));
        observations.push_back(defaults.enableMultipleGameSessions.observe([changed](bool) { changed(); }));
        return observations;
    };
    return handler;
}
