/*
 * Holds the engine helpers that depend on neither script nor value type, so the header's templates
 * can call them. The per-frame state update uses the two list helpers, and the engine base falls
 * back on the clock and random source.
 */
#include "MacroLib/MacroEngine.h"

#include "Internal/MacroLib/MacroUnicode.h"
#include "Platform/Unicode/UnicodeText.h"

std::string lowercasedMacroName(std::string_view name) { return macrotext::lowercased(name); }

std::string macroSharesText(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ' ';
        out += canonicalCharacterName(name);
    }
    return out;
}

std::vector<std::string> sortedOnlineList(const std::set<std::string>& names) {
    std::vector<std::string> out(names.begin(), names.end());
    // Each name is lower-cased once here, not per comparison. The stable sort keeps the set's
    // order for equal keys, so "Bob" stays before "bob".
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(out.size());
    for (const auto& name : out) keyed.emplace_back(macrotext::lowercased(name), name);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = keyed[i].second;
    return out;
}

namespace {

class SteadyMacroClock final : public MacroClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<MacroClock> MacroClock::steady() {
    static const auto clock = std::make_shared<SteadyMacroClock>();
    return clock;
}

MacroRandomSource::MacroRandomSource(std::optional<std::uint64_t> seed)
    : generator_(seed ? *seed : std::random_device{}()) {}

std::uint64_t MacroRandomSource::uniform(std::uint64_t bound) {
    // For 0, bound - 1 would wrap to the largest value. The distribution includes its upper end,
    // so 6 yields 0 to 5.
    if (bound <= 1) return 0;
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(generator_);
}
