/*
 * Implements the byte-run and string writes on top of reserve(), which checks the space and
 * advances the position before a byte is stored.
 */
#include "datautils/RXDataWriter.h"

#include "datautils/MacRoman.h"

#include <algorithm>

RXDataWriterError::RXDataWriterError(Case value)
    : CaseError(std::move(value), [](const insufficentSpace& space) {
          return "insufficentSpace(short: " + std::to_string(space.shortCount) + ")";
      }) {}

// For 4 bytes in a 10-byte buffer, offset 8 gives 4 - 2 = 2 missing, and offset 12 gives 4 + 2 =
// 6.
void RXDataWriter::throwInsufficentSpace(std::size_t size) const {
    // The position may stand past the end; then the overshoot is missing too.
    const std::size_t missing =
        offset_ >= data_.size() ? size + (offset_ - data_.size()) : size - (data_.size() - offset_);
    throw RXDataWriterError(RXDataWriterError::insufficentSpace{missing});
}

void RXDataWriter::write(std::span<const std::uint8_t> bytes) {
    std::uint8_t* where = reserve(bytes.size());
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(where, bytes.data(), bytes.size());
}

void RXDataWriter::writeString(std::string_view string) {
    std::vector<std::uint8_t> bytes;
    if (auto roman = encodeMacRoman(string)) {
        bytes = std::move(*roman);
    } else {
        // Text inside the program is UTF-8 already: its bytes are the UTF-8 form.
        bytes.assign(string.begin(), string.end());
    }
    // Appending the terminator before the single write puts text and zero under one space check.
    bytes.push_back(0);
    write(bytes);
}

void RXDataWriter::writeRequiredLength(std::span<const std::uint8_t> bytes, std::size_t requiredLength) {
    if (bytes.size() >= requiredLength) {
        write(bytes.first(requiredLength));
        return;
    }
    write(bytes);
    // At least one byte here, since equal lengths returned above: 3 bytes in a field of 8 get 5
    // zeros.
    const std::vector<std::uint8_t> padding(requiredLength - bytes.size(), 0);
    write(padding);
}
