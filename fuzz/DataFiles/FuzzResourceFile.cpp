// The container reader over arbitrary bytes: opening, every indexed resource, id ranges, version.

#include "Tarnwick/DataFiles/TWFileCore.h"

#include <cstddef>
#include <cstdint>

// Traps when the index disagrees with the lookups by key: a resource missing or of another length
// than its range, or an id outside its type's half-open id range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TWFileCore core(std::vector<std::uint8_t>(data, data + size), "/fuzz/input.twdata");
    std::size_t total = 0;
    for (const auto& [key, range] : core.index()) {
        auto bytes = core.bytes(key.type, key.id);
        if (!bytes || bytes->size() != range.count()) __builtin_trap();
        // Touching the last byte lets a sanitizer catch a span that runs past its buffer; the sum
        // feeds the return value so the read isn't optimised away.
        if (!bytes->empty()) total += (*bytes)[bytes->size() - 1];
        const auto ids = core.idRange(key.type);
        if (ids.isEmpty() || key.id < ids.lowerBound || key.id >= ids.upperBound) __builtin_trap();
    }
    (void)core.version().description();
    return total == 0xFFFFFFFF ? 1 : 0;
}
