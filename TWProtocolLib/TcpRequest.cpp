/*
 * Builds the bytes of TCP requests in two separate steps. The payload builders encode names and
 * passwords as Mac OS Roman, derive a proof of the password from the server's nonce, join the
 * fields and scramble the result. The caller then passes that payload to tcpEnvelope, which adds
 * the length, kind and versions. The nonce must therefore have been received before an
 * authenticated payload can be built, and failures are thrown before any bytes are returned.
 */
#include "TWProtocolLib/TcpRequest.h"

#include "TWCrypto/CrossPlatformMD5.h"
#include "TWCrypto/TWEncrypter.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// The 2-byte length field plus the 16 header bytes that it counts along with the payload.
constexpr std::size_t envelopeHeaderSize = 18;
// One less than the cipher block, so a padded password block always ends in at least one zero
// byte.
constexpr std::size_t maxCharacterPasswordLength = 15;
constexpr std::size_t passwordBlockSize = 16;

const char* authErrorName(AuthError::Kind kind) {
    switch (kind) {
    case AuthError::Kind::stringNotSupported: return "stringNotSupported";
    case AuthError::Kind::cryptographyError: return "cryptographyError";
    case AuthError::Kind::invalidPassword: return "invalidPassword";
    }
    return "AuthError";
}

// Turns the empty result of encodeMacRoman into an AuthError, so the builders can chain their
// steps without checking each one.
std::vector<std::uint8_t> encodeOrThrow(std::string_view text) {
    auto bytes = encodeMacRoman(text);
    if (!bytes) {
        throw AuthError(AuthError::Kind::stringNotSupported);
    }
    return std::move(*bytes);
}

// Characters (Unicode scalars) in UTF-8 text: every byte that does not
// continue a multi-byte sequence starts one. Every Mac OS Roman character
// is one byte, so a password that passes this check also fits its block.
std::size_t characterCount(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }));
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The cipher keyed by a password, plus the proof that the password is known:
// the nonce's first block decrypted under K, digested, and encrypted under K.
struct Proof {
    TWEncrypter encrypter;
    std::array<std::uint8_t, 16> bytes{};
};

Proof makeProof(std::span<const std::uint8_t> passwordBytes, std::span<const std::uint8_t> nonce) {
    // The nonce comes from the server; the cipher needs one whole block of it.
    if (nonce.size() < TWInt128::byteCount) {
        throw AuthError(AuthError::Kind::cryptographyError);
    }
    Proof proof;
    // The password bytes themselves are not part of the proof; they only serve to derive the key.
    const auto key = TWEncrypter::scrambledMD5(passwordBytes).bytes();
    // The key has to be set before the two cipher calls below. The keyed encrypter is returned
    // with the proof so that the four-field packet can encipher a further block under the same
    // key.
    proof.encrypter.updateKey(key);
    // Type B is the decrypting direction and type A the encrypting one; swapping them would give a
    // different proof. Nonce bytes after the first block are ignored.
    const auto decryptedNonce = proof.encrypter.encryptedDataTypeB(nonce.first(TWInt128::byteCount)).bytes();
    const auto digest = crossPlatformMD5(decryptedNonce).bytes();
    proof.bytes = proof.encrypter.encryptedDataTypeA(digest).bytes();
    return proof;
}

// The first name, its terminator and the proof: the start of every payload.
std::vector<std::uint8_t> payloadHead(std::span<const std::uint8_t> nameBytes, const Proof& proof) {
    std::vector<std::uint8_t> payload;
    payload.reserve(nameBytes.size() + 1 + proof.bytes.size());
    append(payload, nameBytes);
    // The zero marks the end of the name. The proof after it has a fixed 16 bytes and needs no
    // terminator, so it may itself contain zeros.
    payload.push_back(0);
    append(payload, proof.bytes);
    return payload;
}

// Log-in and account information use the same payload form; only the kind code in the envelope
// tells them apart. The password is encoded first, so an unencodable password is reported ahead of
// a short nonce.
std::vector<std::uint8_t> nameAndProofPacket(std::string_view name, std::string_view password,
                                             std::span<const std::uint8_t> nonce) {
    const auto passwordBytes = encodeOrThrow(password);
    const Proof proof = makeProof(passwordBytes, nonce);
    const auto nameBytes = encodeOrThrow(name);
    return TWEncrypter::xoredData(payloadHead(nameBytes, proof));
}

}  // namespace

AuthError::AuthError(Kind kind) : std::runtime_error(std::string("AuthError.") + authErrorName(kind)), kind_(kind) {}

std::string AuthError::describe() const { return authErrorName(kind_); }

TcpEnvelopeError::TcpEnvelopeError(std::size_t byteCount)
    : std::runtime_error("TcpEnvelopeError.payloadTooLarge(byteCount: " + std::to_string(byteCount) + ")"),
      byteCount_(byteCount) {}

TcpEnvelopeError TcpEnvelopeError::payloadTooLarge(std::size_t byteCount) { return TcpEnvelopeError(byteCount); }

std::string TcpEnvelopeError::describe() const {
    return "payloadTooLarge(byteCount: " + std::to_string(byteCount_) + ")";
}

std::vector<std::uint8_t> tcpEnvelope(TcpPacketType packetType, TWVersion protocolVersion, TWVersion imageFileVersion,
                                      TWVersion soundFileVersion, std::span<const std::uint8_t> payload) {
    // The length field is 16 bits; a larger payload would be sent with a
    // wrapped length and desynchronise the stream.
    if (payload.size() > maxTcpPayloadSize) {
        throw TcpEnvelopeError::payloadTooLarge(payload.size());
    }
    RXDataWriter writer(envelopeHeaderSize + payload.size());
    // The length leaves out its own two bytes: a 40-byte payload writes 56, and the whole packet
    // is 58 bytes.
    writer.write(static_cast<std::uint16_t>(payload.size() + 16));
    writer.write(rawValue(packetType));
    // Fills the 16 bits that hold the status code in a reply's header.
    writer.write(std::uint16_t{0});
    writer.write(protocolVersion);
    writer.write(imageFileVersion);
    writer.write(soundFileVersion);
    writer.write(payload);
    return writer.takeData();
}

std::vector<std::uint8_t> loginPacket(std::string_view character, std::string_view password,
                                      std::span<const std::uint8_t> nonce) {
    return nameAndProofPacket(character, password, nonce);
}

std::vector<std::uint8_t> accountStatusPacket(std::string_view account, std::string_view password,
                                              std::span<const std::uint8_t> nonce) {
    return nameAndProofPacket(account, password, nonce);
}

std::vector<std::uint8_t> makeThreeFieldAccountPacket(std::string_view account, std::string_view password,
                                                      std::span<const std::uint8_t> nonce,
                                                      std::string_view characterName) {
    const auto passwordBytes = encodeOrThrow(password);
    const Proof proof = makeProof(passwordBytes, nonce);
    auto payload = payloadHead(encodeOrThrow(account), proof);
    // The character name goes after the proof and needs its own terminator; it is added before the
    // scrambling so that xoredData covers the complete payload.
    append(payload, encodeOrThrow(characterName));
    payload.push_back(0);
    return TWEncrypter::xoredData(payload);
}

std::vector<std::uint8_t> makeFourFieldAccountPacket(std::string_view account, std::string_view accountPassword,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::string_view characterName,
                                                     std::string_view characterPassword) {
    // Checked before any encoding or cipher work. The limit counts characters, not UTF-8 bytes:
    // fifteen "é" take 30 bytes in UTF-8 yet pass, and become 15 bytes in Mac OS Roman.
    if (characterCount(characterPassword) > maxCharacterPasswordLength) {
        throw AuthError(AuthError::Kind::invalidPassword);
    }
    const auto passwordBytes = encodeOrThrow(accountPassword);
    const Proof proof = makeProof(passwordBytes, nonce);
    auto payload = payloadHead(encodeOrThrow(account), proof);

    const auto characterPasswordBytes = encodeOrThrow(characterPassword);
    // Starting from all zeros supplies the padding: "abc" fills 3 bytes and leaves 13 zeros.
    std::array<std::uint8_t, passwordBlockSize> block{};
    // The minimum bounds the copy by the block itself, independently of the character count made
    // on the UTF-8 text.
    std::copy_n(characterPasswordBytes.begin(), std::min(characterPasswordBytes.size(), maxCharacterPasswordLength),
                block.begin());

    append(payload, encodeOrThrow(characterName));
    payload.push_back(0);
    // Enciphered with the key derived from the account password, not the character password. The
    // block has a fixed 16 bytes, so nothing needs to mark its end.
    append(payload, proof.encrypter.encryptedDataTypeA(block).bytes());
    return TWEncrypter::xoredData(payload);
}
