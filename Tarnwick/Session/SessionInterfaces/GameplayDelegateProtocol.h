#pragma once
// GameplayDelegateProtocol: what a session asks of the delegate its loggingIn, loginSucceeded and
// active states hold. The live game-play delegate and a movie's playback delegate both implement
// it, so nothing needs to know which of the two it has. Main queue only.

#include "MacroLib/MacroInvocationResult.h"

class GameplayDelegateProtocol {
public:
    virtual ~GameplayDelegateProtocol() = default;
    // Whether typed lines and the typed-line box's macros reach a game (false while a movie plays).
    virtual bool takesTypedInput() const = 0;
    // Carries out a macro run's effects in order.
    virtual void applyMacroResult(const MacroInvocationResult& result) = 0;
    // The typed-line box's whole text and its selection (the whole text when nothing is selected).
    virtual MacroInputText macroInputText() const = 0;
};
