#pragma once
// What the game view holds of a renderer: hand over frames, host the picture, hit-test the
// characters of the last drawn frame, reset the bubbles when play stops. Called on the main
// queue (the software renderer: on its operating queue).

#include "Tarnwick/Render/SceneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWGameState;
class LabelConfigurationProtocol;
class RenderLayer;

class TWRenderContext {
public:
    virtual ~TWRenderContext() = default;

    virtual void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                        std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) = 0;
    virtual std::shared_ptr<RenderLayer> layer() const = 0;
    // The characters and name tags of the last drawn frame in drawing order: the last lies on top.
    virtual std::vector<VisibleCharacter> charactersFromTopDown() const = 0;
    virtual std::uint32_t lastRenderedFrame() const = 0;
    virtual void resetBubbles() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};
