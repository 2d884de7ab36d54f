/*
 * Decides whether one key-down is consumed (false) or goes on (true) through a chain of cases,
 * where the first that fits returns. The window and movie cases come before the macro step, so
 * their keys neither invoke nor interrupt a macro. Macro results go to the active state's
 * delegate, hot keys go out as a notification, and speed changes go straight to the player.
 */
#include "Tarnwick/Session/SessionKeyRouter.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"
#include "Tarnwick/Session/SessionMovies.h"
#include "Tarnwick/Session/SessionWindows.h"

#include <charconv>
#include <cstdint>

bool SessionKeyRouter::handleKeyEvent(const SessionKeyEvent& event) {
    dispatchPreconditionOnMain();
    // The session as its notifications' sender, held while the key is routed.
    const std::shared_ptr<TWGameSession> keepAlive = session_.sharedSession();
    KeyRouterSessionView* const session = &session_;
    // An event without a matcher matches no keystroke; calling the empty function would throw.
    const auto matches = [&](const TWMKeystroke& keystroke) { return event.matches && event.matches(keystroke); };
    using Key = TWMKeystroke::Key;
    const TWMModifier command = TWMModifier::command;
    const TWMKeystroke loggerEscape{TWMModifier::none, Key::named(Key::Kind::escape), true};
    const TWMKeystroke closeWindow{command, Key::character("w"), true};
    const TWMKeystroke movieFaster{command, Key::named(Key::Kind::right), true};
    const TWMKeystroke movieSlower{command, Key::named(Key::Kind::left), true};

    if (session->windows().sideWindows().loggerTextViewHasFocus() && matches(loggerEscape)) return true;
    if (!session->windows().mainWindow().mainWindowIsKey() && matches(closeWindow)) return true;
    std::shared_ptr<MoviePlayerPort> player = session->movies().moviePlayer();
    if (player) {
        if (matches(movieFaster)) {
            player->faster();
            return false;
        }
        if (matches(movieSlower)) {
            player->slower();
            return false;
        }
        return true;
    }
    // A local copy, because `active` points into it and must stay valid while macros run.
    const GameSessionState current = session->state();
    const auto* active = current.as<GameSessionState::active>();
    if (active && active->delegate && active->macroContext) {
        const auto& delegate = active->delegate;
        TryMacroInvocationResult invoked =
            active->macroContext->invokeKeystrokeMacro(matches, delegate->macroInputText());
        // Applied even when no macro was invoked; only `wasInvoked` decides whether the key is
        // consumed.
        delegate->applyMacroResult(invoked.results);
        if (invoked.wasInvoked) {
            delegate->applyMacroResult(active->macroContext->interruptMacros(MacroCancellationReason::key));
            return false;
        }
    }
    if (event.modifiers == command) {
        const std::string characters = event.charactersIgnoringModifiers.value_or("");
        if (characters.empty()) {
            session->interruptMacros(MacroCancellationReason::key);
            return true;
        }
        std::int64_t index = 0;
        const char* first = characters.data();
        const char* last = first + characters.size();
        // from_chars takes a minus but no plus, so "+5" is read from the 5; a lone "+" stays and
        // fails to parse.
        if (*first == '+' && characters.size() > 1) ++first;
        const auto parsed = std::from_chars(first, last, index);
        // The whole text must be a number: "5x" stops at the x, and a value beyond 64 bits sets an
        // error.
        if (parsed.ec == std::errc() && parsed.ptr == last) {
            session->notificationCenter().postEvent(InventoryHotkeyPressed{index}, keepAlive);
            session->interruptMacros(MacroCancellationReason::key);
            return false;
        }
        // With command alone, these four go on without interrupting running macros.
        if (characters == "d" || characters == "f" || characters == "g" || characters == "l") return true;
    }
    session->interruptMacros(MacroCancellationReason::key);
    return true;
}
