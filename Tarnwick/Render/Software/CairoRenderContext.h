#pragma once
// The software renderer: paints the play field into bitmaps of its own through the canvas layer
// and shows the result in a RasterLayer whose delegate it is.
//
// Bitmaps (all width × height unless said otherwise):
// - `context`: the frame picture (rgba).
// - `shadowContext`: the darkness mask (grey; 1 = full darkness, 0 = none).
// - `colorAdjust`: the colour that dark places take (rgba).
// - `shadowSamplingContext`, `tintSamplingContext`: scratch, padded to whole blocks of 64 pixels.
// Drawables paint into the first three; the frame composes the last two over the picture.
//
// Every call except the layer's is made on the operating queue given at construction.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "Tarnwick/Render/TWRenderContext.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class RasterBubbleRenderer;
class LabelConfigurationProtocol;

// Where the time of one drawn frame went, pass by pass (for measurements).
struct FramePassTimes {
    std::chrono::nanoseconds scene{};      // settings, clearing, name-tag preload, drawable list
    std::chrono::nanoseconds drawables{};  // sorting and drawing the drawables
    std::chrono::nanoseconds lighting{};   // night and light colour, or the contrast
    std::chrono::nanoseconds bubbles{};    // bubble pass and drawing
    std::chrono::nanoseconds powerBars{};
    std::chrono::nanoseconds output{};  // the copy into the target, scaled
};

class CairoRenderContext final : public TWRenderContext,
                                  public RenderLayerDelegate,
                                  public std::enable_shared_from_this<CairoRenderContext> {
public:
    struct Options {
        // The process's shared image cache.
        std::shared_ptr<TWImageCache> imageCache;
        // Where "AutomaticallyHideNameTags" and "ExperimentalRotatingShadowsEnabled" are read;
        // null means the standard store.
        UserDefaults* defaults = nullptr;
        // Flicker and random animation; empty means systemRandomSource().
        RandomSource random;
        // The process's shared name-tag cache; null gives the renderer a cache of its own.
        std::shared_ptr<TWNametagCache> nametagCache;
        // The bubble artwork and text (made from the shared image data file); null draws no
        // bubbles.
        std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;
    };

    // width and height must be positive (the play field's size in game pixels).
    static std::shared_ptr<CairoRenderContext> create(int width, int height,
                                                       std::shared_ptr<DispatchQueue> operatingQueue, Options options);
    ~CairoRenderContext() override;

    // ---- TWRenderContext ----
    void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) override;
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return charactersFromTopDown_; }
    std::uint32_t lastRenderedFrame() const override;
    void resetBubbles() override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    // ---- layer ----
    const std::shared_ptr<RasterLayer>& rasterLayer() const { return layer_; }
    void drawLayer(RenderLayer& layer, Canvas& canvas) override;
    // Makes this object the layer's delegate and asks for display (main queue).
    void attachLayer();
    // Asks the layer for display (main queue).
    void setNeedsDisplay();

    // Draws the held game state into `target` (operating queue): the frame is drawn at the
    // renderer's own size and scaled to cover the whole of `target`, whose pixel size stands for
    // the layer's frame. `times`, when given, receives where the time went.
    void draw(Canvas& target);
    void draw(Canvas& target, FramePassTimes* times);

    // Records one drawable and plays it on the frame bitmaps at once (outside a frame: tests and
    // measurements of single drawables).
    CanvasRect drawDrawable(QRCDrawable& drawable, const DrawConfigState& config, TWImageCache& imageCache);
    CanvasRect drawDrawable(QRCDrawable&& drawable, const DrawConfigState& config, TWImageCache& imageCache) {
        return drawDrawable(drawable, config, imageCache);
    }
    // The frame bitmaps and their helpers, as the player of the frame description paints them.
    SoftwareFrameTargets frameTargets();

    // ---- what the frame description is played on ----
    // Handing the three frame bitmaps out for drawing drops the kept picture of the last scene,
    // so the next frame paints them afresh.
    Canvas& context() {
        forgetLitPicture();
        return *context_;
    }
    Canvas& shadowContext() {
        forgetLitPicture();
        return *shadowContext_;
    }
    Canvas& colorAdjust() {
        forgetLitPicture();
        return *colorAdjust_;
    }
    Canvas& shadowSamplingContext() { return *shadowSamplingContext_; }
    Canvas& tintSamplingContext() { return *tintSamplingContext_; }
    const CanvasImage& lightingGradient() const { return lightingGradient_; }
    const CanvasImage& colorGradient() const { return colorGradient_; }
    SelectionSpinner& selectionSpinner() { return selectionSpinner_; }
    // A uniform integer in 0 ..< bound (bound ≥ 1).
    std::uint32_t randomBelow(std::uint32_t bound);
    UserDefaults& defaults() { return *defaults_; }
    const Logger& logger() const { return logger_; }
    const std::shared_ptr<TWImageCache>& imageCache() const { return imageCache_; }
    TWNametagCache& nametagCache() { return *nametagCache_; }
    // The bubble placement and pass; null when the renderer has no bubble artwork.
    RasterBubbleRenderer* bubbleRenderer() { return bubbles_.get(); }
    // Whether the last frame drawn painted its scene (false: it put back the picture of the same
    // scene drawn before).
    bool lastFramePaintedScene() const { return lastFramePaintedScene_; }
    // Whether the last frame copied its picture into the target: not when the target was the one
    // filled the frame before and neither the scene nor the bubbles and bars changed since.
    bool lastFrameWroteOutput() const { return lastFrameWroteOutput_; }
    // The boxes of the frame bitmaps the last frame painted: the whole of them, the parts its scene
    // changed, or none.
    const std::vector<PixelBox>& lastPaintedAreas() const { return lastPaintedAreas_; }
    // The integer-upscaled copy of smooth scaling; null until a frame needed one.
    const Canvas* resizeContext() const { return resizeContext_.get(); }

    // The average darkness under `mask` placed in `rect`, as an opaque grey; `fallback` where the
    // silhouette lies outside the play field, and when it covers no pixel at all.
    CanvasColor sampleShadowShade(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback);

    // ---- frame intake state (operating queue) ----
    const std::optional<TWGameState>& gameState() const { return gameState_; }
    bool haveRenderedGameState() const { return haveRenderedGameState_; }
    const std::optional<std::string>& selectedCharacter() const { return selectedCharacter_; }
    const std::shared_ptr<const LabelConfigurationProtocol>& labelConfiguration() const { return labelConfiguration_; }
    bool automaticallyHideNameTags() const { return automaticallyHideNameTags_; }
    bool haveSetLayerDelegate() const { return haveSetLayerDelegate_; }
    const std::shared_ptr<DispatchQueue>& operatingQueue() const { return operatingQueue_; }

    // The padded side of the sampling bitmaps for a side of `dimension` pixels.
    static int paddedSamplingSize(int dimension) { return (dimension / 64 + 1) * 64; }
    // A 400 × 400 grey picture: white out to `innerStop` of the radius, fading to black at it.
    static CanvasImage makeRadialGradient(double innerStop);

private:
    CairoRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue, Options options);
    // Keeps the scene and the picture as the night left it (the boxes painted; all of it the first time).
    void keepLitPicture(std::vector<DrawRecord> scene, const FrameLighting& lighting,
                        const std::vector<PixelBox>& painted);
    void forgetLitPicture();

    Logger logger_;
    std::shared_ptr<DispatchQueue> operatingQueue_;
    int width_;
    int height_;
    std::unique_ptr<Canvas> context_;
    std::unique_ptr<Canvas> shadowContext_;
    std::unique_ptr<Canvas> colorAdjust_;
    std::unique_ptr<Canvas> shadowSamplingContext_;
    std::unique_ptr<Canvas> tintSamplingContext_;
    SelectionSpinner selectionSpinner_;
    std::vector<VisibleCharacter> charactersFromTopDown_;
    CanvasImage lightingGradient_;
    CanvasImage colorGradient_;
    std::shared_ptr<RasterLayer> layer_;
    bool haveSetLayerDelegate_ = false;
    std::unique_ptr<Canvas> resizeContext_;
    DiscCoverageCache discCoverage_;
    // The last frame's scene and lighting, and its picture as the night left it (before bubbles
    // and bars): a frame whose scene is the same starts from that picture instead of painting it
    // again. Empty until a frame was painted.
    std::vector<DrawRecord> lastScene_;
    FrameLighting lastLighting_;
    std::vector<std::uint8_t> litPicture_;
    // Where the last frame's bubbles and bars were painted over it, and what they were.
    std::vector<PixelBox> overlaidAreas_;
    std::vector<DrawRecord> lastOverlay_;
    // The target the last picture was copied into, and how: a target is taken to keep what it
    // was given until it is handed in again.
    struct OutputRecord {
        std::uint64_t target = 0;
        ScalingMode scaling = ScalingMode::smooth;
        bool operator==(const OutputRecord&) const = default;
    };
    OutputRecord lastOutput_;
    bool lastFrameWroteOutput_ = false;
    double litPictureAlpha_ = 1;
    bool lastFramePaintedScene_ = false;
    std::vector<PixelBox> lastPaintedAreas_;
    std::optional<TWGameState> gameState_;  // the newest game state handed in
    bool haveRenderedGameState_ = false;
    std::optional<std::string> selectedCharacter_;
    std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration_;
    bool automaticallyHideNameTags_ = false;

    std::shared_ptr<TWImageCache> imageCache_;
    std::shared_ptr<TWNametagCache> nametagCache_;
    std::unique_ptr<RasterBubbleRenderer> bubbles_;
    UserDefaults* defaults_;
    RandomSource random_;
    DefaultsObservation defaultsObservation_;
};
