#pragma once
// Raising a helper program's priority for audio, once at start, after its audio output runs (so
// that the audio threads exist) and before it accepts connections.
//
// Best effort: every refusal is printed as one line on standard output and the next step runs;
// nothing here fails its caller. The process gets a lower nice value and the smallest timer
// slack; each thread whose name begins with one of `audioThreadPrefixes` gets real-time
// round-robin scheduling and the highest thread nice value. Threads made later are not raised.

#include <string_view>

// "tw.audio": the threads the helpers make themselves to render and to watch their sounds. The
// audio libraries' own device threads are not named in a way that can be matched (OpenAL Soft
// and FluidSynth ask for real-time scheduling of those threads themselves).
inline constexpr std::string_view audioThreadPrefixes[] = {"tw.audio"};

// Whether a thread of this name is raised: its name begins with one of the prefixes, in the same
// letter case.
bool isAudioThreadName(std::string_view name);

void raiseProcessPriority();
