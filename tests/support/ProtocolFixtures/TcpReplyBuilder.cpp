/*
 * Builds TCP replies and takes requests apart. The reply methods encode their body and pass it to
 * record, which puts kind, status and versions in front; framed adds the length as a separate
 * step. In the other direction readTcpRequestEnvelope splits off the fixed fields and
 * readAuthenticatedPayload unscrambles and splits a payload, whose 16-byte blocks proofMatches and
 * decipherPasswordBlock work on with a key derived from the password.
 */
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include "TWCrypto/CrossPlatformMD5.h"
#include "TWCrypto/TWEncrypter.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>
#include <stdexcept>

namespace ProtocolFixtures {

namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The key comes from the password's Mac OS Roman bytes, so a password outside that encoding throws
// here.
TWEncrypter keyedEncrypter(std::string_view password) {
    TWEncrypter encrypter;
    const auto key = TWEncrypter::scrambledMD5(TcpReplyBuilder::macRoman(password)).bytes();
    encrypter.updateKey(key);
    return encrypter;
}

}  // namespace

Bytes TcpReplyBuilder::macRoman(std::string_view text) {
    auto bytes = encodeMacRoman(text);
    if (!bytes) {
        throw std::invalid_argument("fixture text is not Mac OS Roman encodable");
    }
    // Without the move the return would copy, as *bytes is not itself a local variable.
    return std::move(*bytes);
}

Bytes TcpReplyBuilder::record(std::uint16_t kindCode, std::int16_t statusCode,
                              std::span<const std::uint8_t> body) const {
    RXDataWriter writer(16 + body.size());
    writer.write(kindCode);
    writer.write(statusCode);
    writer.write(versions_.protocol);
    writer.write(versions_.imageFile);
    writer.write(versions_.soundFile);
    writer.write(body);
    return writer.takeData();
}

Bytes TcpReplyBuilder::record(TcpPacketType kind, std::int16_t statusCode, std::span<const std::uint8_t> body) const {
    return record(rawValue(kind), statusCode, body);
}

Bytes TcpReplyBuilder::nonce(std::span<const std::uint8_t> nonceBytes) const {
    return record(TcpPacketType::nonce, TcpStatusCode::fine, nonceBytes);
}

Bytes TcpReplyBuilder::login(std::int16_t statusCode, std::string_view message) const {
    return record(TcpPacketType::login, statusCode, macRoman(message));
}

Bytes TcpReplyBuilder::accountSuccess(TcpPacketType kind, const AccountRecord& account) const {
    // Only the success body is scrambled; accountRefusal sends its text plain.
    return record(kind, TcpStatusCode::fine, TWEncrypter::xoredData(accountRecordBytes(account)));
}

Bytes TcpReplyBuilder::accountRefusal(TcpPacketType kind, std::int16_t statusCode, std::string_view message) const {
    return record(kind, statusCode, macRoman(message));
}

Bytes TcpReplyBuilder::passwordChange(std::int16_t statusCode, std::string_view message) const {
    return record(TcpPacketType::passwordChange, statusCode, macRoman(message));
}

// The kind is a raw code, so the caller can pair this status with codes that TcpPacketType does
// not name.
Bytes TcpReplyBuilder::updateRequired(std::string_view downloadUrl, std::uint16_t kindCode) const {
    return record(kindCode, TcpStatusCode::updateRequired, macRoman(downloadUrl));
}

Bytes TcpReplyBuilder::framed(std::span<const std::uint8_t> record) {
    // The length leaves out its own two bytes: a 300-byte record starts with 01 2C. Above 65535 it
    // would wrap to a wrong value, so that throws.
    if (record.size() > 0xFFFF) {
        throw std::invalid_argument("reply record too long for its length field");
    }
    Bytes out{static_cast<std::uint8_t>(record.size() >> 8), static_cast<std::uint8_t>(record.size() & 0xFF)};
    append(out, record);
    return out;
}

Bytes TcpReplyBuilder::accountRecordBytes(const AccountRecord& account) {
    Bytes out;
    RXDataWriter header(12);
    header.write(account.accountStatus);
    header.write(account.expiryYear);
    header.write(account.expiryMonth);
    header.write(account.expiryDay);
    header.write(account.paidSlots);
    append(out, header.data());
    for (const auto& name : account.characters) {
        append(out, macRoman(name));
        out.push_back(0);
    }
    // Names a and b give 61 00 62 00, and one more 00 when the list is terminated. An empty name
    // adds a lone zero too, which looks just like that end mark.
    if (account.terminateList) {
        out.push_back(0);
    }
    append(out, account.trailing);
    return out;
}

std::optional<TcpRequestEnvelope> readTcpRequestEnvelope(std::span<const std::uint8_t> request) {
    // Length, kind and reserved take 2 bytes each and the three versions 4 each, 18 in all;
    // checking first keeps the reads below inside the request.
    if (request.size() < 18) {
        return std::nullopt;
    }
    RXDataReader reader(request);
    const auto length = reader.read<std::uint16_t>();
    // The field does not count itself: an 18-byte request must state 16. Missing and surplus bytes
    // are both refused.
    if (length != request.size() - 2) {
        return std::nullopt;
    }
    TcpRequestEnvelope envelope;
    envelope.kindCode = reader.read<std::uint16_t>();
    envelope.reserved = reader.read<std::uint16_t>();
    envelope.protocolVersion = reader.read<TWVersion>();
    envelope.imageFileVersion = reader.read<TWVersion>();
    envelope.soundFileVersion = reader.read<TWVersion>();
    envelope.payload = reader.remainingData();
    return envelope;
}

std::optional<AuthenticatedPayload> readAuthenticatedPayload(std::span<const std::uint8_t> scrambledPayload,
                                                             int fieldCount) {
    // A wrong count is the caller's mistake and throws, while a payload that does not fit the
    // count gives nullopt.
    if (fieldCount < 2 || fieldCount > 4) {
        throw std::invalid_argument("field count must be 2, 3 or 4");
    }
    const auto plain = TWEncrypter::xoredData(scrambledPayload);
    RXDataReader reader(plain);
    try {
        AuthenticatedPayload payload;
        payload.firstName = reader.readNullTerminatedString();
        const auto proof = reader.readSpan(16);
        std::copy(proof.begin(), proof.end(), payload.proof.begin());
        if (fieldCount >= 3) {
            payload.characterName = reader.readNullTerminatedString();
        }
        if (fieldCount == 4) {
            const auto block = reader.readSpan(16);
            payload.characterPasswordBlock.emplace();
            std::copy(block.begin(), block.end(), payload.characterPasswordBlock->begin());
        }
        // Leftover bytes mean the count does not fit: four fields read as three leave the 16-byte
        // block over.
        if (reader.remainingCount() != 0) {
            return std::nullopt;
        }
        return payload;
    } catch (const RXDataReaderError&) {
        return std::nullopt;
    }
}

bool proofMatches(std::string_view password, std::span<const std::uint8_t> nonce,
                  const std::array<std::uint8_t, 16>& proof) {
    if (nonce.size() < 16) {
        return false;
    }
    const TWEncrypter encrypter = keyedEncrypter(password);
    // The proof and the nonce both go through the same keyed step; the proof's result must then
    // equal the MD5 of the nonce's. Only the first 16 bytes of the nonce count.
    const auto digest = encrypter.encryptedDataTypeB(proof);
    const auto decryptedNonce = encrypter.encryptedDataTypeB(nonce.first(16)).bytes();
    return digest == crossPlatformMD5(decryptedNonce);
}

// A wrong password is not reported here: 16 bytes come back either way, so the caller has to
// compare them.
std::array<std::uint8_t, 16> decipherPasswordBlock(std::string_view accountPassword,
                                                   const std::array<std::uint8_t, 16>& block) {
    return keyedEncrypter(accountPassword).encryptedDataTypeB(block).bytes();
}

}  // namespace ProtocolFixtures
