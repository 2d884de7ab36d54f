#pragma once
// The GPU renderer: describes each frame as every renderer does (Scene/FrameDescriber.h) and
// hands the description to its layer; the play field's GL surface plays it with a
// GLFramePlayer on the surface's own OpenGL context. Each state handed over is described on a
// later turn of the main queue of its own, in the order handed over: unlike the software
// renderer, which folds the states it has not painted, this one draws every call's own state.
//
// No Qt here: the widget side (the play field's GL surface) owns the GL context.

#include "Platform/Logging/Logging.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/RenderLayer.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"
#include "Tarnwick/Render/TWRenderContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class BubbleRenderer;

// What the GPU renderer's layer shows: the newest frame description, played by the host.
class GLLayer final : public RenderLayer {
public:
    void setFrame(std::shared_ptr<const FrameDescription> frame) { frame_ = std::move(frame); }
    const std::shared_ptr<const FrameDescription>& frame() const { return frame_; }

private:
    std::shared_ptr<const FrameDescription> frame_;
};

class GLRenderContext final : public TWRenderContext, public std::enable_shared_from_this<GLRenderContext> {
public:
    struct Options {
        std::shared_ptr<TWImageCache> imageCache;
        std::shared_ptr<TWNametagCache> nametagCache;                // null: a cache of its own
        std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;  // null: no bubbles
        UserDefaults* defaults = nullptr;                            // required
        RandomSource random;                                         // empty: systemRandomSource()
    };

    // width and height: the render size in game pixels (held to 1 … 32767).
    static std::shared_ptr<GLRenderContext> create(int width, int height, Options options);
    ~GLRenderContext() override;

    // ---- TWRenderContext ----
    void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) override;
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return charactersFromTopDown_; }
    std::uint32_t lastRenderedFrame() const override { return lastRenderedFrame_; }
    void resetBubbles() override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    const std::shared_ptr<GLLayer>& glLayer() const { return layer_; }
    // Describes one frame now (main queue) and hands it to the layer.
    void renderFrame(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                     const LabelConfigurationProtocol& labelConfiguration);

private:
    GLRenderContext(int width, int height, Options options);

    Logger logger_;
    int width_;
    int height_;
    std::shared_ptr<GLLayer> layer_;
    std::shared_ptr<TWImageCache> imageCache_;
    std::shared_ptr<TWNametagCache> nametagCache_;
    std::unique_ptr<BubbleRenderer> bubbles_;
    UserDefaults* defaults_;
    RandomSource random_;
    std::vector<VisibleCharacter> charactersFromTopDown_;
    std::uint32_t lastRenderedFrame_ = 0;
};
