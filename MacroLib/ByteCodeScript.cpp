/*
 * Gives values their readings as text, number and truth, prints operations and scripts as text,
 * and derives the per-operation tables of a script. A reading yields none where a value has no
 * such meaning, so callers can tell "no number" from 0. computeTailPositions and computeNameSlots
 * both read the finished byteCode and size their tables to it, so a change to the operations calls
 * for both again. The interned name numbers are shared by the whole process behind a lock; the
 * rest works on its own object.
 */
#include "MacroLib/ByteCodeScript.h"

#include "Internal/MacroLib/MacroValues.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

ByteCodeValue ByteCodeValue::literal(const std::string& text) {
    // Text that becomes a number here gets no name slot later, since computeNameSlots takes string
    // pushes only.
    if (auto number = macrovalues::strictNumber(text)) return makeNumber(*number);
    return makeString(text);
}

std::string ByteCodeValue::asText() const {
    switch (kind) {
    case Kind::string: return text;
    case Kind::number: return std::to_string(number);
    case Kind::boolean: return number ? "true" : "false";
    case Kind::empty:
    case Kind::error: return {};
    }
    return {};
}

std::optional<std::string> ByteCodeValue::optionalText() const {
    if (kind == Kind::error) return std::nullopt;
    return asText();
}

std::optional<std::int64_t> ByteCodeValue::asNumber() const {
    switch (kind) {
    // Empty text has no number and is answered without a scan.
    case Kind::string: return text.empty() ? std::nullopt : macrovalues::scanDecimalInt(text);
    case Kind::number:
    case Kind::boolean: return number;
    case Kind::empty:
    case Kind::error: return std::nullopt;
    }
    return std::nullopt;
}

// Strings count only in these six spellings, so "TRUE" or "yes" gives none rather than false. A
// number is true only when it is exactly 1: 2 reads as false, not as none.
std::optional<bool> ByteCodeValue::truth() const {
    switch (kind) {
    case Kind::string:
        if (text == "True" || text == "true" || text == "1") return true;
        if (text == "False" || text == "false" || text == "0") return false;
        return std::nullopt;
    case Kind::number: return number == 1;
    case Kind::boolean: return number != 0;
    case Kind::empty:
    case Kind::error: return std::nullopt;
    }
    return std::nullopt;
}

std::string ByteCodeValue::listing() const { return kind == Kind::error ? "error" : asText(); }

std::string ByteCodeOperation::listing() const {
    // Indexed by the enum's numeric value, so the order must follow the declaration of
    // TWMStaticComparisonOperation.
    static constexpr const char* comparisonNames[] = {
        "equal", "notEqual", "lessThan", "lessThanOrEqualTo", "greaterThan", "greaterThanOrEqualTo"};
    switch (code) {
    case Code::push: return "PUSH " + value.listing();
    case Code::compare: return std::string("COMPARE ") + comparisonNames[static_cast<int>(comparison)];
    case Code::store: return scope == TWMScope::local ? "STORE local" : "STORE global";
    case Code::jump: return "JUMP " + std::to_string(index);
    case Code::jumpIfFalse: return "JUMP_IF_FALSE " + std::to_string(index);
    case Code::jumpRandom: {
        std::string list;
        for (std::size_t i = 0; i < targets.size(); ++i) list += (i ? ", " : "") + std::to_string(targets[i]);
        return repeatKey ? "JUMP_RANDOM [" + *repeatKey + "] [" + list + "]" : "JUMP_RANDOM [" + list + "]";
    }
    case Code::call: return "CALL " + text;
    case Code::error: return "ERR \"" + text + "\"";
    case Code::emit: return "EMIT";
    case Code::message: return "MESSAGE";
    case Code::pause: return "PAUSE";
    case Code::move: return "MOVE";
    case Code::moveStop: return "MOVESTOP";
    case Code::concat: return "CONCAT";
    case Code::plus: return "PLUS";
    case Code::minus: return "MINUS";
    case Code::times: return "TIMES";
    case Code::divide: return "DIVIDE";
    case Code::modulo: return "MOD";
    case Code::dynamicCompare: return "COMPARE_DYNAMIC";
    case Code::load: return "LOAD";
    case Code::noOp: return "NOOP";
    }
    return {};
}

std::string ByteCodeScript::listing() const {
    std::string out = name + "\n";
    for (std::size_t i = 0; i < byteCode.size(); ++i) {
        char number[32];
        // The printed position is the index that jumps use, so "JUMP 7" leads to the line starting
        // "07". From 100 on the number simply gets wider.
        std::snprintf(number, sizeof number, "%02zu", i);
        if (i) out += "\n";
        out += std::string(number) + " " + byteCode[i].operation.listing();
    }
    return out;
}

void ByteCodeScript::computeTailPositions() {
    using Code = ByteCodeOperation::Code;
    const std::size_t count = byteCode.size();
    tailPosition.assign(count, false);
    // reachesEnd[p]: from p, only no-ops and forward jumps lead to the end.
    std::vector<bool> reachesEnd(count + 1, false);
    reachesEnd[count] = true;
    // Runs backwards because each entry reads one at a higher position. A backward jump keeps
    // false, so a loop never counts as reaching the end. With six operations, JUMP 6 at position 4
    // reaches the end, which makes a call at 3 a tail call.
    for (std::size_t p = count; p-- > 0;) {
        const ByteCodeOperation& op = byteCode[p].operation;
        if (op.code == Code::noOp) {
            reachesEnd[p] = reachesEnd[p + 1];
        } else if (op.code == Code::jump && op.index > static_cast<std::int64_t>(p)) {
            reachesEnd[p] =
                op.index >= static_cast<std::int64_t>(count) || reachesEnd[static_cast<std::size_t>(op.index)];
        }
    }
    // Filled for every operation, whatever its code; the extra entry at count makes the last
    // operation a tail position.
    for (std::size_t p = 0; p < count; ++p) tailPosition[p] = reachesEnd[p + 1];
}

bool isPlainMacroName(std::string_view name) { return !name.empty() && name.front() != '@' && !hasNameMarks(name); }

std::uint32_t internedMacroName(std::string_view name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::uint32_t, MacroNameHash, std::equal_to<>> numbers;
    const std::lock_guard lock(mutex);
    if (const auto it = numbers.find(name); it != numbers.end()) return it->second;
    // The size before insertion is the next free number, counting from 0. Entries are never
    // removed, so a number is never reused.
    const auto number = static_cast<std::uint32_t>(numbers.size());
    numbers.emplace(std::string(name), number);
    return number;
}

void ByteCodeScript::computeNameSlots() {
    using Code = ByteCodeOperation::Code;
    // 0 means no slot, which is why the interned number is stored plus one: the name numbered 0
    // gets slot 1.
    nameSlots.assign(byteCode.size(), 0);
    // Written as p + 1 < size because size - 1 would wrap around for an empty script.
    for (std::size_t p = 0; p + 1 < byteCode.size(); ++p) {
        const ByteCodeOperation& op = byteCode[p].operation;
        const Code next = byteCode[p + 1].operation.code;
        // A pushed string is taken as a variable name only when the very next operation loads or
        // stores it; otherwise it is plain data.
        if (op.code != Code::push || op.value.kind != ByteCodeValue::Kind::string ||
            (next != Code::load && next != Code::store))
            continue;
        if (isPlainMacroName(op.value.text)) nameSlots[p] = internedMacroName(op.value.text) + 1;
    }
    // A statement is run at once only when nothing jumps into its middle.
    std::vector<bool> target(byteCode.size() + 1, false);
    for (const auto& annotated : byteCode) {
        const ByteCodeOperation& op = annotated.operation;
        if ((op.code == Code::jump || op.code == Code::jumpIfFalse) && op.index >= 0 &&
            static_cast<std::size_t>(op.index) < target.size()) {
            target[static_cast<std::size_t>(op.index)] = true;
        }
        for (std::int64_t t : op.targets) {
            if (t >= 0 && static_cast<std::size_t>(t) < target.size()) target[static_cast<std::size_t>(t)] = true;
        }
    }
    // Positions past the end read as no-ops, so the patterns below can look ahead freely and
    // simply fail to match.
    const auto codeAt = [&](std::size_t p) { return p < byteCode.size() ? byteCode[p].operation.code : Code::noOp; };
    const auto plain = [&](std::size_t from, std::size_t length) {
        // Starts at from + 1: a jump to the first operation is harmless, as it still runs the
        // whole statement.
        for (std::size_t p = from + 1; p < from + length; ++p) {
            if (target[p]) return false;
        }
        return true;
    };
    fused.assign(byteCode.size(), Fused::none);
    for (std::size_t p = 0; p < byteCode.size(); ++p) {
        if (!nameSlots[p] || codeAt(p + 1) != Code::load || codeAt(p + 2) != Code::push) continue;
        const auto arithmeticAt = [&](std::size_t at) {
            const Code code = codeAt(at);
            return code == Code::plus || code == Code::minus || code == Code::times || code == Code::divide ||
                   code == Code::modulo;
        };
        // The statement stores to the name it started with, in `length` operations.
        const auto storesBack = [&](std::size_t length) {
            // The codes are tested before byteCode is indexed, which keeps the index in range. For
            // length 6 the name must be pushed again at p + 4 and stored at p + 5.
            return codeAt(p + length - 2) == Code::push && codeAt(p + length - 1) == Code::store &&
                   byteCode[p + length - 2].operation.value == byteCode[p].operation.value && plain(p, length);
        };
        // The operation after the second push tells the forms apart: arithmetic or a comparison
        // means that push was a literal, a load means it named a variable. That variable needs a
        // slot of its own, and its load makes the statement seven operations long instead of six.
        const Code third = codeAt(p + 3);
        if (arithmeticAt(p + 3) && storesBack(6)) {
            fused[p] = Fused::setWithLiteral;
        } else if (third == Code::load && nameSlots[p + 2] && arithmeticAt(p + 4) && storesBack(7)) {
            fused[p] = Fused::setWithVariable;
        } else if (third == Code::compare && codeAt(p + 4) == Code::jumpIfFalse && plain(p, 5)) {
            fused[p] = Fused::compareToLiteral;
        }
    }
}
