#pragma once
// The byte-code engine's vocabulary: the values on its operand stack and in its variables, the
// 22 operations, operations annotated with their source position, and compiled scripts with
// their text listings.

#include "MacroLib/TWMAttribute.h"
#include "MacroLib/TWMError.h"
#include "MacroLib/TWMSyntaxTree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ByteCodeValue {
    enum class Kind : std::uint8_t { string, number, boolean, empty, error };
    Kind kind = Kind::empty;
    std::int64_t number = 0;  // number; 1 or 0 for boolean
    std::string text;         // string
    // A string whose `number` holds its text's lenient reading (set by the engine as it stores a
    // computed number; a copy keeps it, since the text comes along).
    bool numberKnown = false;

    static ByteCodeValue makeString(std::string text) { return {Kind::string, 0, std::move(text)}; }
    static ByteCodeValue makeNumber(std::int64_t number) { return {Kind::number, number, {}}; }
    static ByteCodeValue makeBool(bool value) { return {Kind::boolean, value ? 1 : 0, {}}; }
    static ByteCodeValue makeEmpty() { return {}; }
    static ByteCodeValue makeError() { return {Kind::error, 0, {}}; }
    // A literal's compile-time reading: whole decimal integers become numbers.
    static ByteCodeValue literal(const std::string& text);

    bool operator==(const ByteCodeValue& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::string) return text == other.text;
        if (kind == Kind::number || kind == Kind::boolean) return number == other.number;
        return true;
    }

    std::string asText() const;                       // "" for empty and error
    std::optional<std::string> optionalText() const;  // none for error
    std::optional<std::int64_t> asNumber() const;     // strings by the lenient reading
    std::optional<bool> truth() const;
    std::string listing() const;  // "error" for error
};

struct ByteCodeOperation {
    enum class Code : std::uint8_t {
        push,
        compare,
        store,
        jump,
        jumpIfFalse,
        jumpRandom,
        call,
        error,
        emit,
        message,
        pause,
        move,
        moveStop,
        concat,
        plus,
        minus,
        times,
        divide,
        modulo,
        dynamicCompare,
        load,
        noOp,
    };
    Code code = Code::noOp;
    ByteCodeValue value;                                                            // push
    TWMStaticComparisonOperation comparison = TWMStaticComparisonOperation::equal;  // compare
    TWMScope scope = TWMScope::local;                                               // store
    std::int64_t index = 0;                                                         // jump, jumpIfFalse
    std::optional<std::string> repeatKey;                                           // jumpRandom
    std::vector<std::int64_t> targets;                                              // jumpRandom
    std::string text;                                                               // call target, error message
    SourcePosition errorLocation;                                                   // error

    static ByteCodeOperation of(Code code) {
        ByteCodeOperation op;
        op.code = code;
        return op;
    }
    std::string listing() const;
};

struct AnnotatedByteCodeOperation {
    ByteCodeOperation operation;
    SourcePosition location;
};

struct ByteCodeScript {
    std::string name;
    TWMAttributes attributes;
    std::vector<TWSyntaxError> parseErrors;
    std::vector<AnnotatedByteCodeOperation> byteCode;
    // Whether a call at each position is the script's last act (only no-ops and forward jumps to
    // the end follow): such calls replace the calling frame.
    std::vector<bool> tailPosition;
    // Per operation: for a push of a plain variable name, 1 + the name's interned number (the
    // engine keeps found locals by that number); 0 otherwise. Empty: every name goes by text.
    std::vector<std::uint32_t> nameSlots;
    // Per operation: the statement that starts there when the engine may run it at once (its
    // operations stay as they are for listings and for the cases the quick form leaves out).
    enum class Fused : std::uint8_t {
        none,
        setWithLiteral,    // PUSH x, LOAD, PUSH literal, PLUS..MOD, PUSH x, STORE
        setWithVariable,   // PUSH x, LOAD, PUSH y, LOAD, PLUS..MOD, PUSH x, STORE
        compareToLiteral,  // PUSH x, LOAD, PUSH literal, COMPARE, JUMP_IF_FALSE
    };
    std::vector<Fused> fused;

    std::string listing() const;
    void computeTailPositions();
    void computeNameSlots();
};

// A name found by one lookup in the locals and then the globals: not empty, no accessor dot or
// index bracket, no backslash escape, not a built-in's "@".
bool isPlainMacroName(std::string_view name);
// Whether the text holds an accessor dot, an index bracket or a backslash. (Without an early
// exit the loop is vectorised: texts built up by a loop grow long.)
inline bool hasNameMarks(std::string_view text) {
    bool marks = false;
    for (const char c : text) marks |= (c == '.') | (c == '[') | (c == '\\');
    return marks;
}
// The same number for the same name in every script (names are interned once, at compile time).
std::uint32_t internedMacroName(std::string_view name);
