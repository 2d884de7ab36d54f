#pragma once
// A sequencer: plays a standard MIDI file through the synthesizer, each track into the channel
// of the sampler it was given as destination. Started against the synthesizer's audio clock;
// its events are dispatched by the audio thread just before the slice they fall in is rendered.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class MusicSynth;

class AudioSequencer : public std::enable_shared_from_this<AudioSequencer> {
public:
    explicit AudioSequencer(std::weak_ptr<MusicSynth> synth);
    ~AudioSequencer();

    // Replaces whatever was loaded. Throws BardError on malformed bytes.
    void loadFromData(std::span<const std::uint8_t> data);
    // Tracks of the loaded file, the tempo track not counted.
    std::size_t trackCount() const;
    void setDestination(std::size_t track, int channel);
    double lengthInSeconds(std::size_t track) const;
    // A muted track's notes stop at once and its later notes are not played.
    void setMuted(std::size_t track, bool muted);
    bool isMuted(std::size_t track) const;
    void prepareToPlay() {}
    // Throws BardError when nothing is loaded or the synthesizer is gone.
    void start();
    bool isPlaying() const;
    void stop();

    // The audio thread: sends every event due before `untilFrame`. False once nothing is left.
    bool dispatch(std::uint64_t untilFrame, MusicSynth& synth);

private:
    struct Event {
        double seconds;
        std::uint64_t frame;
        std::uint32_t track;
        std::uint8_t status, data1, data2;
    };
    struct Track {
        std::optional<int> channel;
        double lengthInSeconds = 0;
        bool muted = false;
    };

    void silence(const Track& track, MusicSynth& synth);

    std::weak_ptr<MusicSynth> synth_;
    mutable std::mutex mutex_;
    std::vector<Track> tracks_;
    std::vector<Event> events_;  // every track's events, in time order, note offs first at one time
    std::size_t cursor_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::uint64_t startFrame_ = 0;
    std::uint64_t endFrame_ = 0;
};
