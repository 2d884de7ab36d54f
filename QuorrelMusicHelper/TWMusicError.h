#pragma once
// The music helper's two error types: TWMusicError for problems with a song's notation or its
// sequence, BardError for failures of the audio machinery. Both print as their case name with the
// values in parentheses: general("Polyphony overflow (12)"), missing(want: "number", found: "x").

#include <stdexcept>
#include <string>
#include <variant>

class TWMusicError : public std::exception {
public:
    // A message made by the song compiler or by the sequence set-up.
    struct general {
        std::string message;
        bool operator==(const general&) const = default;
    };
    // A character that starts no token, or a chord end with no chord open.
    struct unexpected {
        std::string got;
        bool operator==(const unexpected&) const = default;
    };
    // A required element that is not there.
    struct missing {
        std::string want;
        std::string found;
        bool operator==(const missing&) const = default;
    };
    // An internal inconsistency of the song compiler.
    struct implementation {
        std::string message;
        bool operator==(const implementation&) const = default;
    };
    using Case = std::variant<general, unexpected, missing, implementation>;

    TWMusicError(Case value);
    const Case& value() const { return value_; }
    const char* what() const noexcept override { return text_.c_str(); }
    bool operator==(const TWMusicError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::string text_;
};

class BardError : public std::exception {
public:
    // The audio resources or the sequence machinery failed.
    struct infrastructure {
        std::string message;
        bool operator==(const infrastructure&) const = default;
    };
    using Case = std::variant<infrastructure>;

    BardError(Case value);
    const Case& value() const { return value_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Case value_;
    std::string text_;
};

std::string describe(const TWMusicError& error);
std::string describe(const BardError& error);
