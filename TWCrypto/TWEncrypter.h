#pragma once
// One keyed Twofish cipher plus the digest and scrambling helpers with which the client proves
// that it knows a password without sending it. Made fresh for each request; used by one thread.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "TWCrypto/TWCryptoCore.h"
#include "TWCrypto/TWInt128.h"

// A block operation was given fewer than the 16 bytes of one block (for instance a short nonce
// from the server). Longer buffers are fine: only their first 16 bytes are used.
class TWEncrypterError : public std::runtime_error {
public:
    enum class Kind { blockTooShort };

    static TWEncrypterError blockTooShort(std::size_t received);

    Kind kind() const { return kind_; }
    std::size_t received() const { return received_; }
    static constexpr std::size_t expected = TWInt128::byteCount;
    // "blockTooShort(received: 8, expected: 16)"
    std::string describe() const;

private:
    TWEncrypterError(Kind kind, std::size_t received);
    Kind kind_;
    std::size_t received_;
};

class TWEncrypter {
public:
    TWEncrypter();

    // MD5 of the bytes with each group of four digest bytes reversed: the cipher key derived
    // from a password.
    static TWInt128 scrambledMD5(std::span<const std::uint8_t> bytes);
    // A copy with byte i XORed with byte i mod 6 of the scrambling table; its own inverse.
    static std::vector<std::uint8_t> xoredData(std::span<const std::uint8_t> bytes);

    // Keys the cipher with 8, 16, 24 or 32 bytes; any other length is ignored and leaves the
    // cipher as it was. Answers whether the key was taken.
    bool updateKey(std::span<const std::uint8_t> key);

    // Twofish encryption (A) and decryption (B) of the first 16 bytes; fewer throw
    // TWEncrypterError::blockTooShort.
    TWInt128 encryptedDataTypeA(std::span<const std::uint8_t> bytes) const;
    TWInt128 encryptedDataTypeB(std::span<const std::uint8_t> bytes) const;

    const TWCryptoCore::TWCryptoCoreState& state() const { return state_; }

private:
    TWCryptoCore::TWCryptoCoreState state_;
};
