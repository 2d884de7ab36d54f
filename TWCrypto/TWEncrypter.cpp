/*
 * Wraps the cipher core in an object that owns one key state, and turns a short block into an
 * exception. Block calls pass through firstBlock before the core sees them. updateKey has to
 * succeed first, otherwise they run with the previous or the zeroed state.
 */
#include "TWCrypto/TWEncrypter.h"

namespace {
std::span<const std::uint8_t, 16> firstBlock(std::span<const std::uint8_t> bytes) {
    // Throws before the core is reached: 8 bytes are refused, while 20 are accepted and the last 4
    // ignored.
    if (bytes.size() < TWInt128::byteCount) throw TWEncrypterError::blockTooShort(bytes.size());
    return bytes.first<16>();
}

std::string describeShort(std::size_t received) {
    return "blockTooShort(received: " + std::to_string(received) +
           ", expected: " + std::to_string(TWEncrypterError::expected) + ")";
}
}  // namespace

TWEncrypterError::TWEncrypterError(Kind kind, std::size_t received)
    : std::runtime_error(describeShort(received)), kind_(kind), received_(received) {}

TWEncrypterError TWEncrypterError::blockTooShort(std::size_t received) {
    return TWEncrypterError(Kind::blockTooShort, received);
}

std::string TWEncrypterError::describe() const { return describeShort(received_); }

// Builds the shared table ahead of the first updateKey call, which would otherwise build it
// itself.
TWEncrypter::TWEncrypter() { TWCryptoCore::initializeVolatileDataBlock(); }

TWInt128 TWEncrypter::scrambledMD5(std::span<const std::uint8_t> bytes) {
    return TWCryptoCore::scramblePostMD5(TWCryptoCore::md5(bytes));
}

std::vector<std::uint8_t> TWEncrypter::xoredData(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    TWCryptoCore::xorData(copy);
    return copy;
}

bool TWEncrypter::updateKey(std::span<const std::uint8_t> key) { return TWCryptoCore::updateWithKey(state_, key); }

TWInt128 TWEncrypter::encryptedDataTypeA(std::span<const std::uint8_t> bytes) const {
    return TWCryptoCore::encryptedDataTypeA(state_, firstBlock(bytes));
}

TWInt128 TWEncrypter::encryptedDataTypeB(std::span<const std::uint8_t> bytes) const {
    return TWCryptoCore::encryptedDataTypeB(state_, firstBlock(bytes));
}
