/*
 * Turns the bytes of a sound resource into one float array per channel. The decoder walks the
 * format and command lists, refuses shapes it does not play, then jumps to the single command's
 * offset and lets the encoding byte there choose one of three header readers. Each reader fills a
 * common Header with the rate, frame count and a span of raw samples. Only after channels, rate,
 * width and byte count have been checked are the output arrays allocated and the samples
 * converted.
 */
#include "QuorrelSoundHelper/SoundResource.h"

#include "datautils/RXDataReader.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace {

[[noreturn]] void refuse(std::string text) { throw TWSoundError::unsupported(std::move(text)); }

// Callers must have found wanted greater than present, or the unsigned subtraction would wrap. The
// shortfall is capped at the largest ptrdiff_t, the type the error carries.
[[noreturn]] void tooShort(unsigned __int128 wanted, std::size_t present) {
    const unsigned __int128 missing = wanted - present;
    const auto limit = static_cast<unsigned __int128>(std::numeric_limits<std::ptrdiff_t>::max());
    throw RXDataReaderError(
        RXDataReaderError::insufficentData{static_cast<std::ptrdiff_t>(missing > limit ? limit : missing)});
}

// `count` bytes from the reader, checked before the read so that an absurd count fails cleanly.
std::span<const std::uint8_t> takeBytes(RXDataReader& reader, unsigned __int128 count) {
    const auto present = static_cast<std::size_t>(reader.remainingCount());
    // The comparison is made in 128 bits, so the narrowing cast below only sees counts no larger
    // than the bytes present.
    if (count > present) tooShort(count, present);
    return reader.readSpan(static_cast<std::ptrdiff_t>(count));
}

struct Header {
    SoundHeaderType type = SoundHeaderType::standard;
    std::uint32_t channels = 1;
    SoundFixedPoint rate;
    std::uint32_t frameCount = 0;
    std::uint16_t bitsPerSample = 8;
    std::span<const std::uint8_t> samples;
};

SoundFixedPoint readRate(RXDataReader& r) {
    SoundFixedPoint rate;
    rate.integerComponent = r.read<std::uint16_t>();
    rate.fractionalComponent = r.read<std::uint16_t>();
    return rate;
}

Header readStandard(RXDataReader& r) {
    Header h;
    const auto samplePointer = r.read<std::uint32_t>();
    const auto length = r.read<std::uint32_t>();
    if (samplePointer != 0) refuse("We can only read standard sound headers with inline data.");
    h.rate = readRate(r);
    r.skip(4 + 4 + 1 + 1);  // loop start, loop end, encoding, base frequency
    // The length serves as both byte and frame count, because a standard header keeps the defaults
    // of one channel and 8 bits, which is one byte per frame.
    h.frameCount = length;
    h.samples = takeBytes(r, length);
    return h;
}

// The fields an extended and a compressed header begin with, up to their 80-bit rate (skipped).
Header readExtendedStart(RXDataReader& r, SoundHeaderType type, const char* inlineOnly) {
    Header h;
    h.type = type;
    // A nonzero pointer means the samples are not inline. Both extended and compressed headers
    // pass through here, each supplying its own refusal text.
    if (r.read<std::uint32_t>() != 0) refuse(inlineOnly);
    h.channels = r.read<std::uint32_t>();
    h.rate = readRate(r);
    r.skip(4 + 4 + 1 + 1);  // loop start, loop end, encoding, base frequency
    h.frameCount = r.read<std::uint32_t>();
    r.skip(4 + 4 + 2);  // the 80-bit rate, ignored
    return h;
}

Header readExtended(RXDataReader& r) {
    Header h = readExtendedStart(r, SoundHeaderType::extended, "We can only read extended sound headers with inline data.");
    r.skip(4 + 4 + 4);  // marker chunk, instrument info, audio info
    h.bitsPerSample = r.read<std::uint16_t>();
    r.skip(4 + 4 + 4 + 2);  // reserved
    // The factors have 32, 32 and 16 bits, so the product needs up to 80 and would overflow 64.
    // Multiplying before dividing keeps it exact: 100 frames of 2 channels at 16 bits give 3200 /
    // 8 = 400 bytes.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(h.frameCount) * h.channels * h.bitsPerSample / 8;
    h.samples = takeBytes(r, bytes);
    return h;
}

Header readCompressed(RXDataReader& r) {
    Header h =
        readExtendedStart(r, SoundHeaderType::compressed, "We can only read compressed sound headers with inline data.");
    r.skip(4);  // marker chunk
    const std::string format = r.readStringOfLength(4);
    r.skip(4 + 4 + 4 + 2 + 2 + 2);  // reserved, state, left-over, compression id, bits per packet, synthesizer
    h.bitsPerSample = r.read<std::uint16_t>();
    // Takes everything left in the resource; whether that covers the frame count is checked later
    // in decodeSoundResource. The format is judged only afterwards, so a truncated header fails as
    // missing data, not as an unsupported format.
    h.samples = r.readSpan(r.remainingCount());
    if (format != "twos") refuse("Unsupported sound compression format " + format + ".");
    return h;
}

// Maps unsigned bytes onto -1 to 1: 0 gives -1, 255 gives 1 and 128 gives about 0.004.
float offsetBinary(std::uint8_t b) {
    float x = static_cast<float>(b) * 2.0f;
    x = x / 255.0f;
    return x - 1.0f;
}

}  // namespace

std::string describe(const TWSoundError& error) { return "unsupported(\"" + error.text() + "\")"; }

std::string describe(const PCMFormat& format) {
    std::ostringstream out;
    // The stream's default precision is six significant digits, so a rate of 22254.5454 prints as
    // 22254.5.
    out << "<" << format.channelCount << " ch, " << format.sampleRate << " Hz, Float32, non-inter>";
    return out.str();
}

std::shared_ptr<const PCMBuffer> decodeSoundResource(std::span<const std::uint8_t> resource) {
    RXDataReader r(resource);
    const auto formatWord = r.read<std::uint16_t>();
    std::vector<SoundDataFormat> formats;
    // Format two is only noted here and refused after the command list has been read, so a
    // resource that ends inside that list reports missing data instead.
    const bool formatTwo = formatWord == 2;
    if (formatTwo) {
        (void)r.read<std::uint16_t>();  // reference count
    } else if (formatWord == 1) {
        const auto count = r.read<std::uint16_t>();
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto type = r.read<std::uint16_t>();
            const auto options = r.read<std::uint32_t>();
            if (type != 1 && type != 3 && type != 5) refuse("Unknown sound data format " + std::to_string(type) + ".");
            formats.push_back({static_cast<SoundDataFormatType>(type), options});
        }
    } else {
        refuse("Unknown sound header format " + std::to_string(formatWord) + ".");
    }
    std::vector<SoundCommand> commands;
    const auto commandCount = r.read<std::uint16_t>();
    for (std::uint16_t i = 0; i < commandCount; ++i) {
        SoundCommand command;
        command.flags = r.read<std::uint16_t>();
        command.length = r.read<std::uint16_t>();
        command.offset = r.read<std::uint32_t>();
        commands.push_back(command);
    }
    if (formatTwo) refuse("Unsupported format two sound resource.");
    // A format 1 resource that lists no data formats is refused here too, with the same text.
    if (formats.size() != 1) refuse("We can't play sound resources containing multiple formats.");
    if (formats[0].type != SoundDataFormatType::sampledSynth) refuse("We can only play sampled sounds.");
    if (commands.size() != 1) refuse("We can't play multi-command sound resources.");
    const SoundCommand& command = commands[0];
    // The top bit must be set and the other 15 must equal 81, so 0x8051 is the one value accepted.
    if ((command.flags & 0x8000) == 0 || (command.flags & 0x7FFF) != 81) refuse("We can only play buffer commands.");

    // The encoding byte follows five 4-byte fields in each header layout, hence 20. It is read
    // ahead to choose the reader, then the offset goes back because each reader parses from the
    // header's start.
    r.setOffset(static_cast<std::ptrdiff_t>(command.offset) + 20);
    const auto encoding = r.read<std::uint8_t>();
    r.setOffset(static_cast<std::ptrdiff_t>(command.offset));
    Header header;
    switch (encoding) {
    case 0x00: header = readStandard(r); break;
    case 0xFF: header = readExtended(r); break;
    case 0xFE: header = readCompressed(r); break;
    case 0x13: refuse("Unknown encoding unknown");
    default: refuse("Unknown sound encoding " + std::to_string(encoding) + ".");
    }

    // The rate is 16.16 fixed point: integer part 22050 with fraction 32768 gives 22050.5 Hz.
    const double rate = header.rate.hertz();
    // A zero rate cannot be played (and would divide by zero downstream).
    if (header.channels == 0 || header.channels > maximumSoundChannels || !(rate > 0))
        refuse("Unsupported AVAudioFormat.");
    const std::uint32_t channels = header.channels;
    const std::uint32_t frames = header.frameCount;
    const bool standard = header.type == SoundHeaderType::standard;
    const unsigned bits = standard ? 8 : header.bitsPerSample;
    // Widths are checked before the channel arrays are made: only 8 and 16 bits bound the frame
    // count by the bytes present.
    if (bits != 8 && bits != 16) refuse("Unsupported sound format, " + std::to_string(bits) + " bit signed.");
    if (bits == 8 && channels > 2) refuse("Can't handle a sound with " + std::to_string(channels) + " channels.");
    // For compressed headers this is the first comparison of frame count with bytes present. Since
    // channels and bytes per sample are at least 1 here, passing it also bounds the allocation
    // below to one float per sample byte at most.
    const unsigned __int128 needed = static_cast<unsigned __int128>(frames) * channels * (bits / 8);
    if (needed > header.samples.size()) tooShort(needed, header.samples.size());

    auto buffer = std::make_shared<PCMBuffer>();
    buffer->format = {rate, channels};
    buffer->frameCapacity = frames;
    buffer->frameLength = frames;
    buffer->channels.assign(channels, std::vector<float>(frames));
    const std::uint8_t* in = header.samples.data();
    if (bits == 8) {
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::uint32_t c = 0; c < channels; ++c) buffer->channels[c][i] = offsetBinary(*in++);
    } else {
        // Samples are interleaved by frame, so the inner loop over channels must advance the input
        // to split them into separate arrays.
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::uint32_t c = 0; c < channels; ++c, in += 2) {
                // The high byte comes first, and the cast to int16_t restores the sign: FF FE
                // becomes 0xFFFE, then -2. Dividing by 32767 makes 7F FF exactly 1, while 80 00
                // lands slightly below -1.
                const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>((in[0] << 8) | in[1]));
                buffer->channels[c][i] = static_cast<float>(s) / 32767.0f;
            }
    }
    return buffer;
}

std::shared_ptr<const PCMBuffer> loadSound(const TWFileCore& file, std::uint32_t id) {
    static constexpr std::uint32_t type = fourCharCode("snd ");
    auto bytes = file.bytes(type, id);
    // A missing resource is reported separately from one that is present but fails to decode.
    if (!bytes) throw TWResourceFileError::resourceNotFound(type, id);
    return decodeSoundResource(*bytes);
}
