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

// What a renderer describes its frames with, as its maker hands it over: the same for both
// renderers.
struct RendererOptions {
    // The process's shared image cache; null: the renderer draws nothing.
    std::shared_ptr<TWImageCache> imageCache;
    // Where the user's drawing choices are read, once per frame described (required).
    UserDefaults* defaults = nullptr;
    // Flicker and random animation; empty means systemRandomSource().
    RandomSource random;
    // The process's shared name-tag cache; null gives the renderer a cache of its own.
    std::shared_ptr<TWNametagCache> nametagCache;
    // The bubble artwork and text (made from the shared image data file); null draws no bubbles.
    std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;
};

// A renderer's describe step: what it describes frames with (its caches, its bubbles, the
// settings store, its random source) and the one call that describes a frame. Each renderer owns
// one and calls `describe` where it draws (the software renderer at paint time, the GPU renderer
// on the main queue's turn for each state handed over).
class FrameDescriber {
public:
    // `renderer` names the renderer in the error when the settings store is missing.
    FrameDescriber(RendererOptions options, int width, int height, const char* renderer);
    ~FrameDescriber();
    FrameDescriber(const FrameDescriber&) = delete;
    FrameDescriber& operator=(const FrameDescriber&) = delete;

    // The frame for `gameState` (describeFrameNow); nothing without an image cache.
    std::optional<FrameDescription> describe(const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                                             const std::optional<std::string>& selectedCharacter,
                                             const Logger& logger);
    // A uniform integer in 0 ..< bound (bound ≥ 1) from the renderer's random source.
    std::uint32_t randomBelow(std::uint32_t bound);

    int width() const { return width_; }
    int height() const { return height_; }
    // The bubble placement and pass; null when the renderer has no bubble artwork.
    BubbleRenderer* bubbles() const { return bubbles_.get(); }
    // The bubbles on show (null without bubble artwork), and taking over another renderer's
    // (BubbleRenderer::takeOver).
    std::shared_ptr<const ShownBubbles> shownBubbles() const;
    void takeOverBubbles(const ShownBubbles& shown);
    UserDefaults& defaults() const { return *defaults_; }
    TWImageCache* imageCache() const { return imageCache_.get(); }

private:
    int width_;
    int height_;
    std::shared_ptr<TWImageCache> imageCache_;
    std::shared_ptr<TWNametagCache> nametagCache_;
    std::unique_ptr<BubbleRenderer> bubbles_;
    UserDefaults* defaults_;
    RandomSource random_;
};
