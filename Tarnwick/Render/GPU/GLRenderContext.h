#pragma once
// The GPU renderer: its render context describes each frame as every renderer does (its
// FrameDescriber) and hands the description to its layer (GLLayer.h); the renderer's presentation
// (GLFramePresenter.h) plays the layer's newest frame on the host's surface. Each state handed
// over is described on a later turn of the operating queue of its own, in the order handed over:
// unlike the software renderer, which folds the states it has not painted, this one draws every
// call's own state.
//
// Every call is made on the operating queue given at construction, which is also the layer's
// (the play field's: the main queue). No Qt here.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/GPU/GLLayer.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"
#include "Tarnwick/Render/TWRenderContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class GLRenderContext final : public TWRenderContext, public std::enable_shared_from_this<GLRenderContext> {
public:
    // width and height: the render size in game pixels (held to 1 … 32767).
    static std::shared_ptr<GLRenderContext> create(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue,
                                                   RendererOptions options);
    ~GLRenderContext() override;

    // ---- TWRenderContext ----
    void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) override;
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return charactersFromTopDown_; }
    std::uint32_t lastRenderedFrame() const override { return lastRenderedFrame_; }
    void resetBubbles() override;
    std::shared_ptr<const ShownBubbles> shownBubbles() const override { return describer_.shownBubbles(); }
    void takeOverBubbles(const ShownBubbles& bubbles) override { describer_.takeOverBubbles(bubbles); }
    int width() const override { return describer_.width(); }
    int height() const override { return describer_.height(); }

private:
    GLRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue, RendererOptions options);
    // The describe step: the frame of `gameState`, handed to the layer.
    void describe(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                  const LabelConfigurationProtocol& labelConfiguration);

    Logger logger_;
    std::shared_ptr<DispatchQueue> operatingQueue_;
    std::shared_ptr<GLLayer> layer_;
    FrameDescriber describer_;
    std::vector<VisibleCharacter> charactersFromTopDown_;
    std::uint32_t lastRenderedFrame_ = 0;  // of the newest state handed in, described or not
};
