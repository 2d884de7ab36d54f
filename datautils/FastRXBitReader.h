#pragma once
// FastRXBitReader: the bit reader of the bitmap decoder. Reads bit fields packed most significant
// bit first straight from the caller's memory: no copy, no ownership, everything inline. The
// caller keeps the `count` bytes at `pointer` alive and unchanged while the reader is used.
// A plain value: copying it copies its position.

#include "datautils/RXBitReaderError.h"
#include "datautils/detail/BitReading.h"

#include <cstddef>
#include <cstdint>
#include <span>

class FastRXBitReader {
public:
    FastRXBitReader() = default;
    FastRXBitReader(const std::uint8_t* pointer, std::size_t count) noexcept : pointer_(pointer), count_(count) {}
    explicit FastRXBitReader(std::span<const std::uint8_t> bytes) noexcept
        : pointer_(bytes.data()), count_(bytes.size()) {}

    const std::uint8_t* pointer() const noexcept { return pointer_; }
    std::size_t count() const noexcept { return count_; }
    std::size_t byteOffset() const noexcept { return byteOffset_; }
    int bitOffset() const noexcept { return static_cast<int>(bitOffset_); }
    // Any byte offset may be set; reading past the end throws. A bit offset outside 0...7 is a
    // programming error and stops the program.
    void setByteOffset(std::size_t byteOffset) noexcept { byteOffset_ = byteOffset; }
    void setBitOffset(int bitOffset);

    // As RXBitReader::readUnsigned.
    std::uint32_t readUnsigned(int bitCount) {
        return rxdetail::readBits(pointer_, count_, byteOffset_, bitOffset_, bitCount);
    }
    // As RXBitReader::readSigned.
    std::int32_t readSigned(int bitCount) {
        if (bitCount < 1 || bitCount > 32) [[unlikely]]
            rxdetail::badSignedBitCount(bitCount);
        return rxdetail::signExtend(readUnsigned(bitCount), bitCount);
    }

private:
    const std::uint8_t* pointer_ = nullptr;
    std::size_t count_ = 0;
    std::size_t byteOffset_ = 0;
    unsigned bitOffset_ = 0;
};
