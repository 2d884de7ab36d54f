/*
 * Checks how replies from the TCP server are turned into typed results, from single status codes
 * up to whole records. A record is a 16-byte header followed by a body; the status and the kind in
 * the header decide how the body is read, and login and account bodies go through parsers of their
 * own that are also tested directly. Expected values come either from hand-written hex or from a
 * builder playing the server, so reader and builder check each other. The last parts feed in cut
 * and damaged replies and pin down the length prefix used for framing.
 */
#include "TWProtocolLib/TcpReply.h"
#include "TWCrypto/TWEncrypter.h"
#include "tests/TWProtocolLib/TcpTestHex.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace ProtocolFixtures;
using Case = TcpStatusValue::Case;
using tcptest::concat;
using tcptest::hex;

// Returns a reference into the packet, so a packet made within the same expression can be used
// only until that expression ends; keep it in a variable to hold on to the body. A missing packet
// or another kind of body records a failure without stopping the test.
template <typename Body> const Body& bodyAs(const std::optional<ReceivedTcpPacket>& packet) {
    // One empty body per body type, static so that the returned reference stays valid after a
    // failure. It makes each body type used here need a default constructor.
    static const Body empty{};
    if (!packet) {
        ADD_FAILURE() << "no reply";
        return empty;
    }
    // get_if gives null when the variant holds another alternative, where std::get would throw and
    // lose the index printed below.
    const auto* body = std::get_if<Body>(&packet->body);
    if (!body) {
        ADD_FAILURE() << "body of another kind, index " << packet->body.index();
        return empty;
    }
    return *body;
}

TEST(TcpStatusValueTest, EveryCodeMapsToItsCaseOrUnknown) {
    // The server's status codes and the names of their cases, transcribed from the protocol's
    // table column by column (not from the code under test): 26 named cases.
    const std::pair<std::int16_t, std::string_view> named[] = {
        {0, "fine"},
        {-30999, "badCharacterName"},
        {-30998, "badCharacterPass"},
        {-30996, "clientTooNew"},
        {-30992, "shuttingDown"},
        {-30991, "gameNotOpen"},
        {-30989, "accountLockedOut"},
        {-30988, "badAccountName"},
        {-30987, "invalidPassword"},
        {-30986, "characterAlreadyExists"},
        {-30985, "noFreeSlot"},
        {-30984, "characterNotInAccount"},
        {-30983, "badTransferPassword"},
        {-30982, "characterIsDeleted"},
        {-30981, "alreadyLoggedIn"},
        {-30980, "cannotLogInDetachedCharacter"},
        {-30979, "cannotDeleteLockedCharacter"},
        {-30978, "accountExpired"},
        {-30977, "proposedPasswordInsufficient"},
        {-30976, "cannotModifyDemoCharacter"},
        {-30975, "noSurveyPacket"},
        {-30974, "cannotChangeDemoPassword"},
        {-30972, "updateRequired"},
        {-30971, "machineLockedOut"},
        {-30969, "badAccountCommand"},
        {-30968, "charAlreadyDetached"},
    };
    // Ties the table to the count stated above it, so a row dropped or added by mistake stops the
    // build.
    static_assert(std::size(named) == 26);
    std::set<std::string> names;
    for (const auto& [code, name] : named) {
        const auto status = TcpStatusValue::parse(code);
        // Compared with the unknown value for the same code as well as by name, so a code that
        // falls through to unknown is caught by value too.
        EXPECT_NE(status, TcpStatusValue::unknownCode(code)) << code;
        EXPECT_EQ(describe(status), name) << code;
        names.insert(describe(status));
    }
    // A set drops duplicates, so two codes described alike would leave fewer than 26 names.
    EXPECT_EQ(names.size(), std::size(named));  // no two codes share a case
    EXPECT_EQ(TcpStatusValue::parse(-30987), TcpStatusValue(Case::invalidPassword));

    // The first seven are all the gaps in the table between -30999 and -30968. Then come the
    // neighbours just outside that range, the values either side of 0, and both ends of the 16-bit
    // range.
    for (const std::int16_t code :
         {-30997, -30995, -30994, -30993, -30990, -30973, -30970, -31000, -30967, 1, -1, -32768, 32767}) {
        const auto status = TcpStatusValue::parse(code);
        EXPECT_EQ(status, TcpStatusValue::unknownCode(code)) << code;
        EXPECT_EQ(describe(status), "unknown(value: " + std::to_string(code) + ")");
    }
    EXPECT_EQ(describe(TcpStatusValue::parse(-30997)), "unknown(value: -30997)");
    // An unknown status keeps its code and compares by it, so two different unknown codes are not
    // equal.
    EXPECT_NE(TcpStatusValue::unknownCode(-30997), TcpStatusValue::unknownCode(-30995));
}

// All numbers are big-endian. Each version takes four bytes, three for the major number and one
// for the minor: 00 04 03 07 is 0x000403 = 1027, then 7. With two bytes each for kind and status,
// that makes 2 + 2 + 3 * 4 = 16 bytes before the body.
TEST(ReceivedTcpPacketTest, HeaderIsKindStatusAndThreeVersions) {
    // nonce, fine, versions 1027.7 / 0.0 / 0xABCDEF.1, body 01 02.
    const auto packet = ReceivedTcpPacket::parse(hex("00 12  00 00  00 04 03 07  00 00 00 00  AB CD EF 01  01 02"));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->status, TcpStatusValue(Case::fine));
    EXPECT_EQ(packet->serverVersion, TWVersion::specific(1027, 7));
    EXPECT_EQ(packet->imageVersion, TWVersion::specific(0, 0));
    EXPECT_EQ(packet->soundVersion, TWVersion::specific(0xABCDEF, 1));
    EXPECT_EQ(bodyAs<ReceivedTcpPacket::nonce>(packet).data, hex("01 02"));
}

// Two things yield no packet: fewer than 16 bytes, or a kind that is not accepted, even when the
// header is complete and a body follows. An unknown status does not rescue such a kind.
TEST(ReceivedTcpPacketTest, MalformedRecordsParseToNothing) {
    const char* cases[] = {
        "",
        "00",
        "00 12 00 00 00 04 03 07 00 00 00 00 00 00 00",        // 15 bytes
        "00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00",     // kind 20
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41",  // kind 0
        "FF FF 86 E9 00 00 00 00 00 00 00 00 00 00 00 00",     // kind 0xFFFF, status unknown
        "00 02 86 EB 00 00 00 00 00 00 00 00 00 00 00 00",     // kind 2, status -30997
    };
    for (const char* bytes : cases) {
        EXPECT_EQ(ReceivedTcpPacket::parse(hex(bytes)), std::nullopt) << bytes;
    }
}

TEST(ReceivedTcpPacketTest, UpdateDemandIsReadWhateverTheKind) {
    // -30972 is 87 04.
    for (const char* kind : {"00 14", "00 0D", "FF FF", "00 00"}) {
        // The status has to be looked at before the kind: 00 14, FF FF and 00 00 are refused in
        // the malformed records above, yet here they give an update body. Checking the kind first
        // would lose the update demand.
        const auto packet = ReceivedTcpPacket::parse(
            concat({hex(kind), hex("87 04 00 04 03 08 00 00 00 00 00 00 00 00"), hex("68 74 74 70 3A 2F 2F 75")}));
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::updateRequired>(packet).downloadUrl, "http://u") << kind;
        EXPECT_EQ(packet->status, TcpStatusValue(Case::updateRequired));
    }
    const TcpReplyBuilder server;
    // A record without any URL still counts as an update demand. The empty string alone would also
    // match the fallback of bodyAs, but that path has already recorded a failure.
    EXPECT_EQ(
        bodyAs<ReceivedTcpPacket::updateRequired>(ReceivedTcpPacket::parse(server.updateRequired("", 20))).downloadUrl,
        "");
}

TEST(ReceivedTcpPacketTest, BodiesByKind) {
    // Three different versions, so that reading or writing them in the wrong order shows up below.
    const TcpReplyBuilder server(
        {TWVersion::specific(1027, 7), TWVersion::specific(300, 0), TWVersion::specific(5, 1)});
    const auto nonceBytes = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

    {
        const auto packet = ReceivedTcpPacket::parse(server.nonce(nonceBytes));
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::nonce>(packet).data, nonceBytes);
        EXPECT_EQ(packet->serverVersion, TWVersion::specific(1027, 7));
        EXPECT_EQ(packet->imageVersion, TWVersion::specific(300, 0));
        EXPECT_EQ(packet->soundVersion, TWVersion::specific(5, 1));
        // A header with nothing after it is a complete nonce reply with empty data, not a
        // malformed one.
        EXPECT_TRUE(bodyAs<ReceivedTcpPacket::nonce>(ReceivedTcpPacket::parse(server.nonce({}))).data.empty());
    }
    // These kinds are accepted but have no body type of their own, so the kind and the raw bytes
    // are kept. That differs from a kind such as 20, which gives no packet at all.
    for (const auto kind : {TcpPacketType::clientCommands, TcpPacketType::survey}) {
        const auto packet = ReceivedTcpPacket::parse(server.record(kind, 0, hex("AB")));
        const auto& body = bodyAs<ReceivedTcpPacket::unknown>(packet);
        EXPECT_EQ(body.type, kind);
        EXPECT_EQ(body.data, hex("AB"));
    }
    {
        const auto packet = ReceivedTcpPacket::parse(server.passwordChange(0, "Changed."));
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::passwordChangeResponse>(packet).message, "Changed.");
        // The message is read the same way whether the change was accepted or refused; only the
        // packet's status tells the two apart.
        const auto refused = ReceivedTcpPacket::parse(server.passwordChange(TcpStatusCode::invalidPassword, "No."));
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::passwordChangeResponse>(refused).message, "No.");
        EXPECT_EQ(refused->status, TcpStatusValue(Case::invalidPassword));
    }
    {
        const AccountRecord record{.accountStatus = 0,
                                   .expiryYear = 2030,
                                   .expiryMonth = 1,
                                   .expiryDay = 2,
                                   .paidSlots = 3,
                                   .characters = {"C"},
                                   .terminateList = true,
                                   .trailing = {}};
        // One expected value serves both the inquiry and the create reply: they carry the same
        // account record and differ only in the body type that wraps it. The account status of 0
        // is not part of the result.
        const AccountResponse expected{AccountResponse::success{2030, 1, 2, 3, {"C"}}};
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::accountResponse>(
                      ReceivedTcpPacket::parse(server.accountSuccess(TcpPacketType::acountInfoInquiry, record)))
                      .outcome,
                  expected);
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::createCharacterResponse>(
                      ReceivedTcpPacket::parse(server.accountSuccess(TcpPacketType::createCharacter, record)))
                      .outcome,
                  expected);
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::deleteCharacterResponse>(
                      ReceivedTcpPacket::parse(server.accountRefusal(TcpPacketType::deleteCharacter,
                                                                     TcpStatusCode::characterNotInAccount, "Nope")))
                      .outcome,
                  (AccountResponse{AccountResponse::failure{"Nope", Case::characterNotInAccount}}));
    }
    {
        const auto packet = ReceivedTcpPacket::parse(server.login(0, "Welcome"));
        EXPECT_EQ(bodyAs<ReceivedTcpPacket::loginResponse>(packet).outcome,
                  (LoginResponse{LoginResponse::success{"Welcome"}}));
    }
}

// The status picks the outcome and the body supplies the text: fine gives success, the named
// refusals here give failure with a hint and the status, and an unknown code gives a connection
// error. An empty body is an empty message, not an error.
TEST(LoginResponseTest, OutcomeByStatus) {
    struct Row {
        TcpStatusValue status;
        const char* body;
        LoginResponse expected;
    };
    // For unknown codes the message holds the bare number, unlike the account parser, which
    // inserts the whole "unknown(value: ...)" form. With an empty body the text still ends in a
    // colon and a space.
    const Row rows[] = {
        {Case::fine, "57 65 6C 63 6F 6D 65", {LoginResponse::success{"Welcome"}}},
        {Case::fine, "", {LoginResponse::success{""}}},
        // Mac OS Roman 0x8E is é.
        {Case::fine, "43 61 66 8E", {LoginResponse::success{"Café"}}},
        {Case::invalidPassword,
         "42 61 64",
         {LoginResponse::failure{"Bad", LoginFailureHint::password, Case::invalidPassword}}},
        {Case::alreadyLoggedIn, "", {LoginResponse::failure{"", LoginFailureHint::password, Case::alreadyLoggedIn}}},
        {TcpStatusValue::unknownCode(-30997),
         "48 69",
         {LoginResponse::connectionError{"Login response with unknown status -30997: Hi"}}},
        {TcpStatusValue::unknownCode(5),
         "",
         {LoginResponse::connectionError{"Login response with unknown status 5: "}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LoginResponse::parse(row.status, hex(row.body)), row.expected) << describe(row.status);
    }
}

TEST(AccountResponseTest, FineBodyIsUnscrambledAccountRecord) {
    // code 0, year 2025, month 3, day 14, 2 slots, "A", "B", end of list.
    const auto plain = hex("00 00 00 00  07 E9  03  0E  00 00 00 02  41 00  42 00  00");
    const AccountResponse good{AccountResponse::success{2025, 3, 14, 2, {"A", "B"}}};
    // With a fine status the parser expects a scrambled body, so the plain bytes are scrambled
    // here first. That lets the rows below be written as readable records.
    auto fine = [](const std::vector<std::uint8_t>& plainBody) {
        return AccountResponse::parse(Case::fine, TWEncrypter::xoredData(plainBody));
    };
    EXPECT_EQ(fine(plain), good);
    // Same bytes through the server fixture.
    EXPECT_EQ(TcpReplyBuilder::accountRecordBytes({0, 2025, 3, 14, 2, {"A", "B"}, true, {}}), plain);

    struct Row {
        const char* what;
        std::vector<std::uint8_t> plainBody;
        AccountResponse expected;
    };
    // The "after" number in these errors is the offset where the unfinished string starts. The
    // fixed fields take 4 + 2 + 1 + 1 + 4 = 12 bytes, so the first name starts at 12; "A" and "B"
    // with their zeros take four more, and the missing end of list is reported at 16. The "short"
    // number is how many bytes the field lacked: two of the four slot bytes give 2.
    const std::string parseError = "Error parsing account response packet: ";
    // The account code is read first, and only 0 and 2 let reading go on; that is why a four-byte
    // body with code 1 gives its own message and no shortage error. An empty name ends the list,
    // so a zero right after the slots means no characters. Bytes left after that turn a fully read
    // record into a failure. Numbers are unsigned, so all-ones fields give 65535, 255 and
    // 4294967295.
    const Row rows[] = {
        {"status 2 is good standing too", hex("00 00 00 02  07 E9 03 0E  00 00 00 02  41 00 42 00 00"), good},
        {"no characters",
         hex("00 00 00 00  FF FF FF FF  FF FF FF FF  00"),
         {AccountResponse::success{65535, 255, 255, 4294967295, {}}}},
        {"trailing bytes",
         hex("00 00 00 00  07 E9 03 0E  00 00 00 02  41 00 42 00 00  01 02 03"),
         {AccountResponse::failure{"Failed to parse account status packet; unexpected trailing 3 bytes.", Case::fine}}},
        {"list not ended",
         hex("00 00 00 00  07 E9 03 0E  00 00 00 02  41 00 42 00"),
         {AccountResponse::connectionError{parseError + "stringTerminatorNotFound(after: 16)"}}},
        {"name without terminator",
         hex("00 00 00 00  07 E9 03 0E  00 00 00 02  41 42"),
         {AccountResponse::connectionError{parseError + "stringTerminatorNotFound(after: 12)"}}},
        {"empty body", {}, {AccountResponse::connectionError{parseError + "insufficentData(short: 4)"}}},
        {"short header",
         hex("00 00 00 00  07 E9 03"),
         {AccountResponse::connectionError{parseError + "insufficentData(short: 1)"}}},
        {"short slots",
         hex("00 00 00 00  07 E9 03 0E  00 00"),
         {AccountResponse::connectionError{parseError + "insufficentData(short: 2)"}}},
        {"problem account stops reading",
         hex("00 00 00 01"),
         {AccountResponse::failure{"There's a problem with this account; please contact support.", Case::fine}}},
        {"unexpected code stops reading",
         hex("00 00 00 07 99"),
         {AccountResponse::failure{"Unexpected account status code 7.", Case::fine}}},
        {"largest code",
         hex("FF FF FF FF"),
         {AccountResponse::failure{"Unexpected account status code 4294967295.", Case::fine}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fine(row.plainBody), row.expected) << row.what;
    }
}

// The bodies go in as they are, without the scrambling used for a fine status. Unscrambling them
// too would garble the server's message.
TEST(AccountResponseTest, RefusalBodiesArePlainText) {
    struct Row {
        TcpStatusValue status;
        const char* body;
        AccountResponse expected;
    };
    // A named refusal keeps its status beside the text, so callers can tell the reasons apart even
    // when the text is empty. An unknown code becomes a connection error instead, with the code
    // kept only inside the message.
    const Row rows[] = {
        {Case::characterAlreadyExists, "", {AccountResponse::failure{"", Case::characterAlreadyExists}}},
        {Case::invalidPassword, "4E 6F", {AccountResponse::failure{"No", Case::invalidPassword}}},
        {Case::noFreeSlot, "46 75 6C 6C", {AccountResponse::failure{"Full", Case::noFreeSlot}}},
        {TcpStatusValue::unknownCode(-30997),
         "3F",
         {AccountResponse::connectionError{"Account status response with unknown status unknown(value: -30997): ?"}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AccountResponse::parse(row.status, hex(row.body)), row.expected) << describe(row.status);
    }
}

// Every byte comes from the server: every truncation and random corruption
// of well-formed replies must parse (or not) without touching memory it
// does not own. Run under the sanitizers.
TEST(ReceivedTcpPacketTest, TruncatedAndCorruptedRepliesAreSafe) {
    const TcpReplyBuilder server;
    const AccountRecord record{0, 2025, 3, 14, 2, {"Alpha", "Beta"}, true, {}};
    const std::vector<std::vector<std::uint8_t>> replies = {
        server.nonce(hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF")),
        server.login(0, "Welcome"),
        server.login(TcpStatusCode::invalidPassword, "Bad"),
        server.accountSuccess(TcpPacketType::acountInfoInquiry, record),
        server.accountSuccess(TcpPacketType::createCharacter, record),
        server.accountRefusal(TcpPacketType::deleteCharacter, TcpStatusCode::noFreeSlot, "x"),
        server.passwordChange(0, "ok"),
        server.updateRequired("http://example.invalid/"),
    };
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const auto& reply : replies) {
        for (std::size_t length = 0; length <= reply.size(); ++length) {
            // Each prefix gets its own buffer instead of a view into the whole reply, so a read
            // past the cut leaves the vector's contents and a sanitizer can notice it.
            const std::vector<std::uint8_t> prefix(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
            const auto packet = ReceivedTcpPacket::parse(prefix);
            // Only the header length decides whether there is a packet; a cut body shows up inside
            // the body's result. The "Welcome" login has 16 + 7 = 23 bytes, so lengths 0 to 15
            // give nothing and 16 to 23 give a packet.
            EXPECT_EQ(packet.has_value(), length >= 16);
        }
        // The result is ignored because either answer can be right: damage to the kind may leave
        // no packet, while damage to the text still leaves one. The two writes may also hit the
        // same byte.
        for (int round = 0; round < 200; ++round) {
            auto corrupted = reply;
            corrupted[random() % corrupted.size()] = static_cast<std::uint8_t>(random());
            corrupted[random() % corrupted.size()] = static_cast<std::uint8_t>(random());
            (void)ReceivedTcpPacket::parse(corrupted);
        }
    }
}

TEST(TcpReplyBuilderTest, FramedPrefixesTheLength) {
    // The prefix is two bytes, big-endian, and counts the record without itself.
    EXPECT_EQ(TcpReplyBuilder::framed(hex("AA BB CC")), hex("00 03 AA BB CC"));
    const TcpReplyBuilder server({TWVersion::specific(1027, 7), TWVersion::unknown(), TWVersion::specific(1, 0)});
    // The record is 16 header bytes plus "No", 18 in all, hence 00 12. Kind 00 0D is the login
    // reply, 86 F5 is -30987 as a signed 16-bit number, and the unknown image version is written
    // as four zero bytes.
    EXPECT_EQ(TcpReplyBuilder::framed(server.login(TcpStatusCode::invalidPassword, "No")),
              hex("00 12  00 0D  86 F5  00 04 03 07  00 00 00 00  00 00 01 00  4E 6F"));
}

}  // namespace
