/*
 * Turns one effect into a single line of readable text by visiting the variant and picking a
 * branch at compile time from the alternative's type. Message and input text is put in quotes
 * without escaping, while the words of a move are printed bare.
 */
#include "MacroLib/MacroEffect.h"

#include <type_traits>

std::string describe(const MacroEffect& effect) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
            if constexpr (std::is_same_v<E, MacroEffect::sendMessage>) {
                return ".sendMessage(" + quoted(e.message) + ", " + (e.echo ? "true" : "false") + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::sidebarMessage>) {
                return ".sidebarMessage(" + quoted(e.message) + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::sidebarError>) {
                // Calls the overload for the error type, so this is not recursion.
                return ".sidebarError(" + quoted(describe(e.error)) + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::reportParsingProblems>) {
                return ".reportParsingProblems(" + std::to_string(e.errors.size()) + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::move>) {
                return ".move(" + e.speed + ", " + e.direction + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::echoInput>) {
                return ".echoInput(" + quoted(e.newInput) + ")";
            } else if constexpr (std::is_same_v<E, MacroEffect::insertInput>) {
                return ".insertInput(" + quoted(e.newInput) + ")";
            } else {
                // Catches whatever the branches above do not name, currently just moveStop; a new
                // alternative would compile and print as this.
                return ".moveStop";
            }
        },
        effect.value);
}
