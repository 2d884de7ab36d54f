#include "TWCrypto/CrossPlatformMD5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "Platform/Core/FatalError.h"

TWInt128 crossPlatformMD5(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t empty = 0;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const void* input = bytes.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(bytes.data());
    if (EVP_Digest(input, bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        fatalError("MD5 digest failed.");
    }
    if (length != TWInt128::byteCount) {
        fatalError("MD5 digest is not the expected size.");
    }
    std::array<std::uint8_t, TWInt128::byteCount> out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return TWInt128::fromBytes(out);
}
