/*
 * Hands on a stop and then the notes under the same performer, so a repeated demo starts over.
 */
#include "Tarnwick/Helpers/DemoTune.h"

#include "Tarnwick/Helpers/MusicClient.h"

void DemoTune::play(MusicClient& music) {
    SongCommand stop;
    stop.who = "DEMO";
    stop.body = SongCommand::stop{};
    music.handle(-1, stop);
    SongCommand play;
    play.who = "DEMO";
    play.with = {"DEMO"};
    play.instrument = 13;
    play.initialTempo = 120;
    play.initialVolume = 100;
    // MusicProxy posts the helper's messages only when this is set.
    play.showErrors = true;
    play.body = SongCommand::notes{"cdef"};
    music.handle(-1, play);
}
