#pragma once
// How the play field is lit and scaled. The raw values are what the settings store holds, so they
// never change; a string that is not exactly one of them (case matters) is unknown.

#include <array>
#include <optional>
#include <string_view>

enum class LightingMode { intense, normal, reduced, disabled, highContrast };
enum class ScalingMode { retina, smooth, jagged };

inline constexpr std::array<LightingMode, 5> allLightingModes{LightingMode::intense, LightingMode::normal,
                                                              LightingMode::reduced, LightingMode::disabled,
                                                              LightingMode::highContrast};
inline constexpr std::array<ScalingMode, 3> allScalingModes{ScalingMode::retina, ScalingMode::smooth,
                                                            ScalingMode::jagged};

constexpr std::string_view rawValue(LightingMode mode) {
    switch (mode) {
    case LightingMode::intense: return "Intense";
    case LightingMode::normal: return "Normal";
    case LightingMode::reduced: return "Reduced";
    case LightingMode::disabled: return "Disabled";
    case LightingMode::highContrast: return "High Contrast";
    }
    return "Normal";
}

constexpr std::string_view rawValue(ScalingMode mode) {
    switch (mode) {
    case ScalingMode::retina: return "Retina";
    case ScalingMode::smooth: return "Smooth";
    case ScalingMode::jagged: return "Jagged";
    }
    return "Smooth";
}

constexpr std::optional<LightingMode> lightingModeFromRawValue(std::string_view text) {
    for (LightingMode mode : allLightingModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

constexpr std::optional<ScalingMode> scalingModeFromRawValue(std::string_view text) {
    for (ScalingMode mode : allScalingModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}
