#pragma once
// Small value types shared by the renderers, the bubble code and the game view, and the lighting
// settings of one drawn frame.

#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/GameState/LightSequence.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <cstdint>
#include <memory>
#include <string>

class TWGameState;

// A character or a name tag as drawn in the last frame, for hit tests (topmost last).
struct VisibleCharacter {
    std::string name;
    CanvasRect bounds;  // in the renderer's bitmap: origin bottom left, y up
    std::uint8_t mobileId = 0;
    bool isPlayer = false;
    bool isNametag = false;
    bool operator==(const VisibleCharacter&) const = default;
};

struct IntSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const IntSize&) const = default;
};

struct IntRect {
    std::int32_t minX = 0;
    std::int32_t maxX = 0;
    std::int32_t minY = 0;
    std::int32_t maxY = 0;

    std::int32_t width() const { return maxX - minX; }
    std::int32_t height() const { return maxY - minY; }
    // Grown or shrunk about the centre to `size`: an odd growth puts the extra pixel on the max
    // side, an odd shrink takes it from the min side. Results are held within 32 bits.
    IntRect resizedAroundCenterTo(IntSize size) const;
    bool operator==(const IntRect&) const = default;
};

// Where a sprite lands on the screen and which part of its texture it shows.
struct RenderableCoordinates {
    IntRect drawRect;
    IntRect textureRect;
    bool operator==(const RenderableCoordinates&) const = default;
};

// The sky tint of the light phase at night level `night` (0 to 1, before the lighting mode is
// applied); opaque.
CanvasColor lightColor(const LightSequence& sequence, double night);

// The lighting values of one drawn frame, worked out once from the game state and the user's
// lighting choice and shared by every drawable of the frame.
class DrawConfigState {
public:
    // What the frame is built from (the game state's fields of the same names).
    struct Inputs {
        std::int64_t frameNumber = 0;
        std::int64_t globalNightLevel = 0;
        std::int64_t shadowAngle = -1;
        bool cloudy = false;
        LightSequence lightSequence = LightSequence::day();
        std::uint8_t lightingByte = 0;
    };

    DrawConfigState(const Inputs& inputs, LightingMode lightingMode, ScalingMode scalingMode);
    static Inputs inputsOf(const TWGameState& gameState);

    // The night before the lighting mode: 0 to 1.
    static double nightLevel(std::int64_t globalNightLevel, std::uint8_t lightingByte);

    bool cannotSeeSky = false;
    std::int64_t shadowAngle = -1;
    std::int64_t frameNumber = 0;
    double effectiveNight = 0;
    double lightingScaleFactor = 0;
    CanvasColor ambientLightShadowShade;
    CanvasColor castShadowShadowShade;
    CanvasColor monsterAmbientShade;
    bool drawShadows = false;
    CanvasColor ambientColorAdjustShade;
    LightingMode lightingMode = LightingMode::normal;
    ScalingMode scalingMode = ScalingMode::smooth;
};
