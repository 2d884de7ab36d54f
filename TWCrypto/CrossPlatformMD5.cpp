#include "TWCrypto/CrossPlatformMD5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "Platform/Core/FatalError.h"

namespace {

// OpenSSL is told, before anything else starts it, not to clean up at exit: a thread that touches
// its error queue (a download's, a connection's) and ends after that clean-up would leave its
// error state unfreed. Without the clean-up the state is freed when its thread ends, and what
// OpenSSL holds for the whole run stays reachable until the process is gone.
void startWithoutCleanUpAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

// MD5 fetched from OpenSSL's provider once. With EVP_md5() every digest looks the method up again,
// and the look-up marks OpenSSL's error queue, which gives each hashing thread an error state of
// its own; a thread that ends after OpenSSL has cleaned up at exit (the connection's, which hashes
// the log-in nonce) leaves that state unfreed. An explicitly fetched method needs no look-up.
const EVP_MD* md5Method() {
    static EVP_MD* const method = [] {
        startWithoutCleanUpAtExit();  // for a program whose start-up did not call startOpenSSL
        return EVP_MD_fetch(nullptr, "MD5", nullptr);
    }();
    if (!method) fatalError("MD5 is not available from OpenSSL.");
    return method;
}

}  // namespace

void startOpenSSL() { md5Method(); }

TWInt128 crossPlatformMD5(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t empty = 0;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const void* input = bytes.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(bytes.data());
    if (EVP_Digest(input, bytes.size(), digest.data(), &length, md5Method(), nullptr) != 1) {
        fatalError("MD5 digest failed.");
    }
    if (length != TWInt128::byteCount) {
        fatalError("MD5 digest is not the expected size.");
    }
    std::array<std::uint8_t, TWInt128::byteCount> out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return TWInt128::fromBytes(out);
}
