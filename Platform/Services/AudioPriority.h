#pragma once
// Raising a helper program's priority for audio, once at start, after its audio output runs (so
// that the audio threads exist) and before it accepts connections.
//
// Best effort: every refusal is printed as one line on standard output and the next step runs;
// nothing here fails its caller. The process gets a lower nice value and the smallest timer
// slack; each thread whose name begins with one of `audioThreadPrefixes` gets real-time
// round-robin scheduling and the highest thread nice value. Threads made later are not raised.

#include <string_view>

// "tw.audio" (the helpers' own render and poll threads) and "alsoft-" (OpenAL Soft's mixer).
inline constexpr std::string_view audioThreadPrefixes[] = {"tw.audio", "alsoft-"};

// Whether a thread of this name is raised: its name begins with one of the prefixes, in the same
// letter case.
bool isAudioThreadName(std::string_view name);

void raiseProcessPriority();
