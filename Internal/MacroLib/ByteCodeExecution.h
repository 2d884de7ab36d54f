#pragma once
// The byte-code engine's working state for one started macro: its call stack of frames, the
// operand stack, variables, settings, output buffer and effects.

#include "MacroLib/ByteCodeScript.h"
#include "MacroLib/MacroEngine.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct StackFrame {
    std::shared_ptr<const ByteCodeScript> script;
    std::int64_t byteCodeIndex = 0;  // a called frame starts at -1

    // The script's name, then its listing with "> " before the operation being executed:
    //     "go"
    //       00 PUSH 1
    //     > 01 PAUSE
    std::string description() const;
};

struct CallStack {
    StackFrame root;
    std::vector<StackFrame> rest;  // innermost last

    StackFrame& top() { return rest.empty() ? root : rest.back(); }
    void advance();
    // One line "name[index]" for each frame below the top, outermost first, then the top frame's
    // description.
    std::string description() const;
};

// The locals found so far, by interned name. Locals are never erased and their map keeps its
// nodes in place, so a found value stays where it is; a copied execution starts afresh.
struct LocalSlotCache {
    std::vector<ByteCodeValue*> slots;
    // The first bytes of the local names, as of when there were `namesSeen` locals: a text whose
    // first byte is not among them names no local.
    std::size_t namesSeen = SIZE_MAX;
    std::bitset<256> firstBytes;
    bool emptyName = false;

    LocalSlotCache() = default;
    LocalSlotCache(const LocalSlotCache&) {}  // NOLINT: the copy's values live elsewhere
    LocalSlotCache(LocalSlotCache&&) = default;
    LocalSlotCache& operator=(const LocalSlotCache&) {
        slots.clear();
        namesSeen = SIZE_MAX;
        return *this;
    }
    LocalSlotCache& operator=(LocalSlotCache&&) = default;
};

struct ByteCodeExecution {
    CallStack callStack;
    MacroVariables<ByteCodeValue> localVariables;
    LocalSlotCache localSlots;
    std::vector<ByteCodeValue> stack;
    ExecutionStatus status;
    MacroEnvVars<std::optional<bool>> macroEnvVars;
    std::string outBuffer;
    std::vector<MacroEffect> effects;
    // The engine-wide settings of the run in progress (set by each run step).
    const MacroEnvVars<bool>* globalSettings = nullptr;
    // Whether the run in progress has shown the call stack with an error already.
    bool describedCallStack = false;

    SourcePosition currentLocation();
    // Adds the error to the effects. With debugging on ("@env.debug"), the first error of a run
    // step is followed by the call stack's description; later ones of the same step are not, so
    // a macro that fails in a loop does not list its scripts again and again.
    void appendError(TWMError error);
    // Reports the message at the running operation and makes the execution wait.
    void reportError(const std::string& message);
};
