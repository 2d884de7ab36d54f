/*
 * Checks how UDPStreamReader turns a run of datagrams into scene frames and text segments. Each
 * parse first places the frame by its number as old, next in order, after a gap, or an awaited
 * catch-up, and only frames in sequence may add to the pending text bytes that the reader keeps
 * between calls. The tests drive it with hand-numbered frames or with ServerReliableStream, which
 * plays a server that can resend from an earlier frame. They then look at the result, the
 * counters, the leftover bytes and the log records. Later tests cover damaged input, limits on log
 * output, and stray frames with far-off numbers.
 */
#include "TWProtocolLib/UDPStreamReader.h"

#include "Platform/Logging/Logging.h"
#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ProtocolFixtures;

namespace {

const TWVersion kVersion = kWideStaticsVersion;

TextSegment line(const std::string& text) { return TextSegment{{text}, {}, {}, {}}; }

// A discarded frame and an accepted frame without text both give an empty list here, so tests that
// must tell them apart check the optional itself.
std::vector<std::string> linesOf(const std::optional<UDPStreamReader::Result>& result) {
    std::vector<std::string> lines;
    if (!result) return lines;
    for (const TextSegment& segment : result->segments)
        lines.insert(lines.end(), segment.messages.begin(), segment.messages.end());
    return lines;
}

// The stream reader's records, in order.
std::vector<LogRecord> udpRecords(const ScopedLogCapture& capture) {
    std::vector<LogRecord> records;
    for (const LogRecord& record : capture.records())
        if (record.label == "network.udp") records.push_back(record);
    return records;
}

// The pointer leads into the vector passed in, so that vector has to be kept alive for as long as
// the record is used. Where a temporary is passed, the result may be compared with null but not
// read afterwards.
const LogRecord* findRecord(const std::vector<LogRecord>& records, const std::string& message) {
    for (const LogRecord& record : records)
        if (record.message == message) return &record;
    return nullptr;
}

// A replayFrom of 0 marks an ordinary frame; any other value says that the text is resent from
// that frame on.
Bytes frameNumbered(std::uint32_t number, std::uint32_t replayFrom = 0, const Bytes& reliable = {}) {
    return UdpFrameBuilder(kVersion).frameNumber(number).replayFrom(replayFrom).reliableBytes(reliable).build();
}

}  // namespace

TEST(UDPStreamReader, OldAndRepeatedFramesAreDiscarded) {
    ScopedLogCapture capture;
    UDPStreamReader reader(kVersion);
    EXPECT_FALSE(reader.parse(frameNumbered(0)));  // 0 is not newer than "none yet"
    EXPECT_EQ(reader.lastServerFrame(), 0u);
    EXPECT_TRUE(reader.parse(frameNumbered(5)));
    EXPECT_TRUE(reader.parse(frameNumbered(6)));
    EXPECT_FALSE(reader.parse(frameNumbered(6)));
    EXPECT_FALSE(reader.parse(frameNumbered(2)));
    EXPECT_EQ(reader.lastServerFrame(), 6u);
    // Zero means that no text is awaited. Starting at 5 is not a gap, since the reader had
    // accepted nothing before it.
    EXPECT_EQ(reader.missingServerFrame(), 0u);

    const auto records = udpRecords(capture);
    std::vector<std::string> discarded;
    for (const LogRecord& record : records) {
        if (record.message != "Discarding out-of-order UDP packet") continue;
        EXPECT_EQ(record.level, LogLevel::info);
        EXPECT_EQ(record.function, "parse(reader:packetLength:terminalOffset:)");
        discarded.push_back(record.metadata.at("frame"));
    }
    EXPECT_EQ(discarded, (std::vector<std::string>{"0", "6", "2"}));
    ASSERT_NE(findRecord(records, "Got first frame"), nullptr);
    // Frame 0 came earlier but was discarded, so it does not count as the first.
    EXPECT_EQ(findRecord(records, "Got first frame")->metadata.at("frame"), "5");
}

TEST(UDPStreamReader, LostFramesHoldTextBackUntilTheMatchingCatchUp) {
    ScopedLogCapture capture;
    ServerReliableStream server(kVersion, 5);
    UDPStreamReader reader(kVersion);

    server.queue(line("five"));
    EXPECT_EQ(linesOf(reader.parse(server.nextDatagram())), std::vector<std::string>{"five"});
    // Frame 6 carries one whole segment and the first 4 bytes of the next.
    server.queue(line("six"));
    server.queue(line("seven, cut by frame six"));
    // The limit lets through the whole of "six" and four bytes more: the length field of the next
    // segment and the first two bytes of its body.
    EXPECT_EQ(linesOf(reader.parse(server.nextDatagram({}, encodeTextSegment(line("six")).size() + 4))),
              std::vector<std::string>{"six"});
    EXPECT_EQ(reader.reliableUdpStream().size(), 4u);

    // The datagram is built and dropped. The server stream has moved on as if it had been sent,
    // which is how the test loses a frame.
    server.nextDatagram();  // frame 7, lost
    server.queue(line("eight"));
    server.nextDatagram();  // frame 8, lost
    server.queue(line("nine"));

    UdpFrame scene;
    scene.lighting = 42;
    const auto nine = reader.parse(server.nextDatagram(scene));
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->frame.frameNumber, 9u);
    EXPECT_EQ(nine->frame.lighting, 42);  // the scene still comes through
    EXPECT_TRUE(nine->segments.empty());
    // The first lost number, one past the last frame accepted in order, is what gets remembered.
    // Frame 8 was lost too, but asking for a replay from 7 covers it.
    EXPECT_EQ(reader.missingServerFrame(), 7u);
    EXPECT_EQ(reader.lastServerFrame(), 9u);

    const auto ten = reader.parse(server.nextDatagram());
    ASSERT_TRUE(ten);
    EXPECT_TRUE(ten->segments.empty());
    // A replay from 8 still lacks frame 7's bytes. Appending it to the four pending bytes would
    // join the halves of different segments, so it is refused although it is a catch-up.
    const auto eleven = reader.parse(server.catchUpDatagram(8));
    ASSERT_TRUE(eleven);
    EXPECT_TRUE(eleven->segments.empty());
    EXPECT_EQ(reader.missingServerFrame(), 7u);
    EXPECT_EQ(reader.lastServerFrame(), 11u);
    EXPECT_EQ(reader.reliableUdpStream().size(), 4u);  // untouched while out of sequence

    server.queue(line("twelve"));
    const auto twelve = reader.parse(server.catchUpDatagram(7));
    // The replay from 7 continues exactly where the four kept bytes stop, so the cut segment is
    // completed first and the text of the later frames follows in order, with nothing lost or
    // doubled.
    EXPECT_EQ(linesOf(twelve), (std::vector<std::string>{"seven, cut by frame six", "eight", "nine", "twelve"}));
    EXPECT_EQ(reader.missingServerFrame(), 0u);
    EXPECT_EQ(reader.lastServerFrame(), 12u);
    EXPECT_TRUE(reader.reliableUdpStream().empty());

    server.queue(line("thirteen"));
    // Once caught up, plain frames deliver text again.
    EXPECT_EQ(linesOf(reader.parse(server.nextDatagram())), std::vector<std::string>{"thirteen"});

    const auto records = udpRecords(capture);
    const LogRecord* missed = findRecord(records, "Missed server frame");
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(missed->metadata, (LogMetadata{{"got", "9"}, {"wanted", "7"}}));
    const LogRecord* nonCatchUp = findRecord(records, "Got non-catchup packet; needed catchup");
    ASSERT_NE(nonCatchUp, nullptr);
    // The replayFrom given here is the one the reader still wants; frame 10 itself carried no
    // replay.
    EXPECT_EQ(nonCatchUp->metadata, (LogMetadata{{"frame", "10"}, {"last", "9"}, {"replayFrom", "7"}}));
    const LogRecord* wrongStart = findRecord(records, "Got catchup packet, wrong replay start");
    ASSERT_NE(wrongStart, nullptr);
    EXPECT_EQ(wrongStart->metadata,
              (LogMetadata{{"frame", "11"}, {"replayedFrom", "8"}, {"last", "10"}, {"expectedReplayFrom", "7"}}));
    const LogRecord* catchUp = findRecord(records, "Got catchup packet");
    ASSERT_NE(catchUp, nullptr);
    EXPECT_EQ(catchUp->metadata, (LogMetadata{{"frame", "12"}, {"replayedFrom", "7"}}));
    int ignored = 0;
    for (const LogRecord& record : records)
        ignored += record.message == "Ignoring reliable stream; segment isn't in sequence";
    // Frames 9, 10 and 11 each came with text that could not be used.
    EXPECT_EQ(ignored, 3);
}

TEST(UDPStreamReader, ReplayNumberWithoutAGapIsAnOrdinaryFrame) {
    UDPStreamReader reader(kVersion);
    ASSERT_TRUE(reader.parse(frameNumbered(1)));
    // With no gap open the replay number is not held against the frame, and its text is read as
    // usual.
    EXPECT_EQ(linesOf(reader.parse(frameNumbered(2, 1, encodeTextSegment(line("x"))))), std::vector<std::string>{"x"});
}

TEST(UDPStreamReader, SegmentCutAcrossTwoDatagrams) {
    ScopedLogCapture capture;
    const TextSegment big = line(std::string(299, 'w'));  // 299 letters and the zero byte
    const Bytes segment = encodeTextSegment(big, SegmentTail::omitWhenEmpty);
    ASSERT_EQ(segment.size(), 302u);
    ServerReliableStream server(kVersion);
    server.queue(segment);
    UDPStreamReader reader(kVersion);

    testing::internal::CaptureStdout();
    // 102 bytes are the length field and 100 of the 300 body bytes, which gives the "want 300 but
    // 100 remain" below.
    const auto first = reader.parse(server.nextDatagram({}, 102));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Aborting tryReadTextSegment - want 300 but 100 remain\n");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->segments.empty());
    // The length field is kept along with the partial body, because the next attempt decodes the
    // segment from its beginning.
    EXPECT_EQ(reader.reliableUdpStream(), Bytes(segment.begin(), segment.begin() + 102));

    const auto second = reader.parse(server.nextDatagram());
    ASSERT_TRUE(second);
    ASSERT_EQ(second->segments.size(), 1u);
    EXPECT_EQ(second->segments[0], big);
    EXPECT_TRUE(reader.reliableUdpStream().empty());

    std::vector<LogMetadata> reads;
    for (const LogRecord& record : udpRecords(capture))
        if (record.message == "Read reliable stream") {
            EXPECT_EQ(record.level, LogLevel::debug);
            reads.push_back(record.metadata);
        }
    // In each record, retained plus added is what the read had to work with: 0 + 102 completes
    // nothing and leaves 102, then 102 + 200 = 302 completes one segment and leaves nothing.
    // "frames" counts text segments here, not datagrams.
    EXPECT_EQ(reads, (std::vector<LogMetadata>{
                         {{"retained", "0"}, {"added", "102"}, {"leftover", "102"}, {"frames", "0"}},
                         {{"retained", "102"}, {"added", "200"}, {"leftover", "0"}, {"frames", "1"}},
                     }));
}

TEST(UDPStreamReader, StuffedStreamIsCompletedByTheNextDatagram) {
    const Bytes segment = encodeTextSegment(line("half and half"));
    const std::size_t half = segment.size() / 2;
    UDPStreamReader reader(kVersion);
    EXPECT_TRUE(
        reader.stuffReliableStream(Bytes(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(half))));
    // The same half is put in twice. If the second call appended instead of replacing, the joined
    // bytes would no longer decode to the line expected below.
    EXPECT_TRUE(reader.stuffReliableStream(
        Bytes(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(half))));  // replaces
    const auto result =
        reader.parse(frameNumbered(40, 0, Bytes(segment.begin() + static_cast<std::ptrdiff_t>(half), segment.end())));
    EXPECT_EQ(linesOf(result), std::vector<std::string>{"half and half"});
    EXPECT_TRUE(reader.reliableUdpStream().empty());

    // More than any recording of this reader could hold is refused.
    EXPECT_TRUE(reader.stuffReliableStream(Bytes(UDPStreamReader::kMaxPendingStreamBytes, 0xFF)));
    EXPECT_FALSE(reader.stuffReliableStream(Bytes(UDPStreamReader::kMaxPendingStreamBytes + 1, 0xFF)));
    // The call before the refused one had filled the buffer to its limit. A refusal therefore does
    // not keep the earlier contents; it leaves the buffer empty.
    EXPECT_TRUE(reader.reliableUdpStream().empty());
}

TEST(UDPStreamReader, LengthFieldMismatchIsLoggedAndTheBytesStillRead) {
    // Both signs are tried. The mismatch goes into the log as a signed number, and the text is
    // still decoded.
    for (const int padding : {3, -2}) {
        SCOPED_TRACE(padding);
        ScopedLogCapture capture;
        UDPStreamReader reader(kVersion);
        const Bytes datagram =
            UdpFrameBuilder(kVersion).frameNumber(1).segment(line("padded")).padding(padding).build();
        EXPECT_EQ(linesOf(reader.parse(datagram)), std::vector<std::string>{"padded"});
        const auto records = udpRecords(capture);
        const LogRecord* record = findRecord(records, "UDP datagram contained padding bytes");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->metadata.at("padding"), std::to_string(padding));
    }
}

TEST(UDPStreamReader, TruncatedDatagramsThrowAndChangeNothing) {
    UDPStreamReader reader(kVersion);
    ASSERT_TRUE(reader.parse(frameNumbered(3, 0, encodeTextSegment(line("a")))));
    ASSERT_TRUE(reader.stuffReliableStream(hexBytes("0005 41")));
    // Frame 9 after frame 3 would open a gap at 4 if it were counted, so the checks after the loop
    // would notice a counter moved by a cut datagram.
    const Bytes next = frameNumbered(9, 0, encodeTextSegment(line("b")));
    // Each prefix from 0 to 22 bytes ends before the fixed part has been read, so the reader
    // throws before it judges the frame number.
    for (std::size_t size = 0; size < 23; ++size) {
        SCOPED_TRACE(size);
        EXPECT_THROW(reader.parse(std::span<const std::uint8_t>(next.data(), size)), RXDataReaderError);
    }
    EXPECT_EQ(reader.lastServerFrame(), 3u);
    EXPECT_EQ(reader.missingServerFrame(), 0u);
    EXPECT_EQ(reader.reliableUdpStream(), hexBytes("0005 41"));
}

TEST(UDPStreamReader, MovieDatagramsAreReadInPlace) {
    // A recording stores datagrams without their length field; the caller knows each body's end.
    const Bytes one = frameNumbered(20, 0, encodeTextSegment(line("first")));
    const Bytes two = frameNumbered(21, 0, encodeTextSegment(line("second")));
    // Both bodies lose their two length bytes, and marker bytes stand before and after them. The
    // caller passes length and end instead, so the reader has to start at offset 2 and stop at the
    // given end without reaching into its neighbour.
    const Bytes file =
        concatBytes({hexBytes("CAFE"), std::span(one).subspan(2), std::span(two).subspan(2), hexBytes("BEEF")});
    const auto endOfOne = static_cast<std::ptrdiff_t>(2 + one.size() - 2);
    const auto endOfTwo = static_cast<std::ptrdiff_t>(endOfOne + two.size() - 2);

    UDPStreamReader reader(kVersion);
    RXDataReader in(std::span<const std::uint8_t>{file});
    in.setOffset(2);
    EXPECT_EQ(linesOf(reader.parse(in, static_cast<std::uint16_t>(one.size() - 2), endOfOne)),
              std::vector<std::string>{"first"});
    // Stopping exactly at the end of the first body lets the second call start there without
    // setting the offset again.
    EXPECT_EQ(in.offset(), endOfOne);
    EXPECT_EQ(linesOf(reader.parse(in, static_cast<std::uint16_t>(two.size() - 2), endOfTwo)),
              std::vector<std::string>{"second"});
    EXPECT_EQ(in.offset(), endOfTwo);
}

TEST(UDPStreamReader, BadTerminalOffsetFailsOnlyAtTheStreamReadOfAnAcceptedFrame) {
    // A damaged movie frame may end inside the datagram's fixed part or past the recorded bytes.
    // Sequencing comes first: old frames are discarded and out-of-sequence frames come back
    // without text as usual; an accepted frame fails at its stream read, its counters set.
    enum class Outcome { discarded, withoutText, fails };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // well-formed (frame, replay) first
        std::uint32_t frame;
        std::uint32_t replayFrom;
        Outcome outcome;
        std::uint32_t last;     // lastServerFrame afterwards
        std::uint32_t missing;  // missingServerFrame afterwards
    };
    // In the gap rows the missing number is one past the last frame in order: after 4, frame 7
    // leaves 5 missing; after 3 and 5, it is 4. With 4 missing, frame 7 gets to its stream read
    // only when it replays from 4. That clears the missing number even though the read then fails.
    const Case cases[] = {
        {"first frame", {}, 7, 0, Outcome::fails, 7, 0},
        {"next in order", {{6, 0}}, 7, 0, Outcome::fails, 7, 0},
        {"repeated", {{6, 0}, {7, 0}}, 7, 0, Outcome::discarded, 7, 0},
        {"older", {{8, 0}}, 7, 0, Outcome::discarded, 8, 0},
        {"after a gap", {{4, 0}}, 7, 0, Outcome::withoutText, 7, 5},
        {"not the awaited catch-up", {{3, 0}, {5, 0}}, 7, 0, Outcome::withoutText, 7, 4},
        {"wrong replay start", {{3, 0}, {5, 0}}, 7, 5, Outcome::withoutText, 7, 4},
        {"the awaited catch-up", {{3, 0}, {5, 0}}, 7, 4, Outcome::fails, 7, 0},
    };
    for (const Case& c : cases) {
        for (const bool pastTheData : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (pastTheData ? ", end past the data" : ", end inside the fixed part"));
            UDPStreamReader reader(kVersion);
            for (const auto& [number, replay] : c.before) ASSERT_TRUE(reader.parse(frameNumbered(number, replay)));
            // Set after the earlier frames, since those would otherwise add to it. The bytes
            // announce a body of four and hold its first, "A", so the segment is waiting for three
            // more.
            ASSERT_TRUE(reader.stuffReliableStream(hexBytes("0004 41")));

            const Bytes datagram = frameNumbered(c.frame, c.replayFrom, encodeTextSegment(line("never read")));
            const Bytes file = concatBytes({hexBytes("CAFE"), std::span(datagram).subspan(2)});
            const auto fixedPartEnd =
                static_cast<std::ptrdiff_t>(file.size() - encodeTextSegment(line("never read")).size());
            // Either 40 bytes beyond the array or three bytes before the fixed part ends, so the
            // stream read would have to run past the data or have a negative length.
            const std::ptrdiff_t terminal =
                pastTheData ? static_cast<std::ptrdiff_t>(file.size()) + 40 : fixedPartEnd - 3;
            RXDataReader in(std::span<const std::uint8_t>{file});
            in.setOffset(2);
            const auto length = static_cast<std::uint16_t>(datagram.size() - 2);

            switch (c.outcome) {
            case Outcome::discarded:
                EXPECT_FALSE(reader.parse(in, length, terminal));
                // The fixed part has been read, since the frame number is in it, but the text
                // bytes after it are left alone. The bad end offset therefore does no harm on this
                // path.
                EXPECT_EQ(in.offset(), fixedPartEnd);
                break;
            case Outcome::withoutText: {
                const auto result = reader.parse(in, length, terminal);
                ASSERT_TRUE(result);
                EXPECT_EQ(result->frame.frameNumber, c.frame);
                EXPECT_TRUE(result->segments.empty());
                EXPECT_EQ(in.offset(), fixedPartEnd);
                break;
            }
            case Outcome::fails:
                EXPECT_THROW(reader.parse(in, length, terminal), RXDataReaderError);
                // A failed parse puts the reader back at the datagram's start, while the counters
                // below keep the new frame number.
                EXPECT_EQ(in.offset(), 2);
                break;
            }
            EXPECT_EQ(reader.lastServerFrame(), c.last);
            EXPECT_EQ(reader.missingServerFrame(), c.missing);
            // The pending bytes survive all three outcomes, so a damaged frame does not cost the
            // text collected before it.
            EXPECT_EQ(reader.reliableUdpStream(), hexBytes("0004 41"));

            // The counters are not left behind: the frame after the newest one continues in order
            // (or, while a catch-up is awaited, still waits for it).
            const auto next = reader.parse(frameNumbered(c.last + 1, 0, hexBytes("4243 00")));
            ASSERT_TRUE(next);
            // The added 42 43 00 completes the waiting body to "ABC". With a catch-up outstanding
            // the same bytes are ignored and no line comes out.
            EXPECT_EQ(linesOf(next), c.missing == 0 ? std::vector<std::string>{"ABC"} : std::vector<std::string>{});
        }
    }
}

TEST(UDPStreamReader, RepeatedDiagnosticsAreRateLimitedPerStream) {
    ScopedLogCapture capture;
    // The reader takes its time from this variable through the lambda, so time stands still until
    // the test moves it, and the counts below do not depend on how fast the test runs.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    UDPStreamReader reader(kVersion, [&] { return now; });
    const auto count = [&](const std::string& message) {
        std::vector<LogMetadata> found;
        for (const LogRecord& record : udpRecords(capture))
            if (record.message == message) found.push_back(record.metadata);
        return found;
    };

    // A datagram of zero bytes is 700 empty segments, none decodable: one record for all of them.
    std::uint32_t frame = 1;
    // Each pair of zero bytes is a segment with an empty body, which lacks even the terminator of
    // its text, so 1400 bytes make 700 bad segments.
    ASSERT_TRUE(reader.parse(frameNumbered(frame++, 0, Bytes(1400, 0))));
    auto skipped = count("Skipping undecodable text segment");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], (LogMetadata{{"offset", "0"}, {"length", "0"}, {"count", "700"}}));

    // A flood of them: the burst, then nothing until time passes, then one record with the tally.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(reader.parse(frameNumbered(frame++, 0, Bytes(1400, 0))));
    EXPECT_EQ(count("Skipping undecodable text segment").size(), std::size_t(DiagnosticRateLimiter::kBurst));
    now += DiagnosticRateLimiter::kRefillInterval;
    ASSERT_TRUE(reader.parse(frameNumbered(frame++, 0, Bytes(1400, 0))));
    skipped = count("Skipping undecodable text segment");
    ASSERT_EQ(skipped.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
    // 41 datagrams came before the clock moved, this loop's 40 and the one above, and a burst's
    // worth of them was logged. The rest are reported on the first record after the refill, so the
    // tally stays complete.
    EXPECT_EQ(skipped.back().at("suppressed"), std::to_string(41 - DiagnosticRateLimiter::kBurst));

    // Each kind has its own allowance: repeated frames are still reported, up to the burst.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(reader.parse(frameNumbered(1)));
    // The skipped-segment allowance is already spent at this point, yet a full burst of the other
    // message still appears.
    EXPECT_EQ(count("Discarding out-of-order UDP packet").size(), std::size_t(DiagnosticRateLimiter::kBurst));
    // A long quiet spell refills the whole burst, not more.
    now += 100 * DiagnosticRateLimiter::kRefillInterval;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(reader.parse(frameNumbered(1)));
    // A hundred intervals have passed, but twenty more repeats add just one further burst: unused
    // time is not saved up beyond it.
    EXPECT_EQ(count("Discarding out-of-order UDP packet").size(), 2u * DiagnosticRateLimiter::kBurst);

    // A second stream is limited on its own.
    UDPStreamReader other(kVersion, [&] { return now; });
    ASSERT_TRUE(other.parse(frameNumbered(1, 0, Bytes(10, 0))));
    // Ten zero bytes are five bad segments and add one record, on top of the burst and the later
    // one from the first reader.
    EXPECT_EQ(count("Skipping undecodable text segment").size(), std::size_t(DiagnosticRateLimiter::kBurst) + 2);
}

TEST(UDPStreamReader, FrameNumbersNearTheTopOfTheRange) {
    UDPStreamReader reader(kVersion);
    ASSERT_TRUE(reader.parse(frameNumbered(0xFFFFFFF0u)));
    ASSERT_TRUE(reader.parse(frameNumbered(0xFFFFFFFEu, 0, encodeTextSegment(line("lost")))));
    // The jump from ...F0 to ...FE is 14, small enough to be taken as a gap, and the first number
    // missed is ...F1.
    EXPECT_EQ(reader.missingServerFrame(), 0xFFFFFFF1u);
    // The catch-up may be the very last number there is.
    EXPECT_EQ(linesOf(reader.parse(frameNumbered(0xFFFFFFFFu, 0xFFFFFFF1u, encodeTextSegment(line("back"))))),
              std::vector<std::string>{"back"});
    EXPECT_EQ(reader.missingServerFrame(), 0u);
    EXPECT_EQ(reader.lastServerFrame(), 0xFFFFFFFFu);
    // Numbers do not wrap: after the highest one, 0 is simply older and is discarded.
    EXPECT_FALSE(reader.parse(frameNumbered(0)));

    UDPStreamReader inOrder(kVersion);
    ASSERT_TRUE(inOrder.parse(frameNumbered(0xFFFFFFFEu)));
    EXPECT_EQ(linesOf(inOrder.parse(frameNumbered(0xFFFFFFFFu, 0, encodeTextSegment(line("top"))))),
              std::vector<std::string>{"top"});
    EXPECT_EQ(inOrder.missingServerFrame(), 0u);
}

TEST(UDPStreamReader, UndecodableSegmentDoesNotHoldBackLaterText) {
    UDPStreamReader reader(kVersion);
    // A whole segment whose text has no terminator inside its body.
    const Bytes bad = hexBytes("0003 414243");
    const Bytes good = encodeTextSegment(line("after"));
    EXPECT_EQ(linesOf(reader.parse(frameNumbered(1, 0, concatBytes({bad, good})))), std::vector<std::string>{"after"});
    // Two bad segments with nothing behind them are dropped as well. If they stayed in the buffer,
    // they would stand in front of the text in frame 3.
    EXPECT_EQ(linesOf(reader.parse(frameNumbered(2, 0, concatBytes({bad, bad})))), std::vector<std::string>{});
    EXPECT_TRUE(reader.reliableUdpStream().empty());
    EXPECT_EQ(linesOf(reader.parse(frameNumbered(3, 0, encodeTextSegment(line("later"))))),
              std::vector<std::string>{"later"});
}

TEST(UDPStreamReader, PendingBytesStayBoundedForTheLargestSegment) {
    // The largest body there is, all junk, trickled in over many datagrams, then a good segment.
    const Bytes junk = concatBytes({hexBytes("FFFF"), Bytes(65535, 0xEE)});
    ServerReliableStream server(kVersion);
    server.queue(junk);
    server.queue(line("still here"));
    UDPStreamReader reader(kVersion);
    std::vector<std::string> lines;
    testing::internal::CaptureStdout();  // one "Aborting" line per partial datagram
    // The junk segment is 65537 bytes with its length field, so at 1400 a datagram it takes 47 of
    // them to arrive. Until then it counts as incomplete and is kept, which makes it the worst
    // case for the buffer.
    while (server.queuedBytes() > 0) {
        const auto result = reader.parse(server.nextDatagram({}, 1400));
        ASSERT_TRUE(result);
        // Checked after each datagram, because the peak lies in the middle of the run and the
        // buffer is empty again at its end.
        ASSERT_LE(reader.reliableUdpStream().size(), UDPStreamReader::kMaxPendingStreamBytes);
        const auto more = linesOf(result);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    testing::internal::GetCapturedStdout();
    // The junk holds no zero byte, so its text has no terminator. Once complete it is skipped by
    // its length, and the good segment behind it comes through.
    EXPECT_EQ(lines, std::vector<std::string>{"still here"});
    EXPECT_TRUE(reader.reliableUdpStream().empty());
}

TEST(UDPStreamReader, FramesKeepTheirSceneInBothLayouts) {
    // The builder and the reader are given the same version, since it settles how static images
    // are laid out. An unknown version has to work for both as well.
    for (const TWVersion version : {kNarrowStaticsVersion, kWideStaticsVersion, TWVersion::unknown()}) {
        UdpFrameBuilder builder(version);
        builder.frameNumber(1)
            .staticImage({2049, -1, 1})
            .mobile({1, MobileType::player, 9, "Me", {}})
            .position(1, {0, 5, 6, 0});
        UDPStreamReader reader(version);
        const auto result = reader.parse(builder.build());
        ASSERT_TRUE(result);
        // Compares the whole frame, so a field read at the wrong width would also spoil the mobile
        // and position that follow the static image.
        EXPECT_EQ(result->frame, builder.frame());
    }
}

// Stray datagrams from the server's address parse as frames with random numbers: one far from
// the newest frame moves nothing, but a run of far frames that carry on from one another is the
// server's own stream, which the reader then follows (asking for the text it missed).
TEST(UDPStreamReader, FarFramesAreStraysUnlessTheFramesAfterThemCarryOn) {
    ScopedLogCapture capture;
    ServerReliableStream server(kVersion, 1);
    UDPStreamReader reader(kVersion);
    server.queue(line("one"));
    EXPECT_EQ(linesOf(reader.parse(server.nextDatagram())), std::vector<std::string>{"one"});
    // The middle value is one past the farthest jump allowed from frame 1. None of the three
    // carries on from the one before, so they do not add up to a run.
    for (const std::uint32_t stray : {3668179105u, 1u + UDPStreamReader::kMaxFrameJump + 1, 4000000000u}) {
        EXPECT_FALSE(reader.parse(frameNumbered(stray, 7, encodeTextSegment(line("stray"))))) << stray;
        EXPECT_EQ(reader.lastServerFrame(), 1u);
        EXPECT_EQ(reader.missingServerFrame(), 0u);
    }
    server.queue(line("two"));
    // Frame 2 is still the next in order: the strays changed neither the counters nor the text
    // position.
    EXPECT_EQ(linesOf(reader.parse(server.nextDatagram())), std::vector<std::string>{"two"});
    // The farthest a frame may still lie: a gap, as ever.
    EXPECT_TRUE(reader.parse(frameNumbered(2 + UDPStreamReader::kMaxFrameJump)));
    EXPECT_EQ(reader.missingServerFrame(), 3u);
    ASSERT_NE(findRecord(udpRecords(capture), "Discarding UDP packet with an implausible frame number"), nullptr);

    // The server's stream moved far ahead: its third frame in a row is followed, as a gap.
    UDPStreamReader ahead(kVersion);
    ASSERT_TRUE(ahead.parse(frameNumbered(10)));
    EXPECT_FALSE(ahead.parse(frameNumbered(100000)));
    // 100001 is skipped on purpose: the frames of a run must lie close together and rise, but need
    // not be direct neighbours.
    EXPECT_FALSE(ahead.parse(frameNumbered(100002)));
    EXPECT_TRUE(ahead.parse(frameNumbered(100003)));
    EXPECT_EQ(ahead.lastServerFrame(), 100003u);
    // The gap is counted from frame 10, the last one whose text was read, not from the start of
    // the run.
    EXPECT_EQ(ahead.missingServerFrame(), 11u);

    // A stray came first: the real frames lie far behind it. Their run is followed back, the
    // stray's half segment is dropped, and the server's catch-up brings the run's text.
    ServerReliableStream late(kVersion, 1);
    UDPStreamReader behind(kVersion);
    // The stray is accepted because nothing came before it. Its text claims a body of 0x0100 = 256
    // bytes and brings one, so three bytes stay pending.
    ASSERT_TRUE(behind.parse(frameNumbered(3000000, 0, Bytes{0x01, 0x00, 'x'})));
    for (const char* text : {"a", "b", "c"}) late.queue(line(text));
    EXPECT_FALSE(behind.parse(late.nextDatagram(UdpFrame{}, 4)));
    EXPECT_FALSE(behind.parse(late.nextDatagram(UdpFrame{}, 4)));
    // Frames 1, 2 and 3 are far below 3000000, and the third in a row makes the reader go back.
    // The frames carry at most four bytes of text each, none of which is used.
    const auto followed = behind.parse(late.nextDatagram(UdpFrame{}, 4));
    ASSERT_TRUE(followed);
    EXPECT_TRUE(followed->segments.empty());
    EXPECT_EQ(behind.lastServerFrame(), 3u);
    // The first two frames of the run were discarded together with their text, so the gap begins
    // at the run's first frame and the replay has to start there.
    EXPECT_EQ(behind.missingServerFrame(), 1u);
    // If the stray's three bytes were still pending, the replay would be taken as part of its
    // 256-byte body and no line would come out.
    EXPECT_EQ(linesOf(behind.parse(late.catchUpDatagram(1))), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(behind.missingServerFrame(), 0u);
    EXPECT_TRUE(behind.reliableUdpStream().empty());
}
