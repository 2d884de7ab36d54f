// Arbitrary keys and blocks: every operation stays in bounds, short blocks are refused with an
// error, and decryption undoes encryption.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "TWCrypto/TWEncrypter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (TWEncrypter::xoredData(TWEncrypter::xoredData(input)) !=
        std::vector<std::uint8_t>(input.begin(), input.end())) {
        std::abort();
    }
    if (size == 0) return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 40, size - 1);
    const auto key = input.subspan(1, keyLength);
    const auto block = input.subspan(1 + keyLength);
    TWEncrypter encrypter;
    encrypter.updateKey(key);
    try {
        const auto encrypted = encrypter.encryptedDataTypeA(block).data();
        if (encrypter.encryptedDataTypeB(encrypted) != TWInt128::tryArray(block.first(16))) std::abort();
    } catch (const TWEncrypterError&) {
        if (block.size() >= 16) std::abort();
    }
    return 0;
}
