/*
 * Turns each game state handed to `render` into a frame for the layer, in two steps. `render`
 * notes the frame number at once and posts a task with its own copy of the state; that task later
 * calls `describe`, which gives the layer the result. The frame number can therefore run ahead of
 * the characters and the layer's frame, which change only in `describe`.
 */
#include "Tarnwick/Render/GPU/GLRenderContext.h"

#include "Platform/Core/FatalError.h"

#include <algorithm>

// `render` calls `weak_from_this`, which needs a `shared_ptr` owner, so contexts are made only
// here; `make_shared` could not reach the private constructor.
std::shared_ptr<GLRenderContext> GLRenderContext::create(int width, int height,
                                                         std::shared_ptr<DispatchQueue> operatingQueue,
                                                         RendererOptions options) {
    return std::shared_ptr<GLRenderContext>(
        new GLRenderContext(width, height, std::move(operatingQueue), std::move(options)));
}

GLRenderContext::GLRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue,
                                 RendererOptions options)
    : logger_("render.gpu"),
      operatingQueue_(std::move(operatingQueue)),
      layer_(std::make_shared<GLLayer>()),
      describer_(std::move(options), std::clamp(width, 1, 32767), std::clamp(height, 1, 32767), "GLRenderContext") {
    if (!operatingQueue_) fatalError("GLRenderContext needs an operating queue");
    layer_->setBounds({0, 0, double(describer_.width()), double(describer_.height())});
    layer_->setOpaque(true);
}

GLRenderContext::~GLRenderContext() = default;

void GLRenderContext::render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                             std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) {
    dispatchPreconditionOnQueue(*operatingQueue_);
    lastRenderedFrame_ = gameState.frameNumber();
    // Each call is described on a turn of the operating queue of its own, with the state it
    // brought, in the order of the calls: nothing is merged (the play field hands each notice's
    // own state).
    std::weak_ptr<GLRenderContext> weak = weak_from_this();
    // The task holds the context weakly: a queued one neither keeps it alive nor describes
    // anything once it is gone.
    operatingQueue_->async([weak, gameState, selectedCharacter, labels = std::move(labelConfiguration)] {
        auto self = weak.lock();
        if (!self || !labels) return;
        self->describe(gameState, selectedCharacter, *labels);
    });
}

void GLRenderContext::describe(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                               const LabelConfigurationProtocol& labels) {
    auto frame = describer_.describe(gameState, labels, selectedCharacter, logger_);
    // Without a frame, the characters and the layer's last frame both stay as they were.
    if (!frame) return;
    // Copied before the next line moves the frame away.
    charactersFromTopDown_ = frame->characters;
    layer_->setFrame(std::make_shared<FrameDescription>(std::move(*frame)));
    layer_->setNeedsDisplay();
}

void GLRenderContext::resetBubbles() {
    if (auto* bubbles = describer_.bubbles()) bubbles->resetBubbles();
}
