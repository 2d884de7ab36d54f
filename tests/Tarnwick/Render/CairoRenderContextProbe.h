#pragma once
// The software renderer's insides, for tests and measurements only: its bitmaps and the pictures
// it draws with, what it was handed, how the last frame was painted, and drawing single drawables
// outside a frame. The renderer names this class its friend; the program never uses it.

#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/Scene/FrameRecorder.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"
#include "Tarnwick/Render/Software/CairoRenderContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CairoRenderContextProbe {
public:
    explicit CairoRenderContextProbe(CairoRenderContext& renderer) : r_(renderer) {}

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
    // Records one drawable and plays it on the frame bitmaps at once (outside a frame); the
    // drawable's bounds.
    CanvasRect drawDrawable(QRCDrawable& drawable, const DrawConfigState& config, TWImageCache& imageCache) {
        FrameRecorder recorder(
            r_.width_, r_.height_, [this](std::uint32_t bound) { return r_.describer_.randomBelow(bound); },
            r_.describer_.defaults().boolForKey(DefaultsKey::experimentalRotatingShadowsEnabled));
        recorder.setKeys(drawable.sortKeys());
        recorder.setPictureAlpha(r_.context_->alpha());
        const CanvasRect bounds = drawable.draw(recorder, config, imageCache);
        r_.player_->forgetLitPicture();
        SoftwareFramePlayer(r_.frameTargets()).play(recorder.records());
        return bounds;
    }
    CanvasRect drawDrawable(QRCDrawable&& drawable, const DrawConfigState& config, TWImageCache& imageCache) {
        return drawDrawable(drawable, config, imageCache);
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
    static CanvasImage makeRadialGradient(double innerStop) { return CairoRenderContext::makeRadialGradient(innerStop); }

    // ---- the last frame (see SoftwareFramePlayer) ----
    bool lastFramePaintedScene() const { return r_.player_->lastFramePaintedScene(); }
    bool lastFrameWroteOutput() const { return r_.player_->lastFrameWroteOutput(); }
    const std::vector<PixelBox>& lastPaintedAreas() const { return r_.player_->lastPaintedAreas(); }
    const Canvas* resizeContext() const { return r_.player_->resizeContext(); }

private:
    CairoRenderContext& r_;
};

// The probe of `renderer`.
inline CairoRenderContextProbe probe(CairoRenderContext& renderer) { return CairoRenderContextProbe(renderer); }
