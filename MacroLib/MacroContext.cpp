#include "MacroLib/MacroContext.h"

namespace macrocontext {

namespace {

bool isWhiteSpaceCluster(std::string_view cluster) {
    std::size_t i = 0;
    return !cluster.empty() && macrotext::isWhiteSpace(macrotext::decode(cluster, i));
}

// Whether a name could equal part of `text` (as it is, or lower-cased): it has no more bytes
// than the text. Lower-casing maps each character on its own, so no part of the text grows
// longer than the whole. Checked first so that a typed line costs no more than its own length
// however long the macro names are (a file may name a macro with a line of millions of letters).
bool mayFitIn(std::string_view text, const std::string& name, bool ignoreCase) {
    return name.size() <= text.size() || (ignoreCase && name.size() <= macrotext::lowercased(text).size());
}

}  // namespace

std::optional<MacroTextRange> matchReplacementName(const std::string& text, std::size_t upTo, const std::string& name,
                                                   bool ignoreCase) {
    const std::string_view before = std::string_view(text).substr(0, upTo);
    if (!mayFitIn(before, name, ignoreCase)) return std::nullopt;
    const auto clusters = macrotext::graphemes(before);
    const std::size_t n = macrotext::graphemeCount(name);
    if (clusters.size() < n) return std::nullopt;
    const std::size_t first = clusters.size() - n;
    const std::size_t start = n == 0 ? upTo : static_cast<std::size_t>(clusters[first].data() - before.data());
    const std::string part(before.substr(start));
    if ((ignoreCase ? macrotext::lowercased(part) : part) != name) return std::nullopt;
    if (first > 0 && !isWhiteSpaceCluster(clusters[first - 1])) return std::nullopt;
    return MacroTextRange{start, upTo - start};
}

std::optional<std::string> matchTriggerName(const std::string& text, const std::string& name, bool ignoreCase) {
    if (!mayFitIn(text, name, ignoreCase)) return std::nullopt;
    const auto clusters = macrotext::graphemes(text);
    const std::size_t n = macrotext::graphemeCount(name);
    if (clusters.size() < n) return std::nullopt;
    const std::size_t end =
        n == clusters.size() ? text.size() : static_cast<std::size_t>(clusters[n].data() - text.data());
    const std::string prefix = text.substr(0, end);
    if ((ignoreCase ? macrotext::lowercased(prefix) : prefix) != name) return std::nullopt;
    if (n == clusters.size()) return std::string();
    if (!isWhiteSpaceCluster(clusters[n])) return std::nullopt;
    std::size_t after = end;
    macrotext::decode(text, after);
    return text.substr(after);
}

}  // namespace macrocontext
