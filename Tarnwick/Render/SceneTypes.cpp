/*
 * Holds the arithmetic behind a frame's lighting and a rectangle resize. Game state is copied into
 * plain inputs, from which the constructor derives the night level, then the shadow settings, and
 * last the shades, which depend on both the night and the chosen lighting mode.
 */
#include "Tarnwick/Render/SceneTypes.h"

#include "Tarnwick/GameState/TWGameState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::int32_t clampTo32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Floor and ceiling of d / 2 for a 64-bit d.
std::int64_t floorHalf(std::int64_t d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); }
// The two halves always add up to d: -3 splits into -2 and -1.
std::int64_t ceilHalf(std::int64_t d) { return d - floorHalf(d); }

}  // namespace

// Works in 64 bits and clamps at the end. A span of 10 to 20 resized to 13 becomes 9 to 22;
// resized to 7 it becomes 12 to 19.
IntRect IntRect::resizedAroundCenterTo(IntSize size) const {
    const std::int64_t dw = std::int64_t(size.width) - (std::int64_t(maxX) - minX);
    const std::int64_t dh = std::int64_t(size.height) - (std::int64_t(maxY) - minY);
    return {clampTo32(minX - floorHalf(dw)), clampTo32(maxX + ceilHalf(dw)), clampTo32(minY - floorHalf(dh)),
            clampTo32(maxY + ceilHalf(dh))};
}

CanvasColor lightColor(const LightSequence& sequence, double night) {
    using Phase = LightSequence::Phase;
    // t is the share of the phase still left. The formulas join up: a phase at t = 1 has the
    // colour its predecessor reaches at t = 0, so changing one end means changing its neighbour.
    const double t = double(sequence.framesRemaining) / double(LightSequence::phaseLength);
    const double b = 0.4 * night + 0.15;
    switch (sequence.phase) {
    case Phase::sunrise: return CanvasColor::rgb(0.6 * (1 - t), 0, b * t);
    case Phase::postSunriseOne: return CanvasColor::rgb(0.6, 1 - t, 0);
    case Phase::postSunriseTwo: return CanvasColor::rgb(0.6 * t, t, 0);
    case Phase::sunset: return CanvasColor::rgb(0.6 * (1 - t), 1 - t, 0);
    case Phase::postSunsetOne: return CanvasColor::rgb(0.3 + 0.3 * t, t, 0);
    case Phase::postSunsetTwo: return CanvasColor::rgb(0.3 * t, 0, b * (1 - t));
    case Phase::night: return CanvasColor::rgb(0, 0, b);
    case Phase::day: return CanvasColor::black();
    }
    return CanvasColor::black();
}

// Bit 3 overrides the rest. Bits 0 and 1 add up to 100 of own light, and bit 2 turns that into
// extra darkness: level 60 gives 0.35 with byte 1, but 1 with byte 6.
double DrawConfigState::nightLevel(std::int64_t globalNightLevel, std::uint8_t lightingByte) {
    if (lightingByte & 8) return 0;
    std::int64_t ownLight = 0;
    if (lightingByte & 1) ownLight += 25;
    if (lightingByte & 2) ownLight += 75;
    if (lightingByte & 4) ownLight = -ownLight;
    // The level comes from a server line; keep the subtraction from overflowing at the extremes.
    const std::int64_t level =
        std::clamp<std::int64_t>(globalNightLevel, -(std::int64_t(1) << 40), std::int64_t(1) << 40);
    const std::int64_t d = level - ownLight;
    if (d < 0) return 0;
    return double(std::min<std::int64_t>(d, 100)) / 100.0;
}

DrawConfigState::Inputs DrawConfigState::inputsOf(const TWGameState& gameState) {
    return {std::int64_t(gameState.frameNumber()),
            gameState.globalNightLevel(),
            gameState.shadowAngle(),
            gameState.cloudy(),
            gameState.lightSequence(),
            gameState.lightingByte()};
}

DrawConfigState::DrawConfigState(const Inputs& in, LightingMode lighting, ScalingMode scaling)
    : lightingMode(lighting), scalingMode(scaling) {
    cannotSeeSky = (in.lightingByte & 16) != 0;
    frameNumber = in.frameNumber;
    const double n = nightLevel(in.globalNightLevel, in.lightingByte);
    double s = std::max(0.7 - n, 0.0);
    if (in.cloudy) s = std::min(s, 0.25);
    // Under a clear sky this holds for n below 0.35, under clouds for n below 0.25. It uses n, not
    // e, so the lighting mode does not affect shadows.
    drawShadows = n < s;
    shadowAngle = (drawShadows && in.shadowAngle == -1) ? 0 : in.shadowAngle;

    double e = n;
    if (lighting == LightingMode::reduced) e = std::min(n, 0.5);
    if (lighting == LightingMode::disabled) e = 0;
    effectiveNight = e;
    // Lights reach full strength at half night, so reduced mode, capped at 0.5, can still reach
    // it.
    lightingScaleFactor = std::min(2 * e, 1.0);
    ambientLightShadowShade = CanvasColor::grey(e);
    castShadowShadowShade = CanvasColor::grey(1, s);
    double k = 0.05;
    if (lighting == LightingMode::intense) k = 0.5;
    if (lighting == LightingMode::normal) k = 0.4;
    monsterAmbientShade = CanvasColor::grey(e * k);
    // Without sky the tint follows e; outdoors it follows n, whatever the lighting mode.
    ambientColorAdjustShade = cannotSeeSky ? CanvasColor::rgb(0, 0, 0.2 * e + 0.15) : lightColor(in.lightSequence, n);
}
