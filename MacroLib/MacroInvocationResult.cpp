/*
 * Supplies the shared "nothing happened" results as function-local statics, each built on first
 * use, so the two that embed nothing() can't find it unbuilt.
 */
#include "MacroLib/MacroInvocationResult.h"

const MacroInvocationResult& MacroInvocationResult::nothing() {
    static const MacroInvocationResult value{false, {}};
    return value;
}

const TryMacroInvocationResult& TryMacroInvocationResult::notInvoked() {
    static const TryMacroInvocationResult value{false, MacroInvocationResult::nothing()};
    return value;
}

const ReplacementMacroInvocationResult& ReplacementMacroInvocationResult::notReplaced() {
    static const ReplacementMacroInvocationResult value{failure{}, MacroInvocationResult::nothing()};
    return value;
}
