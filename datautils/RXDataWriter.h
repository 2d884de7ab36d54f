#pragma once
// RXDataWriter: fills a byte buffer of fixed size, in order, with big-endian integers, byte runs
// and strings, then hands the finished record back through data().
//
// A writer has one owner (it can be moved, not copied). Every write checks the free space first;
// when what it writes does not fit it throws RXDataWriterError::insufficentSpace and changes
// nothing. Writes never lengthen the buffer.
//
// Other libraries add writes of their own types by declaring, next to the type, a free function
// `void rxWrite(RXDataWriter&, const T&)`; `write(value)` then works for that type too.

#include "datautils/detail/CaseError.h"
#include "datautils/detail/Endian.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct RXDataWriterErrorCases {
    // `shortCount` bytes did not fit.
    struct insufficentSpace {
        std::size_t shortCount;
        bool operator==(const insufficentSpace&) const = default;
    };
    using Case = std::variant<insufficentSpace>;
};

// Printed form, e.g. "insufficentSpace(short: 2)".
class RXDataWriterError : public CaseError<RXDataWriterErrorCases> {
public:
    explicit RXDataWriterError(Case value);
};

class RXDataWriter;

// Types with a write of their own (see above).
template <typename T>
concept RXWritable = requires(RXDataWriter& writer, const T& value) {
    rxWrite(writer, value);
};

class RXDataWriter {
public:
    // `size` zero bytes, position 0.
    explicit RXDataWriter(std::size_t size) : data_(size, 0) {}

    RXDataWriter(RXDataWriter&&) noexcept = default;
    RXDataWriter& operator=(RXDataWriter&&) noexcept = default;
    RXDataWriter(const RXDataWriter&) = delete;
    RXDataWriter& operator=(const RXDataWriter&) = delete;

    const std::vector<std::uint8_t>& data() const noexcept { return data_; }
    // Replaces the buffer (its length becomes the writer's fixed size); the position stays.
    void setData(std::vector<std::uint8_t> data) noexcept { data_ = std::move(data); }
    // Moves the finished record out; the writer is left with an empty buffer.
    std::vector<std::uint8_t> takeData() noexcept { return std::exchange(data_, {}); }

    // Index where the next write begins. It may be set past the end; writes then fail.
    std::size_t offset() const noexcept { return offset_; }
    void setOffset(std::size_t offset) noexcept { offset_ = offset; }
    // Bytes between the position and the end (0 when the position is past the end).
    std::size_t remainingCount() const noexcept { return offset_ < data_.size() ? data_.size() - offset_ : 0; }

    // An integer, most significant byte first; or a type that provides rxWrite.
    template <typename T>
    requires rxdetail::FixedWidthInteger<T> || RXWritable<T>
    void write(const T& value);
    // An integer in the machine's own byte order, unswapped.
    template <rxdetail::FixedWidthInteger T> void writeRaw(T value);
    // A run of bytes.
    void write(std::span<const std::uint8_t> bytes);
    // The string as Mac OS Roman (UTF-8 when a character lies outside that set), then one zero
    // byte; written whole or not at all.
    void writeString(std::string_view string);
    // `bytes` in a field of exactly `requiredLength` bytes: cut when longer, zero-padded when
    // shorter. The bytes and the padding are checked one after the other, so the bytes may be
    // written before the padding fails for lack of space.
    void writeRequiredLength(std::span<const std::uint8_t> bytes, std::size_t requiredLength);

private:
    // Where `size` bytes go, after checking they fit; advances the position.
    std::uint8_t* reserve(std::size_t size) {
        if (offset_ > data_.size() || data_.size() - offset_ < size) [[unlikely]]
            throwInsufficentSpace(size);
        std::uint8_t* where = data_.data() + offset_;
        offset_ += size;
        return where;
    }
    [[noreturn]] void throwInsufficentSpace(std::size_t size) const;

    std::vector<std::uint8_t> data_;
    std::size_t offset_ = 0;
};

template <typename T>
requires rxdetail::FixedWidthInteger<T> || RXWritable<T>
void RXDataWriter::write(const T& value) {
    if constexpr (rxdetail::FixedWidthInteger<T>) {
        rxdetail::storeBigEndian<T>(reserve(sizeof(T)), value);
    } else {
        rxWrite(*this, value);
    }
}

template <rxdetail::FixedWidthInteger T> void RXDataWriter::writeRaw(T value) {
    std::memcpy(reserve(sizeof(T)), &value, sizeof(T));
}
