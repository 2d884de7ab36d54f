#pragma once
// The day-light phase every game state carries. The server only sends a shadow angle in its
// lighting lines, a few values of which signal sunrise, sunset and night; this small state machine
// turns those signals into phases that each last a counted number of frames, so the renderer can
// fade the sky's tint smoothly. The tint itself belongs to the renderer.

#include <cstdint>
#include <string>

struct LightSequence {
    enum class Phase : std::uint8_t {
        sunrise,
        postSunriseOne,
        postSunriseTwo,
        sunset,
        postSunsetOne,
        postSunsetTwo,
        night,
        day,
    };

    // The length of one transitional phase, in frames.
    static constexpr std::int64_t phaseLength = 90;

    Phase phase = Phase::day;
    // Frames left in a transitional phase (0 to 90); always 0 for `night` and `day`.
    std::int64_t framesRemaining = 0;

    static constexpr LightSequence day() { return LightSequence{Phase::day, 0}; }
    static constexpr LightSequence night() { return LightSequence{Phase::night, 0}; }
    static constexpr LightSequence make(Phase phase, std::int64_t framesRemaining) {
        return LightSequence{phase, hasFrameCount(phase) ? framesRemaining : 0};
    }
    static constexpr bool hasFrameCount(Phase phase) { return phase != Phase::night && phase != Phase::day; }

    // The phase after one more frame with `sunValue` (the shadow angle of the latest lighting
    // line): -1 signals sunrise, 180 sunset, -2 and 181 night, anything else daylight. Pure.
    LightSequence advance(std::int64_t sunValue) const;

    bool operator==(const LightSequence&) const = default;
};

// e.g. "sunrise(framesRemaining: 45)", "day".
std::string describe(const LightSequence& sequence);
