/*
 * Computes Twofish from small nibble tables. The compiler expands them into two byte permutations,
 * and the last permutation stage is merged with the MDS matrix in a table built once per process.
 * updateWithKey combines that table with the key to fill the caller's state. The two block
 * functions read the state without changing it, so it has to be keyed before their output depends
 * on a key. The remaining helpers hash or rearrange bytes and use no cipher state.
 */
#include "TWCrypto/TWCryptoCore.h"

#include <bit>

#include "TWCrypto/CrossPlatformMD5.h"

namespace TWCryptoCore {
namespace {

using Nibbles = std::array<std::uint8_t, 16>;

// The published 4-bit tables from which the q0 and q1 byte permutations are built.
constexpr std::array<Nibbles, 4> q0Nibbles{{
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA},
}};
constexpr std::array<Nibbles, 4> q1Nibbles{{
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA},
}};

constexpr std::uint8_t rotateNibbleRight(std::uint8_t x) {
    return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0xF);
}

// Sends the two halves of each byte through two mixing rounds, with tables 0 and 1 first, then 2
// and 3. For x = 0 with the q0 tables, round one gives a = 0x8 and b = 0xE; round two looks up
// positions 0x6 and 0xF, giving 0x9 and 0xA. The halves are joined with b on top, hence q[0] =
// 0xA9.
constexpr std::array<std::uint8_t, 256> makeQ(const std::array<Nibbles, 4>& t) {
    std::array<std::uint8_t, 256> q{};
    for (unsigned x = 0; x < 256; ++x) {
        std::uint8_t a = static_cast<std::uint8_t>(x >> 4);
        std::uint8_t b = static_cast<std::uint8_t>(x & 0xF);
        for (int round = 0; round < 2; ++round) {
            const std::uint8_t a1 = a ^ b;
            const std::uint8_t b1 = static_cast<std::uint8_t>((a ^ rotateNibbleRight(b) ^ (a << 3)) & 0xF);
            a = t[2 * round][a1];
            b = t[2 * round + 1][b1];
        }
        q[x] = static_cast<std::uint8_t>((b << 4) | a);
    }
    return q;
}

constexpr auto q0 = makeQ(q0Nibbles);
constexpr auto q1 = makeQ(q1Nibbles);
static_assert(q0[0] == 0xA9 && q1[0] == 0x75, "q permutations");

// Multiplication in GF(2^8) modulo the given primitive polynomial.
constexpr std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b, unsigned polynomial) {
    unsigned product = 0;
    unsigned x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1) product ^= x;
        x <<= 1;
        // x is wider than a byte so that the bit shifted out can be seen here; both polynomials
        // include bit 8, so the XOR clears it again. With 0x169, 0x80 times 2 becomes 0x100 and is
        // reduced to 0x69.
        if (x & 0x100) x ^= polynomial;
    }
    return static_cast<std::uint8_t>(product);
}

constexpr unsigned mdsPolynomial = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned rsPolynomial = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr std::uint8_t mds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr std::uint8_t rs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

// The q permutation applied at each stage of h to each byte position, first stage first: the
// stage used only with four key words, the one used with three or more, then the two stages
// every key uses. The final stage (q1 q0 q1 q0) is folded into the volatile data block.
constexpr const std::array<std::uint8_t, 256>* stageQ[4][4] = {
    {&q1, &q0, &q0, &q1},
    {&q1, &q1, &q0, &q0},
    {&q0, &q1, &q0, &q1},
    {&q0, &q0, &q1, &q1},
};
constexpr const std::array<std::uint8_t, 256>* finalQ[4] = {&q1, &q0, &q1, &q0};

constexpr std::uint8_t byteOf(std::uint32_t word, int index) { return static_cast<std::uint8_t>(word >> (8 * index)); }

std::uint32_t readWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // where a top byte of 0x80 or more reaches the sign bit. Bytes 01 02 03 04 give 0x04030201.
    // The caller must guarantee four bytes from offset.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

TWInt128 wordsToBlock(const std::array<std::uint32_t, 4>& words) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) out[4 * w + static_cast<std::size_t>(b)] = byteOf(words[w], b);
    }
    return TWInt128::fromBytes(out);
}

// One byte position of h, up to (not including) the final q and MDS step.
std::uint8_t keyedBytePath(int position, int keyWordCount, std::uint8_t y, std::span<const std::uint32_t> keyWords) {
    const auto p = static_cast<std::size_t>(position);
    // Longer keys enter at an earlier stage and then run the rest, so key words are consumed from
    // the highest index down to 0. The last two stages run regardless, which is why keyWords needs
    // at least two entries.
    if (keyWordCount == 4) y = (*stageQ[0][p])[y] ^ byteOf(keyWords[3], position);
    if (keyWordCount >= 3) y = (*stageQ[1][p])[y] ^ byteOf(keyWords[2], position);
    y = (*stageQ[2][p])[y] ^ byteOf(keyWords[1], position);
    y = (*stageQ[3][p])[y] ^ byteOf(keyWords[0], position);
    return y;
}

// Gives the same result as _functionAWithNumber with the S-box words, because updateWithKey has
// already run every byte value through keyedBytePath and the matrix.
std::uint32_t g(const TWCryptoCoreState& state, std::uint32_t x) {
    const auto& t = state.stateFudgeOne;
    return t[byteOf(x, 0)] ^ t[256 + byteOf(x, 1)] ^ t[512 + byteOf(x, 2)] ^ t[768 + byteOf(x, 3)];
}

VolatileDataBlock buildVolatileDataBlock() {
    VolatileDataBlock block{};
    for (int position = 0; position < 4; ++position) {
        const auto p = static_cast<std::size_t>(position);
        for (unsigned x = 0; x < 256; ++x) {
            const std::uint8_t y = (*finalQ[p])[x];
            std::uint32_t word = 0;
            for (int row = 0; row < 4; ++row) {
                // Packs one matrix column times y, with row 0 in the lowest byte. Multiplication
                // distributes over XOR, so XORing one entry per byte position yields the full
                // matrix product.
                word |= static_cast<std::uint32_t>(gfMultiply(mds[row][p], y, mdsPolynomial)) << (8 * row);
            }
            block[p][x] = word;
        }
    }
    return block;
}

constexpr std::array<std::uint8_t, 6> scramblingTable{0x5C, 0xA3, 0x17, 0xE9, 0x62, 0xB8};

}  // namespace

const VolatileDataBlock& volatileDataBlock() {
    static const VolatileDataBlock block = buildVolatileDataBlock();
    return block;
}

void initializeVolatileDataBlock() { (void)volatileDataBlock(); }

std::uint32_t _functionAWithNumber(int keyWordCount, std::uint32_t input, std::span<const std::uint32_t> keyWords) {
    const auto& block = volatileDataBlock();
    std::uint32_t result = 0;
    for (int position = 0; position < 4; ++position) {
        const std::uint8_t y = keyedBytePath(position, keyWordCount, byteOf(input, position), keyWords);
        result ^= block[static_cast<std::size_t>(position)][y];
    }
    return result;
}

bool updateWithKey(TWCryptoCoreState& state, std::span<const std::uint8_t> key) {
    if (key.size() != 8 && key.size() != 16 && key.size() != 24 && key.size() != 32) return false;

    std::array<std::uint8_t, 32> padded{};
    std::copy(key.begin(), key.end(), padded.begin());
    // An 8-byte key counts as two key words because the zeros in padded supply the second; 24
    // bytes give three.
    const int k = key.size() == 8 ? 2 : static_cast<int>(key.size() / 8);
    const auto kk = static_cast<std::size_t>(k);

    std::array<std::uint32_t, 4> even{}, odd{}, sBoxKey{};
    for (std::size_t i = 0; i < kk; ++i) {
        even[i] = readWord(padded, 8 * i);
        odd[i] = readWord(padded, 8 * i + 4);
        // The RS code reduces each 8 key bytes to one S-box word; they are used in reverse order.
        std::uint32_t s = 0;
        for (int row = 0; row < 4; ++row) {
            std::uint8_t acc = 0;
            for (std::size_t column = 0; column < 8; ++column) {
                acc ^= gfMultiply(rs[row][column], padded[8 * i + column], rsPolynomial);
            }
            s |= static_cast<std::uint32_t>(acc) << (8 * row);
        }
        sBoxKey[kk - 1 - i] = s;
    }

    constexpr std::uint32_t rho = 0x01010101;
    const std::span<const std::uint32_t> evenWords(even.data(), kk), oddWords(odd.data(), kk);
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Multiplying by rho repeats the number in all four bytes, so i = 1 gives 0x02020202 and
        // 0x03030303. The largest number is 39, so no byte carries into the next.
        const std::uint32_t a = _functionAWithNumber(k, 2 * i * rho, evenWords);
        const std::uint32_t b = std::rotl(_functionAWithNumber(k, (2 * i + 1) * rho, oddWords), 8);
        state.stateFudgeTwo[2 * i] = a + b;
        state.stateFudgeTwo[2 * i + 1] = std::rotl(a + 2 * b, 9);
    }

    const auto& block = volatileDataBlock();
    const std::span<const std::uint32_t> sWords(sBoxKey.data(), kk);
    // Together with the subkey loop this overwrites the entire state, so it can be keyed again
    // without being cleared.
    for (int position = 0; position < 4; ++position) {
        const auto p = static_cast<std::size_t>(position);
        for (unsigned x = 0; x < 256; ++x) {
            const std::uint8_t y = keyedBytePath(position, k, static_cast<std::uint8_t>(x), sWords);
            state.stateFudgeOne[256 * p + x] = block[p][y];
        }
    }
    return true;
}

TWInt128 encryptedDataTypeA(const TWCryptoCoreState& state, std::span<const std::uint8_t, 16> block) {
    const auto& key = state.stateFudgeTwo;
    std::array<std::uint32_t, 4> x{};
    // Subkeys 0 to 3 are mixed in before the rounds and 4 to 7 after them; each round takes two
    // from 8 upward, ending with 38 and 39.
    for (std::size_t i = 0; i < 4; ++i) x[i] = readWord(block, 4 * i) ^ key[i];
    for (std::size_t round = 0; round < 16; ++round) {
        const std::uint32_t t0 = g(state, x[0]);
        const std::uint32_t t1 = g(state, std::rotl(x[1], 8));
        const std::uint32_t n2 = std::rotr(x[2] ^ (t0 + t1 + key[2 * round + 8]), 1);
        const std::uint32_t n3 = std::rotl(x[3], 1) ^ (t0 + 2 * t1 + key[2 * round + 9]);
        // The new words move to the front so that the next round changes the other pair. The last
        // round leaves the pairs in place, and encryptedDataTypeB relies on that order when it
        // starts with round 15.
        x = round < 15 ? std::array<std::uint32_t, 4>{n2, n3, x[0], x[1]}
                       : std::array<std::uint32_t, 4>{x[0], x[1], n2, n3};
    }
    for (std::size_t i = 0; i < 4; ++i) x[i] ^= key[4 + i];
    return wordsToBlock(x);
}

// Undoes encryptedDataTypeA: the subkeys used before and after the rounds trade places, the rounds
// run backwards, and each rotation is inverted on the other side of the XOR. g needs no inverse,
// because x[0] and x[1] still hold the words it was fed.
TWInt128 encryptedDataTypeB(const TWCryptoCoreState& state, std::span<const std::uint8_t, 16> block) {
    const auto& key = state.stateFudgeTwo;
    std::array<std::uint32_t, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = readWord(block, 4 * i) ^ key[4 + i];
    // The test comes before the decrement, so the body sees 15 down to 0 and the loop ends without
    // needing a negative value, which size_t lacks.
    for (std::size_t round = 16; round-- > 0;) {
        const std::uint32_t t0 = g(state, x[0]);
        const std::uint32_t t1 = g(state, std::rotl(x[1], 8));
        const std::uint32_t n2 = std::rotl(x[2], 1) ^ (t0 + t1 + key[2 * round + 8]);
        const std::uint32_t n3 = std::rotr(x[3] ^ (t0 + 2 * t1 + key[2 * round + 9]), 1);
        x = round > 0 ? std::array<std::uint32_t, 4>{n2, n3, x[0], x[1]}
                      : std::array<std::uint32_t, 4>{x[0], x[1], n2, n3};
    }
    for (std::size_t i = 0; i < 4; ++i) x[i] ^= key[i];
    return wordsToBlock(x);
}

// Changes the buffer in place, and a second call restores it. The table position restarts at 0
// with each call, so a buffer handled in pieces matches the whole when every earlier piece is a
// multiple of six bytes long.
void xorData(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= scramblingTable[i % scramblingTable.size()];
}

TWInt128 scramblePostMD5(const TWInt128& digest) {
    const auto in = digest.bytes();
    std::array<std::uint8_t, 16> out{};
    for (std::size_t group = 0; group < 4; ++group) {
        for (std::size_t j = 0; j < 4; ++j) out[4 * group + j] = in[4 * group + 3 - j];
    }
    return TWInt128::fromBytes(out);
}

TWInt128 md5(std::span<const std::uint8_t> bytes) { return crossPlatformMD5(bytes); }

}  // namespace TWCryptoCore
