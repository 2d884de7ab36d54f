/*
 * Carries one failure as a typed case, which a handler can pick out with is() or getIf() and read
 * the details of. Code that knows only std::exception still gets a readable line from what().
 */
#pragma once
// MovieError: what goes wrong reading a movie file. Printed by describe() (and what()) as
// "general(message: ...)", "missingFrameBoundary(offset: 40)" and so on.

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

class MovieError : public std::exception {
public:
    struct general {
        std::string message;
        // The variant's own comparison, used by MovieError's operator==, needs an == on each case.
        bool operator==(const general&) const = default;
    };
    struct unexpectedFrameBoundary {
        std::int64_t offset = 0;
        bool operator==(const unexpectedFrameBoundary&) const = default;
    };
    struct missingFrameBoundary {
        std::int64_t offset = 0;
        bool operator==(const missingFrameBoundary&) const = default;
    };
    struct unexpectedSituation {
        std::string message;
        bool operator==(const unexpectedSituation&) const = default;
    };
    struct unsupportedFrame {
        std::int64_t frameIndex = 0;
        std::int64_t offset = 0;
        std::int64_t packetSize = 0;
        std::int64_t type = 0;
        bool operator==(const unsupportedFrame&) const = default;
    };
    struct unsupportedVersion {
        std::string message;
        bool operator==(const unsupportedVersion&) const = default;
    };
    struct blankFrameCount {
        bool operator==(const blankFrameCount&) const = default;
    };
    using Case = std::variant<general, unexpectedFrameBoundary, missingFrameBoundary, unexpectedSituation,
                              unsupportedFrame, unsupportedVersion, blankFrameCount>;

    explicit MovieError(Case value);
    const Case& value() const noexcept { return value_; }
    template <class C> bool is() const noexcept { return std::holds_alternative<C>(value_); }
    // Null when the error is a different case; otherwise the pointer is into this object and lives
    // no longer than it does.
    template <class C> const C* getIf() const noexcept { return std::get_if<C>(&value_); }
    // Must not throw, so it builds nothing and returns the text stored at construction.
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const MovieError& other) const { return value_ == other.value_; }

private:
    // Must stay declared before description_: members are initialised in declaration order, and
    // the constructor builds the text from this one.
    Case value_;
    std::string description_;
};

std::string describe(const MovieError& error);
