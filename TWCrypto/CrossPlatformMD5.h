#pragma once
// MD5 (RFC 1321) of a byte buffer, through OpenSSL's digest interface.

#include <cstdint>
#include <span>

#include "TWCrypto/TWInt128.h"

TWInt128 crossPlatformMD5(std::span<const std::uint8_t> bytes);
