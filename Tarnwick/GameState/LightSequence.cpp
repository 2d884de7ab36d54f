/*
 * Advances the day-light phase by one frame. The sun value is first sorted into one of four
 * signals; the current phase and that signal then choose a helper that holds, counts down, halves
 * or restarts the phase, or lead straight to night or day. Each step returns a new value and
 * leaves the current one untouched, so the caller must store the result and call again for the
 * next frame.
 */
#include "Tarnwick/GameState/LightSequence.h"

namespace {

enum class SunClass { sunrise, sunset, night, daylight };

SunClass classify(std::int64_t sunValue) {
    switch (sunValue) {
    case -1: return SunClass::sunrise;
    case 180: return SunClass::sunset;
    case -2:
    case 181: return SunClass::night;
    default: return SunClass::daylight;
    }
}

using Phase = LightSequence::Phase;

// make drops the count for night and day, so start(Phase::night) gives 0 frames, not 90.
LightSequence start(Phase phase) { return LightSequence::make(phase, LightSequence::phaseLength); }

// The same phase one frame on, or `next` once the count has run out.
LightSequence countDown(const LightSequence& current, Phase next) {
    // A count of 0 is still a frame of this phase: one started at 90 goes through 90, 89 and so on
    // to 0, and the call after that moves to `next`.
    if (current.framesRemaining > 0) return LightSequence::make(current.phase, current.framesRemaining - 1);
    return start(next);
}

// The rest of the phase halved, or `next` once fewer than 3 frames are left.
LightSequence hurry(const LightSequence& current, Phase next) {
    // From 90 the count goes 45, 22, 11, 5, 2, and the sixth call starts `next`.
    if (current.framesRemaining >= 3) return LightSequence::make(current.phase, current.framesRemaining / 2);
    return start(next);
}

// The phase held while its own signal keeps coming: counts down to 0 and waits there.
LightSequence hold(const LightSequence& current) {
    return LightSequence::make(current.phase, current.framesRemaining > 0 ? current.framesRemaining - 1 : 0);
}

}  // namespace

LightSequence LightSequence::advance(std::int64_t sunValue) const {
    const SunClass sun = classify(sunValue);
    switch (phase) {
    case Phase::sunrise:
        switch (sun) {
        case SunClass::sunrise: return hold(*this);
        case SunClass::sunset: return start(Phase::sunset);
        case SunClass::night: return night();
        case SunClass::daylight: return hurry(*this, Phase::postSunriseOne);
        }
        break;
    case Phase::postSunriseOne:
    case Phase::postSunriseTwo:
        switch (sun) {
        case SunClass::sunrise: return start(Phase::sunrise);
        case SunClass::sunset: return start(Phase::sunset);
        case SunClass::night: return night();
        case SunClass::daylight:
            // Both phases answer the other signals alike; only daylight needs to know which one is
            // counting, to choose what follows.
            if (phase == Phase::postSunriseOne) return countDown(*this, Phase::postSunriseTwo);
            return countDown(*this, Phase::day);
        }
        break;
    case Phase::sunset:
        switch (sun) {
        case SunClass::sunrise: return start(Phase::sunrise);
        case SunClass::sunset: return hold(*this);
        case SunClass::night: return hurry(*this, Phase::postSunsetOne);
        case SunClass::daylight: return day();
        }
        break;
    case Phase::postSunsetOne:
    case Phase::postSunsetTwo:
        switch (sun) {
        case SunClass::sunrise: return start(Phase::sunrise);
        case SunClass::sunset: return start(Phase::sunset);
        case SunClass::night:
            if (phase == Phase::postSunsetOne) return countDown(*this, Phase::postSunsetTwo);
            return countDown(*this, Phase::night);
        case SunClass::daylight: return day();
        }
        break;
    case Phase::night:
    case Phase::day:
        switch (sun) {
        case SunClass::sunrise: return start(Phase::sunrise);
        case SunClass::sunset: return start(Phase::sunset);
        case SunClass::night: return night();
        case SunClass::daylight: return day();
        }
        break;
    }
    // Reached only when phase holds a value outside the enumerators, since each inner case
    // returns.
    return day();
}

std::string describe(const LightSequence& sequence) {
    // Indexed by the value of Phase, so the order must match the enumerators.
    static constexpr const char* names[] = {"sunrise",       "postSunriseOne", "postSunriseTwo", "sunset",
                                            "postSunsetOne", "postSunsetTwo",  "night",          "day"};
    const auto index = static_cast<std::size_t>(sequence.phase);
    std::string name = index < std::size(names) ? names[index] : "unknown";
    if (!LightSequence::hasFrameCount(sequence.phase)) return name;
    return name + "(framesRemaining: " + std::to_string(sequence.framesRemaining) + ")";
}
