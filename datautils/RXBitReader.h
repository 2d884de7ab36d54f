#pragma once
// RXBitReader: reads bit fields packed most significant bit first out of a byte buffer (the few
// bit fields of the game frame). Holds its bytes like RXDataReader: borrowed when made from a
// span or an lvalue vector (the caller keeps them alive), owned when made from an rvalue vector or
// a shared buffer. A plain value: copying it copies its position.

#include "datautils/RXBitReaderError.h"
#include "datautils/detail/BitReading.h"
#include "datautils/detail/ByteStorage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class RXBitReader {
public:
    RXBitReader() = default;
    explicit RXBitReader(std::span<const std::uint8_t> data) noexcept : storage_(data) {}
    explicit RXBitReader(std::vector<std::uint8_t>&& data) : storage_(std::move(data)) {}
    explicit RXBitReader(std::shared_ptr<const std::vector<std::uint8_t>> data) : storage_(std::move(data)) {}

    std::span<const std::uint8_t> data() const noexcept { return storage_.view; }
    // Index of the byte holding the next bit.
    std::size_t byteOffset() const noexcept { return byteOffset_; }
    // Bits of that byte already consumed, 0 to 7, counted from its most significant bit.
    int bitOffset() const noexcept { return static_cast<int>(bitOffset_); }
    // Any byte offset may be set; reading past the end throws. A bit offset outside 0...7 is a
    // programming error and stops the program.
    void setByteOffset(std::size_t byteOffset) noexcept { byteOffset_ = byteOffset; }
    void setBitOffset(int bitOffset);

    // The next `bitCount` bits, the first read as the most significant; 0 for a count below 1.
    // Above 32 only the last 32 bits read are kept. Throws RXBitReaderError::insufficentData when
    // the bytes run out; the bits consumed until then stay consumed.
    std::uint32_t readUnsigned(int bitCount) {
        return rxdetail::readBits(storage_.view.data(), storage_.view.size(), byteOffset_, bitOffset_, bitCount);
    }
    // readUnsigned, sign-extended from bit `bitCount` - 1. A count outside 1...32 is a programming
    // error and stops the program.
    std::int32_t readSigned(int bitCount) {
        if (bitCount < 1 || bitCount > 32) [[unlikely]]
            rxdetail::badSignedBitCount(bitCount);
        return rxdetail::signExtend(readUnsigned(bitCount), bitCount);
    }

private:
    rxdetail::ByteStorage storage_;
    std::size_t byteOffset_ = 0;
    unsigned bitOffset_ = 0;
};
