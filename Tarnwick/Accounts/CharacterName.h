#pragma once
// Character names as the client keys its per-character stores and matches typed names.

#include "Platform/Unicode/UnicodeText.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// canonicalCharacterName(name): Platform/Unicode/UnicodeText.h.

// The lower-cased canonical name (Unicode lower case, composed form): the form in which names
// are compared and files are named.
std::string lowercasedCanonicalCharacterName(std::string_view name);

// The file name that holds the character's own data, "<lower-cased canonical name><extension>":
// always one path component of letters and digits. None when the canonical name is empty or
// too long for a file name, so a name from the server never points anywhere else.
std::optional<std::string> characterFileName(std::string_view characterName, std::string_view extension);

class MatchPlayerNameError : public std::runtime_error {
public:
    enum class Kind { notUnique, notFound };

    static MatchPlayerNameError notUnique(std::string name);
    static MatchPlayerNameError notFound(std::string name);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    // "The partial name 'x' is not unique." / "No player named 'x' found in the player list."
    std::string userMessage() const;

private:
    MatchPlayerNameError(Kind kind, std::string name);
    Kind kind_;
    std::string name_;
};

// The one online player a typed name means: an exact match of the lower-cased canonical names
// wins at once, else the only online name that begins with the typed one. None when the typed
// name has no letters or digits; throws MatchPlayerNameError when several or no names match.
std::optional<std::string> matchPlayerName(const std::vector<std::string>& onlinePlayerNames,
                                           std::string_view typedName);
