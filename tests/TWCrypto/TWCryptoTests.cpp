/*
 * Checks the 128-bit value type, the MD5 function and the Twofish encrypter against published
 * values and against libgcrypt. Input is written as hex or text, turned into bytes, and results
 * are read back through the value's data(). An encrypter gets its key from updateKey and keeps it
 * for later blocks; encryptedDataTypeA encrypts a block and encryptedDataTypeB decrypts one. One
 * MD5 test runs in child processes, because what it watches is the end of a program.
 */
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TWCrypto/CrossPlatformMD5.h"
#include "TWCrypto/TWEncrypter.h"
#include "TWCrypto/TWInt128.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The digits are lower case with the high half of the byte first, so expected strings must be
// written that way too.
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

Bytes ascii(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TWInt128, ByteFormIsLowHalfFirstLeastSignificantFirst) {
    const Bytes bytes = fromHex("000102030405060708090a0b0c0d0e0f");
    // Bytes 0 to 7 go to the low half, the first being the least significant: 00 01 up to 07
    // becomes 0x0706050403020100.
    const TWInt128 value = TWInt128::tryArray(bytes);
    EXPECT_EQ(value._low, 0x0706050403020100ull);
    EXPECT_EQ(value._high, 0x0f0e0d0c0b0a0908ull);
    EXPECT_EQ(value.data(), bytes);
    EXPECT_EQ(TWInt128::array(bytes), value);
    // Only the last byte differs, the top byte of the high half, so an equality that looked at the
    // low half alone would fail here.
    EXPECT_NE(TWInt128::tryArray(fromHex("000102030405060708090a0b0c0d0e00")), value);
}

TEST(TWInt128, WrongByteCountThrowsWithCounts) {
    for (std::size_t count : {0u, 15u, 17u}) {
        try {
            TWInt128::tryArray(Bytes(count, 0));
            ADD_FAILURE() << count;
        } catch (const TWInt128Error& error) {
            EXPECT_EQ(error.kind(), TWInt128Error::Kind::wrongNumberOfBytes);
            EXPECT_EQ(error.received(), static_cast<int>(count));
            EXPECT_EQ(error.expected(), 16);
        }
    }
    EXPECT_EQ(TWInt128Error::wrongNumberOfBytes(15, 16).describe(), "wrongNumberOfBytes(received: 15, expected: 16)");
}

// array ends the process on a wrong count where tryArray throws, so a caller with input of unknown
// length needs tryArray.
TEST(TWInt128DeathTest, ArrayWithWrongCountIsFatal) {
    EXPECT_DEATH(TWInt128::array(Bytes(15, 0)), "TWInt128 must be initialized with exactly 16 bytes.");
}

TEST(CrossPlatformMD5, Rfc1321TestSuite) {
    // MD5 works on 64-byte blocks and adds at least 9 bytes of padding, so the 62-character input
    // spills into a second block and the 80-character one is longer than a block by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(toHex(crossPlatformMD5(ascii(input)).data()), digest) << input;
}

// A thread that has hashed (the connection's, with the log-in nonce) may end while the program
// exits, after OpenSSL would have cleaned up at exit. It must leave nothing behind that the leak
// checker then reports: a sanitized client ended with status 134 that way. Shown in a child
// process whose hashing thread is ended and joined by an exit handler that runs after any that
// OpenSSL registers, whether the program started OpenSSL first (as `main` does) or the first hash
// started it on the hashing thread (as in a program whose start-up does not).
std::atomic<bool> childThreadMayEnd{false};
// This and the flag are globals because atexit takes a plain function, which can't capture. The
// thread has to be joined before its destructor runs, as destroying a joinable std::thread ends
// the program.
std::thread childThread;

TEST(CrossPlatformMD5, AThreadEndingWhileTheProgramExitsLeavesNothingBehind) {
    for (const bool startedFirst : {true, false}) {
        SCOPED_TRACE(startedFirst ? "started by the program's start-up" : "started by the first hash");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (startedFirst) startOpenSSL();
            // Registered before the first hash, so it runs after an exit handler OpenSSL registers then.
            std::atexit([] {
                // Lets the thread end only now, so its per-thread clean-up runs while the program
                // is already exiting.
                childThreadMayEnd = true;
                childThread.join();
            });
            // The thread refers to this local, which stays alive because std::exit doesn't unwind
            // the stack.
            std::atomic<bool> hashed{false};
            childThread = std::thread([&hashed] {
                const std::vector<std::uint8_t> nonce(16, 7);
                crossPlatformMD5(nonce);
                hashed = true;
                while (!childThreadMayEnd) std::this_thread::yield();
            });
            while (!hashed) std::this_thread::yield();
            // std::exit doesn't return, so the child won't go on to the parent's checks or to
            // further tests.
            std::exit(0);  // the exit handlers run, and the leak check after them in a sanitized build
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child ended with " << (WIFEXITED(status) ? "status " : "signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
}

TEST(TWEncrypter, ScrambledMD5ReversesEachGroupOfFour) {
    // The digest of "abc" begins 90015098 3cd24fb0. Reversing the bytes within each group of four
    // gives 98500190 b04fd23c, the start of the expected text.
    EXPECT_EQ(toHex(TWEncrypter::scrambledMD5(ascii("abc")).data()), "98500190b04fd23c7d3f96d6727fe128");
}

TEST(TWEncrypter, XoredDataIsItsOwnInverseWithASixByteTable) {
    EXPECT_TRUE(TWEncrypter::xoredData({}).empty());
    Bytes input(40);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 37);
    const Bytes once = TWEncrypter::xoredData(input);
    ASSERT_EQ(once.size(), input.size());
    // A function that returned its input unchanged would also be its own inverse; this rules it
    // out.
    EXPECT_NE(once, input);
    EXPECT_EQ(TWEncrypter::xoredData(once), input);
    // XOR with zero gives the table byte itself, so 13 zeros show the table twice and then its
    // first byte again.
    const Bytes zeros = TWEncrypter::xoredData(Bytes(13, 0));
    for (std::size_t i = 6; i < zeros.size(); ++i) EXPECT_EQ(zeros[i], zeros[i - 6]) << i;
}

// Published Twofish known-answer values (the cipher's own paper and its 1998 test files).
TEST(TWEncrypter, PublishedTwofishVectors) {
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // The keys are 16, 24 and 32 bytes long. The first three rows feed into one another: the
    // second encrypts the first's result, and the third takes the first's result as its key and
    // the second's as its plain text.
    const Vector vectors[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419"},
        {"9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419", "019f9809de1711858faac3a3ba20fbc3"},
        {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
         "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
         "37527be0052334b89f0cfccae87cfa20"},
    };
    for (const auto& v : vectors) {
        TWEncrypter encrypter;
        ASSERT_TRUE(encrypter.updateKey(fromHex(v.key)));
        EXPECT_EQ(toHex(encrypter.encryptedDataTypeA(fromHex(v.plain)).data()), v.cipher) << v.key;
        EXPECT_EQ(toHex(encrypter.encryptedDataTypeB(fromHex(v.cipher)).data()), v.plain) << v.key;
    }
}

Bytes gcryptTwofish(int algorithm, const Bytes& key, const Bytes& block, bool encrypt) {
    gcry_cipher_hd_t handle = nullptr;
    // ECB on a single block is the bare cipher, with no initialization vector to agree on. The
    // checks are EXPECT because ASSERT works only in functions that return void.
    EXPECT_EQ(gcry_cipher_open(&handle, algorithm, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0u);
    Bytes out(16);
    const auto status = encrypt ? gcry_cipher_encrypt(handle, out.data(), out.size(), block.data(), block.size())
                                : gcry_cipher_decrypt(handle, out.data(), out.size(), block.data(), block.size());
    EXPECT_EQ(status, 0u);
    gcry_cipher_close(handle);
    return out;
}

TEST(TWEncrypter, AgreesWithLibgcryptOnRandomKeysAndBlocks) {
    // libgcrypt needs the version check first, as it sets the library up, and only then the call
    // that declares initialization finished.
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // The fixed seed gives the same keys and blocks in each run, so a failing trial can be
    // repeated.
    std::mt19937 random(20240607);
    auto randomBytes = [&](std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(random());
        return out;
    };
    for (const auto& [algorithm, keyLength] :
         {std::pair{GCRY_CIPHER_TWOFISH128, 16u}, std::pair{GCRY_CIPHER_TWOFISH, 32u}}) {
        for (int trial = 0; trial < 64; ++trial) {
            const Bytes key = randomBytes(keyLength);
            const Bytes block = randomBytes(16);
            TWEncrypter encrypter;
            ASSERT_TRUE(encrypter.updateKey(key));
            const Bytes encrypted = encrypter.encryptedDataTypeA(block).data();
            EXPECT_EQ(encrypted, gcryptTwofish(algorithm, key, block, true));
            // A block cipher maps blocks one to one, so random bytes can serve as cipher text as
            // well.
            EXPECT_EQ(encrypter.encryptedDataTypeB(block).data(), gcryptTwofish(algorithm, key, block, false));
            EXPECT_EQ(encrypter.encryptedDataTypeB(encrypted).data(), block);
        }
    }
}

TEST(TWEncrypter, EightByteKeyIsZeroPaddedTo128Bits) {
    const Bytes key = fromHex("0123456789abcdef");
    Bytes padded = key;
    padded.resize(16, 0);
    TWEncrypter shortKey, longKey;
    ASSERT_TRUE(shortKey.updateKey(key));
    ASSERT_TRUE(longKey.updateKey(padded));
    const Bytes block = fromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(shortKey.encryptedDataTypeA(block), longKey.encryptedDataTypeA(block));
}

TEST(TWEncrypter, KeysOfOtherLengthsAreIgnored) {
    const Bytes block = fromHex("00112233445566778899aabbccddeeff");
    // The baseline is what an encrypter without a key produces; a refused key must leave a new
    // encrypter in that same state.
    const TWEncrypter unkeyed;
    for (std::size_t length : {0u, 7u, 15u, 17u, 33u}) {
        TWEncrypter encrypter;
        EXPECT_FALSE(encrypter.updateKey(Bytes(length, 0x42))) << length;
        EXPECT_EQ(encrypter.encryptedDataTypeA(block), unkeyed.encryptedDataTypeA(block)) << length;
    }
    TWEncrypter keyed;
    ASSERT_TRUE(keyed.updateKey(Bytes(16, 7)));
    const TWInt128 before = keyed.encryptedDataTypeA(block);
    // A key of 17 bytes is refused rather than cut to 16, and the key set before it stays in use.
    EXPECT_FALSE(keyed.updateKey(Bytes(17, 9)));
    EXPECT_EQ(keyed.encryptedDataTypeA(block), before);
}

TEST(TWEncrypter, ShortBlocksThrowAndLongOnesUseTheFirstSixteenBytes) {
    TWEncrypter encrypter;
    // The scrambled digest is 16 bytes whatever the length of the text, and updateKey accepts that
    // length.
    ASSERT_TRUE(encrypter.updateKey(TWEncrypter::scrambledMD5(ascii("secret")).data()));
    for (std::size_t length : {0u, 1u, 15u}) {
        const Bytes nonce(length, 0xAB);
        try {
            encrypter.encryptedDataTypeB(nonce);
            ADD_FAILURE() << length;
        } catch (const TWEncrypterError& error) {
            EXPECT_EQ(error.kind(), TWEncrypterError::Kind::blockTooShort);
            EXPECT_EQ(error.received(), length);
        }
        EXPECT_THROW(encrypter.encryptedDataTypeA(nonce), TWEncrypterError);
    }
    Bytes nonce = fromHex("000102030405060708090a0b0c0d0e0f");
    const TWInt128 exact = encrypter.encryptedDataTypeB(nonce);
    nonce.push_back(0xFF);
    EXPECT_EQ(encrypter.encryptedDataTypeB(nonce), exact);
    EXPECT_EQ(nonce.size(), 17u);  // the buffer is not changed
}

}  // namespace
