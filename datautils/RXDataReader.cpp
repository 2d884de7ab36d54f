/*
 * Implements the reads that build strings or byte vectors, along with the error text and throws
 * that the inline reads call. The string and data reads check their length against the remaining
 * bytes first, then copy or decode, and advance the position. That order is what leaves the
 * position unmoved when a single read fails.
 */
#include "datautils/RXDataReader.h"

#include "datautils/MacRoman.h"
#include "datautils/detail/WordScan.h"

#include <cstring>

namespace {

// Two lowercase digits per byte, high half first, so the bytes 0x0A 0xFF print as "0aff".
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

struct Describe {
    std::string operator()(const RXDataReaderError::insufficentData& e) const {
        return "insufficentData(short: " + std::to_string(e.shortCount) + ")";
    }
    std::string operator()(const RXDataReaderError::stringTerminatorNotFound& e) const {
        return "stringTerminatorNotFound(after: " + std::to_string(e.after) + ")";
    }
    std::string operator()(const RXDataReaderError::invalidString& e) const {
        return "invalidString(data: " + std::to_string(e.data.size()) + " bytes " + hexBytes(e.data) + ")";
    }
    std::string operator()(const RXDataReaderError::outOfBounds& e) const {
        return "outOfBounds(value: " + std::to_string(e.value) + ")";
    }
};

}  // namespace

RXDataReaderError::RXDataReaderError(Case value) : CaseError(std::move(value), Describe{}) {}

void RXDataReader::throwInsufficentData(std::size_t shortCount) {
    throw RXDataReaderError(RXDataReaderError::insufficentData{static_cast<std::ptrdiff_t>(shortCount)});
}

void RXDataReader::setOffset(std::ptrdiff_t offset) {
    // The end itself is a legal position: in a 4-byte buffer 4 is accepted and 5 throws. This
    // keeps offset_ within the size, without which the subtraction in remaining() would wrap
    // around.
    if (offset < 0 || static_cast<std::size_t>(offset) > storage_.view.size())
        throw RXDataReaderError(RXDataReaderError::outOfBounds{offset});
    offset_ = static_cast<std::size_t>(offset);
}

void RXDataReader::throwOutOfBounds(std::ptrdiff_t value) {
    throw RXDataReaderError(RXDataReaderError::outOfBounds{value});
}

std::string RXDataReader::readNullTerminatedString() {
    std::string text;
    readNullTerminatedString(text);
    return text;
}

void RXDataReader::readNullTerminatedString(std::string& text) {
    const std::uint8_t* start = storage_.view.data() + offset_;
    const std::uint8_t* end = start + remaining();
    const std::uint8_t* zero = rxdetail::findByte(start, end, 0);
    // findByte gives `end` when no zero is found. Throwing before the decode keeps both `text` and
    // the position untouched.
    if (zero == end) throw RXDataReaderError(RXDataReaderError::stringTerminatorNotFound{offset()});
    const auto length = static_cast<std::size_t>(zero - start);
    decodeMacRoman({start, length}, text);
    // The extra one steps over the zero: "ab" and its terminator read from offset 2 leave the
    // offset at 5.
    offset_ += length + 1;
}

std::string RXDataReader::readStringOfLength(std::ptrdiff_t byteCount) {
    // Must come before subspan, which does no checking of its own and has undefined behaviour past
    // the end.
    const std::size_t length = checkedCount(byteCount);
    std::string text = decodeMacRoman(storage_.view.subspan(offset_, length));
    offset_ += length;
    return text;
}

std::vector<std::uint8_t> RXDataReader::readPascalData() {
    // The length is 0 to 255, and 0 gives an empty vector. With a length byte of 5 and only 3
    // bytes after it, readData throws a short count of 2.
    const auto length = read<std::uint8_t>();
    return readData(length);
}

std::vector<std::uint8_t> RXDataReader::readData(std::ptrdiff_t count) {
    const auto bytes = readSpan(count);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> RXDataReader::remainingData() const {
    const auto bytes = remainingSpan();
    return {bytes.begin(), bytes.end()};
}
