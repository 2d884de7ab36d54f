/*
 * Plays a decoded MIDI file through the synthesizer. Loading merges the events of the decoded
 * tracks into one time-ordered list, start turns their seconds into frames of the synthesizer's
 * clock, and dispatch walks that list with a cursor as the audio clock advances. The mutex guards
 * the tracks, events, cursor and state flags, which the controlling code and the audio thread
 * share. A file must be loaded before start, and loading again clears the destinations and mutes
 * set on the old tracks.
 */
#include "QuorrelMusicHelper/AudioSequencer.h"

#include "QuorrelMusicHelper/MusicSequence.h"
#include "QuorrelMusicHelper/MusicSynth.h"
#include "QuorrelMusicHelper/TWMusicError.h"

#include <algorithm>
#include <cmath>

namespace {

bool isNoteOff(std::uint8_t status, std::uint8_t velocity) {
    // A note on with velocity 0 counts as a note off: status 0x93 with velocity 0 ends a note on
    // channel 3.
    return (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && velocity == 0);
}

std::uint64_t framesOf(double seconds, double rate) {
    // Rounding up means a fraction of a frame counts whole: 0.5 seconds at 44100 is 22050 frames,
    // 0.00001 seconds is 1. The cap below keeps the cast within the integer's range.
    const double frames = std::ceil(std::max(0.0, seconds) * rate);
    return frames >= 1e18 ? std::uint64_t(1e18) : static_cast<std::uint64_t>(frames);
}

}  // namespace

AudioSequencer::AudioSequencer(std::weak_ptr<MusicSynth> synth) : synth_(std::move(synth)) {}

AudioSequencer::~AudioSequencer() = default;

void AudioSequencer::loadFromData(std::span<const std::uint8_t> data) {
    // Decoding runs before the lock is taken, so malformed bytes throw with the former file still
    // loaded, and the audio thread never waits for the parsing.
    DecodedMidiFile file = decodeStandardMidiFile(data);
    std::vector<Track> tracks(file.tracks.size());
    std::vector<Event> events;
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
        tracks[t].lengthInSeconds = file.tracks[t].lengthInSeconds;
        for (const auto& e : file.tracks[t].events)
            events.push_back({e.seconds, 0, static_cast<std::uint32_t>(t), e.status, e.data1, e.data2});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds;
        // At one time the note off goes first; otherwise the end of a note would cut off a repeat
        // of the same pitch that begins at that moment.
        return isNoteOff(a.status, a.data2) && !isNoteOff(b.status, b.data2);
    });
    std::lock_guard lock(mutex_);
    tracks_ = std::move(tracks);
    events_ = std::move(events);
    cursor_ = 0;
    started_ = stopped_ = false;
}

std::size_t AudioSequencer::trackCount() const {
    std::lock_guard lock(mutex_);
    return tracks_.size();
}

void AudioSequencer::setDestination(std::size_t track, int channel) {
    std::lock_guard lock(mutex_);
    if (track < tracks_.size()) tracks_[track].channel = channel;
}

double AudioSequencer::lengthInSeconds(std::size_t track) const {
    std::lock_guard lock(mutex_);
    return track < tracks_.size() ? tracks_[track].lengthInSeconds : 0;
}

void AudioSequencer::setMuted(std::size_t track, bool muted) {
    // Declared before the lock, this reference is released after it, so the synthesizer is never
    // destroyed while the mutex is held.
    auto synth = synth_.lock();
    std::lock_guard lock(mutex_);
    if (track >= tracks_.size()) return;
    tracks_[track].muted = muted;
    if (muted && synth && started_ && !stopped_) silence(tracks_[track], *synth);
}

bool AudioSequencer::isMuted(std::size_t track) const {
    std::lock_guard lock(mutex_);
    return track < tracks_.size() && tracks_[track].muted;
}

void AudioSequencer::start() {
    auto synth = synth_.lock();
    if (!synth) throw BardError(BardError::infrastructure{"The audio engine is gone"});
    {
        std::lock_guard lock(mutex_);
        if (tracks_.empty() && events_.empty())
            throw BardError(BardError::infrastructure{"Nothing is loaded into the sequencer"});
        const double rate = synth->sampleRate();
        // Start at the next slice the audio thread renders.
        startFrame_ = synth->frameClock() + MusicSynth::sliceFrames;
        double length = 0;
        for (const auto& t : tracks_) length = std::max(length, t.lengthInSeconds);
        endFrame_ = startFrame_ + framesOf(length, rate);
        // The list is sorted by seconds, and framesOf never decreases as seconds grow, so the
        // frames are in order too and dispatch can stop at the first event not yet due.
        for (auto& e : events_) e.frame = startFrame_ + framesOf(e.seconds, rate);
        cursor_ = 0;
        started_ = true;
        stopped_ = false;
    }
    synth->schedule(shared_from_this());
}

bool AudioSequencer::isPlaying() const {
    auto synth = synth_.lock();
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_ || !synth) return false;
    // Silence after the last event still counts as playing, until the longest track's end.
    return cursor_ < events_.size() || synth->frameClock() < endFrame_;
}

void AudioSequencer::stop() {
    auto synth = synth_.lock();
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopped_) return;
        stopped_ = true;
        if (synth)
            for (const auto& t : tracks_) silence(t, *synth);
    }
    if (synth) synth->unschedule(this);
}

void AudioSequencer::silence(const Track& track, MusicSynth& synth) {
    // The optional is tested for presence, not value, so channel 0 is a valid destination.
    if (track.channel) synth.allNotesOff(*track.channel);
}

bool AudioSequencer::dispatch(std::uint64_t untilFrame, MusicSynth& synth) {
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_) return false;
    // The bound is exclusive: with untilFrame 128, events at 64 and 127 are sent and one at 128
    // waits for the next call.
    while (cursor_ < events_.size() && events_[cursor_].frame < untilFrame) {
        const Event& e = events_[cursor_++];
        const Track& track = tracks_[e.track];
        // The cursor has already moved on, so events of a track without a destination are dropped,
        // not kept for later.
        if (!track.channel) continue;
        const int channel = *track.channel;
        // The sampler holds the instrument; program changes in the file are not needed.
        if (isNoteOff(e.status, e.data2))
            synth.noteOff(channel, e.data1);
        else if ((e.status & 0xf0) == 0x90 && !track.muted)
            synth.noteOn(channel, e.data1, e.data2);
    }
    return cursor_ < events_.size() || untilFrame < endFrame_;
}
