/*
 * Makes movies for tests in two ways. recordMovie drives MovieFileWriter in a fixed order: header,
 * game state, mobile lists, static images, then packets. The hand-built side writes big-endian
 * bytes itself and checks nothing, so a caller can state lengths, flags or counts that contradict
 * the body. minimalMovie joins header, frame and the body helpers, and endlessMovie extends its
 * result and puts it on disk.
 */
#include "tests/support/MovieFixtures/MovieBuilder.h"

#include "Tarnwick/Movies/MovieFileWriter.h"
#include "Tarnwick/Movies/MovieGameStateSnapshot.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <fstream>
#include <iterator>

namespace MovieFixtures {

namespace {

// Most significant byte first: 0xDEADBEEF goes out as DE AD BE EF.
void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

Bytes datagram(std::uint32_t frameNumber, const Bytes& reliable) {
    return ProtocolFixtures::UdpFrameBuilder(kRecorderVersion).frameNumber(frameNumber).reliableBytes(reliable).build();
}

std::filesystem::path recordMovie(const std::filesystem::path& folder, std::uint32_t frames, std::uint32_t firstFrame) {
    const auto now = std::chrono::system_clock::now();
    auto writer = MovieFileWriter::create(folder, now);
    writer->writeHeader(kRecorderVersion, now);
    writer->writeGameStateFrame({});
    TWGameState::OpeningWorld world;
    world.mobileDefinitions.insert_or_assign(
        4, TWGameState::MobileDefinition{MobileType::player, "Kas", 12, {1, 2, 3}, TWGameState::newDefinitionTag(0)});
    world.positionedMobiles[4] = FrameMobilePosition{0, 0, 0, 0};
    world.mobileDefinitions.insert_or_assign(
        9, TWGameState::MobileDefinition{MobileType::npc, "Guard", 40, {}, TWGameState::newDefinitionTag(0)});
    // Must stay equal to the image given to writeStaticImagesFrame below, or the world and that
    // frame would disagree.
    world.statics = {StaticImage{100, -5, 7}};
    writer->writeMobileListFrames(TWGameState(world),
                                  [](std::uint32_t, const std::vector<std::uint8_t>&) { return 20; });
    writer->writeStaticImagesFrame({StaticImage{100, -5, 7}});
    for (std::uint32_t i = 0; i < frames; ++i) {
        TextSegment segment;
        segment.messages = {"Line " + std::to_string(firstFrame + i)};
        // The player stands at the centre of every frame.
        writer->writePacketFrame(ProtocolFixtures::UdpFrameBuilder(kRecorderVersion)
                                     .frameNumber(firstFrame + i)
                                     .position(4, FrameMobilePosition{0, 0, 0, 0})
                                     .segment(segment)
                                     .build());
    }
    const auto file = writer->fileUrl();
    writer->finish();
    return file;
}

// The length is written as given, but the two version fields follow only when it is 24. The fields
// before them take 4 + 2 + 2 + 4 + 4 = 16 bytes, so any other length yields 16 bytes, whatever it
// claims.
Bytes header(std::uint32_t frameCount, TWVersion recorder, TWVersion minimum, std::uint16_t length) {
    Bytes out;
    put32(out, 0xDEADBEEF);
    put16(out, static_cast<std::uint16_t>(recorder.majorVersion()));
    put16(out, length);
    put32(out, frameCount);
    put32(out, 3'900'000'000u);
    if (length == 24) {
        put32(out, recorder.minorVersion());
        put32(out, minimum.wireValue());
    }
    return out;
}

Bytes frame(std::uint32_t number, std::uint16_t length, std::uint16_t flags, const Bytes& body) {
    Bytes out;
    put32(out, 0xDEADBEEF);
    put32(out, number);
    put16(out, length);
    put16(out, flags);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes emptyGameStateBody() { return MovieGameStateSnapshot::encode({}); }

// Each image takes 6 bytes between the 2-byte count and the 4-byte closing value, so two images
// make 18 bytes. A negative coordinate goes out as two's complement: -5 becomes FF FB.
Bytes staticImagesBody(const std::vector<StaticImage>& images, std::uint32_t closing) {
    Bytes out;
    put16(out, static_cast<std::uint16_t>(images.size()));
    for (const auto& image : images) {
        put16(out, static_cast<std::uint16_t>(image.image));
        put16(out, static_cast<std::uint16_t>(image.x));
        put16(out, static_cast<std::uint16_t>(image.y));
    }
    put32(out, closing);
    return out;
}

Bytes minimalMovie(const std::vector<Bytes>& datagrams, std::optional<std::uint32_t> frameCount) {
    // The default counts the two opening frames too: three datagrams give 5. A given count is used
    // even when it is wrong.
    const auto count = frameCount.value_or(static_cast<std::uint32_t>(2 + datagrams.size()));
    Bytes out = header(count);
    const auto append = [&](const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    // Both opening frames state length 0 although a body follows, so the frame header does not
    // tell where they end.
    append(frame(0, 0, 0x0004, emptyGameStateBody()));
    append(frame(1, 0, 0x0008, staticImagesBody({})));
    std::uint32_t number = 2;
    for (const auto& d : datagrams) {
        // The datagram's own 2-byte length is dropped and the frame header carries it instead: a
        // 50-byte datagram becomes a frame of length 48. Each datagram therefore needs at least 2
        // bytes.
        append(frame(number++, static_cast<std::uint16_t>(d.size() - 2), 0, Bytes(d.begin() + 2, d.end())));
    }
    return out;
}

std::filesystem::path endlessMovie(const std::filesystem::path& folder, const std::string& name,
                                   std::uint32_t datagrams, std::uint32_t frameCount) {
    std::vector<Bytes> frames;
    // Numbering starts at 2 to match the frame numbers minimalMovie gives after its opening.
    for (std::uint32_t n = 0; n < datagrams; ++n) frames.push_back(datagram(2 + n));
    Bytes movie = minimalMovie(frames, frameCount);
    const Bytes snapshot = frame(2 + datagrams, 0, 0x0004, emptyGameStateBody());
    movie.insert(movie.end(), snapshot.begin(), snapshot.end());
    const auto file = folder / name;
    writeFile(file, movie);
    // Must come after writeFile, which truncates the file. Growing it fills the rest with zeros;
    // the 64-bit operand keeps the shift from overflowing an int.
    std::filesystem::resize_file(file, std::uint64_t(64) << 30);
    return file;
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace MovieFixtures
