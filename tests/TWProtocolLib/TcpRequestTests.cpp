/*
 * Checks the client side of the TCP protocol: the numeric request codes, the envelope put around a
 * payload, and the scrambled payloads that carry a name and a password proof. Payloads built here
 * are unscrambled with TWEncrypter::xoredData or handed to the fixture readers, which play the
 * server and judge the proof against the same password and nonce. The last test joins the steps,
 * wrapping a login payload in an envelope and reading both layers back. Exact byte tables fix the
 * layout, while the error table fixes the order in which bad input is noticed.
 */
#include "TWProtocolLib/TcpRequest.h"
#include "TWCrypto/TWEncrypter.h"
#include "tests/TWProtocolLib/TcpTestHex.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ProtocolFixtures::decipherPasswordBlock;
using ProtocolFixtures::proofMatches;
using ProtocolFixtures::readAuthenticatedPayload;
using ProtocolFixtures::readTcpRequestEnvelope;
using tcptest::concat;
using tcptest::hex;

// Sixteen bytes, exactly the block that goes into a proof. expectNameAndProof verifies against
// this constant, so payloads passed to it must be built with it too.
const std::vector<std::uint8_t> kNonce = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

TEST(TcpPacketTypeTest, CodesMapBothWays) {
    const std::pair<TcpPacketType, std::uint16_t> table[] = {
        {TcpPacketType::clientCommands, 3},
        {TcpPacketType::login, 13},
        {TcpPacketType::acountInfoInquiry, 14},
        {TcpPacketType::createCharacter, 15},
        {TcpPacketType::deleteCharacter, 16},
        {TcpPacketType::passwordChange, 17},
        {TcpPacketType::nonce, 18},
        {TcpPacketType::survey, 19},
    };
    for (const auto& [type, code] : table) {
        EXPECT_EQ(rawValue(type), code);
        EXPECT_EQ(tcpPacketTypeFromRawValue(code), type);
        EXPECT_EQ(parseTcpPacketType(code), type);
    }
    EXPECT_EQ(describe(TcpPacketType::acountInfoInquiry), "acountInfoInquiry");

    // The rejected codes sit on the edges of the valid ones: 2 and 4 around 3, 12 and 20 around
    // the run 13 to 19. 0x0D00 is login's 13 with its two bytes swapped, so reading the code in
    // the wrong byte order would show up here.
    for (const std::uint16_t code : {0, 1, 2, 4, 12, 20, 0x0D00, 0xFFFF}) {
        EXPECT_EQ(tcpPacketTypeFromRawValue(code), std::nullopt) << code;
        try {
            parseTcpPacketType(code);
            // ADD_FAILURE records the miss and lets the loop go on, so one run reports each code
            // that was wrongly accepted.
            ADD_FAILURE() << "no error for " << code;
        } catch (const TcpPacketTypeError& error) {
            EXPECT_EQ(error.value(), code);
            EXPECT_EQ(error.describe(), "unknown(value: " + std::to_string(code) + ")");
        }
    }
}

TEST(TcpEnvelopeTest, WritesHeaderThenPayload) {
    struct Case {
        TcpPacketType type;
        TWVersion protocol, image, sound;
        const char* payload;
        const char* expected;
    };
    // The leading length counts what follows it, not itself: an empty payload makes 18 bytes and
    // the field says 0x10 = 16, and three payload bytes make it 0x13. A version takes four bytes,
    // three for the number and one for the second part, so (1027, 7) becomes 00 04 03 07 because
    // 1027 is 0x0403. An unknown version is written as four zeros.
    const Case cases[] = {
        {TcpPacketType::login, TWVersion::specific(1027, 7), TWVersion::unknown(), TWVersion::unknown(), "",
         "00 10  00 0D  00 00  00 04 03 07  00 00 00 00  00 00 00 00"},
        {TcpPacketType::survey, TWVersion::specific(1, 0), TWVersion::specific(2, 3), TWVersion::specific(0x12345, 6),
         "AA BB CC", "00 13  00 13  00 00  00 00 01 00  00 00 02 03  01 23 45 06  AA BB CC"},
        {TcpPacketType::createCharacter, TWVersion::unknown(), TWVersion::unknown(), TWVersion::unknown(), "00",
         "00 11  00 0F  00 00  00 00 00 00  00 00 00 00  00 00 00 00  00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tcpEnvelope(c.type, c.protocol, c.image, c.sound, hex(c.payload)), hex(c.expected)) << c.expected;
    }
}

TEST(TcpEnvelopeTest, RefusesPayloadsTheLengthFieldCannotDescribe) {
    const std::vector<std::uint8_t> largest(maxTcpPayloadSize, 0x5A);
    const auto request =
        tcpEnvelope(TcpPacketType::survey, TWVersion::unknown(), TWVersion::unknown(), TWVersion::unknown(), largest);
    // The 16-bit length tops out at 65535, and 16 of those bytes are header, which leaves 65519
    // for the payload. With the two length bytes the whole request is 65537 long, and one more
    // payload byte gives the 65520 refused below.
    ASSERT_EQ(request.size(), 65537u);
    EXPECT_EQ(request[0], 0xFF);
    EXPECT_EQ(request[1], 0xFF);

    const std::vector<std::uint8_t> tooLarge(maxTcpPayloadSize + 1, 0x5A);
    try {
        tcpEnvelope(TcpPacketType::survey, TWVersion::unknown(), TWVersion::unknown(), TWVersion::unknown(), tooLarge);
        FAIL() << "expected payloadTooLarge";
    } catch (const TcpEnvelopeError& error) {
        EXPECT_EQ(error.byteCount(), 65520u);
        EXPECT_EQ(error.describe(), "payloadTooLarge(byteCount: 65520)");
    }
}

// Unscrambled payload = the expected plain fields around a proof that the
// server side accepts for the password.
void expectNameAndProof(const std::vector<std::uint8_t>& payload, const std::vector<std::uint8_t>& nameBytes,
                        std::string_view password) {
    const auto plain = TWEncrypter::xoredData(payload);
    // Name, one zero byte, then 16 bytes of proof, hence the 17. This has to be an ASSERT, since
    // the iterator arithmetic below would run outside a shorter buffer.
    ASSERT_EQ(plain.size(), nameBytes.size() + 17);
    EXPECT_EQ(
        std::vector<std::uint8_t>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(nameBytes.size() + 1)),
        concat({nameBytes, hex("00")}));
    std::array<std::uint8_t, 16> proof{};
    std::copy(plain.end() - 16, plain.end(), proof.begin());
    EXPECT_TRUE(proofMatches(password, kNonce, proof));
    // The wrong password must fail as well; otherwise a checker that accepts anything would
    // satisfy the line above.
    EXPECT_FALSE(proofMatches(std::string(password) + "x", kNonce, proof));
}

TEST(TcpAuthPayloadTest, LoginAndAccountStatusCarryNameAndProof) {
    // "Alice" and "Zoë" (ë is 0x91 in Mac OS Roman).
    const auto login = loginPacket("Alice", "secret", kNonce);
    EXPECT_EQ(login.size(), 22u);
    expectNameAndProof(login, hex("41 6C 69 63 65"), "secret");

    // The name is four bytes in UTF-8 but three in Mac OS Roman, so a payload that kept the UTF-8
    // form would fail the size check in the helper.
    const auto account = accountStatusPacket("Zoë", "pässwörd", kNonce);
    expectNameAndProof(account, hex("5A 6F 91"), "pässwörd");

    // Same layout: the two differ only in the request kind around them.
    EXPECT_EQ(accountStatusPacket("Alice", "secret", kNonce), login);
    // Deterministic, and only the nonce's first block counts.
    auto longNonce = kNonce;
    longNonce.insert(longNonce.end(), {1, 2, 3});
    EXPECT_EQ(loginPacket("Alice", "secret", longNonce), login);
    auto otherNonce = kNonce;
    // Changes the last byte of the 16-byte block, which shows that the proof reaches as far as the
    // block's end.
    otherNonce[15] ^= 1;
    EXPECT_NE(loginPacket("Alice", "secret", otherNonce), login);
}

TEST(TcpAuthPayloadTest, ThreeFieldAppendsCharacterName) {
    const auto payload = makeThreeFieldAccountPacket("acct", "pw", kNonce, "Bob");
    // Two zero terminators and the 16-byte proof make up the 18.
    EXPECT_EQ(payload.size(), 4u + 3u + 18u);
    const auto fields = readAuthenticatedPayload(payload, 3);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->firstName, "acct");
    EXPECT_EQ(fields->characterName, "Bob");
    EXPECT_TRUE(proofMatches("pw", kNonce, fields->proof));

    const auto plain = TWEncrypter::xoredData(payload);
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 5), hex("61 63 63 74 00"));
    // The character name comes after the proof, not beside the account name: bytes 0 to 4 are
    // "acct" and its zero, 5 to 20 the proof, and the last four "Bob" and its zero.
    EXPECT_EQ(std::vector<std::uint8_t>(plain.end() - 4, plain.end()), hex("42 6F 62 00"));
}

TEST(TcpAuthPayloadTest, FourFieldEnciphersPaddedCharacterPassword) {
    struct Case {
        const char* characterPassword;
        const char* block;
    };
    const Case cases[] = {
        {"", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"hunter2", "68 75 6E 74 65 72 32 00 00 00 00 00 00 00 00 00"},
        {"abcdefghijklmno", "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 00"},
        // 15 characters, 30 UTF-8 bytes, 15 Mac OS Roman bytes: accepted.
        {"ééééééééééééééé", "8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 8E 00"},
    };
    for (const auto& c : cases) {
        const auto payload = makeFourFieldAccountPacket("acct", "pw", kNonce, "Bob", c.characterPassword);
        // Compared with the three-field form there is one more 16-byte block, the enciphered
        // character password: 2 terminators + 16 + 16 = 34.
        EXPECT_EQ(payload.size(), 4u + 3u + 34u);
        const auto fields = readAuthenticatedPayload(payload, 4);
        ASSERT_TRUE(fields) << c.characterPassword;
        EXPECT_EQ(fields->firstName, "acct");
        EXPECT_EQ(fields->characterName, "Bob");
        EXPECT_TRUE(proofMatches("pw", kNonce, fields->proof));
        // The block is opened with the account password "pw", not with the character's own
        // password. At most 15 characters are accepted, so the deciphered block ends in at least
        // one zero.
        const auto block = decipherPasswordBlock("pw", *fields->characterPasswordBlock);
        EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), hex(c.block)) << c.characterPassword;
    }
}

TEST(TcpAuthPayloadTest, ErrorsInBuildOrder) {
    using Kind = AuthError::Kind;
    const std::string notRoman = "ab\xE2\x98\x83";  // U+2603 snowman
    const std::string sixteen = "abcdefghijklmnop";
    const std::vector<std::uint8_t> shortNonce(15, 0x42);
    struct Case {
        const char* what;
        std::function<void()> build;
        Kind expected;
    };
    // Several rows hold more than one bad argument, and the kind reported tells which check ran
    // first. Together they give the order: length of the character password, conversion of the
    // account password, nonce, then account name. Moving a check in the builders changes which
    // error a caller sees, even though each input is still refused.
    const Case cases[] = {
        {"login name", [&] { loginPacket(notRoman, "pw", kNonce); }, Kind::stringNotSupported},
        {"login password", [&] { loginPacket("Bob", notRoman, kNonce); }, Kind::stringNotSupported},
        {"account name", [&] { accountStatusPacket(notRoman, "pw", kNonce); }, Kind::stringNotSupported},
        {"three-field character", [&] { makeThreeFieldAccountPacket("a", "pw", kNonce, notRoman); },
         Kind::stringNotSupported},
        {"four-field character password", [&] { makeFourFieldAccountPacket("a", "pw", kNonce, "Bob", notRoman); },
         Kind::stringNotSupported},
        {"four-field character", [&] { makeFourFieldAccountPacket("a", "pw", kNonce, notRoman, "x"); },
         Kind::stringNotSupported},
        {"16-character password first",
         [&] { makeFourFieldAccountPacket(notRoman, notRoman, shortNonce, notRoman, sixteen); }, Kind::invalidPassword},
        {"16 non-ASCII characters", [&] { makeFourFieldAccountPacket("a", "pw", kNonce, "Bob", "éééééééééééééééé"); },
         Kind::invalidPassword},
        // The nonce comes from the server; a short one must not be read past its end.
        {"short nonce", [&] { loginPacket("Bob", "pw", shortNonce); }, Kind::cryptographyError},
        {"empty nonce", [&] { makeThreeFieldAccountPacket("a", "pw", {}, "Bob"); }, Kind::cryptographyError},
        {"password before nonce", [&] { loginPacket("Bob", notRoman, shortNonce); }, Kind::stringNotSupported},
        {"nonce before name", [&] { loginPacket(notRoman, "pw", shortNonce); }, Kind::cryptographyError},
    };
    for (const auto& c : cases) {
        try {
            c.build();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.what << ": " << error.describe();
        }
    }
}

TEST(TcpAuthPayloadTest, LoginRequestRoundTripsThroughServerReader) {
    const auto payload = loginPacket("Alice", "secret", kNonce);
    const auto request = tcpEnvelope(TcpPacketType::login, TWVersion::specific(1027, 7), TWVersion::specific(300, 0),
                                     TWVersion::unknown(), payload);
    const auto envelope = readTcpRequestEnvelope(request);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->kindCode, 13);
    EXPECT_EQ(envelope->reserved, 0);
    EXPECT_EQ(envelope->protocolVersion, TWVersion::specific(1027, 7));
    EXPECT_EQ(envelope->imageFileVersion, TWVersion::specific(300, 0));
    // An unknown version has no mark of its own on the wire, so it comes back as the specific
    // version 0, 0.
    EXPECT_EQ(envelope->soundFileVersion, TWVersion::specific(0, 0));
    const auto fields = readAuthenticatedPayload(envelope->payload, 2);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->firstName, "Alice");
    EXPECT_TRUE(proofMatches("secret", kNonce, fields->proof));
}

}  // namespace
