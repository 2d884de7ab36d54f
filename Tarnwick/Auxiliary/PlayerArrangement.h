#pragma once
// How the players window groups the players online (`Arrangement`), the rows it shows
// (`PlayersRow`: group headers, each followed by its members), the row builder, and the
// single-row steps that turn one row list into the next (`ArrangementAction`).

#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct Arrangement {
    enum class Case { name, clan, profession, race, fallen, sharing, label };
    Case kind = Case::name;
    // One-line rows without the detail line.
    bool condensed = true;

    // "name", "clan", ... (the stored form; `condensed` plays no part).
    std::string rawValue() const;
    // "Name", "Clan", ...
    std::string menuTitle() const;
    // The seven cases, not condensed, in menu order: name, profession, clan, race, fallen,
    // sharing, label.
    static const std::array<Arrangement, 7>& allCases();
    // The first case of allCases() with that text name.
    static std::optional<Case> caseNamed(const std::string& rawValue);

    bool operator==(const Arrangement&) const = default;
};

struct PlayersRow {
    struct Grouping {
        std::string label;
        std::int64_t count = 0;
        bool isDefault = false;
        bool operator==(const Grouping&) const = default;
    };
    struct Character {
        std::string name;
        bool operator==(const Character&) const = default;
    };
    std::variant<Grouping, Character> value;

    static PlayersRow grouping(std::string label, std::int64_t count, bool isDefault) {
        return {Grouping{std::move(label), count, isDefault}};
    }
    static PlayersRow character(std::string name) { return {Character{std::move(name)}}; }
    const Grouping* group() const { return std::get_if<Grouping>(&value); }
    const Character* player() const { return std::get_if<Character>(&value); }
    bool operator==(const PlayersRow&) const = default;
};
std::string describe(const PlayersRow& row);

// A character's record by name; none when the database has no row.
using CharacterRecordLookup = std::function<std::optional<CharacterData>(const std::string& name)>;

struct PlayersArrangementInput {
    NameSet online;
    NameSet fallen;
    NameSet incomingShares;
    NameSet outgoingShares;
};

// The rows for an arrangement. `labels` may be null (nobody is labelled).
std::vector<PlayersRow> arrangeRows(const Arrangement& arrangement, const PlayersArrangementInput& input,
                                    const LabelConfigurationProtocol* labels, const CharacterRecordLookup& records);

// The profession without one leading "a " or "an " (case-sensitive).
std::optional<std::string> professionWithoutArticle(const std::optional<std::string>& profession);

struct ArrangementAction {
    enum class Kind { insert, remove, move };
    Kind kind = Kind::insert;
    int row = 0;      // insert, remove
    int fromRow = 0;  // move
    int toRow = 0;    // move

    static ArrangementAction insert(int row) { return {Kind::insert, row, 0, 0}; }
    static ArrangementAction remove(int row) { return {Kind::remove, row, 0, 0}; }
    static ArrangementAction move(int fromRow, int toRow) { return {Kind::move, 0, fromRow, toRow}; }
    bool operator==(const ArrangementAction&) const = default;

    // The steps from `oldRows` to `newRows`, each index as the earlier steps left the list: all
    // removals first, then insertions and moves from the top down. None when the steps do not
    // end in `newRows` (two rows with the same key in one list): the caller then shows the new
    // list as a whole.
    static std::optional<std::vector<ArrangementAction>> diff(const std::vector<PlayersRow>& oldRows,
                                                              const std::vector<PlayersRow>& newRows);
};
std::string describe(const ArrangementAction& action);
