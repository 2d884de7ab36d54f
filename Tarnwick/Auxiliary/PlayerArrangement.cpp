/*
 * Builds the rows of the players window and works out how to turn one row list into the next.
 * arrangeRows picks a key function for the arrangement and hands it to group, which collects the
 * names under each key and writes a header followed by its sorted members. The kind alone decides
 * the grouping; condensed has no effect here. ArrangementAction::diff then compares two such lists
 * by row key, so a group whose count alone changed yields no step. Nothing is kept between calls
 * except constant tables.
 */
#include "Tarnwick/Auxiliary/PlayerArrangement.h"

#include <QString>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

struct CaseInfo {
    Arrangement::Case kind;
    const char* rawValue;
    const char* title;
};

// The order here is the order allCases() returns. A new Case needs a row here and a branch in
// arrangeRows, and the array sizes here and in allCases() must change with it.
constexpr std::array<CaseInfo, 7> caseTable{{
    {Arrangement::Case::name, "name", "Name"},
    {Arrangement::Case::profession, "profession", "Profession"},
    {Arrangement::Case::clan, "clan", "Clan"},
    {Arrangement::Case::race, "race", "Race"},
    {Arrangement::Case::fallen, "fallen", "Fallen"},
    {Arrangement::Case::sharing, "sharing", "Sharing"},
    {Arrangement::Case::label, "label", "Label"},
}};

const CaseInfo& infoOf(Arrangement::Case kind) {
    for (const auto& info : caseTable)
        if (info.kind == kind) return info;
    // A kind without a table row is given the texts of the first one, "name" and "Name".
    return caseTable.front();
}

// Negative, zero or positive as a sorts before, with or after b. The strings are read as UTF-8, so
// the case of letters beyond ASCII is ignored as well.
int compareIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

// Names that differ only in case compare equal and keep the order they came in.
void sortNamesCaseInsensitively(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return compareIgnoringCase(a, b) < 0; });
}

using OrderTable = std::map<std::string, int>;

// Titles found in the order table come first, by rank; the others follow alphabetically, ignoring
// case. With the profession ranks, Mystic, Bard, Healer and artisan become Healer (10), Mystic
// (22), artisan, Bard.
void sortGroupTitles(std::vector<std::string>& titles, const OrderTable& order) {
    std::stable_sort(titles.begin(), titles.end(), [&](const std::string& a, const std::string& b) {
        const auto ra = order.find(a), rb = order.find(b);
        const bool hasA = ra != order.end(), hasB = rb != order.end();
        if (hasA && hasB) return ra->second < rb->second;
        // Exactly one title has a rank here, and that one goes first.
        if (hasA != hasB) return hasA;
        return compareIgnoringCase(a, b) < 0;
    });
}

using KeyOf = std::function<std::optional<std::string>(const std::string& name)>;

// Builds the grouped list: the players without a key under defaultTitle, then one block for each
// title in sortGroupTitles order. Without a defaultTitle, keyless players would be left out, so
// the callers that pass none use a keyOf that returns a title for every name. An empty string
// counts as a key and gets a group of its own.
std::vector<PlayersRow> group(const NameSet& online, const KeyOf& keyOf, const OrderTable& order,
                              const std::vector<std::string>& fixedTitles,
                              const std::optional<std::string>& defaultTitle) {
    std::unordered_map<std::string, std::vector<std::string>> groups;
    std::vector<std::string> keyless;
    for (const std::string& name : online) {
        if (auto key = keyOf(name))
            groups[*key].push_back(name);
        else
            keyless.push_back(name);
    }
    std::vector<PlayersRow> rows;
    auto appendMembers = [&](std::vector<std::string>& names) {
        sortNamesCaseInsensitively(names);
        for (auto& name : names) rows.push_back(PlayersRow::character(name));
    };
    // The default group is always first and appears only when somebody belongs to it. Its
    // isDefault flag tells it from a group that happens to have the same title.
    if (defaultTitle && !keyless.empty()) {
        rows.push_back(PlayersRow::grouping(*defaultTitle, std::int64_t(keyless.size()), true));
        appendMembers(keyless);
    }
    // Fixed titles are shown even without members: with nobody online, the fallen arrangement
    // still gives "Fallen" and "Not Fallen", each with count 0. try_emplace leaves groups that
    // already have members alone.
    for (const auto& title : fixedTitles) groups.try_emplace(title);
    std::vector<std::string> titles;
    titles.reserve(groups.size());
    for (const auto& [title, members] : groups) titles.push_back(title);
    // The map's order is arbitrary; start from a fixed one so that equal-ranked titles are stable.
    std::sort(titles.begin(), titles.end());
    sortGroupTitles(titles, order);
    for (const auto& title : titles) {
        auto& members = groups[title];
        rows.push_back(PlayersRow::grouping(title, std::int64_t(members.size()), false));
        appendMembers(members);
    }
    return rows;
}

// The kind and text of a row: what the steps know it by.
struct RowKey {
    // Part of the key because a player may have the same name as a group's title.
    bool isGroup;
    std::string text;
    bool operator==(const RowKey&) const = default;
};
// Leaves out a group's count and isDefault, so a group that gains a member is still the same row
// to diff.
RowKey keyOf(const PlayersRow& row) {
    if (const auto* g = row.group()) return {true, g->label};
    return {false, row.player()->name};
}

}  // namespace

std::string Arrangement::rawValue() const { return infoOf(kind).rawValue; }
std::string Arrangement::menuTitle() const { return infoOf(kind).title; }

// Built once, on the first call. condensed is set to false explicitly because a default
// Arrangement has it true.
const std::array<Arrangement, 7>& Arrangement::allCases() {
    static const std::array<Arrangement, 7> cases = [] {
        std::array<Arrangement, 7> result{};
        for (std::size_t i = 0; i < caseTable.size(); ++i) result[i] = Arrangement{caseTable[i].kind, false};
        return result;
    }();
    return cases;
}

std::optional<Arrangement::Case> Arrangement::caseNamed(const std::string& rawValue) {
    for (const auto& info : caseTable)
        if (rawValue == info.rawValue) return info.kind;
    return std::nullopt;
}

std::string describe(const PlayersRow& row) {
    if (const auto* g = row.group())
        return "grouping(" + g->label + ", " + std::to_string(g->count) + (g->isDefault ? ", default)" : ")");
    return "character(" + row.player()->name + ")";
}

// "a Healer" becomes "Healer" and "an Apprentice Mystic" becomes "Apprentice Mystic". The space is
// part of the match, so "artisan" stays whole.
std::optional<std::string> professionWithoutArticle(const std::optional<std::string>& profession) {
    if (!profession) return std::nullopt;
    if (profession->starts_with("a ")) return profession->substr(2);
    if (profession->starts_with("an ")) return profession->substr(3);
    return profession;
}

std::vector<PlayersRow> arrangeRows(const Arrangement& arrangement, const PlayersArrangementInput& input,
                                    const LabelConfigurationProtocol* labels, const CharacterRecordLookup& records) {
    // An empty lookup function counts as one that finds no record, so everybody then lands in the
    // default group of the clan, profession and race arrangements.
    auto record = [&](const std::string& name) -> std::optional<CharacterData> {
        return records ? records(name) : std::nullopt;
    };
    switch (arrangement.kind) {
    case Arrangement::Case::name: {
        std::vector<std::string> names(input.online.begin(), input.online.end());
        sortNamesCaseInsensitively(names);
        std::vector<PlayersRow> rows;
        for (auto& name : names) rows.push_back(PlayersRow::character(std::move(name)));
        return rows;
    }
    case Arrangement::Case::clan:
        return group(
            input.online,
            [&](const std::string& n) {
                // No record and a record without a clan give the same result: the player goes
                // under "No Clan".
                auto r = record(n);
                return r ? r->clan : std::nullopt;
            },
            {}, {}, "No Clan");
    case Arrangement::Case::profession: {
        // Only the relative order of the numbers matters. The keys have no article, which is why
        // the key function below strips it first; professions not listed here follow
        // alphabetically.
        static const OrderTable professionOrder{
            {"Fighter", 0}, {"Champion", 1},           {"Bloodmage", 2},          {"Ranger", 3},
            {"Healer", 10}, {"Apprentice Mystic", 20}, {"Journeyman Mystic", 21}, {"Mystic", 22}};
        return group(
            input.online,
            [&](const std::string& n) {
                auto r = record(n);
                return r ? professionWithoutArticle(r->profession) : std::nullopt;
            },
            professionOrder, {}, "No Profession");
    }
    case Arrangement::Case::race:
        return group(
            input.online,
            [&](const std::string& n) {
                auto r = record(n);
                return r ? r->race : std::nullopt;
            },
            {}, {}, "Unknown");
    case Arrangement::Case::fallen:
        return group(
            input.online,
            [&](const std::string& n) -> std::optional<std::string> {
                return input.fallen.contains(n) ? "Fallen" : "Not Fallen";
            },
            {{"Fallen", 0}, {"Not Fallen", 1}}, {"Fallen", "Not Fallen"}, std::nullopt);
    case Arrangement::Case::sharing:
        return group(
            input.online,
            [&](const std::string& n) -> std::optional<std::string> {
                // A share in either direction is enough.
                return input.incomingShares.contains(n) || input.outgoingShares.contains(n) ? "Sharing" : "Not Sharing";
            },
            {{"Sharing", 0}, {"Not Sharing", 1}}, {"Sharing", "Not Sharing"}, std::nullopt);
    case Arrangement::Case::label:
        return group(
            input.online,
            [&](const std::string& n) -> std::optional<std::string> {
                return labels ? labels->label(n) : std::nullopt;
            },
            {}, {}, "Not Labeled");
    }
    return {};
}

// Replays each step on a working copy, so every index fits the list as it stands at that moment.
// For old A, B, C and new C, A, D: remove(1) leaves A, C; move(1, 0) gives C, A; A is in place;
// insert(2) adds D. Inside this function the unqualified insert, remove and move are the factories
// of ArrangementAction, not the standard functions.
std::optional<std::vector<ArrangementAction>> ArrangementAction::diff(const std::vector<PlayersRow>& oldRows,
                                                                      const std::vector<PlayersRow>& newRows) {
    std::unordered_set<std::string> newNames, newGroups;
    for (const auto& row : newRows) {
        const RowKey key = keyOf(row);
        (key.isGroup ? newGroups : newNames).insert(key.text);
    }
    std::vector<ArrangementAction> steps;
    std::vector<PlayersRow> work = oldRows;
    std::unordered_set<std::string> keptNames, keptGroups;
    // i advances only past a kept row: after a removal the next row has slid into position i and
    // must be looked at too.
    for (std::size_t i = 0; i < work.size();) {
        const RowKey key = keyOf(work[i]);
        if ((key.isGroup ? newGroups : newNames).contains(key.text)) {
            (key.isGroup ? keptGroups : keptNames).insert(key.text);
            ++i;
        } else {
            steps.push_back(remove(int(i)));
            work.erase(work.begin() + std::ptrdiff_t(i));
        }
    }
    // Before each round the first j rows of work already match newRows. The search for a kept row
    // can therefore start at j, and a move always goes up, from k to a smaller j;
    // PlayersTableModel::applyRows relies on that.
    for (std::size_t j = 0; j < newRows.size(); ++j) {
        const PlayersRow& r = newRows[j];
        const RowKey key = keyOf(r);
        if ((key.isGroup ? keptGroups : keptNames).contains(key.text)) {
            std::size_t k = j;
            while (k < work.size() && !(keyOf(work[k]) == key)) ++k;
            // Only lists with a repeated key get here without a match at or below j.
            if (k >= work.size()) return std::nullopt;
            if (k == j) {
                // In place already: nothing moves (a group takes its new count). Taking it out and
                // putting it back would move every row after it, for each row: a list of a few
                // thousand that did not change would cost millions of row moves.
                if (key.isGroup) work[j] = r;
                continue;
            }
            // Copied before the erase, which would invalidate work[k]. A group takes its new row
            // because its count may have changed.
            PlayersRow moved = key.isGroup ? r : work[k];
            work.erase(work.begin() + std::ptrdiff_t(k));
            work.insert(work.begin() + std::ptrdiff_t(j), std::move(moved));
            steps.push_back(move(int(k), int(j)));
        } else {
            if (j > work.size()) return std::nullopt;
            // Position j equals the row's index in newRows, so whoever carries out the step can
            // fetch the row from the new list with the same index.
            work.insert(work.begin() + std::ptrdiff_t(j), r);
            steps.push_back(insert(int(j)));
        }
    }
    // Catches surplus rows at the end: with old A, A and new A, both old rows are kept and one is
    // left over.
    if (work != newRows) return std::nullopt;
    return steps;
}

std::string describe(const ArrangementAction& action) {
    switch (action.kind) {
    case ArrangementAction::Kind::insert: return "insert(row: " + std::to_string(action.row) + ")";
    case ArrangementAction::Kind::remove: return "remove(row: " + std::to_string(action.row) + ")";
    case ArrangementAction::Kind::move:
        return "move(fromRow: " + std::to_string(action.fromRow) + ", toRow: " + std::to_string(action.toRow) + ")";
    }
    return "?";
}
