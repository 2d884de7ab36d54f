#pragma once
// The preferences' music demo: the performer "DEMO" stops, then plays "cdef" on instrument 13.
// The music client shows the helper's answers in the sidebar.

class MusicClient;

class DemoTune {
public:
    // Hands both commands on for session -1; never waits.
    static void play(MusicClient& music);
};
