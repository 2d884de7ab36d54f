/*
 * Turns a game state into a frame description in one pass. describeFrameNow reads the user's
 * settings and calls describeFrame, which runs describeScene, then the bubble pass, then the power
 * bars. The scene has to come first, because the rectangles it finds for the mobiles tell the
 * bubbles where their speakers are. Scene records go to frame.scene, bubbles and bars to
 * frame.overlay. FrameDescriber keeps what lasts between frames: the caches, the bubbles on show
 * and the random source.
 */
#include "Tarnwick/Render/Scene/FrameDescriber.h"

#include "Platform/Core/FatalError.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/PowerBars.h"
#include "Tarnwick/Render/Scene/SceneBuilder.h"

#include <algorithm>
#include <cmath>
#include <string>

FrameDescription describeScene(const FrameDescriptionInputs& inputs, const DrawConfigState& config,
                               TWImageCache& imageCache, TWNametagCache& nametagCache, RandomSource random,
                               const Logger& logger) {
    FrameDescription frame;
    frame.width = inputs.width;
    frame.height = inputs.height;
    frame.lighting = frameLighting(config);

    // Done ahead of buildScene, which works with the same name-tag cache.
    nametagCache.preload(nametagPreloadKeys(inputs.gameState, inputs.labels));
    FrameScene scene = buildScene(SceneInputs{inputs.gameState, inputs.labels, inputs.selectedCharacter,
                                              inputs.automaticallyHideNameTags, inputs.width, inputs.height},
                                  imageCache, nametagCache, logger);
    // describeFrame hands these rectangles to the bubble pass as the speakers' places.
    frame.mobileRects = std::move(scene.mobileRects);

    // Sorting has to precede recording. The recorder keeps records in the order they arrive, and
    // its picture alpha and random numbers carry over from one drawable to the next, so another
    // order would change the records themselves.
    sortIntoDrawingOrder(scene.drawables);
    FrameRecorder recorder(inputs.width, inputs.height, std::move(random), inputs.rotatingShadows);
    for (const auto& drawable : scene.drawables) {
        // Set before draw, because the recorder stamps its current keys on each record as it is
        // added; set later, the records would carry the keys of the drawable before.
        recorder.setKeys(drawable->sortKeys());
        const CanvasRect bounds = drawable->draw(recorder, config, imageCache);
        // Asked after draw, which supplies the bounds. A named mobile whose picture has no usable
        // frame is still listed, with an empty rectangle.
        if (auto character = drawable->visibleCharacter(bounds)) frame.characters.push_back(std::move(*character));
    }
    frame.scene = recorder.takeRecords();
    return frame;
}

BubbleOpacityPreferences BubbleOpacityPreferences::read(UserDefaults& defaults) {
    BubbleOpacityPreferences preferences;
    preferences.transparentBubbles = defaults.boolForKey(DefaultsKey::transparentBubbles);
    const auto opaqueSpecial = defaults.objectForKey(DefaultsKey::opaqueSpecialBubbles);
    // Only a stored boolean false turns this off. An absent value or one of another type, such as
    // the number 0, leaves it on.
    preferences.opaqueSpecialBubbles = !opaqueSpecial || !opaqueSpecial->is_boolean() || opaqueSpecial->get<bool>();
    return preferences;
}

std::optional<double> bubbleAlpha(std::optional<std::uint8_t> speaker, const TWGameState& gameState,
                                  const LabelConfigurationProtocol& labels, BubbleOpacityPreferences preferences) {
    // Bubbles of mobiles that are no players, of unknown speakers and of labelled players are the
    // "special" ones that may stay opaque.
    bool special = true;
    // An unknown speaker, a mobile without a definition and a mobile that is no player all skip
    // this block and stay special.
    if (speaker) {
        const auto& definitions = gameState.mobileDefinitions();
        const auto found = definitions.find(*speaker);
        if (found != definitions.end() && found->second.charType == MobileType::player) {
            const std::string& name = found->second.name;
            // A player without a name has no label to look up and counts as unlabelled.
            if (name.empty()) {
                special = false;
            } else {
                // Looked up before the transparency setting is considered, so that a blocked or
                // ignored player's bubble is dropped even when all bubbles are opaque.
                switch (labels.status(name).kind()) {
                case LabelStatus::Kind::blocked:
                case LabelStatus::Kind::ignored: return std::nullopt;
                case LabelStatus::Kind::labeled: special = true; break;
                case LabelStatus::Kind::notLabeled: special = false; break;
                }
            }
        }
    }
    if (!preferences.transparentBubbles) return 1.0;
    // With transparent bubbles on, an unlabelled player's bubble gets 0.75. A labelled player's
    // gets 1.0 while special bubbles are opaque, and 0.75 otherwise.
    return special && preferences.opaqueSpecialBubbles ? 1.0 : 0.75;
}

namespace {

void addBubble(std::vector<DrawRecord>& overlay, const TWSpeechBubbleFactory& factory,
               const VisibleBubble<RasterBubbleImage>& bubble, double alpha) {
    // Each bubble becomes two records, artwork first and text second, so that the text lies over
    // the artwork.
    const BubbleDrawing drawing = bubbleDrawing(factory, bubble);
    DrawRecord art;
    art.role = DrawRole::bubble;
    art.image = drawing.artwork;
    art.rect = drawing.rect;
    art.alpha = alpha;
    overlay.push_back(art);
    // Copied from the artwork record to share its role and alpha; only the image and the
    // horizontal position differ.
    DrawRecord text = art;
    text.image = drawing.text;
    text.rect = drawing.rect.offsetBy(drawing.textOffsetX, 0);
    overlay.push_back(std::move(text));
}

}  // namespace

void describeBubbles(std::vector<DrawRecord>& overlay, const BubbleRenderer& bubbles,
                     const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                     BubbleOpacityPreferences preferences) {
    for (const auto& bubble : bubbles.bubblePositioner.visibleBubbles()) {
        // Judged anew for each frame, so a player blocked while a bubble is on show loses it in
        // the next frame described.
        const auto alpha = bubbleAlpha(bubble.speaker, gameState, labels, preferences);
        if (alpha) addBubble(overlay, bubbles.bubbleFactory(), bubble, *alpha);
    }
    // Think bubbles carry speaker 0, which is no speaker at all: mobile 0's label must not decide
    // whether somebody's thought is shown.
    for (const auto& bubble : bubbles.thinkBubblePositioner.visibleBubbles()) {
        // Without a speaker the bubble is special and never dropped: alpha 1.0, or 0.75 when
        // bubbles are transparent and special ones are not kept opaque.
        const auto alpha = bubbleAlpha(std::nullopt, gameState, labels, preferences);
        if (alpha) addBubble(overlay, bubbles.bubbleFactory(), bubble, *alpha);
    }
}

FrameDescription describeFrame(const FrameDescriptionInputs& inputs, const DrawConfigState& config,
                               TWImageCache& imageCache, TWNametagCache& nametagCache, BubbleRenderer* bubbles,
                               BubbleOpacityPreferences bubbleOpacity, RandomSource random, const Logger& logger) {
    FrameDescription frame = describeScene(inputs, config, imageCache, nametagCache, std::move(random), logger);
    if (bubbles) {
        bubbles->updateBubbles(inputs.gameState, frame.mobileRects, inputs.labels);
        describeBubbles(frame.overlay, *bubbles, inputs.gameState, inputs.labels, bubbleOpacity);
    }
    const TWGameState& state = inputs.gameState;
    // Added after the bubbles, and also when there is no bubble renderer.
    describePowerBars(frame.overlay, state.health(), state.spirit(), state.balance());
    return frame;
}

FrameDescription describeFrameNow(const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                                  const std::optional<std::string>& selectedCharacter, int width, int height,
                                  const FrameDescriberParts& parts) {
    const AppDefaults appDefaults(parts.defaults);
    const DrawConfigState config(DrawConfigState::inputsOf(gameState), appDefaults.lightingMode(),
                                 appDefaults.scalingMode());
    // Holds references to the state, labels and selection, which therefore have to outlive the
    // describeFrame call below.
    const FrameDescriptionInputs inputs{gameState,
                                        labels,
                                        selectedCharacter,
                                        parts.defaults.boolForKey(DefaultsKey::automaticallyHideNameTags),
                                        parts.defaults.boolForKey(DefaultsKey::experimentalRotatingShadowsEnabled),
                                        width,
                                        height};
    return describeFrame(inputs, config, parts.imageCache, parts.nametagCache, parts.bubbles,
                         BubbleOpacityPreferences::read(parts.defaults), parts.random, parts.logger);
}

FrameDescriber::FrameDescriber(RendererOptions options, int width, int height, const char* renderer)
    : width_(width),
      height_(height),
      imageCache_(std::move(options.imageCache)),
      nametagCache_(options.nametagCache ? std::move(options.nametagCache) : std::make_shared<TWNametagCache>()),
      defaults_(options.defaults),
      random_(options.random ? std::move(options.random) : systemRandomSource()) {
    // Checked once here, since describe and defaults() dereference the pointer without looking.
    if (!defaults_) fatalError(std::string(renderer) + " needs a settings store");
    if (options.bubbleFactory)
        bubbles_ = std::make_unique<BubbleRenderer>(std::move(options.bubbleFactory), width_, height_);
}

FrameDescriber::~FrameDescriber() = default;

std::shared_ptr<const ShownBubbles> FrameDescriber::shownBubbles() const {
    if (!bubbles_) return nullptr;
    return std::make_shared<const ShownBubbles>(bubbles_->shownBubbles());
}

void FrameDescriber::takeOverBubbles(const ShownBubbles& shown) {
    // Without bubble artwork there is nowhere to show them, and the call does nothing.
    if (bubbles_) bubbles_->takeOver(shown);
}

std::uint32_t FrameDescriber::randomBelow(std::uint32_t bound) {
    // Bounds 0 and 1 leave only one answer, and the source is not asked, so its sequence does not
    // advance.
    if (bound <= 1) return 0;
    // Holds an injected source to its range: with bound 3, an answer of 3 or more becomes 2.
    return std::min(random_(bound), bound - 1);
}

std::optional<FrameDescription> FrameDescriber::describe(const TWGameState& gameState,
                                                         const LabelConfigurationProtocol& labels,
                                                         const std::optional<std::string>& selectedCharacter,
                                                         const Logger& logger) {
    // Returning here also skips the bubble pass, so the bubbles on show neither move nor age.
    if (!imageCache_) return std::nullopt;
    // The source is passed as a call back into this object, not as a copy of random_: a copied
    // function that keeps its state by value would start from the same point in every frame.
    return describeFrameNow(gameState, labels, selectedCharacter, width_, height_,
                            FrameDescriberParts{*imageCache_, *nametagCache_, bubbles_.get(), *defaults_,
                                                [this](std::uint32_t bound) { return randomBelow(bound); }, logger});
}
