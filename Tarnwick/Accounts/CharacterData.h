#pragma once
// What the client remembers about a character it has seen: the details the server's
// character-information lines tell and the picture it was drawn with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class CharacterSex {
public:
    enum class Kind { other, unknown, male, female };

    static CharacterSex other(std::string label) { return CharacterSex(Kind::other, std::move(label)); }
    static CharacterSex unknown() { return CharacterSex(Kind::unknown, {}); }
    static CharacterSex male() { return CharacterSex(Kind::male, {}); }
    static CharacterSex female() { return CharacterSex(Kind::female, {}); }

    // "male", "female" and "<Undetermined>" (unknown); any other text, the empty one included,
    // is no sex at all.
    static std::optional<CharacterSex> fromDatabaseText(std::string_view text);
    // The stored form: "male", "female", the label of `other`; unknown is stored as NULL.
    static std::optional<std::string> databaseText(const std::optional<CharacterSex>& sex);

    Kind kind() const { return kind_; }
    // The text of `other`; empty for the other cases.
    const std::string& label() const { return label_; }
    std::string describe() const;

    bool operator==(const CharacterSex& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::other || label_ == other.label_);
    }

private:
    CharacterSex(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
    Kind kind_;
    std::string label_;
};

struct CharacterData {
    std::optional<std::string> race = std::nullopt;
    std::optional<CharacterSex> sex = std::nullopt;
    std::optional<std::string> profession = std::nullopt;
    std::optional<std::string> clan = std::nullopt;
    std::optional<std::string> tattoo = std::nullopt;
    std::int64_t imageId = 0;
    std::vector<std::uint8_t> imageColors = {};

    // The picture of a character known without one: a female character's, and everyone else's
    // (the placeholder's).
    static constexpr std::int64_t kFemaleDefaultPicture = 1583;
    static constexpr std::int64_t kDefaultPicture = 3013;

    // Shown for a name with no row: the default picture with the default colours.
    static const CharacterData& placeholder();

    bool operator==(const CharacterData&) const = default;
};

// What the game state queues for the character database each frame.
struct CharacterDataUpdate {
    struct Full {
        std::string name;
        std::optional<std::string> race;
        std::optional<CharacterSex> sex;
        std::optional<std::string> profession;
        std::optional<std::string> clan;
        std::optional<std::string> tattoo;
        bool operator==(const Full&) const = default;
    };
    struct Partial {
        std::string name;
        std::optional<std::string> clan;
        bool operator==(const Partial&) const = default;
    };

    std::variant<Full, Partial> value;

    // The longest text of a record (a name, race, profession, clan or tattoo) that the client
    // keeps. The game's names and fields are a few dozen characters; 512 bytes hold more than a
    // hundred characters of any script. A longer one comes from no real character but from a
    // server flooding the client, and its record is dropped wherever it would be kept (the
    // character database, the players window) so that such records cannot grow what waits or
    // what the file holds by more than this much a field.
    static constexpr std::size_t kMaxTextBytes = 512;

    const std::string& name() const;
    // Whether every text of the record fits kMaxTextBytes.
    bool textsWithinLimit() const;
    bool operator==(const CharacterDataUpdate&) const = default;
};
