#pragma once
// The plain core under TWEncrypter: the Twofish block cipher (128-bit blocks, 16 rounds) with
// full keying, the light byte scrambling of TCP payloads and the post-digest scramble.
//
// Blocks and keys are read as 32-bit words least significant byte first, as the published cipher
// does, so any conforming Twofish implementation produces the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "TWCrypto/TWInt128.h"

namespace TWCryptoCore {

// A keyed cipher. `stateFudgeOne` holds the four key-dependent S-boxes already multiplied through
// the MDS matrix (256 words each), so one g function is four look-ups and three XORs;
// `stateFudgeTwo` holds the subkeys K0 to K39. A zeroed state is an (unkeyed) valid state.
struct TWCryptoCoreState {
    std::array<std::uint32_t, 4 * 256> stateFudgeOne{};
    std::array<std::uint32_t, 40> stateFudgeTwo{};
};

// The MDS matrix products of the q-permuted bytes: entry [i][x] is MDS column i times the last
// q permutation of byte position i applied to x. Shared by every key schedule of the process.
using VolatileDataBlock = std::array<std::array<std::uint32_t, 256>, 4>;

// Builds the process-wide table on first use (thread-safe, once per process).
void initializeVolatileDataBlock();
const VolatileDataBlock& volatileDataBlock();

// Twofish's h function: `keyWordCount` 64-bit key words (2 to 4), a 32-bit input and the list L
// of 32-bit words L0 .. L(keyWordCount-1).
std::uint32_t _functionAWithNumber(int keyWordCount, std::uint32_t input, std::span<const std::uint32_t> keyWords);

// Key schedule. Keys of 8, 16, 24 or 32 bytes are taken (8 bytes are zero-padded to 16, the
// standard's rule for short keys); any other length leaves `state` untouched and answers false.
bool updateWithKey(TWCryptoCoreState& state, std::span<const std::uint8_t> key);

TWInt128 encryptedDataTypeA(const TWCryptoCoreState& state, std::span<const std::uint8_t, 16> block);
TWInt128 encryptedDataTypeB(const TWCryptoCoreState& state, std::span<const std::uint8_t, 16> block);

// XORs byte i with byte i mod 6 of the scrambling table the game server shares with us.
void xorData(std::span<std::uint8_t> bytes);

// Reverses the byte order within each group of four.
TWInt128 scramblePostMD5(const TWInt128& digest);

TWInt128 md5(std::span<const std::uint8_t> bytes);

}  // namespace TWCryptoCore
