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
    std::shared_ptr<const ShownBubbles> shownBubbles() const override { return describer_.shownBubbles(); }
    void takeOverBubbles(const ShownBubbles& bubbles) override { describer_.takeOverBubbles(bubbles); }
    int width() const override { return width_; }
    int height() const override { return height_; }

    // ---- the host ----
    // Draws the held game state into `canvas` (the layer's delegate: main queue).
    void drawLayer(RenderLayer& layer, Canvas& canvas) override;
    // Draws the held game state into `target` (operating queue): the frame is drawn at the
    // renderer's own size and scaled to cover the whole of `target`, whose pixel size stands for
    // the layer's frame.
    void draw(Canvas& target);

private:
    // What tests and measurements look at and do inside the renderer lives with them
    // (tests/Tarnwick/Render/CairoRenderContextProbe.h).
    friend class CairoRenderContextProbe;

    CairoRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue, RendererOptions options);
    // Makes this object the layer's delegate and asks for display (main queue).
    void attachLayer();
    // Asks the layer for display (main queue).
    void setNeedsDisplay();
    // `draw`, telling `times` (when given) where the time went.
    void draw(Canvas& target, FramePassTimes* times);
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
