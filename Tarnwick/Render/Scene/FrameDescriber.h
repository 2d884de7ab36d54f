#pragma once
// Describing one frame for any renderer: the frame-wide lighting, the scene's drawables recorded
// in drawing order (with the characters they show and where each mobile landed), the bubbles the
// bubble pass placed, each at its alpha, and the power bars. A renderer plays the result
// (FrameDescription.h); the rules here are the same for all of them.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Scene/BubbleRenderer.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>
#include <optional>
#include <string>

class TWImageCache;
class TWNametagCache;
class UserDefaults;

struct FrameDescriptionInputs {
    const TWGameState& gameState;
    const LabelConfigurationProtocol& labels;
    const std::optional<std::string>& selectedCharacter;
    bool automaticallyHideNameTags = false;
    bool rotatingShadows = false;  // "ExperimentalRotatingShadowsEnabled"
    int width = 0;                 // of the play-field pictures
    int height = 0;
};

// The scene part of a frame: lighting settings, name tags preloaded, drawables built, sorted and
// recorded. Errors about the scene go to `logger`.
FrameDescription describeScene(const FrameDescriptionInputs& inputs, const DrawConfigState& config,
                               TWImageCache& imageCache, TWNametagCache& nametagCache, RandomSource random,
                               const Logger& logger);

// "TransparentBubbles" and "OpaqueSpecialBubbles", read once per frame.
struct BubbleOpacityPreferences {
    bool transparentBubbles = false;
    bool opaqueSpecialBubbles = true;

    // From the store, with the registered value of "OpaqueSpecialBubbles" (on) when it is absent.
    static BubbleOpacityPreferences read(UserDefaults& defaults);
};

// The alpha of a speaker's bubble; nothing for a blocked or ignored player (not drawn). Think
// bubbles have no speaker (`speaker` empty): their thinkers were sorted out when they were made.
std::optional<double> bubbleAlpha(std::optional<std::uint8_t> speaker, const TWGameState& gameState,
                                  const LabelConfigurationProtocol& labels, BubbleOpacityPreferences preferences);

// Appends the placed speaker bubbles, then the think bubbles, each with its alpha, to `overlay`.
void describeBubbles(std::vector<DrawRecord>& overlay, const RasterBubbleRenderer& bubbles,
                     const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                     BubbleOpacityPreferences preferences);

// The whole frame: the scene, then the bubble pass run on `bubbles` (when there are any) with the
// drawn mobiles as speakers and its bubbles described, then the power bars.
FrameDescription describeFrame(const FrameDescriptionInputs& inputs, const DrawConfigState& config,
                               TWImageCache& imageCache, TWNametagCache& nametagCache, RasterBubbleRenderer* bubbles,
                               BubbleOpacityPreferences bubbleOpacity, RandomSource random, const Logger& logger);
