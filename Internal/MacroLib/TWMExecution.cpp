/*
 * Gathers one execution's output and errors as effects. Text collects in outBuffer until a line
 * break completes a line, and the unfinished rest waits for more text or for flushOutput. Both a
 * completed line and an error ask the status for a pause.
 */
#include "Internal/MacroLib/TWMExecution.h"

#include "Internal/MacroLib/MacroUnicode.h"

#include <algorithm>

// ---- executions ----

TWMExecution::TWMExecution(const std::shared_ptr<const TWMScript>& script, MacroVariables<std::string> locals)
    : localVariables(std::move(locals)) {
    // The scope does not keep the script's block alive, so the script has to be held elsewhere
    // while this execution runs.
    pc.frames.push_back(script->rootScope());
}

SourcePosition TWMExecution::currentLocation() {
    if (const TWMStatement* statement = pc.currentStatement()) return statement->location;
    // Calls appendError directly, because reportError asks for the current location and would come
    // back here without end.
    appendError(TWMError::makeBug("Tried to dereference from completed macro.  This is a bug."));
    return {"Internal/MacroLib/TWMExecution", 33};
}

void TWMExecution::appendError(TWMError error) {
    effects.push_back(MacroEffect{MacroEffect::sidebarError{std::move(error)}});
    status.pauseAtLeast(0);
}

void TWMExecution::reportError(const std::string& message) {
    SourcePosition location = currentLocation();
    appendError(TWMError::makeSyntaxError(message, std::move(location)));
}

void TWMExecution::emitText(const std::string& text, bool globalEcho) {
    bool hasBreak = false;
    for (std::size_t i = 0; i < text.size() && !hasBreak;) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII holds no line break, so only other bytes are decoded. Scanning the new
        // text is enough, as the rest kept below was already searched for breaks.
        if (byte >= 0x20 && byte < 0x80) {
            ++i;
            continue;
        }
        hasBreak = macrotext::isLineBreak(macrotext::decode(text, i));
    }
    outBuffer += text;
    if (!hasBreak) return;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < outBuffer.size();) {
        // decode moves i past the character, so the start of a break has to be remembered first.
        // "ab", a break and "cd" give the piece "ab" and the rest "cd".
        const std::size_t at = i;
        if (macrotext::isLineBreak(macrotext::decode(outBuffer, i))) {
            pieces.push_back(outBuffer.substr(start, at - start));
            start = i;
        }
    }
    std::string rest = outBuffer.substr(start);
    status.pauseAtLeast(0);
    const bool echo = macroEnvVars.echoEnabled.value_or(globalEcho);
    for (auto& piece : pieces) effects.push_back(MacroEffect{MacroEffect::sendMessage{std::move(piece), echo}});
    outBuffer = std::move(rest);
}

std::vector<MacroEffect> TWMExecution::flushOutput(bool globalEcho) {
    std::vector<MacroEffect> out;
    if (outBuffer.empty()) return out;
    // With echo off the unsent text is dropped, since the buffer is cleared either way.
    if (macroEnvVars.echoEnabled.value_or(globalEcho)) out.push_back(MacroEffect{MacroEffect::echoInput{outBuffer}});
    outBuffer.clear();
    return out;
}
