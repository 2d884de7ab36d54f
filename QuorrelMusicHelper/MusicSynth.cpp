/*
 * Wraps FluidSynth as the one sound source and drives the scheduled sequencers from the count of
 * frames. `render` and `advance` both go through `runSlices`, which lets each sequencer dispatch
 * its due events, then synthesizes the slice or skips that, and then moves the clock.
 * `renderMutex_` keeps those two apart, `scheduleMutex_` guards the sequencer list and the waiting
 * output, and `bankMutex_` guards the bank's state. A sound bank must be loaded before programs
 * can be selected.
 */
#include "QuorrelMusicHelper/MusicSynth.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

namespace {

// How many QuietFluidMessages live on this thread.
int& quietDepth() {
    // A depth and not a flag, so that the end of a nested object (2 back to 1) does not end the
    // quiet of the outer one.
    thread_local int depth = 0;
    return depth;
}

// Warnings and lower levels go to debug as well; only panics and errors outside a quiet scope
// reach the error level.
void logFluid(int level, const char* message, void*) {
    static const Logger logger("music.engine");
    if ((level == FLUID_PANIC || level == FLUID_ERR) && quietDepth() == 0)
        logger.error(message ? message : "");
    else
        logger.debug(message ? message : "");
}

// FluidSynth's log functions belong to the whole process, so they are set once however many
// synthesizers are made.
void routeFluidLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, logFluid, nullptr);
    });
}

}  // namespace

QuietFluidMessages::QuietFluidMessages() { ++quietDepth(); }
QuietFluidMessages::~QuietFluidMessages() { --quietDepth(); }

struct MusicSynth::Fluid {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~Fluid() {
        // The synthesizer goes first, since it was made from the settings and they must outlive
        // it.
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

MusicSynth::MusicSynth(Settings settings)
    : fluid_(std::make_unique<Fluid>()),
      sampleRate_(settings.sampleRate),
      midiChannels_(std::clamp(settings.midiChannels, 16, 256)) {
    // Comes before the first FluidSynth object, so that messages from making it reach the log too.
    // The settings below must in turn be complete before the synthesizer is made from them.
    routeFluidLogging();
    fluid_->settings = new_fluid_settings();
    if (!fluid_->settings) fatalError("FluidSynth settings could not be made");
    fluid_settings_setnum(fluid_->settings, "synth.sample-rate", sampleRate_);
    fluid_settings_setint(fluid_->settings, "synth.midi-channels", midiChannels_);
    fluid_settings_setint(fluid_->settings, "synth.polyphony", 1024);
    fluid_settings_setnum(fluid_->settings, "synth.gain", 0.5);
    // Only the samples of the programs in use are read from the bank.
    fluid_settings_setint(fluid_->settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(fluid_->settings, "synth.reverb.active", 0);
    fluid_settings_setint(fluid_->settings, "synth.chorus.active", 0);
    fluid_->synth = new_fluid_synth(fluid_->settings);
    if (!fluid_->synth) fatalError("FluidSynth synthesizer could not be made");
}

// Defined here, where `Fluid` is complete, as the `unique_ptr` needs to delete it.
MusicSynth::~MusicSynth() = default;

bool MusicSynth::loadSoundBank(const std::string& path, std::string& error) {
    // Held during the whole load, so a second caller waits for the outcome and does not load the
    // bank again.
    std::lock_guard lock(bankMutex_);
    // The first outcome is final: after a success the error is empty and the answer true, after a
    // failure the same reason is given again.
    if (bankId_ >= 0 || !bankError_.empty()) {
        error = bankError_;
        return bankId_ >= 0;
    }
    bankPath_ = path;
    // The 0 leaves the channels' programs as they are; `selectProgram` assigns them.
    int id = fluid_synth_sfload(fluid_->synth, path.c_str(), 0);
    if (id == FLUID_FAILED) {
        bankError_ = "The sound bank " + path + " could not be loaded";
        error = bankError_;
        return false;
    }
    bankId_ = id;
    return true;
}

bool MusicSynth::hasSoundBank() const {
    std::lock_guard lock(const_cast<std::mutex&>(bankMutex_));
    return bankId_ >= 0;
}

bool MusicSynth::selectProgram(int channel, int program, std::string& error) {
    int bank;
    {
        std::lock_guard lock(bankMutex_);
        // Copied, so that the lock is not held during the FluidSynth call.
        bank = bankId_;
    }
    if (bank < 0) {
        error = "No sound bank is loaded";
        return false;
    }
    // The caller logs the outcome, through the program's throttle: every song asks again.
    const QuietFluidMessages quiet;
    // `bank` is the id of the loaded file; the 0 after it is the bank number inside that file.
    if (fluid_synth_program_select(fluid_->synth, channel, bank, 0, program) != FLUID_OK) {
        error = "Program " + std::to_string(program) + " is not in the sound bank";
        return false;
    }
    return true;
}

void MusicSynth::setChannelMelodic(int channel) {
    // By default FluidSynth treats channel index 9 as drums, where a program would pick a drum
    // kit.
    fluid_synth_set_channel_type(fluid_->synth, channel, CHANNEL_TYPE_MELODIC);
}

// Notes come from sequencer events, which are dispatched only inside `render` or `advance`, under
// the render lock: `advancing_` is read there.
void MusicSynth::noteOn(int channel, int key, int velocity) {
    if (!advancing_) fluid_synth_noteon(fluid_->synth, channel, key, velocity);
}
void MusicSynth::noteOff(int channel, int key) {
    if (!advancing_) fluid_synth_noteoff(fluid_->synth, channel, key);
}
// Releases the notes and lets them fade, whereas `advance` cuts them off with `all_sounds_off`.
void MusicSynth::allNotesOff(int channel) { fluid_synth_all_notes_off(fluid_->synth, channel); }

void MusicSynth::schedule(std::shared_ptr<AudioSequencer> sequencer) {
    {
        std::lock_guard lock(scheduleMutex_);
        scheduled_.push_back(std::move(sequencer));
    }
    scheduleChanged_.notify_all();
}

bool MusicSynth::isSounding() const {
    {
        std::lock_guard lock(scheduleMutex_);
        if (!scheduled_.empty()) return true;
    }
    // Voices may still be fading after the last sequencer has left the schedule.
    return fluid_synth_get_active_voice_count(fluid_->synth) > 0;
}

void MusicSynth::waitUntilSounding(const std::atomic<bool>& keepWaiting) {
    if (isSounding()) return;
    std::unique_lock lock(scheduleMutex_);
    // The condition is tested again under the mutex on each wake, so a spurious wake or a
    // sequencer added just before the wait is handled.
    scheduleChanged_.wait(lock, [&] { return !keepWaiting || !scheduled_.empty(); });
}

// The caller clears `keepWaiting` first. Passing through the mutex then ensures that the waiter
// either sees the new value or is already asleep when notified; without it the wake could fall
// between its test and its sleep.
void MusicSynth::interruptWait() {
    { std::lock_guard lock(scheduleMutex_); }
    scheduleChanged_.notify_all();
}

// A slice under way works on its own copy of the list, so a sequencer removed from another thread
// may still get that slice's dispatch.
void MusicSynth::unschedule(const AudioSequencer* sequencer) {
    std::lock_guard lock(scheduleMutex_);
    std::erase_if(scheduled_, [&](const auto& s) { return s.get() == sequencer; });
}

void MusicSynth::render(float* out, int frames) {
    std::lock_guard renderLock(renderMutex_);
    runSlices(out, frames);
}

void MusicSynth::advance(int frames) {
    std::lock_guard renderLock(renderMutex_);
    // Channel -1 means all channels.
    fluid_synth_all_sounds_off(fluid_->synth, -1);
    advancing_ = true;
    runSlices(nullptr, frames);
    advancing_ = false;
}

// renderMutex_ held. Without `out`, only the clock and the sequencers move.
void MusicSynth::runSlices(float* out, int frames) {
    std::vector<std::shared_ptr<AudioSequencer>> playing;
    while (frames > 0) {
        // 150 frames are done as slices of 64, 64 and 22, so an event is at most one slice away
        // from its exact time.
        const int slice = std::min(frames, sliceFrames);
        const std::uint64_t sliceEnd = frameClock_.load() + static_cast<std::uint64_t>(slice);
        {
            std::lock_guard lock(scheduleMutex_);
            // The copy keeps the sequencers alive and lets `dispatch` run without
            // `scheduleMutex_`, which `unschedule` takes below and which is not recursive.
            playing = scheduled_;
        }
        for (const auto& sequencer : playing)
            if (!sequencer->dispatch(sliceEnd, *this)) unschedule(sequencer.get());
        if (out) {
            // Left goes to the even samples and right to the odd ones: offsets 0 and 1, step 2 in
            // the same buffer.
            fluid_synth_write_float(fluid_->synth, slice, out, 0, 2, out, 1, 2);
            // Many loud voices together can go past full scale: the mix is clipped there, so that
            // no output (a device, the WAV writer) ever sees a sample beyond it, nor a NaN.
            const float gain = outputVolume_.load();
            for (int i = 0; i < slice * 2; ++i) {
                const float sample = out[i] * gain;
                // NaN needs its own test, since `clamp` would pass it through.
                out[i] = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
            }
            out += slice * 2;
            ++renderedSlices_;
        }
        // Stored last: until the slice is done, readers of `frameClock` see its start.
        frameClock_.store(sliceEnd);
        frames -= slice;
    }
}
