#pragma once
// MD5 (RFC 1321) of a byte buffer, through OpenSSL's digest interface.

#include <cstdint>
#include <span>

#include "TWCrypto/TWInt128.h"

TWInt128 crossPlatformMD5(std::span<const std::uint8_t> bytes);

// Starts OpenSSL for the process, without its clean-up at exit (a thread ending after that
// clean-up would leave its error state unfreed), and fetches MD5, on the calling thread. `main`
// calls it before any thread starts; the first hash and the first download call it too, for
// programs whose start-up does not (the tests, the benchmarks). libcurl uses OpenSSL as well, so
// it must come before libcurl's own set-up.
void startOpenSSL();
