/*
 * Checks the record with which the client introduces itself: a 14-byte marker, three
 * zero-terminated texts and a closing zero. One overload takes the texts directly, while the other
 * asks a weakly held delegate for the first and supplies the rest itself.
 */
#include "Tarnwick/Network/ClientIdentification.h"

#include "Tarnwick/Network/TWConnectionDelegate.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ClientIdentification, RecordHoldsMarkerThreeTextsAndATerminator) {
    const auto record = clientIdentificationRecord("Gameplay", "x86_64/6.1.0: Box", "0.1.0");
    Bytes expected(14, 0xFF);
    for (std::string_view text : {"Gameplay", "x86_64/6.1.0: Box", "Quorrel 0.1.0"}) {
        const auto bytes = bytesOf(text);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.push_back(0);
    }
    // This zero follows the last text's own terminator, so a record ends in two zeros.
    expected.push_back(0);
    EXPECT_EQ(record, expected);

    // Texts go out in Mac OS Roman.
    const auto accented = clientIdentificationRecord("Caf\u00E9", "m", "??");
    // "Caf" fills offsets 14 to 16, and the accented letter takes a single byte at 17, which puts
    // the terminator at 18.
    EXPECT_EQ(accented[14 + 3], 0x8E);
    EXPECT_EQ(accented[14 + 4], 0);
}

TEST(ClientIdentification, TextsTooLongForTheRecordGiveTheFallback) {
    // One oversized text replaces the whole record, marker included, instead of being shortened.
    const auto record = clientIdentificationRecord("Gameplay", "m", std::string(1600, '9'));
    Bytes expected(14, 0x00);
    for (std::string_view text : {"Nobody", "Quorrel", "Nowhere"}) {
        const auto bytes = bytesOf(text);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.push_back(0);
    }
    expected.push_back(0);
    // 14 marker bytes + 7 + 8 + 8 for the terminated texts + 1 closing zero = 38.
    ASSERT_EQ(record.size(), 38u);
    EXPECT_EQ(record, expected);
}

TEST(ClientIdentification, PurposeComesFromTheDelegateOrIsSandboxed) {
    struct Named : NoOpTWConnectionDelegateBase {
        std::string name() const override { return "UpdateCheck"; }
    };
    auto delegate = std::make_shared<Named>();
    std::weak_ptr<TWConnectionDelegate> weak = delegate;
    auto hasLabel = [](const Bytes& record, std::string_view label) {
        // Testing for the zero behind the label rejects a longer text that merely begins with it.
        return std::string(record.begin() + 14, record.begin() + 14 + static_cast<long>(label.size())) == label &&
               record[14 + label.size()] == 0;
    };
    EXPECT_TRUE(hasLabel(clientIdentificationRecord(weak), "UpdateCheck"));
    // This drops the only owner, so the weak pointer expires and the default label has to step in.
    delegate.reset();
    EXPECT_TRUE(hasLabel(clientIdentificationRecord(weak), "SandboxedUser"));

    const auto record = clientIdentificationRecord(weak);
    // Measured from the end, before the two closing zeros, because the system description ahead of
    // it varies in length by machine.
    const std::string tail(record.end() - 2 - static_cast<long>(("Quorrel " + clientShortVersion()).size()),
                           record.end() - 2);
    EXPECT_EQ(tail, "Quorrel " + clientShortVersion());
}

TEST(ClientIdentification, SystemDescriptionHasMachineVersionAndModel) {
    const auto description = systemDescription();
    const std::regex form("[^/]+/[0-9]+\\.[0-9]+\\.[0-9]+: .+");
    EXPECT_TRUE(std::regex_match(description, form)) << description;
    EXPECT_FALSE(systemSettingString("hw.machine").empty());
    // An unknown setting reads as empty text rather than raising an error.
    EXPECT_TRUE(systemSettingString("kern.nothing").empty());
}

}  // namespace
