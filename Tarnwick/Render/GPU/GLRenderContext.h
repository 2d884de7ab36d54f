#pragma once
// The GPU renderer: its render context describes each frame as every renderer does (its
// FrameDescriber) and hands the description to its layer; a GLFramePresenter plays the layer's
// newest frame with a GLFramePlayer on an OpenGL context its host makes current (the play
// field's GL surface). Each state handed over is described on a later turn of the main queue of
// its own, in the order handed over: unlike the software renderer, which folds the states it has
// not painted, this one draws every call's own state.
//
// No Qt here: the widget side (the play field's GL surface) owns the GL context.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/RenderLayer.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"
#include "Tarnwick/Render/TWRenderContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // width and height: the render size in game pixels (held to 1 … 32767).
    static std::shared_ptr<GLRenderContext> create(int width, int height, RendererOptions options);
    ~GLRenderContext() override;

    // ---- TWRenderContext ----
    void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) override;
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return charactersFromTopDown_; }
    std::uint32_t lastRenderedFrame() const override { return lastRenderedFrame_; }
    void resetBubbles() override;
    int width() const override { return describer_.width(); }
    int height() const override { return describer_.height(); }

    const std::shared_ptr<GLLayer>& glLayer() const { return layer_; }
    // Takes the state in and describes its frame now (main queue), without the turn `render`
    // waits for.
    void renderFrame(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                     const LabelConfigurationProtocol& labelConfiguration);

private:
    GLRenderContext(int width, int height, RendererOptions options);
    // The describe step: the frame of `gameState`, handed to the layer.
    void describe(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                  const LabelConfigurationProtocol& labelConfiguration);

    Logger logger_;
    std::shared_ptr<GLLayer> layer_;
    FrameDescriber describer_;
    std::vector<VisibleCharacter> charactersFromTopDown_;
    std::uint32_t lastRenderedFrame_ = 0;  // of the newest state handed in, described or not
};
