/*
 * Takes game states in on one side and paints the newest on demand on the other. render() only
 * hands the state to the intake and asks the layer for display; the layer later calls back through
 * drawLayer(), and draw() takes the pending state, has the describer turn it into a frame
 * description and lets the player paint that. The player works on bitmaps owned here, and calls
 * back into sampleShadowShade() when it needs the shade under a silhouette. The character list is
 * refreshed in draw(), so it belongs to the last painted frame and not to the last one handed in.
 */
#include "Tarnwick/Render/Software/CairoRenderContext.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/Scene/BubbleRenderer.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"
#include "Tarnwick/Render/PowerBars.h"
#include "Tarnwick/Render/Scene/SceneBuilder.h"
#include "Tarnwick/Render/SceneChanges.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

CanvasImage CairoRenderContext::makeRadialGradient(double innerStop) {
    Canvas canvas(400, 400, CanvasFormat::grey);
    cairo_t* cr = canvas.cairo();
    cairo_pattern_t* gradient = cairo_pattern_create_radial(200, 200, 0, 200, 200, 200);
    cairo_pattern_add_color_stop_rgb(gradient, innerStop, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(gradient, 1.0, 0, 0, 0);
    // Drawn before its start and beyond its end: white in the middle, black outside.
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    cairo_save(cr);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(gradient);
    // makeImage() copies the pixels, so the picture outlives the local canvas.
    CanvasImage image = canvas.makeImage();
    if (image.isNull()) fatalError("Couldn't make image from CGContext");
    return image;
}

std::shared_ptr<CairoRenderContext> CairoRenderContext::create(int width, int height,
                                                                 std::shared_ptr<DispatchQueue> operatingQueue,
                                                                 RendererOptions options) {
    // The constructor is private, which rules out std::make_shared here.
    auto renderer = std::shared_ptr<CairoRenderContext>(
        new CairoRenderContext(width, height, std::move(operatingQueue), std::move(options)));
    // The layer wants a shared pointer to its delegate, and none exists until the constructor has
    // returned.
    renderer->layer_->setDelegate(renderer);
    return renderer;
}

CairoRenderContext::CairoRenderContext(int width, int height, std::shared_ptr<DispatchQueue> operatingQueue,
                                         RendererOptions options)
    : logger_("render.quartz"),
      operatingQueue_(std::move(operatingQueue)),
      width_(width),
      height_(height),
      context_(std::make_unique<Canvas>(width, height, CanvasFormat::rgba)),
      shadowContext_(std::make_unique<Canvas>(width, height, CanvasFormat::grey)),
      colorAdjust_(std::make_unique<Canvas>(width, height, CanvasFormat::rgba)),
      shadowSamplingContext_(
          std::make_unique<Canvas>(paddedSamplingSize(width), paddedSamplingSize(height), CanvasFormat::rgba)),
      tintSamplingContext_(
          std::make_unique<Canvas>(paddedSamplingSize(width), paddedSamplingSize(height), CanvasFormat::rgba)),
      selectionSpinner_(100),
      lightingGradient_(makeRadialGradient(0.5)),
      colorGradient_(makeRadialGradient(0.6)),
      layer_(std::make_shared<RasterLayer>()),
      describer_(std::move(options), width, height, "CairoRenderContext") {
    // The queue is dereferenced by the precondition checks in render() and draw(), so a null one
    // is refused here.
    if (!operatingQueue_) fatalError("CairoRenderContext needs an operating queue");
    layer_->setBounds({0, 0, double(width), double(height)});
    layer_->setOpaque(true);
    // The targets refer to the bitmaps and gradients of this object, so the player is made once
    // they exist. In the class it is declared after them and is therefore destroyed before them.
    player_ = std::make_unique<SoftwareFramePlayer>(frameTargets());
}

CairoRenderContext::~CairoRenderContext() = default;

void CairoRenderContext::render(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                                 std::shared_ptr<const LabelConfigurationProtocol> labelConfiguration) {
    dispatchPreconditionOnQueue(*operatingQueue_);
    intake_.hand(gameState, selectedCharacter, std::move(labelConfiguration));

    // Queued blocks hold a weak pointer, so a waiting redraw neither keeps a dropped renderer
    // alive nor touches a destroyed one.
    std::weak_ptr<CairoRenderContext> weak = weak_from_this();
    if (!haveSetLayerDelegate_) {
        // Set before the block runs, so a second render() in the meantime does not queue another
        // attach.
        haveSetLayerDelegate_ = true;
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->attachLayer();
        });
    } else if (DispatchQueue::main()->isCurrent()) {
        // Already on the layer's queue (the software renderer's usual one): no hop per frame.
        setNeedsDisplay();
    } else {
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->setNeedsDisplay();
        });
    }
}

std::uint32_t CairoRenderContext::lastRenderedFrame() const {
    // Gives 0 while the intake holds no frame.
    return intake_.frame() ? intake_.frame()->gameState.frameNumber() : 0;
}

void CairoRenderContext::resetBubbles() {
    // Nothing is redrawn here; the next frame shows no old bubble.
    if (auto* bubbles = describer_.bubbles()) bubbles->resetBubbles();
}

void CairoRenderContext::attachLayer() {
    layer_->setDelegate(weak_from_this());
    layer_->setNeedsDisplay();
}

void CairoRenderContext::setNeedsDisplay() { layer_->setNeedsDisplay(); }

void CairoRenderContext::drawLayer(RenderLayer&, Canvas& canvas) { draw(canvas); }

void CairoRenderContext::draw(Canvas& target) { draw(target, nullptr); }

void CairoRenderContext::draw(Canvas& target, FramePassTimes* times) {
    dispatchPreconditionOnQueue(*operatingQueue_);
    // With no state pending, no labels or no image cache the target is left exactly as it was.
    const auto& pending = intake_.take();
    if (!pending || !pending->labels || !describer_.imageCache()) return;
    const auto start = std::chrono::steady_clock::now();
    // The describe step, at paint time: the newest state, with those not drawn folded in.
    std::optional<FrameDescription> described =
        describer_.describe(pending->gameState, *pending->labels, pending->selectedCharacter, logger_);
    FrameDescription& frame = *described;
    // Moved out before the frame itself is moved into the player below.
    charactersFromTopDown_ = std::move(frame.characters);
    if (times)
        times->scene += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    player_->setPassTimes(times);
    player_->playFrame(std::move(frame), target);
    // The times belong to the caller, so the player must not keep the pointer past this call.
    player_->setPassTimes(nullptr);
}

SoftwareFrameTargets CairoRenderContext::frameTargets() {
    return SoftwareFrameTargets{*context_,
                                *shadowContext_,
                                *colorAdjust_,
                                lightingGradient_,
                                colorGradient_,
                                selectionSpinner_,
                                [this](const CanvasImage& mask, CanvasRect rect, CanvasColor fallback) {
                                    return sampleShadowShade(mask, rect, fallback);
                                },
                                &discCoverage_};
}

// Works in three steps: the silhouette becomes a clip in a corner of the scratch bitmap, the
// fallback and then the darkness mask are painted through it, and the covered pixels are averaged.
CanvasColor CairoRenderContext::sampleShadowShade(const CanvasImage& mask, CanvasRect rect, CanvasColor fallback) {
    Canvas& s = *shadowSamplingContext_;
    // Only the top-left w × h corner is used; a silhouette larger than the scratch bitmap is
    // sampled over the part that fits.
    const int w = std::clamp(int(std::clamp(rect.width, 0.0, 1e9)), 0, s.width());
    // The inner clamp comes before the conversion because a double outside the range of int has no
    // defined result. A side below one pixel becomes 0 and gives the fallback.
    const int h = std::clamp(int(std::clamp(rect.height, 0.0, 1e9)), 0, s.height());
    if (w == 0 || h == 0 || mask.isNull()) return fallback;
    // Rows in memory count from the top while user space counts from the bottom. With a scratch
    // height of 128 and h = 30, y0 is 98, and user rows 98 to 128 are the first 30 rows of memory.
    const int y0 = s.height() - h;

    s.resetClip();
    {
        std::uint8_t* data = s.data();
        for (int row = 0; row < h; ++row) std::memset(data + std::size_t(row) * s.bytesPerRow(), 0, std::size_t(w) * 4);
        s.markDirty();
    }
    s.setAlpha(1);
    s.setBlendMode(BlendMode::normal);
    s.clipToMask({0, double(y0), double(w), double(h)}, mask);
    // This colour stays visible where the silhouette reaches past the play field, since the
    // darkness mask drawn next does not cover that part.
    s.setFillColor(fallback);
    s.fillRect({0, double(y0), double(w), double(h)});
    const double originX = std::trunc(std::clamp(rect.x, -1e9, 1e9));
    const double originY = std::trunc(std::clamp(rect.y, -1e9, 1e9));
    // Shifts the mask so that its point (originX, originY) lands on (0, y0). Whole-number offsets
    // at unchanged size keep it pixel for pixel.
    s.drawImage(shadowContext_->liveImage(), {-originX, y0 - originY, double(width_), double(height_)});
    s.resetClip();

    // Sum the straight grey of every covered pixel.
    float sum = 0;
    float count = 0;
    const std::uint8_t* data = s.data();
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* line = data + std::size_t(row) * s.bytesPerRow();
        for (int column = 0; column < w; ++column) {
            std::uint32_t word;
            std::memcpy(&word, line + std::size_t(column) * 4, 4);
            if (word == 0) continue;
            const std::uint8_t alpha = alphaOf(word);
            if (alpha == 0) continue;
            // The scratch pixels are premultiplied, so dividing by alpha recovers the grey: red 64
            // at alpha 128 counts as 0.5. A faintly covered pixel weighs as much as a full one.
            sum += float(redOf(word)) / float(alpha);
            count += 1;
        }
    }
    if (count == 0) return fallback;
    return CanvasColor::grey(double(sum / count));
}
