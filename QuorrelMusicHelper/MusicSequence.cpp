/*
 * Writes a music sequence as a standard MIDI file and reads such a file back into events timed in
 * seconds. Writing sorts each track's messages by tick and stores the differences between them;
 * reading adds these up again and converts ticks to seconds through a tempo map gathered from all
 * tracks. The tempo track is written first, and the reader leaves out the first track of a format
 * 1 file, so the tracks returned line up with the sequence's own. Both directions report bad input
 * by throwing BardError.
 */
#include "QuorrelMusicHelper/MusicSequence.h"

#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Logging/Logging.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The status reported when a sequence cannot be written: a time that does not fit the file.
constexpr int sequenceTimeOutOfRange = -1;
// The largest variable-length quantity a MIDI file can hold.
constexpr std::uint64_t maximumDelta = 0x0FFFFFFF;

const Logger& sequenceLogger() {
    static const Logger logger("music.sequence");
    return logger;
}

// Never returns, so the checks that call it need no error value of their own.
[[noreturn]] void failConversion(int status) {
    sequenceLogger().throttled(LogLevel::error, "MusicSequenceFileCreateData failed",
                               {{"status", std::to_string(status)}});
    throw BardError(BardError::infrastructure{"Failed to convert song for playback (" + std::to_string(status) + ")"});
}

struct TimedBytes {
    std::uint64_t tick;
    int order;  // at one tick: note offs (0) before everything else (1)
    std::vector<std::uint8_t> bytes;
};

std::uint64_t toTicks(double beats) {
    if (!std::isfinite(beats) || beats < 0) failConversion(sequenceTimeOutOfRange);
    double ticks = std::round(beats * MusicSequence::ticksPerBeat);
    // The limit keeps the cast in range and leaves ample room to add a note's length to its start.
    // readTrack applies the same limit to the times it reads.
    if (ticks > static_cast<double>(maximumDelta) * 16) failConversion(sequenceTimeOutOfRange);
    return static_cast<std::uint64_t>(ticks);
}

void appendVariableLength(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // This limits the gap between two neighbouring events, not the time since the track's start.
    // It also guarantees that four groups of seven bits are enough.
    if (value > maximumDelta) failConversion(sequenceTimeOutOfRange);
    std::uint8_t groups[4];
    int n = 0;
    do {
        // Groups are collected lowest first and written highest first, with the top bit set on all
        // but the last: 200 is collected as 0x48, 0x01 and written as 0x81 0x48.
        groups[n++] = static_cast<std::uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    // The highest byte goes first: 500000 in three bytes is 0x07 0xA1 0x20.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> trackChunk(const MusicTrack& track) {
    std::vector<TimedBytes> events;
    std::uint64_t endTick = 0;
    for (const auto& event : track.events()) {
        const std::uint64_t tick = toTicks(event.time);
        // Counted before the message is examined, so one that is skipped below still extends the
        // track.
        endTick = std::max(endTick, tick);
        if (const auto* note = std::get_if<MIDINoteMessage>(&event.message)) {
            // A negative or NaN duration becomes 0; an infinite one fails in toTicks.
            const std::uint64_t length = toTicks(std::max(0.0, static_cast<double>(note->duration)));
            const std::uint64_t off = tick + length;
            endTick = std::max(endTick, off);
            // A note that lasts no tick or has no velocity sounds nothing; it only counts for
            // the track's length (a note on with velocity 0 would be read as a note off).
            if (length == 0 || note->velocity == 0) continue;
            const std::uint8_t channel = note->channel & 0x0f;
            events.push_back({tick,
                              1,
                              {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note->note & 0x7f),
                               static_cast<std::uint8_t>(note->velocity & 0x7f)}});
            // The off event is added right away, long before its place in time, and the sort below
            // moves it there. Order 0 puts it ahead of a note that begins at the same tick.
            events.push_back({off,
                              0,
                              {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note->note & 0x7f),
                               static_cast<std::uint8_t>(note->releaseVelocity & 0x7f)}});
        } else if (const auto* channel = std::get_if<MIDIChannelMessage>(&event.message)) {
            const std::uint8_t status = channel->status;
            // Only channel messages pass; data bytes and system messages given as a status are
            // left out.
            if (status < 0x80 || status >= 0xf0) continue;
            const std::uint8_t kind = status & 0xf0;
            std::vector<std::uint8_t> bytes{status, static_cast<std::uint8_t>(channel->data1 & 0x7f)};
            // Program change (0xc0) and channel pressure (0xd0) carry one data byte. A second one
            // would be read as the start of the next event.
            if (kind != 0xc0 && kind != 0xd0) bytes.push_back(static_cast<std::uint8_t>(channel->data2 & 0x7f));
            events.push_back({tick, 1, std::move(bytes)});
        } else if (const auto* tempo = std::get_if<ExtendedTempoEvent>(&event.message)) {
            // Written as a negation so that NaN fails as well as zero and negative tempos.
            if (!(tempo->bpm > 0) || !std::isfinite(tempo->bpm)) failConversion(sequenceTimeOutOfRange);
            // 120 beats per minute gives 500000 microseconds. The event has three bytes for the
            // value, and readTrack rejects a zero, hence the bounds.
            const auto microsPerBeat =
                static_cast<std::uint64_t>(std::clamp(std::llround(60'000'000.0 / tempo->bpm), 1LL, 0xFFFFFFLL));
            std::vector<std::uint8_t> bytes{0xff, 0x51, 0x03};
            appendBigEndian(bytes, microsPerBeat, 3);
            events.push_back({tick, 1, std::move(bytes)});
        }
    }
    // Ascending ticks keep the unsigned differences below from wrapping. The stable sort preserves
    // the order of insertion among equals, so a program change added before a note at the same
    // tick still precedes it.
    std::stable_sort(events.begin(), events.end(), [](const TimedBytes& a, const TimedBytes& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<std::uint8_t> body;
    std::uint64_t last = 0;
    for (const auto& event : events) {
        appendVariableLength(body, event.tick - last);
        last = event.tick;
        body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    // The end mark stands at endTick, which can lie after the last event written, for example when
    // a closing note had velocity 0. This keeps the track's full length.
    appendVariableLength(body, endTick - last);
    body.insert(body.end(), {0xff, 0x2f, 0x00});
    std::vector<std::uint8_t> chunk{'M', 'T', 'r', 'k'};
    appendBigEndian(chunk, body.size(), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

BardError malformed(const std::string& what) {
    return BardError(BardError::infrastructure{"Malformed MIDI file: " + what});
}

// Reads forward through a span and throws when the bytes run out. The offset never passes the end,
// so the subtraction in remaining cannot wrap. The span is not owned and must outlive the cursor.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool atEnd() const { return offset_ >= bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::uint8_t byte() {
        if (atEnd()) throw malformed("unexpected end");
        return bytes_[offset_++];
    }
    std::uint64_t bigEndian(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | byte();
        return v;
    }
    std::uint64_t variableLength() {
        std::uint64_t v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = byte();
            // Each byte adds seven bits below the earlier ones: 0x81 0x48 gives 1 * 128 + 72 =
            // 200.
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) return v;
        }
        throw malformed("variable-length quantity too long");
    }
    std::span<const std::uint8_t> take(std::uint64_t n) {
        // The full 64-bit count is compared before it is narrowed or added, so a huge length in
        // the file cannot wrap the offset.
        if (n > remaining()) throw malformed("chunk longer than the file");
        auto out = bytes_.subspan(offset_, static_cast<std::size_t>(n));
        offset_ += static_cast<std::size_t>(n);
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

struct RawEvent {
    std::uint64_t tick;
    std::uint8_t status, data1, data2;
};
struct RawTrack {
    std::vector<RawEvent> events;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;  // tick, microseconds per beat
    std::uint64_t endTick = 0;
};

// Reads one track's body, adding up the time differences into absolute ticks. Channel messages and
// tempos are kept, other meta events only extend the track, and system exclusive data is passed
// over.
RawTrack readTrack(std::span<const std::uint8_t> body) {
    RawTrack track;
    ByteCursor c(body);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (!c.atEnd()) {
        tick += c.variableLength();
        if (tick > maximumDelta * 16) throw malformed("time out of range");
        std::uint8_t status = c.byte();
        if (status == 0xff) {
            std::uint8_t type = c.byte();
            auto data = c.take(c.variableLength());
            // A tempo event of another size is passed over like an unknown meta event.
            if (type == 0x51 && data.size() == 3) {
                std::uint32_t micros = (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2];
                if (micros == 0) throw malformed("tempo of zero");
                track.tempos.emplace_back(tick, micros);
            }
            track.endTick = std::max(track.endTick, tick);
            // The end mark finishes the track even if bytes follow it. A body that simply runs out
            // is accepted too.
            if (type == 0x2f) break;
            continue;
        }
        if (status == 0xf0 || status == 0xf7) {
            c.take(c.variableLength());
            continue;
        }
        std::uint8_t data1;
        // A byte below 0x80 is the first data byte of a message that reuses the last channel
        // status. After 0x90 0x3C 0x40, a time difference followed by 0x3E 0x40 is another note
        // on.
        if (status < 0x80) {
            if (!running) throw malformed("data byte without status");
            data1 = status;
            status = running;
        } else {
            if (status >= 0xf0) throw malformed("unsupported system message");
            running = status;
            data1 = c.byte();
        }
        const std::uint8_t kind = status & 0xf0;
        std::uint8_t data2 = (kind == 0xc0 || kind == 0xd0) ? 0 : c.byte();
        if ((data1 | data2) & 0x80) throw malformed("data byte out of range");
        track.events.push_back({tick, status, data1, data2});
        track.endTick = std::max(track.endTick, tick);
    }
    return track;
}

}  // namespace

std::size_t MusicTrack::noteEventCount() const {
    // Counts notes as they were added, including those without length or velocity that trackChunk
    // does not write.
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [](const Event& e) {
        return std::holds_alternative<MIDINoteMessage>(e.message);
    }));
}

MusicTrack& MusicSequence::newTrack() { return tracks_.emplace_back(); }

std::vector<std::uint8_t> MusicSequence::toData() const {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBigEndian(out, 1, 2);
    // The tempo track is counted too: a sequence with 3 tracks announces 4.
    appendBigEndian(out, tracks_.size() + 1, 2);
    appendBigEndian(out, ticksPerBeat, 2);
    if (tracks_.size() + 1 > 0xffff) failConversion(sequenceTimeOutOfRange);
    auto tempo = trackChunk(tempoTrack_);
    out.insert(out.end(), tempo.begin(), tempo.end());
    for (const auto& track : tracks_) {
        auto chunk = trackChunk(track);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

DecodedMidiFile decodeStandardMidiFile(std::span<const std::uint8_t> bytes) {
    ByteCursor c(bytes);
    auto header = c.take(4);
    if (!std::equal(header.begin(), header.end(), "MThd")) throw malformed("no header");
    const std::uint64_t headerLength = c.bigEndian(4);
    if (headerLength < 6) throw malformed("short header");
    // The whole announced header is taken, so fields beyond the six known bytes are skipped and
    // the next read falls on a chunk.
    ByteCursor h(c.take(headerLength));
    const auto format = h.bigEndian(2);
    const auto trackCount = h.bigEndian(2);
    const auto division = h.bigEndian(2);
    if (format > 1) throw malformed("unsupported format");
    // A set top bit means time counted in SMPTE frames instead of ticks per beat, which the tempo
    // arithmetic below cannot use.
    if (division == 0 || (division & 0x8000)) throw malformed("unsupported time division");

    std::vector<RawTrack> raw;
    while (raw.size() < trackCount && !c.atEnd()) {
        auto id = c.take(4);
        auto body = c.take(c.bigEndian(4));
        // Chunks with another id are skipped by their length and do not count towards the
        // announced tracks.
        if (std::equal(id.begin(), id.end(), "MTrk")) raw.push_back(readTrack(body));
    }
    if (raw.size() != trackCount) throw malformed("missing tracks");

    // The tempo map: every tempo event of every track, in tick order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;
    for (const auto& t : raw) tempos.insert(tempos.end(), t.tempos.begin(), t.tempos.end());
    std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Sums the stretches between tempo changes, starting at 120 beats per minute. With 480 ticks
    // per beat and a change to 1000000 microseconds at tick 480, tick 960 falls at 0.5 + 1.0 = 1.5
    // seconds.
    auto seconds = [&](std::uint64_t tick) {
        double total = 0;
        std::uint64_t from = 0;
        std::uint32_t micros = 500'000;
        for (const auto& [at, value] : tempos) {
            if (at >= tick) break;
            total += double(at - from) * micros / 1e6 / double(division);
            from = at;
            micros = value;
        }
        return total + double(tick - from) * micros / 1e6 / double(division);
    };

    DecodedMidiFile file;
    // The first track of a format 1 file is not returned, though its tempos are already in the
    // map. A format 0 file has its notes in the first track, so that one is kept.
    const std::size_t first = format == 1 ? 1 : 0;
    for (std::size_t i = first; i < raw.size(); ++i) {
        DecodedMidiFile::Track track;
        track.events.reserve(raw[i].events.size());
        // Ticks grow along a track, so the tempo map is walked once per track.
        std::size_t tempoIndex = 0;
        double base = 0;
        std::uint64_t baseTick = 0;
        std::uint32_t micros = 500'000;
        // Works like the function above but remembers its place, so it must be called with ticks
        // that never decrease. baseTick is then never beyond the tick asked for, and the unsigned
        // difference cannot wrap.
        auto at = [&](std::uint64_t tick) {
            while (tempoIndex < tempos.size() && tempos[tempoIndex].first <= tick) {
                base += double(tempos[tempoIndex].first - baseTick) * micros / 1e6 / double(division);
                baseTick = tempos[tempoIndex].first;
                micros = tempos[tempoIndex].second;
                ++tempoIndex;
            }
            return base + double(tick - baseTick) * micros / 1e6 / double(division);
        };
        for (const auto& e : raw[i].events) track.events.push_back({at(e.tick), e.status, e.data1, e.data2});
        // The length is taken from the track's end tick, so silence after the last note is part of
        // it.
        track.lengthInSeconds = seconds(raw[i].endTick);
        file.tracks.push_back(std::move(track));
    }
    return file;
}
