#pragma once
// The error of the bit readers (RXBitReader, FastRXBitReader). The bit readers themselves raise
// only `insufficentData`; the other cases exist for readers of strings built on top of them.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class RXBitReaderError : public std::exception {
public:
    struct stringTerminatorNotFound {
        std::ptrdiff_t after;
        bool operator==(const stringTerminatorNotFound&) const = default;
    };
    struct invalidString {
        std::vector<std::uint8_t> data;
        bool operator==(const invalidString&) const = default;
    };
    // The bytes ended before the requested bits were read.
    struct insufficentData {
        bool operator==(const insufficentData&) const = default;
    };
    using Case = std::variant<stringTerminatorNotFound, invalidString, insufficentData>;

    explicit RXBitReaderError(Case value);

    const Case& value() const noexcept { return value_; }
    template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value_); }
    template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value_); }

    // Printed form, e.g. "insufficentData".
    std::string describe() const;
    const char* what() const noexcept override;

    bool operator==(const RXBitReaderError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::shared_ptr<const std::string> description_;
};
