#include "Tarnwick/Render/GPU/GLRenderContext.h"

#include "Platform/Core/FatalError.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Render/Scene/BubbleRenderer.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"

#include <algorithm>

std::shared_ptr<GLRenderContext> GLRenderContext::create(int width, int height, Options options) {
    return std::shared_ptr<GLRenderContext>(new GLRenderContext(width, height, std::move(options)));
}

GLRenderContext::GLRenderContext(int width, int height, Options options)
    : logger_("render.gpu"),
      width_(std::clamp(width, 1, 32767)),
      height_(std::clamp(height, 1, 32767)),
      layer_(std::make_shared<GLLayer>()),
      imageCache_(std::move(options.imageCache)),
      nametagCache_(options.nametagCache ? std::move(options.nametagCache) : std::make_shared<TWNametagCache>()),
      defaults_(options.defaults),
      random_(options.random ? std::move(options.random) : systemRandomSource()) {
    if (!defaults_) fatalError("GLRenderContext needs a settings store");
    if (options.bubbleFactory)
        bubbles_ = std::make_unique<BubbleRenderer>(std::move(options.bubbleFactory), width_, height_);
    layer_->setBounds({0, 0, double(width_), double(height_)});
    layer_->setNearestNeighbourFiltering(true);
    layer_->setOpaque(true);
}

GLRenderContext::~GLRenderContext() = default;

void GLRenderContext::render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                                std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) {
    // Each call is described on a turn of the main queue of its own, with the state it brought,
    // in the order of the calls: nothing is merged (the play field hands each notice's own state).
    std::weak_ptr<GLRenderContext> weak = weak_from_this();
    DispatchQueue::main()->async(
        [weak, gameState, selectedCharacter, labels = std::move(labelConfiguration)] {
            auto self = weak.lock();
            if (!self || !labels) return;
            self->renderFrame(gameState, selectedCharacter, *labels);
        });
}

void GLRenderContext::renderFrame(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                                     const LabelConfigurationProtocol& labels) {
    if (!imageCache_) return;
    auto frame = std::make_shared<FrameDescription>(
        describeFrameNow(gameState, labels, selectedCharacter, width_, height_,
                         FrameDescriberParts{*imageCache_, *nametagCache_, bubbles_.get(), *defaults_, random_, logger_}));
    charactersFromTopDown_ = frame->characters;
    lastRenderedFrame_ = gameState.frameNumber();
    layer_->setFrame(std::move(frame));
    layer_->setNeedsDisplay();
}

void GLRenderContext::resetBubbles() {
    if (bubbles_) bubbles_->resetBubbles();
}
