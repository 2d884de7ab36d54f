/*
 * Resolver turns a name into a value by trying its sources in a fixed order, then runs the
 * components left over through accessors, each working on the result of the one before. Bracketed
 * parts and accessor indexes are resolved as names themselves, so lookup is recursive and passes a
 * nesting count down. Assignment sends the new value through the same lookup before storing it.
 * Locals and overrides live in the execution, globals and shared settings in the state.
 */
#pragma once
// The value rules both engines share: number readings, variable resolution (settings, locals,
// built-ins, globals, accessor suffixes, the name's own text), assignment, text comparison and
// checked arithmetic. Generic over the engine's value traits:
//   Value; fromText, fromBool, fromNumber, empty; text (optional: none for an error value);
//   index (what an accessor index may be made of); listing (the printed form in messages).
// An execution offers localVariables, macroEnvVars (optional overrides) and reportError.

#include "MacroLib/MacroEngine.h"
#include "MacroLib/TWMError.h"
#include "MacroLib/TWMSyntaxTree.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Internal/MacroLib/MacroUnicode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macrovalues {

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> strictNumber(std::string_view text);
// Like scanf's "%d": leading white space, a sign, digits, anything after ignored; the value
// saturates at the 32-bit range. The empty text is no number.
std::optional<std::int64_t> scanDecimalInt(std::string_view text);
// The name's own text, with every backslash-r made a carriage return.
std::string unescapeCarriageReturns(std::string_view name);
// Whether `part` (not empty) occurs in `text`.
bool contains(std::string_view text, std::string_view part);
bool equalIgnoringCase(std::string_view a, std::string_view b);
// The "Unknown accessor suffix" and index rules need the user-perceived characters.
std::vector<std::string_view> letters(std::string_view text);

// checkedArithmetic and arithmeticVerb both switch over these, so a new operator needs a case in
// each. Without one the first gives none and the second an empty text.
enum class Arithmetic { plus, minus, times, divide, modulo };
// Checked 64-bit arithmetic: none on overflow or division by zero.
std::optional<std::int64_t> checkedArithmetic(Arithmetic op, std::int64_t a, std::int64_t b);
// "add", "subtract", "multiply", "divide", "modulo".
std::string_view arithmeticVerb(Arithmetic op);
// Whether numbers compare true under the operator.
bool compareNumbers(TWMStaticComparisonOperation op, std::int64_t a, std::int64_t b);

// Bracketed parts are looked up at nesting 0 to 15. From 16 on substituteIndex leaves the
// component as written, which bounds the recursion.
inline constexpr int maxIndexNesting = 16;

// Owns nothing: the execution, the state and the random source are held by reference and must
// outlive the resolver. Values are handed out by value, so a later assign does not change one
// already returned.
template <class Traits, class Execution, class State> class Resolver {
public:
    using Value = typename Traits::Value;

    Resolver(Execution& execution, State& state, MacroRandomSource& random)
        : e_(execution), s_(state), random_(random) {}

    // Has no failure result: a name that matches nothing, or whose accessor fails, stands for its
    // own text. With x = "a b", x.word[1] gives "b", while x.word[9] gives the text "x.word[9]".
    Value resolve(std::string_view name, int nesting = 0) {
        if (auto found = lookup(name, nesting)) return std::move(*found);
        // Without a backslash there is nothing to unescape, so the name is copied directly.
        if (name.find('\\') == std::string_view::npos) return Traits::fromText(std::string(name));
        return Traits::fromText(unescapeCarriageReturns(name));
    }

    // The variable's value, or none when the name matches nothing (or an accessor fails).
    std::optional<Value> lookup(std::string_view name, int nesting = 0) {
        // The common case: a plain word.
        if (name.find_first_of(".[") == std::string_view::npos) {
            // Locals come before built-ins and built-ins before globals, the same order as on the
            // dotted path below, so a local can hide a built-in. Settings need two components and
            // cannot occur here.
            if (auto it = e_.localVariables.find(name); it != e_.localVariables.end()) return it->second;
            if (!name.empty() && name[0] == '@') {
                const std::vector<std::string> components{std::string(name)};
                // With a single component a built-in can use up only that one, so the count it
                // returns is not needed.
                if (auto builtin = builtinValue(components)) return builtin->first;
            }
            if (auto it = s_.macroGlobals.find(name); it != s_.macroGlobals.end()) return it->second;
            return std::nullopt;
        }
        std::vector<std::string> components = splitAtDots(name);
        // Only the first component is rewritten here, because it is part of a variable's key.
        // Later ones such as word[i] get their index resolved in applyAccessor.
        components[0] = substituteIndex(components[0], nesting);
        std::optional<Value> found;
        std::size_t used = 0;
        // Settings are tried before the locals, so a variable stored under the same name cannot
        // hide one. The two components used are "@env" and the setting's name.
        if (auto setting = environmentSetting(components)) {
            found = Traits::fromBool(*setting);
            used = 2;
        }
        if (!found) {
            if (auto local = lookupShortestFirst(e_.localVariables, components)) std::tie(found, used) = *local;
        }
        if (!found && !components[0].empty() && components[0][0] == '@') {
            if (auto builtin = builtinValue(components)) std::tie(found, used) = *builtin;
        }
        if (!found) {
            if (auto global = lookupShortestFirst(s_.macroGlobals, components)) std::tie(found, used) = *global;
        }
        if (found) {
            // Components from used onward are accessors. With x = "one two", x.word[1].num_letters
            // has used = 1, then becomes "two", then 3. The first accessor that gives none ends
            // the loop and makes the whole lookup none.
            for (std::size_t i = used; i < components.size() && found; ++i)
                found = applyAccessor(*found, components[i], nesting);
        }
        return found;
    }

    // The first component with its bracketed part looked up: list[i] becomes list[3].
    std::string substituteIndex(const std::string& component, int nesting) {
        // The first "[" is paired with the last "]", so nested brackets stay together: in a[b[c]]
        // the inner text is b[c], which resolve handles one level deeper.
        const std::size_t open = component.find('[');
        const std::size_t close = component.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close <= open) return component;
        if (nesting >= maxIndexNesting) return component;
        const std::string inner = component.substr(open + 1, close - open - 1);
        // Since resolve falls back to the name's own text, list[3] stays list[3] unless something
        // is called 3. An error value has no text and leaves the brackets empty.
        const std::string replaced = Traits::text(resolve(inner, nesting + 1)).value_or("");
        if (replaced == inner) return component;
        // Both brackets are kept, the opening one by the first piece and the closing one by the
        // last: with i = 3, list[i] is joined from "list[", "3" and "]".
        return component.substr(0, open + 1) + replaced + component.substr(close);
    }

    // Stores a value as `set` (local) or `setglobal` (global) does: the value's text is looked
    // up once more as a name; the four settings take a truth value.
    void assign(const std::string& name, TWMScope scope, const Value& value, const std::string& quotedForError) {
        // An error value has no text. Nothing is stored then, and the variable keeps what it had.
        const std::optional<std::string> text = Traits::text(value);
        if (!text) return;
        // Storing the text "x" while x holds 5 stores 5. Text that names nothing is stored as
        // itself, with its backslash-r pairs converted.
        Value resolved = resolve(*text);
        // The prefix is five characters long, hence substr(5). A name after it that is not a
        // setting falls through and is stored as an ordinary variable.
        if (name.starts_with("@env.")) {
            const std::string_view settingName = std::string_view(name).substr(5);
            if (bool* global = s_.macroEnvVars.setting(settingName)) {
                const std::optional<bool> truth = Traits::truth(resolved);
                // The error is reported and the setting keeps its value.
                if (!truth) {
                    e_.reportError("Couldn't make a true or false value out of '" +
                                   sourceExcerpt(Traits::quotedForTruthError(quotedForError, resolved)) + "'.");
                    return;
                }
                // Global scope changes the shared setting. Local scope fills this execution's
                // override, which echo and environmentSetting prefer from then on, even if the
                // shared setting changes later.
                if (scope == TWMScope::global) {
                    *global = *truth;
                } else {
                    *e_.macroEnvVars.setting(settingName) = *truth;
                }
                return;
            }
        }
        auto& variables = scope == TWMScope::global ? s_.macroGlobals : e_.localVariables;
        // emplace leaves an existing entry alone, so a variable already present has to be
        // overwritten through the iterator.
        if (auto it = variables.find(name); it != variables.end()) {
            it->second = std::move(resolved);
        } else {
            variables.emplace(name, std::move(resolved));
        }
    }

    // The execution's own override decides if it has one, otherwise the shared setting.
    bool echo() const { return e_.macroEnvVars.echoEnabled.value_or(s_.macroEnvVars.echoEnabled); }

private:
    // Gives at least one component even for an empty name, which lets lookup read components[0]
    // unchecked. Empty parts are kept: "a..b" gives "a", "" and "b".
    static std::vector<std::string> splitAtDots(std::string_view name) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = name.find('.', start);
            if (dot == std::string_view::npos) {
                out.emplace_back(name.substr(start));
                return out;
            }
            out.emplace_back(name.substr(start, dot - start));
            start = dot + 1;
        }
    }

    // Tries a, then a.b, then a.b.c, and stops at the first key the map holds. The count returned
    // with the value tells lookup where the accessors begin: if a.b is the first match for
    // a.b.num_words, it is 2 and num_words is left over.
    template <class Map>
    std::optional<std::pair<Value, std::size_t>> lookupShortestFirst(const Map& map,
                                                                     const std::vector<std::string>& components) {
        if (map.empty()) return std::nullopt;
        std::string key;
        for (std::size_t k = 0; k < components.size(); ++k) {
            if (k) key += '.';
            key += components[k];
            if (auto it = map.find(key); it != map.end()) return std::make_pair(it->second, k + 1);
        }
        return std::nullopt;
    }

    std::optional<bool> environmentSetting(const std::vector<std::string>& c) {
        if (c.size() < 2 || c[0] != "@env") return std::nullopt;
        const bool* global = s_.macroEnvVars.setting(c[1]);
        if (!global) return std::nullopt;
        // An empty override falls back to the shared value. Both sets must know the same setting
        // names, since own is read without a null test.
        const std::optional<bool>* own = e_.macroEnvVars.setting(c[1]);
        return own->value_or(*global);
    }

    // The first equipped item in inventory order wins, and an empty slot reads "Nothing".
    std::string itemText(MacroItemSlot slot) const {
        for (const auto& item : s_.inventory) {
            if (item.equipped && item.slot == slot) return item.displayName;
        }
        return "Nothing";
    }

    // Uses itemName rather than displayName and adds the custom name if there is one. Sequences
    // count from 0 but are shown from 1: itemName "sword", sequence 0 and custom name "Edge" give
    // "sword <#1: Edge>".
    std::string handItem(MacroItemSlot slot) const {
        for (const auto& item : s_.inventory) {
            if (!item.equipped || item.slot != slot) continue;
            if (!item.itemCustomName) return item.itemName;
            return item.itemName + " <#" + std::to_string(item.sequence + 1) + ": " + *item.itemCustomName + ">";
        }
        return "Nothing";
    }

    // Returns the value with the number of components it used up: @my.name.num_letters uses 2 and
    // leaves num_letters to the accessors. The first component is matched without regard to case.
    // On none, lookup goes on to the globals.
    std::optional<std::pair<Value, std::size_t>> builtinValue(const std::vector<std::string>& c) {
        const std::string first = macrotext::lowercased(c[0]);
        const auto text = [](std::string t, std::size_t used) {
            return std::make_pair(Traits::fromText(std::move(t)), used);
        };
        const std::string selected = s_.selectedCharacterName.value_or("");
        if (first == "@my") {
            // On its own the word stands for itself, in lower case.
            if (c.size() < 2) return text("@my", 1);
            const std::string second = macrotext::lowercased(c[1]);
            if (second == "name") return text(s_.characterName, 2);
            if (second == "simple_name") return text(canonicalCharacterName(s_.characterName), 2);
            if (second == "selected_item") return text(s_.selectedItem ? s_.selectedItem->displayName : "", 2);
            if (second == "shares_in") return text(s_.sharesIn, 2);
            if (second == "shares_out") return text(s_.sharesOut, 2);
            for (MacroItemSlot slot : allMacroItemSlots) {
                const std::string_view slotName = macroItemSlotName(slot);
                // The 5 is the length of "_item", so nothing may stand between the slot name and
                // that ending. This form uses two components, the dotted one below three. Both
                // compare the slot name with its case as written.
                if (c[1].size() == slotName.size() + 5 && c[1].starts_with(slotName) && c[1].ends_with("_item")) {
                    return text(itemText(slot), 2);
                }
                if (c[1] == slotName && c.size() >= 3 && c[2] == "item") return text(itemText(slot), 3);
            }
            return std::nullopt;
        }
        if (first == "@rhanditem") return text(handItem(MacroItemSlot::right), 1);
        if (first == "@lhanditem") return text(handItem(MacroItemSlot::left), 1);
        if (first == "@name") return text(s_.characterName, 1);
        if (first == "@rplayer") return text(selected, 1);
        if (first == "@splayer") return text(canonicalCharacterName(selected), 1);
        if (first == "@selplayer") {
            if (c.size() < 2) return text("@selplayer", 1);
            if (c[1] == "name") return text(selected, 2);
            if (c[1] == "simple_name") return text(canonicalCharacterName(selected), 2);
            return std::nullopt;
        }
        if (first == "@env") {
            if (c.size() < 2) return text("@env", 1);
            const std::string second = macrotext::lowercased(c[1]);
            if (const bool* setting = s_.macroEnvVars.setting(second))
                return std::make_pair(Traits::fromBool(*setting), std::size_t{2});
            if (second == "textlog") return text(s_.lastTextLogLine.value_or(""), 2);
            if (second == "client") return text("Quorrel", 2);
            return std::nullopt;
        }
        // An empty list gives empty text, not none, so the name does not fall through to a global
        // or to its own text.
        if (first == "@first") return text(s_.onlineList.empty() ? "" : s_.onlineList.front(), 1);
        if (first == "@last") return text(s_.onlineList.empty() ? "" : s_.onlineList.back(), 1);
        if (first == "@prev" || first == "@next") {
            const auto& list = s_.onlineList;
            const auto it =
                s_.selectedCharacterName ? std::find(list.begin(), list.end(), *s_.selectedCharacterName) : list.end();
            // Reached when nobody is selected or the selected name is not in the list.
            if (it == list.end()) return std::make_pair(Traits::empty(), std::size_t{1});
            std::size_t i = static_cast<std::size_t>(it - list.begin());
            if (first == "@prev") {
                // Both directions stop at the ends instead of wrapping around. In a list of three,
                // @prev at 0 stays at 0, and @next at 2 takes min(3, 2) = 2. The list cannot be
                // empty here, so size() - 1 is at least 0.
                i = i == 0 ? 0 : i - 1;
            } else {
                i = std::min(i + 1, list.size() - 1);
            }
            return text(list[i], 1);
        }
        // Drawn anew at each lookup, so two uses of @random can differ.
        if (first == "@random")
            return std::make_pair(Traits::fromNumber(static_cast<std::int64_t>(random_.uniform(10000))),
                                  std::size_t{1});
        return std::nullopt;
    }

    std::optional<std::int64_t> index(const std::string& indexText, int nesting) {
        // Plain digits are taken as a number before any lookup, so a variable called 3 does not
        // affect word[3].
        if (auto number = strictNumber(indexText)) return number;
        const Value value = resolve(indexText, nesting + 1);
        // Otherwise the text is resolved as a name, and its value must make an index. If it does
        // not, an error is reported and the accessor fails.
        if (auto number = Traits::index(value)) return number;
        e_.reportError("Can't make an indexer out of '" + sourceExcerpt(Traits::listing(value)) + "'");
        return std::nullopt;
    }

    // Works on the value's text, with an error value read as empty text. Each failure gives none,
    // but only an unknown suffix or an unusable index reports an error.
    std::optional<Value> applyAccessor(const Value& value, const std::string& component, int nesting) {
        const std::string text = Traits::text(value).value_or("");
        if (component == "num_words" || component == "word_count") {
            return Traits::fromNumber(static_cast<std::int64_t>(macrotext::words(text).size()));
        }
        if (component == "num_letters") return Traits::fromNumber(static_cast<std::int64_t>(letters(text).size()));
        const auto bracketed = [&](std::string_view prefix) -> std::optional<std::string> {
            // The size test keeps the length below from going under zero. For "word[12]" and the
            // prefix "word[" that length is 8 - 5 - 1 = 2, giving "12".
            if (component.size() >= prefix.size() + 1 && component.starts_with(prefix) && component.ends_with(']')) {
                return component.substr(prefix.size(), component.size() - prefix.size() - 1);
            }
            return std::nullopt;
        };
        if (auto inner = bracketed("word[")) {
            const auto i = index(*inner, nesting);
            if (!i) return std::nullopt;
            const auto list = macrotext::words(text);
            // Indexes count from 0: in "one two", word[1] is "two" and word[2] gives none. No
            // error is reported, and resolve then yields the name's own text.
            if (*i < 0 || static_cast<std::uint64_t>(*i) >= list.size()) return std::nullopt;
            return Traits::fromText(std::string(list[static_cast<std::size_t>(*i)]));
        }
        if (auto inner = bracketed("letter[")) {
            const auto i = index(*inner, nesting);
            if (!i) return std::nullopt;
            const auto list = letters(text);
            // The list is the one num_letters counts, so the last valid index is num_letters - 1.
            if (*i < 0 || static_cast<std::uint64_t>(*i) >= list.size()) return std::nullopt;
            // The list holds views, so the letter is copied into a string that can outlive the
            // local text.
            return Traits::fromText(std::string(list[static_cast<std::size_t>(*i)]));
        }
        e_.reportError("Unknown accessor suffix '" + sourceExcerpt(component) + "'.");
        return std::nullopt;
    }

    Execution& e_;
    State& s_;
    MacroRandomSource& random_;
};

}  // namespace macrovalues
