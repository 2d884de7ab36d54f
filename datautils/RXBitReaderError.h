#pragma once
// The error of the bit readers (RXBitReader, FastRXBitReader). The bit readers themselves raise
// only `insufficentData`; the other cases exist for readers of strings built on top of them.

#include "datautils/detail/CaseError.h"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

struct RXBitReaderErrorCases {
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
};

// Printed form, e.g. "insufficentData".
class RXBitReaderError : public CaseError<RXBitReaderErrorCases> {
public:
    explicit RXBitReaderError(Case value);
};
