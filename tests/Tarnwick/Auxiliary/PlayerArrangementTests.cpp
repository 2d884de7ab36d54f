/*
 * Checks how players are laid out as table rows and how one row list is turned into another. The
 * first group of tests feeds small inputs through arrange() and compares the whole list of group
 * and character rows for each way of arranging. The second group takes the steps from
 * ArrangementAction::diff and replays them with apply(), so that a step list counts as right only
 * if it really leads to the target rows. Both lean on the short builders below, and diff is also
 * held to refusing lists it cannot tell apart by key.
 */
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using Row = PlayersRow;
using Case = Arrangement::Case;

// isDefault marks the group for players without a value, such as "No Clan" or "Not Labeled"; the
// fixed pairs "Not Fallen" and "Not Sharing" are built without it.
Row G(std::string label, std::int64_t count, bool isDefault = false) {
    return Row::grouping(std::move(label), count, isDefault);
}
Row C(std::string name) { return Row::character(std::move(name)); }

CharacterRecordLookup records(std::map<std::string, CharacterData> table) {
    // The table moves into the closure, so the look-up stays valid after the argument is gone. A
    // name not in the table gives nullopt, which stands for a player with no record.
    return [table = std::move(table)](const std::string& name) -> std::optional<CharacterData> {
        auto found = table.find(name);
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
}

std::vector<Row> arrange(Case kind, PlayersArrangementInput input, const CharacterRecordLookup& lookup = {},
                         const LabelConfigurationProtocol* labels = nullptr) {
    return arrangeRows(Arrangement{kind, true}, input, labels, lookup);
}

// What the table shows after the steps, by kind and text (group counts are refreshed apart).
std::vector<std::string> keys(const std::vector<Row>& rows) {
    std::vector<std::string> result;
    // The prefix keeps a group and a character of the same text apart, as with the group "Fallen"
    // and a player named "Fallen".
    for (const auto& row : rows) result.push_back(row.group() ? "G:" + row.group()->label : "C:" + row.player()->name);
    return result;
}

// Replays the steps in order, each index referring to the list as the earlier steps left it. A
// step carries no row, so inserted and moved rows are read from the target at the index where they
// land; this works only if that index is already the row's final one.
std::vector<std::string> apply(std::vector<Row> rows, const std::vector<ArrangementAction>& steps,
                               const std::vector<Row>& target) {
    for (const auto& step : steps) {
        switch (step.kind) {
        case ArrangementAction::Kind::remove:
            EXPECT_LT(std::size_t(step.row), rows.size());
            rows.erase(rows.begin() + step.row);
            break;
        case ArrangementAction::Kind::insert:
            // Equal to the size is allowed here, since a row may be appended at the end.
            EXPECT_LE(std::size_t(step.row), rows.size());
            rows.insert(rows.begin() + step.row, target[std::size_t(step.row)]);
            break;
        case ArrangementAction::Kind::move: {
            EXPECT_LT(std::size_t(step.fromRow), rows.size());
            // The row is taken out first, so toRow counts in the shortened list. For A B C to B C
            // A, move(1, 0) gives B A C, then move(2, 1) gives B C A.
            rows.erase(rows.begin() + step.fromRow);
            rows.insert(rows.begin() + step.toRow, target[std::size_t(step.toRow)]);
            break;
        }
        }
    }
    return keys(rows);
}

}  // namespace

// These stand outside the unnamed namespace because gtest finds PrintTo by argument-dependent
// lookup in the printed type's own namespace.
void PrintTo(const PlayersRow& row, std::ostream* out) { *out << describe(row); }
void PrintTo(const ArrangementAction& action, std::ostream* out) { *out << describe(action); }

TEST(PlayerArrangement, NamesAndTheFixedGroupsOfAnEmptyList) {
    for (Case kind : {Case::name, Case::clan, Case::profession, Case::race, Case::label})
        EXPECT_TRUE(arrange(kind, {}).empty());
    EXPECT_EQ(arrange(Case::fallen, {}), (std::vector<Row>{G("Fallen", 0), G("Not Fallen", 0)}));
    EXPECT_EQ(arrange(Case::sharing, {}), (std::vector<Row>{G("Sharing", 0), G("Not Sharing", 0)}));
    // Case is ignored first, putting alice ahead of both Bobs; names equal but for case still get
    // a fixed order, the capital first.
    EXPECT_EQ(arrange(Case::name,
                      {.online = {"bob", "Bob", "alice"}, .fallen = {}, .incomingShares = {}, .outgoingShares = {}}),
              (std::vector<Row>{C("alice"), C("Bob"), C("bob")}));
}

TEST(PlayerArrangement, ClanGroupsDefaultFirstThenTitlesIgnoringCase) {
    CharacterData zeta, alpha, empty;
    zeta.clan = "Zeta";
    alpha.clan = "alpha";
    empty.clan = "";
    const auto rows =
        arrange(Case::clan,
                {.online = {"bob", "Alice", "carl", "dan"}, .fallen = {}, .incomingShares = {}, .outgoingShares = {}},
                records({{"bob", zeta}, {"carl", alpha}, {"dan", empty}}));
    // Alice has no record and falls into the default group. Plain byte order would put "Zeta"
    // before "alpha".
    EXPECT_EQ(rows, (std::vector<Row>{G("No Clan", 1, true), C("Alice"), G("", 1), C("dan"), G("alpha", 1), C("carl"),
                                      G("Zeta", 1), C("bob")}));
}

TEST(PlayerArrangement, ProfessionsInTheirRankThenOthersAlphabetically) {
    auto with = [](const char* p) {
        CharacterData d;
        d.profession = p;
        return d;
    };
    const auto rows =
        arrange(Case::profession,
                {.online = {"a", "b", "c", "d", "e"}, .fallen = {}, .incomingShares = {}, .outgoingShares = {}},
                records({{"a", with("a Healer")},
                         {"b", with("an Apprentice Mystic")},
                         {"c", with("Fighter")},
                         {"d", with("Bard")},
                         {"e", with("A Ranger")}}));
    // "a Healer" and "an Apprentice Mystic" lose their article and take their rank, while "A
    // Ranger" keeps its own and therefore sorts before "Bard".
    EXPECT_EQ(rows, (std::vector<Row>{G("Fighter", 1), C("c"), G("Healer", 1), C("a"), G("Apprentice Mystic", 1),
                                      C("b"), G("A Ranger", 1), C("e"), G("Bard", 1), C("d")}));
}

TEST(PlayerArrangement, FallenSharingAndLabelGroups) {
    // "BEA" differs from the online "bea" in case, so it neither marks her as fallen nor adds to a
    // count. A share in either direction is enough for the sharing group.
    const PlayersArrangementInput input{.online = {"ann", "bea", "cy", "dot"},
                                        .fallen = {"ann", "BEA"},
                                        .incomingShares = {"bea"},
                                        .outgoingShares = {"cy"}};
    EXPECT_EQ(arrange(Case::fallen, input),
              (std::vector<Row>{G("Fallen", 1), C("ann"), G("Not Fallen", 3), C("bea"), C("cy"), C("dot")}));
    EXPECT_EQ(arrange(Case::sharing, input),
              (std::vector<Row>{G("Sharing", 2), C("bea"), C("cy"), G("Not Sharing", 2), C("ann"), C("dot")}));
    FakeLabelConfiguration labels({{"ann", "red"}, {"bea", "BLOCK"}, {"cy", "blue"}});
    // The "BLOCK" label gets no group of its own: bea is counted with the unlabeled dot.
    EXPECT_EQ(arrange(Case::label, input, {}, &labels),
              (std::vector<Row>{G("Not Labeled", 2, true), C("bea"), C("dot"), G("blue", 1), C("cy"), G("red", 1),
                                C("ann")}));
    EXPECT_EQ(arrange(Case::label, input),
              (std::vector<Row>{G("Not Labeled", 4, true), C("ann"), C("bea"), C("cy"), C("dot")}));
    // The second member of Arrangement changes no rows, only how they are shown.
    EXPECT_EQ(arrangeRows(Arrangement{Case::fallen, false}, input, nullptr, {}), arrange(Case::fallen, input));
}

TEST(PlayerArrangement, TextNamesInMenuOrder) {
    std::vector<std::string> names;
    for (const auto& a : Arrangement::allCases()) names.push_back(a.rawValue() + "/" + a.menuTitle());
    EXPECT_EQ(names, (std::vector<std::string>{"name/Name", "profession/Profession", "clan/Clan", "race/Race",
                                               "fallen/Fallen", "sharing/Sharing", "label/Label"}));
    EXPECT_EQ(Arrangement::caseNamed("race"), Case::race);
    // The match is exact, in lower case as the window stores it.
    EXPECT_FALSE(Arrangement::caseNamed("Race"));
    EXPECT_EQ((Arrangement{Case::name, false}).rawValue(), (Arrangement{Case::name, true}).rawValue());
}

TEST(ArrangementAction, StepsOfTheTypicalChanges) {
    using A = ArrangementAction;
    struct Case {
        std::vector<Row> from, to;
        std::vector<A> steps;
    };
    // The expected steps are exact, not just any that work. Removals come first: A B C to C A
    // drops B, then moves C from 1 to 0. When b starts sharing, one move suffices, as changed
    // group counts produce no step.
    const std::vector<Case> cases = {
        {{C("A"), C("B")}, {C("A"), C("B")}, {}},
        {{}, {C("A"), C("B"), C("C")}, {A::insert(0), A::insert(1), A::insert(2)}},
        {{C("A"), C("B"), C("C")}, {}, {A::remove(0), A::remove(0), A::remove(0)}},
        {{C("A"), C("B"), C("C")}, {C("C"), C("A")}, {A::remove(1), A::move(1, 0)}},
        {{C("A")}, {C("B"), C("A")}, {A::insert(0)}},
        {{C("A"), C("B"), C("C")}, {C("B"), C("C"), C("A")}, {A::move(1, 0), A::move(2, 1)}},
        {{G("Sharing", 1), C("a"), G("Not Sharing", 1), C("b")},
         {G("Sharing", 2), C("a"), C("b"), G("Not Sharing", 0)},
         {A::move(3, 2)}},
        {{G("Fallen", 0)}, {C("Fallen")}, {A::remove(0), A::insert(0)}},
    };
    for (const auto& c : cases) {
        const auto steps = A::diff(c.from, c.to);
        ASSERT_TRUE(steps);
        EXPECT_EQ(*steps, c.steps);
        EXPECT_EQ(apply(c.from, *steps, c.to), keys(c.to));
    }
}

TEST(ArrangementAction, RandomListsAreReachedStepByStep) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        auto make = [&] {
            std::vector<Row> rows;
            // Each letter is used at most once in a list, so no key repeats and diff must give
            // steps. The same letter may still be a group in one list and a character in the
            // other.
            for (int i = 0; i < 8; ++i)
                if (random() % 2)
                    rows.push_back(random() % 3 ? C(std::string(1, char('a' + i)))
                                                : G(std::string(1, char('a' + i)), random() % 3));
            std::shuffle(rows.begin(), rows.end(), random);
            return rows;
        };
        const auto from = make(), to = make();
        const auto steps = ArrangementAction::diff(from, to);
        ASSERT_TRUE(steps);
        EXPECT_EQ(apply(from, *steps, to), keys(to));
    }
}

// Rows are matched by kind and text, so the default flag does not tell the two "Unknown" groups
// apart and diff returns no step list at all.
TEST(ArrangementAction, RepeatedKeysGiveNoStepsInsteadOfAWrongTable) {
    // A record whose race is the text "Unknown" beside the default group "Unknown".
    EXPECT_FALSE(ArrangementAction::diff({G("Unknown", 1, true), C("a")},
                                         {G("Unknown", 1, true), C("a"), G("Unknown", 1), C("b")}));
}
