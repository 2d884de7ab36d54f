// Performed notation from any player: read it, compile it on an instrument chosen by the first
// byte, and write the sequence as a MIDI file and read that back. Only the music errors may come out.
#include "QuorrelMusicHelper/MusicSequence.h"
#include "QuorrelMusicHelper/PendingSong.h"
#include "QuorrelMusicHelper/TWMusicError.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    PendingSong song;
    song.instrument = data[0] % 24;
    song.initialTempo = static_cast<std::int8_t>(data[1]) * 2;
    song.initialVolume = 10;
    song.notes.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    MusicSequence sequence = makeSongSequence();
    try {
        song.compile(TarnwickInstrument::instrument(song.instrument).setup, sequence);
        decodeStandardMidiFile(sequence.toData());
    } catch (const TWMusicError&) {
    } catch (const BardError&) {}
    return 0;
}
