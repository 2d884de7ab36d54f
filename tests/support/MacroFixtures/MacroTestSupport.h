#pragma once
// Small helpers of the macro tests: a clock that moves on by a fixed step at every reading (so
// how many readings a run or a tick makes decides how much time it seems to take), and a short
// text form of a run's effects.

#include "MacroLib/MacroEffect.h"
#include "MacroLib/MacroEngine.h"

#include <string>
#include <variant>
#include <vector>

class SteppingClock : public MacroClock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    double now() override { return t_ += step_; }

private:
    double t_ = 0;
    double step_;
};

// Sent lines as "x|", sidebar messages as "[x]", errors as "{x}"; with `problems`, parse
// problems as "<line: x>". Other effects are left out.
inline std::string sentAndShown(const std::vector<MacroEffect>& effects, bool problems = false) {
    std::string out;
    for (const auto& effect : effects) {
        if (const auto* s = std::get_if<MacroEffect::sendMessage>(&effect.value)) out += s->message + "|";
        if (const auto* s = std::get_if<MacroEffect::sidebarMessage>(&effect.value)) out += "[" + s->message + "]";
        if (const auto* s = std::get_if<MacroEffect::sidebarError>(&effect.value)) {
            out += "{" + std::get<TWMError::syntaxError>(s->error.value).message + "}";
        }
        if (const auto* s = std::get_if<MacroEffect::reportParsingProblems>(&effect.value); s && problems) {
            for (const auto& error : s->errors) {
                out += "<" + std::to_string(error.location.line) + ": " + error.message + ">";
            }
        }
    }
    return out;
}
