#pragma once
// The renderers the program draws with, in one registry: each backend names itself, makes its
// render context for a render size and the queue it is called on, and may draw a still picture of
// one state by itself. The software renderer and the GPU renderer are built in; another backend
// only adds an entry. Every render context of the program comes from here, with its options filled
// here from what renderers draw with: the play field's (through the play field's registry,
// Tarnwick/Window/RenderBackendRegistry.h, which adds the widget each backend's picture is shown
// on) and a movie's preview (a still of the software renderer). The application makes the
// registry where it is put together and hands it on; a test makes its own.
//
// The registry may be used from any thread; a renderer is then called on the queue it was made for.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/GPU/GLContext.h"
#include "Tarnwick/Render/TWRenderContext.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class DispatchQueue;
class LabelConfigurationProtocol;
class TWGameState;
class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class UserDefaults;

// What every renderer draws with: the process's shared pictures, tags and bubble artwork.
struct RenderBackendResources {
    std::shared_ptr<TWImageCache> imageCache;
    std::shared_ptr<TWNametagCache> nametagCache;                // null: the renderer makes its own
    std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;  // null: no bubbles
    UserDefaults* defaults = nullptr;                            // required: the settings renderers read
};

// A backend that cannot start on this machine, and why.
class RenderBackendUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RenderBackend {
    std::string name;  // "software", …
    // The renderer for a render size in game pixels (both at least 1), called on `operatingQueue`.
    // Throws RenderBackendUnavailable when the backend cannot start on this machine.
    std::function<std::shared_ptr<TWRenderContext>(int width, int height, const RenderBackendResources&,
                                                   std::shared_ptr<DispatchQueue> operatingQueue)>
        makeRenderContext;
    // `state` drawn by a renderer of this backend by itself, now, into a picture of `width` ×
    // `height`, on `queue` (the calling one): for a still such as a movie's preview. Null for a
    // backend that draws only on its surface.
    std::function<PixelImage(const TWGameState& state, std::shared_ptr<const LabelConfigurationProtocol> labels,
                             int width, int height, const RenderBackendResources&,
                             const std::shared_ptr<DispatchQueue>& queue)>
        drawStill;
};

class RenderContextRegistry {
public:
    static constexpr std::string_view softwareName = "software";
    static constexpr std::string_view gpuName = "gpu";

    // A registry with the built-in backends: the software renderer, and the GPU renderer on
    // contexts from `glContexts`.
    static std::shared_ptr<RenderContextRegistry> makeBuiltIn(GLContextSource glContexts);

    // Adds a backend, or replaces the one of the same name.
    void add(RenderBackend backend);
    // A copy of the backend of that name; nothing when none is registered.
    std::optional<RenderBackend> find(std::string_view name) const;
    std::vector<std::string> names() const;
    // The still of the backend of that name (see RenderBackend::drawStill); a null picture
    // when there is no such backend or it draws no stills.
    PixelImage drawStill(std::string_view name, const TWGameState& state,
                         std::shared_ptr<const LabelConfigurationProtocol> labels, int width, int height,
                         const RenderBackendResources& resources, const std::shared_ptr<DispatchQueue>& queue) const;

    // The software renderer's entry.
    static RenderBackend softwareBackend();
    // The GPU renderer's entry, on contexts from `glContexts`: making a renderer throws
    // RenderBackendUnavailable when no usable OpenGL context can be had there.
    static RenderBackend gpuBackend(GLContextSource glContexts);

private:
    mutable std::mutex mutex_;
    std::vector<RenderBackend> backends_;
};

// The play field's renderer, on the main queue: the GPU renderer when `preferGPU` (the
// "UsePrototypeRenderer" setting) and it can start, else the registry's software renderer; then
// `fallbackReason` says why the GPU one did not. No renderer only when the registry has no
// software renderer.
struct RendererChoice {
    std::shared_ptr<TWRenderContext> renderer;
    std::optional<std::string> fallbackReason;
};
RendererChoice makePreferredRenderer(const RenderContextRegistry& registry, int width, int height,
                                     const RenderBackendResources& resources, bool preferGPU);
