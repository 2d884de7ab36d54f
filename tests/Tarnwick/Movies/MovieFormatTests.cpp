// The movie file format: header, snapshot, mobile records, the reader's frame rules (damaged files
// included) and writer-to-reader round trips.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieFileWriter.h"
#include "Tarnwick/Movies/MovieGameStateSnapshot.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "Tarnwick/Movies/MovieMobileDefinition.h"
#include "datautils/RXDataReader.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <system_error>

#include <sys/stat.h>
#include <variant>

using namespace MovieFixtures;
namespace fs = std::filesystem;

namespace {

// Items never occur in these movies: any lookup is a fault.
class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
};

// The constructor already parses the header, so a bad header throws from here and not from the
// first readFrame. The bytes are copied into a shared buffer that the reader holds, so a temporary
// array may be passed in.
std::unique_ptr<MovieFileReader> open(const Bytes& bytes, NotificationCenter& center, bool ignoreCount = false) {
    return std::make_unique<MovieFileReader>(std::make_shared<const Bytes>(bytes), ignoreCount, center);
}

// Turns a whole movie into short labels, so that a test can compare frame order and error text in
// one step. An error frame becomes a label too and does not end the loop, so a frame handed out
// after an error would show up in the list.
std::vector<std::string> kinds(MovieFileReader& reader) {
    std::vector<std::string> seen;
    // The bound turns a reader that never reports its end into a wrong list instead of an endless
    // test.
    for (int guard = 0; guard < 100; ++guard) {
        auto frame = reader.readFrame();
        if (!frame) break;
        if (auto* e = frame->getIf<MovieFrame::error>()) seen.push_back("error " + e->description);
        // The index is the number stored in the movie frame, not the one inside the datagram:
        // datagram(1) stored as frame 2 is listed as "game 2".
        if (frame->is<MovieFrame::gameFrame>())
            seen.push_back("game " + std::to_string(frame->getIf<MovieFrame::gameFrame>()->frameIndex));
        if (frame->is<MovieFrame::gameState>()) seen.push_back("state");
        if (auto* list = frame->getIf<MovieFrame::mobileList>())
            seen.push_back("mobiles " + std::to_string(list->mobiles.size()));
        if (frame->is<MovieFrame::visibleImages>()) seen.push_back("statics");
    }
    return seen;
}

// A game datagram frame of the whole datagram `d`, its length field off by `extraLength`.
Bytes datagramFrame(std::uint32_t number, const Bytes& d, int extraLength = 0) {
    // A movie frame leaves out the datagram's first two bytes, and its length field counts what
    // remains, hence both the - 2 and the begin() + 2. A nonzero extraLength changes the field
    // alone and leaves the body as it is, which makes the two disagree.
    return frame(number, static_cast<std::uint16_t>(static_cast<int>(d.size()) - 2 + extraLength), 0,
                 Bytes(d.begin() + 2, d.end()));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(MovieHeaderTest, VersionsAndLengths) {
    // The default time point is the Unix epoch, while the header counts seconds from the start of
    // 1904. The 24107 days between them, times 86400, give the 2082844800 expected below.
    Bytes written = MovieHeader::encode(TWVersion::specific(1223, 4), std::chrono::system_clock::time_point{});
    ASSERT_EQ(written.size(), 24u);
    RXDataReader reader{std::span<const std::uint8_t>(written)};
    const MovieHeader parsed = MovieHeader::read(reader);
    EXPECT_EQ(parsed.recorderVersion, TWVersion::specific(1223, 4));
    EXPECT_EQ(parsed.minimumVersion, TWVersion::specific(353, 0));
    EXPECT_EQ(parsed.startTime, 2'082'844'800u);
    EXPECT_EQ(parsed.frameCount, 0u);

    NotificationCenter center;
    struct Case {
        Bytes bytes;
        std::string error;  // empty: opens
    };
    // The cases sit on the edges of what is accepted: header lengths 16 and 24 open and 20 does
    // not, and a minimum version of 1223.0 opens while 1223.1 is refused. The last entry has a
    // valid size but no sentinel, which is reported at offset 4, just after the four bytes that
    // were compared.
    const std::vector<Case> cases = {
        {header(1, TWVersion::specific(366, 0), TWVersion::specific(353, 0), 16), ""},
        {header(1, TWVersion::specific(366, 0), TWVersion::specific(353, 0), 20),
         "unsupportedVersion(message: Unknown movie header (length 20)"},
        {header(1, kRecorderVersion, TWVersion::specific(1223, 0)), ""},
        {header(1, kRecorderVersion, TWVersion::specific(1223, 1)),
         "unsupportedVersion(message: This movie file is only playable by newer clients than 1223.1)"},
        {Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "missingFrameBoundary(offset: 4)"},
    };
    for (const auto& c : cases) {
        try {
            auto opened = open(c.bytes, center);
            // Getting this far is right only for a case with an empty error text; for the others
            // the comparison fails and shows the refusal that did not come.
            EXPECT_EQ(c.error, "") << "opened";
            // A 16-byte header has no room for the minimum version, so it reads as 0.0 although
            // the builder was given 353.0.
            if (c.bytes.size() == 16) EXPECT_EQ(opened->header().minimumVersion, TWVersion::specific(0, 0));
        } catch (const MovieError& error) {
            EXPECT_EQ(describe(error), c.error);
        }
    }
    // Two bytes cannot even hold the sentinel. That failure comes from the data reader as its own
    // type, which the MovieError handler in the loop would not catch, so it is checked apart from
    // the table.
    EXPECT_THROW(open(Bytes{0xDE, 0xAD}, center), RXDataReaderError);
}

TEST(MovieSnapshotTest, PendingStreamBytesSurviveEveryLength) {
    // The lengths 0, 1, 2 and 5 cover an empty stream, a lone first byte, exactly two bytes, and
    // two bytes with some content after them. Each must come back unchanged and leave nothing
    // unread in the body.
    for (const Bytes& pending : {Bytes{}, Bytes{0x01}, Bytes{0x00, 0x09}, Bytes{0x00, 0x09, 'a', 'b', 'c'}}) {
        const Bytes body = MovieGameStateSnapshot::encode(pending);
        RXDataReader reader{std::span<const std::uint8_t>(body)};
        const auto snapshot = MovieGameStateSnapshot::read(reader);
        EXPECT_EQ(reader.remainingCount(), 0);
        EXPECT_EQ(snapshot.pendingStreamBytes(), pending) << pending.size();
    }
    EXPECT_EQ(MovieGameStateSnapshot::encode({}).size(), 24u);
    MovieGameStateSnapshot lying;
    lying.dtStateMode = 2;
    lying.dtStateExpectSize = 3;
    lying.dtStateCurSize = 70000;  // more than it holds
    // A size larger than the held bytes gives an empty optional instead of a read past the buffer.
    // This differs from an empty stream, which gives a value holding no bytes.
    EXPECT_FALSE(lying.pendingStreamBytes());
}

TEST(MovieMobileRecordTest, RoundTripAndReadRules) {
    MovieMobileDefinition placed;
    placed.slot = 3;
    placed.imageId = 4242;
    placed.name = std::string(48, 'N');  // fills its field: no terminating zero
    placed.customColors = {9, 8, 7};
    placed.position = FrameMobilePosition{2, -10, 20, 5};
    FrameSpeechBubble bubble;
    bubble.type = BubbleType::yell;
    bubble.language = BubbleLanguage::dwarf;
    bubble.message = "Hail";
    placed.bubble = bubble;
    placed.descType = 1;
    MovieMobileDefinition unplaced;
    // Adding 266 to the slot marks a record without a position, so slot 3 is stored as 269 and
    // comes back as 3. Both records therefore name the same slot, and the list reader keeps the
    // two of them; settling such conflicts is left to openingWorld.
    unplaced.slot = 3 + 266;
    unplaced.name = "Ghost";
    Bytes list = placed.encode(16);
    // A record without a position takes 160 bytes and the position adds 16, giving 176. The bubble
    // text follows with a two-byte length and the four letters of "Hail", 182 bytes in all.
    EXPECT_EQ(list.size(), 176u + 2 + 4);
    const Bytes second = unplaced.encode(0);
    EXPECT_EQ(second.size(), 160u);
    list.insert(list.end(), second.begin(), second.end());
    // A slot of -1 closes the list. Without it the reader would take whatever follows as another
    // record.
    list.insert(list.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    RXDataReader reader{std::span<const std::uint8_t>(list)};
    const auto read = MovieMobileDefinition::readList(reader, TWVersion::specific(366, 0));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, placed.name);
    EXPECT_EQ(read[0].position, placed.position);
    EXPECT_EQ(read[0].customColors, placed.customColors);
    ASSERT_TRUE(read[0].bubble);
    EXPECT_EQ(read[0].bubble->message, "Hail");
    // The bubble was written without a speaker being set on it; reading fills in the slot of the
    // record that carries it.
    EXPECT_EQ(read[0].bubble->speaker, 3);
    EXPECT_EQ(read[0].bubble->type, BubbleType::yell);
    EXPECT_EQ(read[1].slot, 3);
    EXPECT_FALSE(read[1].position);

    // Codes as the reader maps them; versions whose lists cannot be read.
    const auto withCodes = [&](std::int32_t type, std::int32_t language) {
        Bytes bytes = placed.encode(0);
        // Skips the slot (4 bytes), the position (16) and 20 more bytes to reach the bubble type
        // at offset 40, with the language right after it at 44. The offset holds only for a record
        // with a position, as placed is.
        const std::size_t at = 4 + 16 + 20;
        // Both codes are stored high byte first: language 0xFF becomes 00 00 00 FF at offsets 44
        // to 47.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(type >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<std::uint8_t>(language >> (24 - 8 * i));
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        RXDataReader r{std::span<const std::uint8_t>(bytes)};
        return *MovieMobileDefinition::readList(r, TWVersion::specific(900, 0)).at(0).bubble;
    };
    EXPECT_EQ(withCodes(0x49, 0).type, BubbleType::speech);
    // The unknown-language flag stands apart from the mapped language. 0xFF maps to unknown and
    // sets the flag, while 0x48 maps to common and still sets it, so code that looks at the
    // language alone would miss the second case.
    EXPECT_EQ(withCodes(0, 0xFF).language, BubbleLanguage::unknown);
    EXPECT_TRUE(withCodes(0, 0xFF).unknownLanguage);
    EXPECT_EQ(withCodes(0, 0x48).language, BubbleLanguage::common);
    EXPECT_TRUE(withCodes(0, 0x48).unknownLanguage);
    // The same bytes are read under versions on both sides of each limit. Lists are readable at
    // 192.0 and 794.9 and again at 804.1, but refused at 191.0, 795.0 and 804.0, so the readable
    // versions have a gap in them and a plain lower bound would not do.
    for (const auto& [version, readable] :
         std::vector<std::pair<TWVersion, bool>>{{TWVersion::specific(191, 0), false},
                                                 {TWVersion::specific(192, 0), true},
                                                 {TWVersion::specific(794, 9), true},
                                                 {TWVersion::specific(795, 0), false},
                                                 {TWVersion::specific(804, 0), false},
                                                 {TWVersion::specific(804, 1), true}}) {
        // A new reader is made for each version because reading a list moves the position forward.
        RXDataReader r{std::span<const std::uint8_t>(list)};
        if (readable) {
            EXPECT_NO_THROW(MovieMobileDefinition::readList(r, version)) << version.description();
        } else {
            EXPECT_THROW(MovieMobileDefinition::readList(r, version), MovieError) << version.description();
        }
    }
    // This is -2. Only -1 ends a list, so another negative slot has to be an error and must not
    // pass as a quiet end.
    Bytes negative{0xFF, 0xFF, 0xFF, 0xFE};
    RXDataReader r{std::span<const std::uint8_t>(negative)};
    EXPECT_THROW(MovieMobileDefinition::readList(r, TWVersion::specific(366, 0)), MovieError);
}

TEST(MovieReaderTest, FrameCountAndFrameBoundaries) {
    NotificationCenter center;
    const Bytes one = datagram(1);
    // Count 0: nothing, unless the count is ignored.
    EXPECT_TRUE(kinds(*open(minimalMovie({one}, 0), center)).empty());
    // With the count ignored, the end of the bytes ends the movie. The two opening frames take
    // numbers 0 and 1, so the first datagram is frame 2.
    EXPECT_EQ(kinds(*open(minimalMovie({one}, 0), center, true)),
              (std::vector<std::string>{"state", "statics", "game 2"}));
    // A count of 3 with no bytes after the header is a plain end, not an error: running out
    // exactly at a frame boundary is allowed even when the count promises more.
    EXPECT_TRUE(kinds(*open(header(3), center)).empty());

    // A datagram whose bytes hold the sentinel is read by its length.
    Bytes marked = datagram(1, {0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(kinds(*open(minimalMovie({marked, datagram(2)}), center)),
              (std::vector<std::string>{"state", "statics", "game 2", "game 3"}));

    // A length 10 bytes short of the next sentinel.
    Bytes shortLength = minimalMovie({one, datagram(2)});
    // Adds up the file header (24), the snapshot frame (12 + 24) and the empty static-image frame
    // (12 + 6), which puts the first datagram frame at offset 78. Its length field lies 8 bytes
    // in, after the four-byte sentinel and the four-byte frame number.
    const std::size_t firstDatagram = 24 + 12 + 24 + 12 + 6;
    // The high byte is cleared and the low byte rewritten, which works as long as the shortened
    // length stays below 256. The sentinel of the next frame then lies 10 bytes beyond the end
    // that the length claims.
    shortLength[firstDatagram + 8] = 0;
    shortLength[firstDatagram + 9] = static_cast<std::uint8_t>(one.size() - 2 - 10);
    // Looking for the text at position 0 only tests that the last entry starts with it, since the
    // full message goes on after these words.
    EXPECT_EQ(
        kinds(*open(shortLength, center)).back().rfind("error unexpectedSituation(message: Conflicting frame ends", 0),
        0u);

    // A bad static-image closing word; a snapshot frame carrying a datagram; padding after a list.
    Bytes badStatics = header(3);
    const auto append = [](Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); };
    // The second argument replaces the block's closing word with 0, which is not the value the
    // reader requires there.
    append(badStatics, frame(0, 0, 0x0008, staticImagesBody({}, 0)));
    EXPECT_EQ(kinds(*open(badStatics, center)),
              (std::vector<std::string>{
                  "error unexpectedSituation(message: Static image block did not end with expected sentinel.)"}));
    Bytes combined = header(3);
    Bytes body = emptyGameStateBody();
    append(body, Bytes(one.begin() + 2, one.end()));
    // The length field counts the datagram bytes only, not the 24 snapshot bytes in front of them.
    // One stored frame then comes out of readFrame as two results, the state first and "game 0"
    // after it.
    append(combined, frame(0, static_cast<std::uint16_t>(one.size() - 2), 0x0004, body));
    Bytes list{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    // Flag word 0x0006 contains the snapshot bit 0x0004 as well as the mobile-list bit 0x0002, and
    // the body is read as a list, not as a snapshot. The two zero bytes after the closing -1 are
    // passed over up to the next sentinel.
    append(combined, frame(1, 0, 0x0006, list));
    append(combined, frame(2, 0, 0x0008, staticImagesBody({})));
    EXPECT_EQ(kinds(*open(combined, center)), (std::vector<std::string>{"state", "game 0", "mobiles 0", "statics"}));
}

// Hand-built files and what reading them gives, up to the first error.
TEST(MovieReaderTest, WhereReadingStopsAndHowTheLastFrameEnds) {
    NotificationCenter center;
    const Bytes d1 = datagram(1);
    const Bytes d2 = datagram(2);
    const Bytes state = frame(0, 0, 0x0004, emptyGameStateBody());
    const Bytes statics = frame(1, 0, 0x0008, staticImagesBody({}));
    const Bytes opening = join({header(4), state, statics});
    // The offset just behind the last datagram: 78 bytes of header and opening frames, 12 of frame
    // header, and the datagram without its first two bytes. A sentinel or the end of the data is
    // expected there.
    const std::string strayEnd = std::to_string(opening.size() + 12 + d1.size() - 2);
    // A damaged mobile list: its one record's bubble text is as long as the static-image frame
    // that follows, which it would swallow whole.
    MovieMobileDefinition talker;
    talker.slot = 3 + 266;
    FrameSpeechBubble said;
    // The static-image frame is 18 bytes long, so the record claims 18 bytes of text.
    said.message = std::string(statics.size(), 'x');
    talker.bubble = said;
    Bytes swallowing = talker.encode(0);
    // Cutting the text off again leaves a record that still announces it. Reading the text then
    // consumes the following frame instead, and the -1 which the case puts behind that frame lets
    // the list close as if nothing were wrong. Only the check for a sentinel that was run over can
    // catch this.
    swallowing.resize(swallowing.size() - statics.size());
    const Bytes damagedList = frame(0, 0, 0x0002, swallowing);
    // The run-over sentinel stands right after the damaged frame: 24 for the header plus 12 + 162
    // for the frame gives 198.
    const std::string swallowedAt = std::to_string(24 + damagedList.size());
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> read;
    };
    // The count is compared with the number of the last frame read, not with how many were read.
    // With count 2, frame 1 is below it and reading goes on, then frame 2 reaches it and reading
    // stops; with count 4, frame 1000 stops it at once. Stray bytes behind a datagram cost that
    // datagram, while a lone sentinel there confirms its end, so it is delivered before the error.
    const std::vector<Case> cases = {
        {"two stray bytes after the last datagram",
         join({opening, datagramFrame(2, d1), Bytes{0x01, 0x02}}),
         {"state", "statics", "error missingFrameBoundary(offset: " + strayEnd + ")"}},
        {"a last length reaching 5 bytes past the end",
         join({opening, datagramFrame(2, d1, 5)}),
         {"state", "statics", "error insufficentData(short: 5)"}},
        {"a lone sentinel after the last frame",
         join({opening, datagramFrame(2, d1), Bytes{0xDE, 0xAD, 0xBE, 0xEF}}),
         {"state", "statics", "game 2", "error insufficentData(short: 4)"}},
        {"frames 0, 1000, 2, 3 with count 4: stops after 1000",
         join({header(4), state, frame(1000, 0, 0x0008, staticImagesBody({})), datagramFrame(2, d1),
               datagramFrame(3, d2)}),
         {"state", "statics"}},
        {"frames 0 to 3 with count 2: frame 2 is still read",
         join({header(2), state, statics, datagramFrame(2, d1), datagramFrame(3, d2)}),
         {"state", "statics", "game 2"}},
        {"frames 0 to 3 with count 4: read to the end",
         join({opening, datagramFrame(2, d1), datagramFrame(3, d2)}),
         {"state", "statics", "game 2", "game 3"}},
        {"a mobile list cut short: the data reader's own error",
         join({header(3), frame(0, 0, 0x0002, Bytes{0, 0, 0, 1, 0, 0})}),
         {"error insufficentData(short: 2)"}},
        {"a mobile list read past the next frame's sentinel",
         join({header(4), damagedList, statics, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, datagramFrame(2, d1)}),
         {"error unexpectedFrameBoundary(offset: " + swallowedAt + ")"}},
        {"a static-image count with no images behind it",
         join({header(3), frame(0, 0, 0x0008, Bytes{0xFF, 0xFF, 0, 1})}),
         {"error insufficentData(short: 2)"}},
    };
    for (const auto& c : cases) {
        auto reader = open(c.bytes, center);
        EXPECT_EQ(kinds(*reader), c.read) << c.name;
        // An error is final. The reader does not look for the next sentinel and carry on, so
        // callers may loop until they get nothing.
        EXPECT_FALSE(reader->readFrame()) << c.name << ": nothing after the end or an error";
    }
}

TEST(MovieReaderTest, SnapshotModesReseedTheStreamOrEndTheMovie) {
    NotificationCenter center;
    std::vector<std::string> notices;
    auto token =
        center.observe<GlobalSidebarError>([&](const GlobalSidebarError& e) { notices.push_back(*e.message); });
    // The segment's tag and first bytes were pending; the datagram brings the rest.
    TextSegment segment;
    segment.messages = {"Hello from before"};
    const Bytes whole = ProtocolFixtures::encodeTextSegment(segment);
    // The segment is cut after five bytes, and neither half can be decoded alone. The message can
    // appear only if the snapshot's pending bytes are put in front of the first datagram's stream
    // bytes.
    const Bytes pending(whole.begin(), whole.begin() + 5);
    const Bytes rest(whole.begin() + 5, whole.end());
    Bytes movie = header(3);
    const auto append = [&](const Bytes& bytes) { movie.insert(movie.end(), bytes.begin(), bytes.end()); };
    append(frame(0, 0, 0x0004, MovieGameStateSnapshot::encode(pending)));
    append(frame(1, 0, 0x0008, staticImagesBody({})));
    const Bytes d = datagram(1, rest);
    append(frame(2, static_cast<std::uint16_t>(d.size() - 2), 0, Bytes(d.begin() + 2, d.end())));
    auto reader = open(movie, center);
    NoItems items;
    // Reads through the opening frames up to and including the first datagram, so the state
    // already contains the message that was completed there.
    const TWGameState state = reader->readInitialGameState(items);
    ASSERT_EQ(state.messages().size(), 1u);
    EXPECT_EQ(state.messages()[0].message, "Hello from before");
    EXPECT_EQ(notices.size(), 1u);

    Bytes odd = header(3);
    Bytes oddBody = emptyGameStateBody();
    // Changing this one byte makes dtStateMode read as 7, a mode the reader does not know.
    oddBody[11] = 7;
    const Bytes oddFrame = frame(0, 0, 0x0004, oddBody);
    odd.insert(odd.end(), oddFrame.begin(), oddFrame.end());
    // An unknown mode ends the movie with no frame at all, not even an error frame. The posted
    // notice is the only sign of it, which is why its text is checked as well.
    EXPECT_TRUE(kinds(*open(odd, center)).empty());
    EXPECT_EQ(notices.back(), "Unexpected dtStateMode 7.");
}

TEST(MovieRecordingTest, WriterToReaderRoundTrip) {
    TempFolder folder;
    NotificationCenter center;
    const fs::path file = recordMovie(folder.path(), 5);
    EXPECT_EQ(file.extension(), ".twmov");
    const Bytes bytes = readFile(file);
    // Bytes 8 to 11 of the header hold the frame count, high byte first. Of the nine frames five
    // carry datagrams, and the other four make up the opening.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 12)), (Bytes{0, 0, 0, 9}));
    auto reader = open(bytes, center);
    NoItems items;
    const TWGameState first = reader->readInitialGameState(items);
    EXPECT_EQ(first.frameNumber(), 1u);
    EXPECT_EQ(first.playerMobileName(), "Kas");
    EXPECT_EQ(first.mobileDefinitions().size(), 2u);
    EXPECT_EQ(first.globalNightLevel(), 100);
    ASSERT_EQ(first.messages().size(), 1u);
    EXPECT_EQ(first.messages()[0].message, "Line 1");
    int datagrams = 0;
    // An error frame would fail the assertion in the loop, so leaving the loop also shows that the
    // file ended cleanly.
    while (auto frame = reader->readFrame()) {
        ASSERT_TRUE(frame->is<MovieFrame::gameFrame>());
        ++datagrams;
    }
    // Five datagrams were recorded and readInitialGameState has used up the first, which leaves
    // four.
    EXPECT_EQ(datagrams, 4);

    // Two recordings in the same second get files of their own.
    const auto now = std::chrono::system_clock::now();
    auto a = MovieFileWriter::create(folder.path(), now);
    auto b = MovieFileWriter::create(folder.path(), now);
    EXPECT_NE(a->fileUrl(), b->fileUrl());
}

TEST(MovieRecordingTest, UnrecordableDatagramsAreSkippedAndAnUnfinishedFileIsRepaired) {
    TempFolder folder;
    NotificationCenter center;
    fs::path file;
    {
        const auto now = std::chrono::system_clock::now();
        auto writer = MovieFileWriter::create(folder.path(), now);
        file = writer->fileUrl();
        writer->writeHeader(kRecorderVersion, now);
        writer->writeGameStateFrame({});
        writer->writeStaticImagesFrame({});
        writer->writePacketFrame(datagram(1));
        writer->writePacketFrame({0x00, 0x02});     // nothing after its length
        writer->writePacketFrame(Bytes(40000, 0));  // too long for a frame
        writer->writePacketFrame(datagram(2));
        // The snapshot, the static images and the two good datagrams make four. A skipped datagram
        // takes no frame number, so the numbers stay without gaps.
        EXPECT_EQ(writer->framesWritten(), 4);
        // A killed recording: the count is never written.
        const Bytes partial = readFile(file);
        writeFile(folder.path() / "killed.twmov", partial);
    }
    const fs::path killed = folder.path() / "killed.twmov";
    NoItems items;
    // A count of 0 makes the reader stop before its first frame, so no opening state can be built
    // until the count is repaired.
    EXPECT_THROW(open(readFile(killed), center)->readInitialGameState(items), MovieError);
    EXPECT_EQ(MovieFileManager::repairMovieFrameCount(killed, center), 4u);
    auto reader = open(readFile(killed), center);
    EXPECT_EQ(reader->readInitialGameState(items).frameNumber(), 1u);
    EXPECT_TRUE(reader->readFrame()->is<MovieFrame::gameFrame>());
    EXPECT_FALSE(reader->readFrame());
}

// Every kind of damage a repair meets: only a count that was never written is mended, to the last
// frame's number + 1, and only its four bytes change; any other refusal leaves the file as it was.
TEST(MovieRepairTest, OnlyABlankCountIsWrittenAndARefusalLeavesTheFileAlone) {
    TempFolder folder;
    NotificationCenter center;
    int repairs = 0;
    auto token = center.observe<MovieFileRepaired>([&](const MovieFileRepaired&) { ++repairs; });
    const Bytes d1 = datagram(1);
    const Bytes state = frame(0, 0, 0x0004, emptyGameStateBody());
    const Bytes statics = frame(1, 0, 0x0008, staticImagesBody({}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::variant<std::uint32_t, std::string> outcome;  // the count written, or the refusal's text
    };
    // The order of the checks matters. The header and the count are judged before any frame, so a
    // written count over a damaged frame is refused for the count, and frames 0, 5, 9 and 41 give
    // 42, not 4. A sentinel with one byte behind it lacks three of the four bytes of a frame
    // number, hence "short: 3".
    const std::vector<Case> cases = {
        {"blank count over frames 0, 5, 9, 41",
         join({header(0), state, frame(5, 0, 0x0008, staticImagesBody({})), datagramFrame(9, d1),
               datagramFrame(41, datagram(2))}),
         42u},
        {"blank count over the opening frames alone", join({header(0), state, statics}), 2u},
        {"a written count over a damaged opening frame",
         join({header(3), state, frame(1, 0, 0x0008, staticImagesBody({}, 0))}),
         "general(message: The movie's frame count is already written.)"},
        {"blank count, a frame cut short at the end",
         join({header(0), state, statics, datagramFrame(2, d1), Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00}}),
         "insufficentData(short: 3)"},
        {"blank count, a damaged static-image frame",
         join({header(0), state, frame(1, 0, 0x0008, staticImagesBody({}, 0))}),
         "unexpectedSituation(message: Static image block did not end with expected sentinel.)"},
        {"blank count, two stray bytes after the last frame",
         join({header(0), state, statics, datagramFrame(2, d1), Bytes{1, 2}}),
         "missingFrameBoundary(offset: " + std::to_string(24 + 36 + 18 + 12 + d1.size() - 2) + ")"},
        {"blank count, a negative frame number",
         join({header(0), state, frame(0x80000000u, 0, 0x0008, staticImagesBody({}))}),
         "general(message: Negative frame number -2147483648.)"},
        {"blank count, nothing after the header", header(0), "general(message: The movie holds no frame.)"},
        {"not a movie", Bytes(40, 0x11), "missingFrameBoundary(offset: 4)"},
        {"a movie for newer clients", join({header(0, kRecorderVersion, TWVersion::specific(1300, 0)), state}),
         "unsupportedVersion(message: This movie file is only playable by newer clients than 1300)"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder.path() / "damaged.twmov";
        writeFile(file, c.bytes);
        repairs = 0;
        if (const auto* count = std::get_if<std::uint32_t>(&c.outcome)) {
            EXPECT_EQ(MovieFileManager::repairMovieFrameCount(file, center), *count) << c.name;
            Bytes expected = c.bytes;
            // The count goes into header bytes 8 to 11, high byte first, so 42 becomes 00 00 00
            // 2A. Comparing the whole file afterwards shows that no other byte moved.
            for (int i = 0; i < 4; ++i) expected[8 + i] = static_cast<std::uint8_t>(*count >> (24 - 8 * i));
            EXPECT_EQ(readFile(file), expected) << c.name;
            EXPECT_EQ(repairs, 1) << c.name;
        } else {
            try {
                MovieFileManager::repairMovieFrameCount(file, center);
                ADD_FAILURE() << c.name << ": repaired";
            } catch (const std::exception& error) {
                // Refusals come as more than one exception type, since the data reader throws its
                // own, so the handler takes the common base and compares the text.
                EXPECT_EQ(std::string(error.what()), std::get<std::string>(c.outcome)) << c.name;
            }
            EXPECT_EQ(readFile(file), c.bytes) << c.name << ": the file changed";
            EXPECT_EQ(repairs, 0) << c.name;
        }
    }
}

// An opening world of two placed mobiles: the player Kas (slot 4) and Ana (slot 5).
TWGameState::OpeningWorld kasAndAna() {
    TWGameState::OpeningWorld world;
    world.mobileDefinitions.insert_or_assign(
        4, TWGameState::MobileDefinition{MobileType::player, "Kas", 12, {}, TWGameState::newDefinitionTag(0)});
    world.mobileDefinitions.insert_or_assign(
        5, TWGameState::MobileDefinition{MobileType::npc, "Ana", 12, {}, TWGameState::newDefinitionTag(0)});
    // Both mobiles get a position, so their records take the 176-byte form that the frame budget
    // test calculates with.
    world.positionedMobiles[4] = FrameMobilePosition{0, 0, 0, 0};
    world.positionedMobiles[5] = FrameMobilePosition{0, 1, 1, 0};
    return world;
}

TEST(MovieRecordingTest, NamesWithoutAMacRomanFormAndAFirstRecordThatFillsAFrame) {
    // The name field (48 bytes at offset 90 of a record without a position) is all zero when the
    // name has no Mac OS Roman form; names that have one are kept.
    for (const auto& [name, readBack] : std::vector<std::pair<std::string, std::string>>{
             {"\u65e5\u672c", ""}, {"Kas", "Kas"}, {"Ren\u00e9e", "Ren\u00e9e"}, {"Ok\u65e5", ""}}) {
        // A name is kept whole or dropped whole: "Ok" followed by one character without a Mac OS
        // Roman form comes back empty, not as "Ok".
        MovieMobileDefinition record;
        record.slot = 7 + MovieMobileDefinition::kUnpositionedOffset;
        record.name = name;
        Bytes bytes = record.encode(0);
        ASSERT_EQ(bytes.size(), 160u);
        if (readBack.empty()) EXPECT_EQ(Bytes(bytes.begin() + 90, bytes.begin() + 138), Bytes(48, 0)) << name;
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        RXDataReader reader{std::span<const std::uint8_t>(bytes)};
        EXPECT_EQ(MovieMobileDefinition::readList(reader, kRecorderVersion).at(0).name, readBack);
    }

    // A first record too large for a frame's budget follows an empty list of its own.
    TempFolder folder;
    NotificationCenter center;
    TWGameState::OpeningWorld world = kasAndAna();
    FrameSpeechBubble bubble;
    bubble.speaker = 4;
    // The record is 176 bytes with its position, 2 for the text length and 32585 of text, 32763
    // together. Nothing else fits beside it, so Kas and Ana end up in lists of their own.
    bubble.message = std::string(32763 - 176 - 2, 'a');  // the record is exactly the budget
    world.speechBubbles.push_back(bubble);
    const auto now = std::chrono::system_clock::now();
    auto writer = MovieFileWriter::create(folder.path(), now);
    writer->writeHeader(kRecorderVersion, now);
    writer->writeGameStateFrame({});
    writer->writeMobileListFrames(TWGameState(world),
                                  [](std::uint32_t, const std::vector<std::uint8_t>&) { return 0; });
    writer->writeStaticImagesFrame({});
    writer->writePacketFrame(datagram(1));
    const auto file = writer->fileUrl();
    // Finishing writes the count into the header. Before that the count is 0 and the reader would
    // return no frames.
    writer->finish();
    // The snapshot is frame 0, the three lists are 1 to 3 and the static images are 4, which makes
    // the datagram frame 5.
    EXPECT_EQ(kinds(*open(readFile(file), center)),
              (std::vector<std::string>{"state", "mobiles 0", "mobiles 1", "mobiles 1", "statics", "game 5"}));
}

// A movie starts playing at its first datagram, so a recording without one is no movie: finishing
// it, or dropping its writer, removes the file (and tells an open list). A datagram no frame can
// hold does not count. One datagram keeps the file, which then plays from it.
TEST(MovieRecordingTest, ARecordingWithoutADatagramLeavesNoFile) {
    TempFolder folder;
    NotificationCenter center;
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        bool dropped;  // the writer is let go of instead of finished
        bool kept;
    };
    const std::vector<Case> cases = {
        {"finished with the opening alone", {}, false, false},
        {"dropped with the opening alone", {}, true, false},
        {"only datagrams no frame can hold", {Bytes{0x00, 0x02}, Bytes(40000, 0)}, false, false},
        {"one datagram", {datagram(1)}, false, true},
        {"one datagram, dropped", {datagram(1)}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = std::chrono::system_clock::now();
        auto writer = MovieFileWriter::create(folder.path(), now);
        // The path is copied now because the writer may be gone by the time the file is looked
        // for.
        const fs::path file = writer->fileUrl();
        int told = 0;
        writer->whenFinished([&](const fs::path& finished) {
            EXPECT_EQ(finished, file);
            ++told;
        });
        writer->writeHeader(kRecorderVersion, now);
        writer->writeGameStateFrame({});
        writer->writeStaticImagesFrame({});
        for (const auto& d : c.datagrams) writer->writePacketFrame(d);
        // Asked before finishing, because the answer decides whether the file stays. Opening
        // frames do not count, nor do the datagrams that were skipped.
        EXPECT_EQ(writer->recordedNothing(), !c.kept);
        if (c.dropped) {
            writer.reset();
        } else {
            writer->finish();
        }
        // The callback runs once whether the writer is finished or dropped, and also when the file
        // is removed, so an open list can drop the entry.
        EXPECT_EQ(told, 1);
        EXPECT_EQ(fs::exists(file), c.kept);
        if (!c.kept) continue;
        NoItems items;
        EXPECT_EQ(open(readFile(file), center)->readInitialGameState(items).frameNumber(), 1u);
        fs::remove(file);
    }

    // A file that cannot be removed is logged, and the owner learns of it.
    ScopedLogCapture log;
    const auto now = std::chrono::system_clock::now();
    auto writer = MovieFileWriter::create(folder.path(), now);
    writer->writeHeader(kRecorderVersion, now);
    // The path is cleared so that a directory can take its place. No datagram was written, so
    // finish will try to remove whatever stands at that path, and a directory with something in it
    // cannot be removed that way.
    fs::remove(writer->fileUrl());
    fs::create_directories(writer->fileUrl() / "in the way");  // a name no unlink removes
    EXPECT_THROW(writer->finish(), std::system_error);
    const auto records = log.records();
    // The presence of the key is tested first because at() throws for a missing one, and other
    // captured records may not carry a file.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
        return record.level == LogLevel::error && record.metadata.count("file") &&
               record.metadata.at("file") == writer->fileUrl().string();
    }));
    // The writer counts as finished even though the first call threw, so a second call does
    // nothing and does not try the removal again.
    EXPECT_NO_THROW(writer->finish()) << "finished once";
}

TEST(MovieInitialStateTest, SlotConflictsAndTheProtagonist) {
    NotificationCenter center;
    int warnings = 0;
    auto token = center.observe<GlobalSidebarError>([&](const GlobalSidebarError&) { ++warnings; });
    const auto record = [](std::int32_t slot, std::string name, bool placed, std::int32_t type = 2) {
        MovieMobileDefinition r;
        r.slot = slot;
        r.name = std::move(name);
        r.descType = type;
        if (placed) r.position = FrameMobilePosition{0, 0, 0, 0};
        return r;
    };
    struct Case {
        std::vector<MovieMobileDefinition> records;
        int warnings;
        std::string definedName;
    };
    // The first record for a slot wins unless it has no position and a later one does. A record
    // without a position that follows one with a position is dropped silently; the other three
    // pairings post one warning each.
    const std::vector<Case> cases = {
        {{record(5, "A", true), record(5, "B", false)}, 0, "A"},
        {{record(5, "A", true), record(5, "B", true)}, 1, "A"},
        {{record(5, "A", false), record(5, "B", true)}, 1, "B"},
        {{record(5, "A", false), record(5, "B", false)}, 1, "A"},
    };
    for (const auto& c : cases) {
        warnings = 0;
        const TWGameState state = MovieFileReader::openingWorld(c.records, {}, center);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(state.mobileDefinitions().at(5).name, c.definedName);
    }
    // These two records have bubbles but no names, and their slots are not taken by anyone else in
    // the list.
    auto think = record(260, "", false);
    think.bubble = FrameSpeechBubble{};
    think.bubble->type = BubbleType::think;
    auto speech = record(261, "", false);
    speech.bubble = FrameSpeechBubble{};
    // Five records leave two definitions: slot 300 and the nameless records define nobody. The
    // last argument returns 1, and Zed, at index 1 of the two records with type 1, becomes the
    // player.
    const TWGameState state = MovieFileReader::openingWorld(
        {record(300, "Far", true), think, speech, record(1, "Kas", true, 1), record(2, "Zed", true, 1)}, {}, center,
        [](std::size_t) { return 1; });
    EXPECT_EQ(state.mobileDefinitions().size(), 2u);
    ASSERT_EQ(state.speechBubbles().size(), 1u);
    // One of the two bubbles on the nameless records survives, and its speaker is 0 instead of the
    // slot it was recorded under.
    EXPECT_EQ(state.speechBubbles()[0].speaker, 0);
    EXPECT_EQ(state.playerMobileName(), "Zed");
    // A description type of 9 is refused with an exception, unlike a slot conflict, which only
    // posts a warning.
    EXPECT_THROW(MovieFileReader::openingWorld({record(1, "X", true, 9)}, {}, center), MovieError);
}

TEST(MovieInitialStateTest, TheOpeningsBubblesStandInTheFirstStateAndNothingElseOfTheOpeningsFrame) {
    // Recorded the instant a think bubble and a speech bubble stood: the first state shows both,
    // ahead of the bubble the first frame brings. The opening's mobiles were defined before the
    // first frame: they stay defined, but only that frame's definitions count as updated in it.
    TempFolder folder;
    NotificationCenter center;
    TWGameState::OpeningWorld world = kasAndAna();
    FrameSpeechBubble thought;
    thought.speaker = 5;
    thought.type = BubbleType::think;
    thought.message = "Kas: hmm";
    FrameSpeechBubble said;
    said.speaker = 4;
    said.message = "Hail";
    // The thought is put first on purpose of order: bubbles travel inside the records of their
    // speakers, so after reading, slot 4 comes before slot 5 and "Hail" leads.
    world.speechBubbles = {thought, said};
    const auto now = std::chrono::system_clock::now();
    auto writer = MovieFileWriter::create(folder.path(), now);
    writer->writeHeader(kRecorderVersion, now);
    writer->writeGameStateFrame({});
    writer->writeMobileListFrames(TWGameState(world), [](std::uint32_t, const std::vector<std::uint8_t>&) { return 0; });
    writer->writeStaticImagesFrame({});
    TextSegment segment;
    FrameSpeechBubble reply;
    reply.speaker = 4;
    reply.message = "Well met";
    segment.bubbles = {reply};
    // This datagram brings a bubble and no definition, so anything listed as updated in the first
    // state could only have leaked in from the opening.
    writer->writePacketFrame(ProtocolFixtures::UdpFrameBuilder(kRecorderVersion).frameNumber(1).segment(segment).build());
    const auto file = writer->fileUrl();
    writer->finish();

    NoItems items;
    const TWGameState first = open(readFile(file), center)->readInitialGameState(items);
    std::vector<std::string> bubbles;
    for (const auto& bubble : first.speechBubbles()) bubbles.push_back(bubble.message);
    EXPECT_EQ(bubbles, (std::vector<std::string>{"Hail", "Kas: hmm", "Well met"}));
    EXPECT_TRUE(first.mobileDefinitionsUpdated().empty())
        << ::testing::PrintToString(first.mobileDefinitionsUpdated());
    // The two mobiles from the opening must still be there, or an empty update list would prove
    // nothing.
    EXPECT_EQ(first.mobileDefinitions().size(), 2u);
    EXPECT_EQ(first.frameNumber(), 1u);
}

TEST(MovieFileDataTest, OnlyRegularFilesAreMappedAndAShrunkFileReadsAsCutShort) {
    TempFolder folder;
    NotificationCenter center;
    // What is no regular file is refused at once, without waiting for a writer or reading on.
    const fs::path fifo = folder.path() / "x.twmov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until someone writes, and /dev/zero never ends,
    // so the kind of file has to be checked before any content is read.
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), folder.path()})
        EXPECT_THROW(MovieFileReader::readFile(path), NotAMovieFileError) << path;
    // A missing file is reported as a system error, which lets a caller tell it from something
    // that exists but is no movie.
    EXPECT_THROW(MovieFileReader::readFile(folder.path() / "missing.twmov"), std::system_error);

    // A movie that shrinks while it is read ends there as a damaged frame, not a crash.
    const fs::path file = recordMovie(folder.path(), 40);
    const auto data = MovieFileReader::readFile(file);
    EXPECT_EQ(data->bytes().size(), fs::file_size(file));
    MovieFileReader reader(data, false, center);
    NoItems items;
    reader.readInitialGameState(items);
    ASSERT_TRUE(reader.readFrame());
    // The file is halved in place while the reader still holds its mapping, after the opening and
    // one further datagram have been read.
    fs::resize_file(file, fs::file_size(file) / 2);
    // sizeNow follows the file as it is at the moment of the call, so it already gives the halved
    // size.
    EXPECT_EQ(data->sizeNow(), fs::file_size(file));
    std::optional<MovieFrame> last;
    for (int guard = 0; guard < 100; ++guard) {
        auto frame = reader.readFrame();
        if (!frame) break;
        // Keeps the latest frame, since the error is the last thing the reader returns before it
        // returns nothing.
        last = std::move(frame);
    }
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is<MovieFrame::error>());

    // Bytes whose pages went with the file read as zeros rather than killing the program.
    const fs::path big = folder.path() / "big.twmov";
    // The fill byte is nonzero, so a zero read later cannot be old content.
    writeFile(big, Bytes(3 * 65536, 0x5A));
    const auto mapped = MovieFileReader::readFile(big);
    fs::resize_file(big, 0);
    EXPECT_EQ(mapped->sizeNow(), 0u);
    // Index 131079 lies in the third 64 KiB block, well past the new end of the file. Touching a
    // mapped page with no file behind it normally raises SIGBUS, so reading a zero here shows that
    // the signal was dealt with.
    EXPECT_EQ(mapped->bytes()[2 * 65536 + 7], 0);
}

}  // namespace
