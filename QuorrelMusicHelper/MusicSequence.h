#pragma once
// Our own MIDI sequence model: a tempo track and instrument tracks of timed note and channel
// events, measured in beats, written out as a standard MIDI file (and read back by the
// sequencer that plays it).

#include <cstddef>
#include <deque>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

struct MIDINoteMessage {
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t releaseVelocity = 0;
    float duration = 0;  // beats
    bool operator==(const MIDINoteMessage&) const = default;
};

struct MIDIChannelMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t reserved = 0;
    bool operator==(const MIDIChannelMessage&) const = default;
};

struct ExtendedTempoEvent {
    double bpm = 120;
    bool operator==(const ExtendedTempoEvent&) const = default;
};

class MusicTrack {
public:
    struct Event {
        double time = 0;  // beats
        std::variant<MIDINoteMessage, MIDIChannelMessage, ExtendedTempoEvent> message;
        bool operator==(const Event&) const = default;
    };

    void newMIDINoteEvent(double time, const MIDINoteMessage& message) { events_.push_back({time, message}); }
    void newMIDIChannelEvent(double time, const MIDIChannelMessage& message) { events_.push_back({time, message}); }
    void newExtendedTempoEvent(double time, double bpm) { events_.push_back({time, ExtendedTempoEvent{bpm}}); }
    const std::vector<Event>& events() const { return events_; }
    std::size_t noteEventCount() const;

private:
    std::vector<Event> events_;
};

class MusicSequence {
public:
    static constexpr int ticksPerBeat = 480;

    MusicTrack& tempoTrack() { return tempoTrack_; }
    const MusicTrack& tempoTrack() const { return tempoTrack_; }
    MusicTrack& newTrack();
    // Instrument tracks only; the tempo track is not counted.
    std::uint32_t trackCount() const { return static_cast<std::uint32_t>(tracks_.size()); }
    const MusicTrack& track(std::size_t index) const { return tracks_.at(index); }
    std::size_t noteEventCount() const { return noteEvents_; }
    void countNoteEvent() { ++noteEvents_; }

    // A standard MIDI file (format 1, 480 ticks per beat, the tempo track first). Throws
    // BardError when a time does not fit the file format.
    std::vector<std::uint8_t> toData() const;

private:
    MusicTrack tempoTrack_;
    std::deque<MusicTrack> tracks_;  // a deque: a track's reference stays valid while others are added
    std::size_t noteEvents_ = 0;
};

// A standard MIDI file as a player needs it: each track's channel events with their times in
// seconds (tempo map applied) and the track's length. Throws BardError on malformed bytes.
struct DecodedMidiFile {
    struct Event {
        double seconds = 0;
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
    };
    struct Track {
        std::vector<Event> events;  // in file order (time order)
        double lengthInSeconds = 0;
    };
    std::vector<Track> tracks;  // without the tempo track of a format 1 file
};

DecodedMidiFile decodeStandardMidiFile(std::span<const std::uint8_t> bytes);
