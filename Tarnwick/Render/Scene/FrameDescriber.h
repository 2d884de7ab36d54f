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
#include <memory>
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
void describeBubbles(std::vector<DrawRecord>& overlay, const BubbleRenderer& bubbles,
                     const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                     BubbleOpacityPreferences preferences);

// The whole frame: the scene, then the bubble pass run on `bubbles` (when there are any) with the
// drawn mobiles as speakers and its bubbles described, then the power bars.
FrameDescription describeFrame(const FrameDescriptionInputs& inputs, const DrawConfigState& config,
                               TWImageCache& imageCache, TWNametagCache& nametagCache, BubbleRenderer* bubbles,
                               BubbleOpacityPreferences bubbleOpacity, RandomSource random, const Logger& logger);

// What a renderer draws a frame with, besides the state: its caches, its bubbles (null: none),
// the settings store and its random source.
struct FrameDescriberParts {
    TWImageCache& imageCache;
    TWNametagCache& nametagCache;
    BubbleRenderer* bubbles;
    UserDefaults& defaults;
    RandomSource random;
    const Logger& logger;
};

// The frame both renderers draw for `gameState` at width × height: describeFrame with the user's
// choices (lighting, scaling, name tags, rotating shadows, bubble opacity) read from the store
// now, so that a change shows in the next frame drawn.
FrameDescription describeFrameNow(const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                                  const std::optional<std::string>& selectedCharacter, int width, int height,
                                  const FrameDescriberParts& parts);

// What the software renderer was handed and has not drawn yet. It draws at paint time, so
// several states may be handed over between two draws: the newest is drawn, with the ones before
// it folded in (TWGameState::merging), so that their sounds, bubbles and messages are not lost.
// (The GPU renderer draws each state handed over by itself.)
class FrameIntake {
public:
    struct Frame {
        TWGameState gameState;
        std::optional<std::string> selectedCharacter;
        std::shared_ptr<const LabelConfigurationProtocol> labels;
    };

    // Takes a state in; true when nothing was waiting to be drawn (the renderer asks for a draw).
    bool hand(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
              std::shared_ptr<const LabelConfigurationProtocol> labels);
    // The frame to draw now, marked drawn: the next state handed over replaces it. None before the
    // first hand-over. Drawing again with nothing new draws the same frame.
    const std::optional<Frame>& take();

    const std::optional<Frame>& frame() const { return frame_; }
    bool drawn() const { return drawn_; }

private:
    std::optional<Frame> frame_;
    bool drawn_ = false;
};
