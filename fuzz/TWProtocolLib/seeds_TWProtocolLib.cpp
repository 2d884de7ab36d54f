// Writes the seed corpora of this folder's fuzz targets into <corpus root>/<target>/, built with
// the test fixture builders: well-formed frames, segments, datagram sequences and TCP replies, so
// that a short fuzz run starts from inputs that get past the first length checks and mutates
// from there.

#include "fuzz/SeedCorpus.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace ProtocolFixtures;
namespace fs = std::filesystem;

namespace {

// The version selector bytes the targets read first: 1 picks 365 (narrow statics), 2 picks 366.
constexpr std::uint8_t kNarrowSelector = 1;
constexpr std::uint8_t kWideSelector = 2;

TextSegment richSegment() {
    TextSegment segment;
    segment.messages = {"Welcome to the village.", "¬pnSomeone¬pn says hello"};
    FrameSpeechBubble plain;
    plain.speaker = 3;
    plain.message = "Hello there";
    FrameSpeechBubble placed;
    placed.speaker = 7;
    placed.type = BubbleType::yell;
    placed.language = BubbleLanguage::common;
    placed.unknownLanguage = true;
    placed.x = 10;
    placed.y = -3;
    segment.bubbles = {plain, placed};
    segment.sounds = {SoundTrigger{12}, SoundTrigger{500}};
    segment.inventory = {InventoryPacket::add{258, 3, "Sword", true}, InventoryPacket::rename{258, 3, "Blade"},
                         InventoryPacket::remove{9, std::nullopt}};
    return segment;
}

TextSegment refreshSegment() {
    TextSegment segment;
    segment.messages = {"inventory"};
    segment.inventory = {InventoryPacket::refresh{{{5, 0, true},
                                                   {7, 0, false},
                                                   {5, 1, false},
                                                   {11, 0, true},
                                                   {12, 0, false},
                                                   {13, 0, false},
                                                   {14, 0, false},
                                                   {15, 0, false},
                                                   {16, 0, true}}}};
    return segment;
}

UdpFrameBuilder busyFrame(TWVersion version, std::uint32_t number) {
    UdpFrameBuilder builder(version);
    builder.frameNumber(number).clientAck(4).lighting(128).bars({200, 255}, {100, 200}, {255, 255});
    builder.mobile({1, MobileType::player, 9, "Me", {1, 2, 3}}).mobile({2, MobileType::npc, 300, "Guard", {}});
    builder.staticImage({2049, -1, 1}).staticImage({100, 320, 200}).retainStatics(2);
    builder.position(1, {0, 5, 6, 0}).position(2, {1, -40, 30, 2});
    return builder;
}

// A datagram without its length field, as the frame target reads it after its selector byte.
Bytes afterLength(std::uint8_t selector, const Bytes& datagram) {
    return concatBytes({Bytes{selector}, std::span(datagram).subspan(2)});
}

std::vector<Bytes> udpFrameSeeds() {
    return {
        afterLength(kWideSelector, UdpFrameBuilder(kWideStaticsVersion).frameNumber(1).build()),
        afterLength(kWideSelector, busyFrame(kWideStaticsVersion, 7).build()),
        afterLength(kNarrowSelector, busyFrame(kNarrowStaticsVersion, 7).build()),
        afterLength(kWideSelector, busyFrame(kWideStaticsVersion, 8).segment(richSegment()).build()),
    };
}

// Terminal offset (UInt16), then the stream.
Bytes segmentInput(const Bytes& stream, std::size_t terminal) {
    return concatBytes({Bytes{std::uint8_t(terminal >> 8), std::uint8_t(terminal)}, stream});
}

std::vector<Bytes> textSegmentSeeds() {
    const Bytes rich = encodeTextSegment(richSegment());
    const Bytes refresh = encodeTextSegment(refreshSegment());
    const Bytes textOnly = encodeTextSegment(TextSegment{{"just text"}, {}, {}, {}}, SegmentTail::omitWhenEmpty);
    const Bytes stream = concatBytes({rich, refresh, textOnly});
    return {
        segmentInput(rich, rich.size()), segmentInput(stream, stream.size()),
        segmentInput(stream, rich.size() + 3),                           // the terminal offset cuts the second segment
        segmentInput(Bytes(rich.begin(), rich.end() - 4), rich.size()),  // still in transit
    };
}

// The stream-reader target's records: mode byte (0 datagram, 1 movie datagram, 2 stuffed
// stream), UInt16 count, bytes.
struct StreamInput {
    Bytes bytes;
    explicit StreamInput(std::uint8_t selector) : bytes{selector} {}
    StreamInput& record(std::uint8_t mode, const Bytes& chunk) {
        bytes.push_back(mode);
        bytes.push_back(std::uint8_t(chunk.size() >> 8));
        bytes.push_back(std::uint8_t(chunk.size()));
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return *this;
    }
};

std::vector<Bytes> streamReaderSeeds() {
    std::vector<Bytes> seeds;

    // Frames in order, a segment cut across two datagrams.
    {
        ServerReliableStream server(kWideStaticsVersion, 5);
        server.queue(richSegment());
        server.queue(refreshSegment());
        StreamInput input(kWideSelector);
        input.record(0, server.nextDatagram({}, 40)).record(0, server.nextDatagram()).record(0, server.nextDatagram());
        seeds.push_back(input.bytes);
    }
    // A lost frame, a wrong catch-up, then the right one.
    {
        ServerReliableStream server(kNarrowStaticsVersion, 1);
        StreamInput input(kNarrowSelector);
        server.queue(TextSegment{{"one"}, {}, {}, {}});
        input.record(0, server.nextDatagram());
        server.queue(TextSegment{{"two, lost"}, {}, {}, {}});
        server.nextDatagram();
        server.queue(TextSegment{{"three"}, {}, {}, {}});
        input.record(0, server.nextDatagram());
        input.record(0, server.catchUpDatagram(3));
        input.record(0, server.catchUpDatagram(2));
        seeds.push_back(input.bytes);
    }
    // Movie use: stuffed stream bytes, then a datagram read in place (a mode byte that is 1
    // modulo 3 and puts the terminal offset at the chunk's end: 32 << 2, plus 2).
    {
        const Bytes segment = encodeTextSegment(richSegment());
        const Bytes half(segment.begin(), segment.begin() + 10);
        const Bytes datagram =
            busyFrame(kWideStaticsVersion, 3).reliableBytes(Bytes(segment.begin() + 10, segment.end())).build();
        StreamInput input(kWideSelector);
        input.record(2, half).record((32 << 2) + 2, datagram);
        seeds.push_back(input.bytes);
    }
    // Frames far from the stream: a run far ahead that a real frame breaks (not followed), then a
    // run far behind that is followed, then the stream's next frame.
    {
        StreamInput input(kWideSelector);
        for (const std::uint32_t number : {20000u, 20001u, 900000u, 20002u, 900010u, 900020u, 20003u, 5u, 6u, 7u, 8u})
            input.record(0, UdpFrameBuilder(kWideStaticsVersion).frameNumber(number).build());
        seeds.push_back(input.bytes);
    }
    return seeds;
}

std::vector<Bytes> tcpReplySeeds() {
    TcpServerVersions versions;
    versions.protocol = TWVersion::specific(366, 0);
    versions.imageFile = TWVersion::specific(120, 3);
    versions.soundFile = TWVersion::specific(45, 1);
    const TcpReplyBuilder replies(versions);
    AccountRecord account;
    account.accountStatus = 2;
    account.expiryYear = 2027;
    account.expiryMonth = 6;
    account.expiryDay = 30;
    account.paidSlots = 3;
    account.characters = {"Aster", "Bram"};
    const Bytes nonceBytes(32, 0x5A);
    return {
        replies.nonce(nonceBytes),
        replies.login(TcpStatusCode::fine, "Welcome back."),
        replies.login(TcpStatusCode::badCharacterPass, "Wrong password."),
        replies.accountSuccess(TcpPacketType::acountInfoInquiry, account),
        replies.accountRefusal(TcpPacketType::createCharacter, TcpStatusCode::characterAlreadyExists, "Taken."),
        replies.passwordChange(TcpStatusCode::fine, "Changed."),
        replies.updateRequired("http://127.0.0.1:8080/update"),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    seedcorpus::write(root, "fuzz_udp_frame", udpFrameSeeds());
    seedcorpus::write(root, "fuzz_text_segment", textSegmentSeeds());
    seedcorpus::write(root, "fuzz_stream_reader", streamReaderSeeds());
    seedcorpus::write(root, "fuzz_tcp_reply", tcpReplySeeds());
    return 0;
}
