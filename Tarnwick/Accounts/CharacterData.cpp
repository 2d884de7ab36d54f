/*
 * Turns a character's sex into database text and back, holds the one shared default record, and
 * reads the name and checks the text sizes of a queued update, whether full or partial. The two
 * sex conversions are not exact inverses: unknown is written as NULL, while reading accepts the
 * literal "<Undetermined>" for it.
 */
#include "Tarnwick/Accounts/CharacterData.h"

#include "Platform/Core/NeverDestroyed.h"

std::optional<CharacterSex> CharacterSex::fromDatabaseText(std::string_view text) {
    if (text == "male") return male();
    if (text == "female") return female();
    if (text == "<Undetermined>") return unknown();
    return std::nullopt;
}

std::optional<std::string> CharacterSex::databaseText(const std::optional<CharacterSex>& sex) {
    if (!sex) return std::nullopt;
    switch (sex->kind_) {
    case Kind::male: return "male";
    case Kind::female: return "female";
    // The label is stored bare, so other("x") becomes "x", which fromDatabaseText reads back as no
    // sex.
    case Kind::other: return sex->label_;
    case Kind::unknown: return std::nullopt;
    }
    return std::nullopt;
}

std::string CharacterSex::describe() const {
    switch (kind_) {
    case Kind::other: return "other(label: \"" + label_ + "\")";
    case Kind::unknown: return "unknown";
    case Kind::male: return "male";
    case Kind::female: return "female";
    }
    return "unknown";
}

const CharacterData& CharacterData::placeholder() {
    // Never destroyed: a build still running on a worker thread while the process exits may read it
    // after static destruction has begun.
    static const NeverDestroyed<CharacterData> value(CharacterData{
        .race = std::nullopt,
        .sex = std::nullopt,
        .profession = std::nullopt,
        .clan = std::nullopt,
        .tattoo = std::nullopt,
        .imageId = kDefaultPicture,
        .imageColors = {0x0a, 0x5f, 0x08, 0x3a, 0x65, 0x08, 0x33, 0x5e, 0x08, 0x0f,
                        0x3a, 0x33, 0x5e, 0x88, 0x2b, 0x81, 0x2b, 0x81, 0x6c, 0xc2},
    });
    return *value;
}

const std::string& CharacterDataUpdate::name() const {
    // The spelled-out return type matters: a deduced one would copy the name, and the caller would
    // get a reference to a dead temporary.
    return std::visit([](const auto& update) -> const std::string& { return update.name; }, value);
}

bool CharacterDataUpdate::textsWithinLimit() const {
    // Counts bytes, not characters: 256 two-byte letters make 512 and fit, 257 make 514 and do
    // not. An absent text fits.
    const auto fits = [](const std::optional<std::string>& text) { return !text || text->size() <= kMaxTextBytes; };
    if (const auto* full = std::get_if<Full>(&value)) {
        // Only `other` carries a label; the remaining kinds give an empty text, which fits.
        const std::optional<std::string> sex = full->sex ? std::optional(full->sex->label()) : std::nullopt;
        return full->name.size() <= kMaxTextBytes && fits(full->race) && fits(sex) && fits(full->profession) &&
               fits(full->clan) && fits(full->tattoo);
    }
    const auto& partial = std::get<Partial>(value);
    return partial.name.size() <= kMaxTextBytes && fits(partial.clan);
}
