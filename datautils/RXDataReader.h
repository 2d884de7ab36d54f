#pragma once
// RXDataReader: a cursor over a byte buffer that reads big-endian integers, Mac OS Roman strings
// and byte runs, the way every binary record of the game is laid out.
//
// Ownership. The reader is a cheap value type holding a view of its bytes:
//  - made from a span (or an lvalue vector, which converts to one) it BORROWS: the caller keeps
//    the bytes alive and unchanged for as long as the reader or any copy of it is used;
//  - made from an rvalue vector or a shared_ptr to a const vector it OWNS the bytes through a
//    shared immutable buffer, so copies of the reader stay valid on their own.
// Copying a reader copies its position; the bytes are never copied by the reader itself.
//
// Failures throw RXDataReaderError and leave the position where it was before the failed call
// (readPascalData excepted: its length byte stays consumed). Counts and offsets are checked, so
// values taken from outside bytes can never read outside the buffer: a negative count or an
// offset outside the buffer throws `outOfBounds`.
//
// Other libraries add reads of their own types (e.g. a version record) by declaring, next to
// the type, a free function `T rxRead(RXDataReader&, std::type_identity<T>)`; `read<T>()` then
// works for that type too.

#include "datautils/detail/ByteStorage.h"
#include "datautils/detail/CaseError.h"
#include "datautils/detail/Endian.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

struct RXDataReaderErrorCases {
    // `shortCount` bytes were missing for the read.
    struct insufficentData {
        std::ptrdiff_t shortCount;
        bool operator==(const insufficentData&) const = default;
    };
    // No zero byte between `after` (the offset where the search began) and the end.
    struct stringTerminatorNotFound {
        std::ptrdiff_t after;
        bool operator==(const stringTerminatorNotFound&) const = default;
    };
    // `data` could not be decoded as text.
    struct invalidString {
        std::vector<std::uint8_t> data;
        bool operator==(const invalidString&) const = default;
    };
    // A count or offset outside the buffer (negative, or past its end when set as an offset).
    struct outOfBounds {
        std::ptrdiff_t value;
        bool operator==(const outOfBounds&) const = default;
    };
    using Case = std::variant<insufficentData, stringTerminatorNotFound, invalidString, outOfBounds>;
};

// Printed form, e.g. "insufficentData(short: 1)".
class RXDataReaderError : public CaseError<RXDataReaderErrorCases> {
public:
    explicit RXDataReaderError(Case value);
};

class RXDataReader {
public:
    RXDataReader() = default;
    // Borrows the bytes (see above).
    explicit RXDataReader(std::span<const std::uint8_t> data) noexcept : storage_(data) {}
    // Owns the bytes (see above).
    explicit RXDataReader(std::vector<std::uint8_t>&& data) : storage_(std::move(data)) {}
    explicit RXDataReader(std::shared_ptr<const std::vector<std::uint8_t>> data) : storage_(std::move(data)) {}

    // The whole buffer, independent of the position.
    std::span<const std::uint8_t> data() const noexcept { return storage_.view; }
    // Index of the next byte to read, from 0 to data().size().
    std::ptrdiff_t offset() const noexcept { return static_cast<std::ptrdiff_t>(offset_); }
    // Moves the position; an offset below 0 or past the end throws `outOfBounds` and moves nothing.
    void setOffset(std::ptrdiff_t offset);
    // Bytes from the position to the end.
    std::ptrdiff_t remainingCount() const noexcept { return static_cast<std::ptrdiff_t>(remaining()); }

    // The next sizeof(T) bytes as a big-endian integer (T: 8 to 64 bits, signed or unsigned), or
    // a type that provides rxRead (see above). Throws insufficentData(short:) when too few remain.
    template <typename T> T read();

    // Bytes up to the next zero byte, decoded as Mac OS Roman; the position moves past the zero.
    std::string readNullTerminatedString();
    // The same into `text`, replacing what it held (left unchanged on failure).
    void readNullTerminatedString(std::string& text);
    // Exactly `byteCount` bytes decoded as Mac OS Roman, zero bytes included as characters.
    // Too few bytes left throws insufficentData(short:).
    std::string readStringOfLength(std::ptrdiff_t byteCount);
    // One unsigned length byte, then that many bytes (an independent copy).
    std::vector<std::uint8_t> readPascalData();
    // The next `count` bytes as an independent copy.
    std::vector<std::uint8_t> readData(std::ptrdiff_t count);
    // Every byte from the position to the end, as an independent copy; the position stays.
    std::vector<std::uint8_t> remainingData() const;

    // The next `count` bytes as a view into the reader's buffer (no copy); valid as long as the
    // buffer is. Checked like readData.
    std::span<const std::uint8_t> readSpan(std::ptrdiff_t count) {
        const std::size_t length = checkedCount(count);
        const auto bytes = storage_.view.subspan(offset_, length);
        offset_ += length;
        return bytes;
    }
    // Moves past `count` bytes. Checked like readData.
    void skip(std::ptrdiff_t count) { offset_ += checkedCount(count); }
    // The bytes from the position to the end as a view; the position stays.
    std::span<const std::uint8_t> remainingSpan() const noexcept { return storage_.view.subspan(offset_); }

private:
    std::size_t remaining() const noexcept { return storage_.view.size() - offset_; }
    // Checks a count against the remaining bytes; throws outOfBounds / insufficentData.
    std::size_t checkedCount(std::ptrdiff_t count) const {
        if (count < 0) [[unlikely]]
            throwOutOfBounds(count);
        const auto wanted = static_cast<std::size_t>(count);
        const std::size_t left = remaining();
        if (wanted > left) [[unlikely]]
            throwInsufficentData(wanted - left);
        return wanted;
    }
    [[noreturn]] static void throwInsufficentData(std::size_t shortCount);
    [[noreturn]] static void throwOutOfBounds(std::ptrdiff_t value);

    rxdetail::ByteStorage storage_;
    std::size_t offset_ = 0;  // always <= storage_.view.size()
};

template <typename T> T RXDataReader::read() {
    if constexpr (rxdetail::FixedWidthInteger<T>) {
        constexpr std::size_t width = sizeof(T);
        const std::size_t left = remaining();
        if (left < width) [[unlikely]]
            throwInsufficentData(width - left);
        const T value = rxdetail::loadBigEndian<T>(storage_.view.data() + offset_);
        offset_ += width;
        return value;
    } else {
        return rxRead(*this, std::type_identity<T>{});
    }
}
