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
#include "Tarnwick/Render/Software/FrameIntake.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"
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
class BubbleRenderer;
class LabelConfigurationProtocol;

class CairoRenderContext final : public TWRenderContext,
                                  public RenderLayerDelegate,
                                  public std::enable_shared_from_this<CairoRenderContext> {
public:
    // width and height must be positive (the play field's size in game pixels).
    static std::shared_ptr<CairoRenderContext> create(int width, int height,
                                                       std::shared_ptr<DispatchQueue> operatingQueue, RendererOptions options);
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

    // ---- the host ----
    // Draws the held game state into `canvas` (the layer's delegate: main queue).
    void drawLayer(RenderLayer& layer, Canvas& canvas) override;
    // Draws the held game state into `target` (operating queue): the frame is drawn at the
    // renderer's own size and scaled to cover the whole of `target`, whose pixel size stands for
    // the layer's frame.
    void draw(Canvas& target);

    // What tests and measurements look at and do inside the renderer (defined below).
    class Probe;
    Probe probe();

private:
    CairoRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue, RendererOptions options);
    // Makes this object the layer's delegate and asks for display (main queue).
    void attachLayer();
    // Asks the layer for display (main queue).
    void setNeedsDisplay();
    // `draw`, telling `times` (when given) where the time went.
    void draw(Canvas& target, FramePassTimes* times);
    // Records one drawable and plays it on the frame bitmaps at once (outside a frame).
    CanvasRect drawDrawable(QRCDrawable& drawable, const DrawConfigState& config, TWImageCache& imageCache);
    // The frame bitmaps and their helpers, as the player of the frame description paints them.
    SoftwareFrameTargets frameTargets();
    // The average darkness under `mask` placed in `rect`, as an opaque grey; `fallback` where the
    // silhouette lies outside the play field, and when it covers no pixel at all.
    CanvasColor sampleShadowShade(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback);
    // The padded side of the sampling bitmaps for a side of `dimension` pixels.
    static int paddedSamplingSize(int dimension) { return (dimension / 64 + 1) * 64; }
    // A 400 × 400 grey picture: white out to `innerStop` of the radius, fading to black at it.
    static CanvasImage makeRadialGradient(double innerStop);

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
    DiscCoverageCache discCoverage_;
    std::unique_ptr<SoftwareFramePlayer> player_;  // plays on the bitmaps above
    FrameIntake intake_;  // what was handed in, folded until drawn
    FrameDescriber describer_;
};

// The renderer's insides, for tests and measurements only: its bitmaps and the pictures it draws
// with, what it was handed, how the last frame was painted, and drawing outside a frame.
class CairoRenderContext::Probe {
public:
    explicit Probe(CairoRenderContext& renderer) : r_(renderer) {}

    // ---- the layer and the frame intake (operating queue) ----
    const std::shared_ptr<RasterLayer>& rasterLayer() const { return r_.layer_; }
    bool haveSetLayerDelegate() const { return r_.haveSetLayerDelegate_; }
    // The state to draw (the newest handed in, with those not drawn folded in); null before any.
    const TWGameState* gameState() const { return r_.intake_.frame() ? &r_.intake_.frame()->gameState : nullptr; }
    bool haveRenderedGameState() const { return r_.intake_.drawn(); }
    std::optional<std::string> selectedCharacter() const {
        return r_.intake_.frame() ? r_.intake_.frame()->selectedCharacter : std::nullopt;
    }
    std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration() const {
        return r_.intake_.frame() ? r_.intake_.frame()->labels : nullptr;
    }

    // ---- drawing ----
    void draw(Canvas& target, FramePassTimes* times) { r_.draw(target, times); }
    CanvasRect drawDrawable(QRCDrawable& drawable, const DrawConfigState& config, TWImageCache& imageCache) {
        return r_.drawDrawable(drawable, config, imageCache);
    }
    CanvasRect drawDrawable(QRCDrawable&& drawable, const DrawConfigState& config, TWImageCache& imageCache) {
        return r_.drawDrawable(drawable, config, imageCache);
    }
    CanvasColor sampleShadowShade(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback) {
        return r_.sampleShadowShade(mask, rect, fallback);
    }

    // ---- the bitmaps ----
    // Handing the three frame bitmaps out for drawing drops the kept picture of the last scene,
    // so the next frame paints them afresh.
    Canvas& context() {
        r_.player_->forgetLitPicture();
        return *r_.context_;
    }
    Canvas& shadowContext() {
        r_.player_->forgetLitPicture();
        return *r_.shadowContext_;
    }
    Canvas& colorAdjust() {
        r_.player_->forgetLitPicture();
        return *r_.colorAdjust_;
    }
    Canvas& shadowSamplingContext() { return *r_.shadowSamplingContext_; }
    Canvas& tintSamplingContext() { return *r_.tintSamplingContext_; }
    const CanvasImage& lightingGradient() const { return r_.lightingGradient_; }
    const CanvasImage& colorGradient() const { return r_.colorGradient_; }
    // The bubble placement and pass; null when the renderer has no bubble artwork.
    BubbleRenderer* bubbleRenderer() { return r_.describer_.bubbles(); }
    static int paddedSamplingSize(int dimension) { return CairoRenderContext::paddedSamplingSize(dimension); }
    static CanvasImage makeRadialGradient(double innerStop) {
        return CairoRenderContext::makeRadialGradient(innerStop);
    }

    // ---- the last frame (see SoftwareFramePlayer) ----
    bool lastFramePaintedScene() const { return r_.player_->lastFramePaintedScene(); }
    bool lastFrameWroteOutput() const { return r_.player_->lastFrameWroteOutput(); }
    const std::vector<PixelBox>& lastPaintedAreas() const { return r_.player_->lastPaintedAreas(); }
    const Canvas* resizeContext() const { return r_.player_->resizeContext(); }

private:
    CairoRenderContext& r_;
};

inline CairoRenderContext::Probe CairoRenderContext::probe() { return Probe(*this); }
