#pragma once
// The renderer backends a play field can host, in one registry: each names itself, makes its
// renderer for a render size, and brings the widget that shows that renderer's picture. The
// software renderer is always there; another backend only adds an entry. The play field finds
// the surface for whatever renderer it was given by asking each backend in turn. The application
// makes its registry where it is put together and hands it to the play fields; a test makes its own.
//
// Main thread only.

#include "Tarnwick/Render/TWRenderContext.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class PlayFieldSurface;
class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class UserDefaults;

// What every renderer draws with: the process's shared pictures, tags and bubble artwork.
struct RenderBackendResources {
    std::shared_ptr<TWImageCache> imageCache;
    std::shared_ptr<TWNametagCache> nametagCache;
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
    // The renderer for a render size in game pixels (both at least 1). Throws when the backend
    // cannot start on this machine; the caller then falls back to the software renderer.
    std::function<std::shared_ptr<TWRenderContext>(int width, int height, const RenderBackendResources&)>
        makeRenderContext;
    // The surface that shows `renderer`'s picture, owned by `parent`; null when `renderer` is
    // not one of this backend's.
    std::function<PlayFieldSurface*(const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent)> makeSurface;
};

class RenderBackendRegistry {
public:
    static constexpr std::string_view softwareName = "software";
    static constexpr std::string_view gpuName = "gpu";

    // A registry with the built-in backends registered: the software renderer and the GPU renderer.
    static std::shared_ptr<RenderBackendRegistry> makeBuiltIn();

    // Adds a backend, or replaces the one of the same name.
    void add(RenderBackend backend);
    // A copy of the backend of that name; nothing when none is registered.
    std::optional<RenderBackend> find(std::string_view name) const;
    std::vector<std::string> names() const;
    // The surface of the first backend that knows `renderer`; null when none does.
    PlayFieldSurface* makeSurface(const std::shared_ptr<TWRenderContext>& renderer, QWidget* parent) const;

    // The software renderer's entry.
    static RenderBackend softwareBackend();
    // The GPU renderer's entry: OpenGL through the play field's GL surface. Making a renderer
    // throws RenderBackendUnavailable when no usable OpenGL context can be had.
    static RenderBackend gpuBackend();

private:
    mutable std::mutex mutex_;
    std::vector<RenderBackend> backends_;
};

// The renderer "UsePrototypeRenderer" asks for (the GPU renderer when on), or the software
// renderer when the GPU renderer cannot start; then `fallbackReason` says why.
struct RendererChoice {
    std::shared_ptr<TWRenderContext> renderer;
    std::optional<std::string> fallbackReason;
};
RendererChoice makePreferredRenderer(const RenderBackendRegistry& registry, int width, int height,
                                     const RenderBackendResources& resources, bool preferGPU);
