#pragma once
// What the game view holds of a renderer, the one interface both backends implement
// (Render/Software/CairoRenderContext, Render/GPU/GLRenderContext): hand over frames, host the
// picture, hit-test the characters of the last drawn frame, reset the bubbles when play stops.
// Called on the operating queue the render context was made with (the play field's: the main
// queue). Every render context comes from the registry of render contexts
// (Tarnwick/RenderBackends/RenderContextRegistry.h).
//
// Every backend describes a frame with its FrameDescriber (Render/Scene) and plays the
// description with a player of its own; the players share the policy of keeping the lit picture,
// painting again only the boxes that changed, and not writing the same picture again
// (Render/KeptPicture.h). When a frame is described is the backend's: the software renderer
// describes at paint time the newest state handed in, with the ones it has not drawn folded in;
// the GPU renderer describes each state handed in by itself, in order, on a turn of its
// operating queue.

#include "Tarnwick/Render/SceneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWGameState;
class LabelConfigurationProtocol;
class RenderLayer;
struct ShownBubbles;  // Render/Scene/BubbleRenderer.h

class TWRenderContext {
public:
    virtual ~TWRenderContext() = default;

    virtual void render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                        std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) = 0;
    virtual std::shared_ptr<RenderLayer> layer() const = 0;
    // The characters and name tags of the last drawn frame in drawing order: the last lies on top.
    virtual std::vector<VisibleCharacter> charactersFromTopDown() const = 0;
    // The frame number of the newest state handed in, drawn yet or not; 0 before any.
    virtual std::uint32_t lastRenderedFrame() const = 0;
    virtual void resetBubbles() = 0;
    // The bubbles on show, for the renderer that takes this one's place in its play field; null
    // when it draws none.
    virtual std::shared_ptr<const ShownBubbles> shownBubbles() const { return nullptr; }
    // Takes over the bubbles the renderer it replaces had on show, before it draws anything: the
    // scene the session stands at, drawn again (a paused movie gets no new frame), shows them
    // where they stood. A renderer that draws no bubbles ignores them.
    virtual void takeOverBubbles(const ShownBubbles&) {}
    virtual int width() const = 0;
    virtual int height() const = 0;
};
