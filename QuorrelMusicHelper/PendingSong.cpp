/*
 * Compiles a song's notation into MIDI events on a sequence it shares with others.
 * PendingSong::compile builds a SongCompiler, whose run walks the tokens by an index that loops
 * and codas can move back, so one token may be handled many times. The innermost loop's mode
 * decides whether a token sounds, is skipped or joins a chord. Notes go straight to the main track
 * and move the clock on; chords take no time themselves and wait for the next note, rest or end of
 * song to be placed on voices. Voices become tracks after the last token, when the lengths of
 * lingering notes are known.
 */
#include "QuorrelMusicHelper/PendingSong.h"

#include "QuorrelMusicHelper/TWMusicError.h"
#include "QuorrelMusicHelper/TWMusicStream.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The sequence keeps this one tempo and beatsOf folds the song's own tempo into the note times, so
// a tempo command in the notation needs no tempo event and songs of different tempo can share a
// sequence.
constexpr double sequenceBeatsPerMinute = 6000;

// Both playing modes let notes sound. skippingCoda silences them but still follows loops and
// codas, so that the loop end matching the skipped part is found.
enum class Mode { playing, playingCoda, skippingCoda, collectingChord };

// One frame per open loop, above a bottom frame for the song itself. The bottom frame is never
// popped, which lets codas and chords outside a loop use the same state.
struct Loop {
    std::int64_t startTokenIndex = 0;
    // Passes already finished: 0 during the first, so coda number n belongs to the pass where this
    // is n - 1.
    std::int64_t currentLoopSequence = 0;
    // The first token after an unnumbered coda mark. coda stores it while skipping that part, and
    // loopEnd jumps there if no numbered coda matched the pass.
    std::optional<std::int64_t> defaultCodaTokenIndex;
    bool playedCoda = false;
    Mode mode = Mode::playing;
    // Set when the loop opens inside a skipped part. It outranks mode for the loop's whole life,
    // so nothing in the loop sounds.
    bool skippedFromAbove = false;
};

struct CollectedChord {
    // A set, so a note number given twice in one chord takes one voice, also when clamping in
    // noteNumber made two notes equal.
    std::set<std::uint8_t> notes;
    std::optional<std::int64_t> duration;  // absent: lingering
    std::int64_t volume = 10;
    Mode previousState = Mode::playing;
};

struct ChordNote {
    std::uint8_t pitch = 0;
    double startTimeStamp = 0;
    std::int64_t volume = 10;
    std::optional<double> midiDuration;  // absent while the note lingers
};

// Deltas come from the notation and may be huge, and signed overflow is undefined. A sum can
// overflow only if both operands have the same sign, so the sign of b tells which limit was
// passed.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Maps volume 0 to 10 onto 0 to 127, rounding down: 5 gives 63. The volume itself is kept
// unclamped, so 14 sounds like 10 until it is lowered below that.
std::uint8_t velocity(std::int64_t volume) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(volume, 0, 10) * 127 / 10);
}

// An octave runs from c (60) to b (71), so a and b lie above g, not below c.
std::int64_t letterValue(Pitch pitch) {
    switch (pitch) {
    case Pitch::a: return 69;
    case Pitch::b: return 71;
    case Pitch::c: return 60;
    case Pitch::d: return 62;
    case Pitch::e: return 64;
    case Pitch::f: return 65;
    case Pitch::g: return 67;
    }
    return 60;
}

// Good for one run, as the clock, voices and note counts are not reset. It keeps references to the
// setup and the sequence, so both must outlive it.
class SongCompiler {
public:
    SongCompiler(const PendingSong& song, const InstrumentSetup& setup, MusicSequence& sequence)
        : stream_(song.notes),
          setup_(setup),
          sequence_(sequence),
          tempo_(song.initialTempo),
          volume_(song.initialVolume) {}

    std::uint32_t run() {
        MusicTrack& main = addInstrumentTrack(sequence_, setup_.instrument);
        main_ = &main;
        // A tempo of zero or below has no beat length; refuse it before anything plays.
        if (tempo_ <= 0) fail("Invalid tempo (", -1);
        // One voice per note that may sound at once. With a chord size of zero or less there are
        // no voices, and the first chord note placed fails with a polyphony overflow.
        voices_.resize(static_cast<std::size_t>(std::max<std::int64_t>(setup_.maxChordSize, 0)));
        loops_.push_back(Loop{});
        const auto& tokens = stream_.tokens();
        std::int64_t steps = 0;
        for (;;) {
            if (loops_.empty()) {
                throw TWMusicError(
                    TWMusicError::implementation{"Failed to play song; empty loop stack at top of loop"});
            }
            const Mode mode = effectiveMode();
            if (stream_.tokenIndex >= static_cast<std::int64_t>(tokens.size())) {
                if (mode == Mode::collectingChord) fail("Chord not closed (", -1);
                if (!chords_.empty()) {
                    const auto& first = chords_.front();
                    // Chords left at the end have no note or rest to move the clock, so the first
                    // one's duration does. It is read before flushChords, which empties chords_;
                    // the next turn then finds none waiting and writes the voices.
                    const double beats = first.duration ? beatsOf(*first.duration) : 0;
                    flushChords(-1);
                    advance(beats);
                    continue;
                }
                return writeVoices();
            }
            if (++steps > SongLimits::maximumSteps) fail("Song too long (", position());
            const auto& token = tokens[static_cast<std::size_t>(stream_.tokenIndex)];
            // The index moves on before the token is handled: beginLoop and coda store it as the
            // first token of their part, loopEnd may overwrite it, and position relies on it for
            // error messages.
            ++stream_.tokenIndex;
            handle(token, mode);
        }
    }

private:
    using S = TWMusicStream;

    [[noreturn]] void fail(const std::string& text, std::int64_t at) {
        throw TWMusicError(TWMusicError::general{text + std::to_string(at) + ")"});
    }

    // The position of the token after the one being handled, -1 after the last.
    std::int64_t position() const {
        const auto& indices = stream_.stringIndices();
        return stream_.tokenIndex < static_cast<std::int64_t>(indices.size())
                   ? indices[static_cast<std::size_t>(stream_.tokenIndex)]
                   : -1;
    }

    // A loop inside a skipped part starts with its own mode set to playing, so the mode to act on
    // must be asked for here and not read from the frame.
    Mode effectiveMode() const {
        const Loop& innermost = loops_.back();
        return innermost.skippedFromAbove ? Mode::skippingCoda : innermost.mode;
    }

    // Sequence beats of a notation duration at the current tempo: d/4 of a beat of the music,
    // a beat lasting 60/tempo seconds, a sequence beat 10 ms.
    double beatsOf(std::int64_t duration) const {
        // At tempo 120 a duration of 4 gives 4 / 4 / 120 * 6000 = 50 sequence beats, half a
        // second.
        return static_cast<double>(duration) / 4.0 / static_cast<double>(tempo_) * 60.0 * sequenceBeatsPerMinute / 60.0;
    }

    // A time beyond what a sequence can hold is refused when the sequence is written out.
    void advance(double beats) { time_ += beats; }

    // With no pitch adjustment, c sharp in the high octave is 60 + (2 - 1) * 12 + 1 = 73. Results
    // outside the MIDI range are pulled to 0 or 127 instead of refused.
    std::uint8_t noteNumber(const S::note& note) const {
        std::int64_t n = setup_.pitchAdjustment + letterValue(note.pitch) + (octave_ - 1) * 12;
        if (note.accidental == Accidental::sharp) ++n;
        if (note.accidental == Accidental::flat) --n;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 127));
    }

    // Main-track notes are counted against the limit here, chord notes when they are placed.
    void writeNote(MusicTrack& track, double at, std::uint8_t pitch, std::int64_t volume, double duration,
                   bool counted = false) {
        if (!counted && sequence_.noteEventCount() + pendingVoiceNotes_ >= SongLimits::maximumNoteEvents())
            fail("Song too long (", position());
        track.newMIDINoteEvent(at, MIDINoteMessage{0, pitch, velocity(volume), 0, static_cast<float>(duration)});
        sequence_.countNoteEvent();
    }

    // The mode is the one in force before this token, so a token that changes the mode is itself
    // judged by the old one.
    void handle(const S::Token& token, Mode mode) {
        const bool playing = mode == Mode::playing || mode == Mode::playingCoda;
        const bool skipping = mode == Mode::skippingCoda;
        const bool chord = mode == Mode::collectingChord;
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, S::setTempo> || std::is_same_v<T, S::adjustTempo>) {
                    if (chord) fail("Encountered a tempo command in a chord (", position());
                    if (skipping) return;
                    if constexpr (std::is_same_v<T, S::setTempo>) {
                        if (t.tempo <= 0) fail("Invalid tempo (", position());
                        tempo_ = t.tempo;
                    } else {
                        // Only relative changes are held to 60 to 180; a set tempo may lie
                        // outside. From a set tempo of 240, a delta of 10 therefore leads to 180,
                        // not 250.
                        tempo_ = std::clamp<std::int64_t>(saturatingAdd(tempo_, t.delta), 60, 180);
                    }
                } else if constexpr (std::is_same_v<T, S::setVolume>) {
                    // Inside a chord a volume command changes that chord alone and leaves the main
                    // track's volume as it was.
                    if (playing)
                        volume_ = t.volume;
                    else if (chord)
                        chords_.back().volume = t.volume;
                } else if constexpr (std::is_same_v<T, S::adjustVolume>) {
                    if (playing)
                        volume_ = saturatingAdd(volume_, t.delta);
                    else if (chord)
                        chords_.back().volume = saturatingAdd(chords_.back().volume, t.delta);
                } else if constexpr (std::is_same_v<T, S::setOctave>) {
                    if (!skipping) octave_ = t.octave < 0 ? 0 : t.octave == 0 ? 1 : 2;
                } else if constexpr (std::is_same_v<T, S::adjustOctave>) {
                    if (!skipping) {
                        // octave_ - 1 centres the range on zero: from high (2), a delta of -1
                        // gives 0, which is middle. Larger steps stop at low or high.
                        const std::int64_t moved = saturatingAdd(octave_ - 1, t.delta);
                        octave_ = moved < 0 ? 0 : moved == 0 ? 1 : 2;
                    }
                } else if constexpr (std::is_same_v<T, S::beginCoda>) {
                    if (chord) fail("Can't put a coda in a chord (", position());
                    coda(t);
                } else if constexpr (std::is_same_v<T, S::endLoop>) {
                    if (chord) fail("Can't end a loop inside a chord (", position());
                    loopEnd(t);
                } else if constexpr (std::is_same_v<T, S::endChord>) {
                    if (!skipping) chordEnd(t.duration);
                } else if constexpr (std::is_same_v<T, S::endChordLingering>) {
                    if (!skipping) chordEnd(std::nullopt);
                } else if constexpr (std::is_same_v<T, S::note>) {
                    if (playing) {
                        const double beats = beatsOf(t.duration);
                        // The note sounds for nine tenths of its time, leaving a gap before the
                        // next. Waiting chords are flushed before the clock advances, so they
                        // start together with this note.
                        writeNote(*main_, time_, noteNumber(t), volume_, beats * 0.9);
                        const std::int64_t at = position();
                        flushChords(at);
                        advance(beats);
                    } else if (chord) {
                        chords_.back().notes.insert(noteNumber(t));
                    }
                } else if constexpr (std::is_same_v<T, S::rest>) {
                    if (playing) {
                        const double beats = beatsOf(t.duration);
                        const std::int64_t at = position();
                        flushChords(at);
                        advance(beats);
                    }
                } else if constexpr (std::is_same_v<T, S::beginLoop>) {
                    if (chord) fail("Can't put a loop inside a chord (", position());
                    Loop loop;
                    loop.startTokenIndex = stream_.tokenIndex;
                    loop.skippedFromAbove = skipping;
                    loops_.push_back(loop);
                } else if constexpr (std::is_same_v<T, S::beginChord>) {
                    if (skipping) return;
                    // A chord inside a chord could never be closed: refuse it.
                    if (chord) fail("Can't put a chord inside a chord (", position());
                    CollectedChord opened;
                    opened.duration = 4;
                    opened.volume = chordVolume_;
                    // Skipped parts have returned above, so the frame's own mode is the effective
                    // one here and can be restored as it is by chordEnd.
                    opened.previousState = loops_.back().mode;
                    chords_.push_back(std::move(opened));
                    loops_.back().mode = Mode::collectingChord;
                }
                // end and comment: nothing
            },
            token);
    }

    // Decides whether the part after a coda mark sounds in this pass. With codas 1 and 2 in a loop
    // of two, the first pass has sequence 0 and plays coda 1, the second has sequence 1 and plays
    // coda 2. Each mark replaces the mode, so a played coda ends where a coda that does not match
    // begins.
    void coda(const S::beginCoda& t) {
        Loop& loop = loops_.back();
        if (loop.skippedFromAbove) {
            loop.mode = Mode::skippingCoda;
        } else if (!t.index) {
            loop.defaultCodaTokenIndex = stream_.tokenIndex;
            loop.mode = Mode::skippingCoda;
        } else if (*t.index == loop.currentLoopSequence + 1) {
            loop.playedCoda = true;
            loop.mode = Mode::playingCoda;
        } else {
            loop.mode = Mode::skippingCoda;
        }
    }

    void loopEnd(const S::endLoop& t) {
        if (loops_.size() == 1) fail("Can't end a loop, we're not in a loop (", position());
        Loop& loop = loops_.back();
        // No numbered coda matched, so the same pass goes on from the default one. Setting
        // playedCoda makes the next arrival at this loop end count the pass instead of jumping
        // again.
        if (loop.defaultCodaTokenIndex && !loop.playedCoda) {
            stream_.tokenIndex = *loop.defaultCodaTokenIndex;
            loop.playedCoda = true;
            loop.mode = Mode::playingCoda;
            return;
        }
        loop.currentLoopSequence = saturatingAdd(loop.currentLoopSequence, 1);
        // The body has run once before the count is compared, so 0 or 1 iterations both play it
        // once. Clearing playedCoda lets the next pass choose its coda afresh.
        if (loop.currentLoopSequence < t.iterations) {
            stream_.tokenIndex = loop.startTokenIndex;
            loop.playedCoda = false;
            loop.mode = Mode::playing;
        } else {
            loops_.pop_back();
        }
    }

    // A chord with a duration hands its volume on to the chords that follow; a lingering one does
    // not.
    void chordEnd(std::optional<std::int64_t> duration) {
        if (chords_.empty()) throw TWMusicError(TWMusicError::unexpected{"]"});
        CollectedChord& last = chords_.back();
        if (duration) chordVolume_ = last.volume;
        last.duration = duration;
        loops_.back().mode = last.previousState;
    }

    // Places the waiting chords at the current time, one note per voice. A pitch still sounding is
    // cut off first: a chord with a duration then strikes it anew on the same voice, while a
    // lingering chord just ends it, so repeating a lingering chord releases its notes.
    void flushChords(std::int64_t at) {
        const double now = time_;
        // A 64th of a beat of the music, 0.78 sequence beats at tempo 120. A voice whose note ends
        // exactly now must count as free: a note from 0 to 50 makes room for a chord at 50, as 50
        // < 50.78.
        const double tolerance = (1.0 / 64.0) / static_cast<double>(tempo_) * 60.0 * sequenceBeatsPerMinute / 60.0;
        for (const auto& chord : chords_) {
            for (std::uint8_t pitch : chord.notes) {
                std::vector<std::size_t> free;
                std::optional<std::size_t> sounding;
                for (std::size_t v = 0; v < voices_.size(); ++v) {
                    const auto& voice = voices_[v];
                    if (voice.empty()) {
                        free.push_back(v);
                        continue;
                    }
                    const ChordNote& last = voice.back();
                    if (last.midiDuration && last.startTimeStamp + *last.midiDuration < now + tolerance) {
                        free.push_back(v);
                    } else if (last.pitch == pitch) {
                        sounding = v;
                    }
                }
                std::optional<std::size_t> target;
                if (sounding) {
                    ChordNote& last = voices_[*sounding].back();
                    // The cut note now ends at this moment, so its voice is free for the pitches
                    // still to be placed in this flush.
                    last.midiDuration = now - last.startTimeStamp;
                    if (chord.duration) target = sounding;
                } else if (free.empty()) {
                    fail("Polyphony overflow (", at);
                } else {
                    target = free.front();
                }
                if (!target) continue;
                if (sequence_.noteEventCount() + pendingVoiceNotes_ >= SongLimits::maximumNoteEvents())
                    fail("Song too long (", at);
                ++pendingVoiceNotes_;
                ChordNote placed;
                placed.pitch = pitch;
                placed.startTimeStamp = now;
                placed.volume = chord.volume;
                if (chord.duration) placed.midiDuration = beatsOf(*chord.duration);
                voices_[*target].push_back(placed);
            }
        }
        chords_.clear();
    }

    // Returns the number of tracks, starting at 1 for the main track; voices that got no note add
    // none.
    std::uint32_t writeVoices() {
        std::uint32_t count = 1;
        for (const auto& voice : voices_) {
            if (voice.empty()) continue;
            MusicTrack& track = addInstrumentTrack(sequence_, setup_.instrument);
            for (const auto& note : voice) {
                // A note still lingering lasts until the song's final clock time.
                const double duration = note.midiDuration.value_or(time_ - note.startTimeStamp);
                writeNote(track, note.startTimeStamp, note.pitch, note.volume, duration * 0.9, true);
            }
            ++count;
        }
        pendingVoiceNotes_ = 0;
        return count;
    }

    TWMusicStream stream_;
    const InstrumentSetup& setup_;
    MusicSequence& sequence_;
    // Used while tokens are handled; the voice tracks are added to the sequence after its last
    // use.
    MusicTrack* main_ = nullptr;
    std::vector<Loop> loops_;
    std::vector<CollectedChord> chords_;
    std::vector<std::vector<ChordNote>> voices_;
    // Chord notes placed on voices but not yet events. They are added to the sequence's own count,
    // so the limit is hit while the notation is read and not when the voices are written.
    std::size_t pendingVoiceNotes_ = 0;
    std::int64_t tempo_;
    std::int64_t volume_;
    std::int64_t chordVolume_ = 10;
    std::int64_t octave_ = 1;  // low 0, middle 1, high 2
    // In sequence beats of 10 ms, so a tempo change does not move what was placed earlier.
    double time_ = 0;
};

}  // namespace

std::size_t SongLimits::maximumNoteEvents() {
    // A placed chord note waits as a ChordNote before it becomes an event: count the larger.
    return maximumCompiledEventBytes / std::max(sizeof(MusicTrack::Event), sizeof(ChordNote));
}

MusicSequence makeSongSequence() {
    MusicSequence sequence;
    sequence.tempoTrack().newExtendedTempoEvent(0, sequenceBeatsPerMinute);
    return sequence;
}

MusicTrack& addInstrumentTrack(MusicSequence& sequence, std::uint8_t program) {
    MusicTrack& track = sequence.newTrack();
    // 192 is 0xC0, a MIDI program change on channel 0. At time 0 it comes before the notes.
    track.newMIDIChannelEvent(0, MIDIChannelMessage{192, program, 0, 0});
    return track;
}

std::uint32_t PendingSong::compile(const InstrumentSetup& setup, MusicSequence& sequence) const {
    // Reading the notation comes first: a reader error leaves the sequence untouched.
    SongCompiler compiler(*this, setup, sequence);
    return compiler.run();
}
