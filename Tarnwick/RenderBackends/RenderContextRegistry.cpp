/*
 * Keeps the list of renderer backends under a lock and makes renderers and still pictures through
 * the functions stored in each entry. Lookups hand out copies, so those functions run after the
 * lock is released. The GPU entry throws when its probe reports a problem; makePreferredRenderer
 * turns that into a reason and goes on to the software entry.
 */
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Render/GPU/GLFramePresenter.h"
#include "Tarnwick/Render/GPU/GLRenderContext.h"
#include "Tarnwick/Render/Software/CairoRenderContext.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <algorithm>

namespace {
// A renderer's options carrying what renderers draw with, the rest left as made.
RendererOptions optionsWith(const RenderBackendResources& resources) {
    RendererOptions options;
    options.imageCache = resources.imageCache;
    options.nametagCache = resources.nametagCache;
    options.bubbleFactory = resources.bubbleFactory;
    // A bare pointer that keeps nothing alive: the settings must outlive whatever reads them
    // through these options.
    options.defaults = resources.defaults;
    return options;
}

std::shared_ptr<CairoRenderContext> makeSoftware(int width, int height, const RenderBackendResources& resources,
                                                 std::shared_ptr<DispatchQueue> queue) {
    // A width or height of 0 or less is raised to 1, so a 0 × 200 request makes a 1 × 200
    // renderer.
    return CairoRenderContext::create(std::max(1, width), std::max(1, height), std::move(queue),
                                      optionsWith(resources));
}
}  // namespace

std::shared_ptr<RenderContextRegistry> RenderContextRegistry::makeBuiltIn(GLContextSource glContexts) {
    auto made = std::make_shared<RenderContextRegistry>();
    made->add(softwareBackend());
    // Registering the GPU backend does not probe OpenGL; that waits until a renderer is asked for.
    made->add(gpuBackend(std::move(glContexts)));
    return made;
}

void RenderContextRegistry::add(RenderBackend backend) {
    // Search and change share one lock, so two threads adding the same name cannot both append it.
    // A replaced backend keeps its place in the order names() reports.
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(backends_.begin(), backends_.end(),
                                   [&](const RenderBackend& b) { return b.name == backend.name; });
    if (same != backends_.end())
        *same = std::move(backend);
    else
        backends_.push_back(std::move(backend));
}

std::optional<RenderBackend> RenderContextRegistry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const RenderBackend& backend : backends_)
        if (backend.name == name) return backend;
    return std::nullopt;
}

std::vector<std::string> RenderContextRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const RenderBackend& backend : backends_) result.push_back(backend.name);
    return result;
}

PixelImage RenderContextRegistry::drawStill(std::string_view name, const TWGameState& state,
                                            std::shared_ptr<const LabelConfigurationProtocol> labels, int width,
                                            int height, const RenderBackendResources& resources,
                                            const std::shared_ptr<DispatchQueue>& queue) const {
    // find has released the lock by the time the drawing starts, so a slow still does not hold up
    // other threads, and a backend may call the registry without deadlock.
    const auto backend = find(name);
    // The second test is for entries such as the GPU one, which leave drawStill unset; calling an
    // empty std::function would throw.
    if (!backend || !backend->drawStill) return {};
    return backend->drawStill(state, std::move(labels), width, height, resources, queue);
}

RenderBackend RenderContextRegistry::softwareBackend() {
    RenderBackend backend;
    backend.name = std::string(softwareName);
    backend.makeRenderContext = [](int width, int height, const RenderBackendResources& resources,
                                   std::shared_ptr<DispatchQueue> operatingQueue) -> std::shared_ptr<TWRenderContext> {
        return makeSoftware(width, height, resources, std::move(operatingQueue));
    };
    backend.drawStill = [](const TWGameState& state, std::shared_ptr<const LabelConfigurationProtocol> labels,
                           int width, int height, const RenderBackendResources& resources,
                           const std::shared_ptr<DispatchQueue>& queue) {
        auto renderer = makeSoftware(width, height, resources, queue);
        // The state has to be handed in before draw, which paints it into the canvas. No character
        // is selected in a still.
        renderer->render(state, std::nullopt, std::move(labels));
        // The size is read back from the renderer because makeSoftware may have raised the one
        // asked for.
        Canvas picture(renderer->width(), renderer->height(), CanvasFormat::rgba);
        renderer->draw(picture);
        return picture.makePixelImage();
    };
    return backend;
}

RenderBackend RenderContextRegistry::gpuBackend(GLContextSource glContexts) {
    RenderBackend backend;
    backend.name = std::string(gpuName);
    // The function keeps the context source for as long as the entry or a copy of it lives, since
    // each renderer made needs it for its probe.
    backend.makeRenderContext = [glContexts = std::move(glContexts)](
                                    int width, int height, const RenderBackendResources& resources,
                                    std::shared_ptr<DispatchQueue> operatingQueue) -> std::shared_ptr<TWRenderContext> {
        // The probe returns a reason only on failure. It runs for every renderer made, so an
        // earlier failure does not rule out a later try.
        if (const auto why = GLFramePresenter::probe(glContexts, width, height)) throw RenderBackendUnavailable(*why);
        return GLRenderContext::create(width, height, std::move(operatingQueue), optionsWith(resources));
    };
    return backend;
}

RendererChoice makePreferredRenderer(const RenderContextRegistry& registry, int width, int height,
                                     const RenderBackendResources& resources, bool preferGPU) {
    RendererChoice choice;
    const auto queue = DispatchQueue::main();
    if (preferGPU) {
        if (const auto gpu = registry.find(RenderContextRegistry::gpuName); gpu && gpu->makeRenderContext) {
            try {
                choice.renderer = gpu->makeRenderContext(width, height, resources, queue);
                // Returning here leaves fallbackReason empty, which tells the caller that the GPU
                // renderer was not replaced.
                if (choice.renderer) return choice;
                choice.fallbackReason = "it made no renderer";
            } catch (const std::exception& error) {
                choice.fallbackReason = error.what();
            }
        } else {
            // Also the reason given when the entry exists but has no function to make a renderer.
            choice.fallbackReason = "it is not built in";
        }
    }
    // Nothing is caught here: there is no further backend to fall back on, so an exception from
    // this one reaches the caller.
    if (const auto software = registry.find(RenderContextRegistry::softwareName); software && software->makeRenderContext)
        choice.renderer = software->makeRenderContext(width, height, resources, queue);
    return choice;
}
