/*
 * Draws one unmoving picture in up to three independent passes: the artwork, its cast shadow and
 * its light disc. The artwork goes onto the picture canvas and may also mark the shadow and colour
 * canvases, the shadow touches the shadow canvas alone, and a light works on the shadow canvas
 * and, if coloured, the colour one. Game positions count from the middle of the canvas with y
 * downwards, while the canvases have y upwards. The artwork and shadow passes return an empty
 * rectangle when they draw nothing.
 */
#include "Tarnwick/Render/Software/StaticDrawables.h"

#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/MobileDrawables.h"
#include "Tarnwick/Render/Software/QuartzRenderContext.h"

#include <algorithm>
#include <numbers>

namespace {

// The second remainder brings negative values into 0 … count - 1: for -1 and 4, -1 % 4 is -1, plus
// 4 is 3, and 3 % 4 stays 3. The count must not be zero, so callers rule that out first.
std::size_t positiveModulo(std::int64_t value, std::size_t count) {
    const std::int64_t n = std::int64_t(count);
    return std::size_t(((value % n) + n) % n);
}

}  // namespace

// ---- StaticNonShadowDrawable ----

StaticNonShadowDrawable::StaticNonShadowDrawable(CachedImagePtr image, int x, int y)
    : QRCDrawable(image ? image->layer : 0, LayerType::image, 0, x, y), image_(std::move(image)) {}

// Turns a frame number into an index into image.frames by way of the animation list, whose entries
// are themselves frame indices. With the list {0, 2, 1}, frame number 4 gives position 1 and so
// frame 2. An empty list or an entry outside image.frames gives no index, and draw() then paints
// nothing.
std::optional<std::size_t> StaticNonShadowDrawable::frameIndex(const CachedImage& image, std::int64_t frameNumber,
                                                               QuartzRenderContext& renderer) {
    if (image.frames.size() < 2) return 0;
    const std::size_t n = image.animationFrames.size();
    if (n == 0) return std::nullopt;
    // A random animation ignores the frame number and takes a new number from the renderer on each
    // call, so drawing it twice in one frame can show two different pictures.
    const std::size_t k = image.animatesRandomly
                              ? std::min<std::size_t>(renderer.randomBelow(std::uint32_t(std::min<std::size_t>(n, UINT32_MAX))), n - 1)
                              : positiveModulo(frameNumber, n);
    const int entry = image.animationFrames[k];
    if (entry < 0 || std::size_t(entry) >= image.frames.size()) return std::nullopt;
    return std::size_t(entry);
}

CanvasRect StaticNonShadowDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config,
                                         TWImageCache& imageCache) {
    if (!image_) return {};
    const CachedImage& image = *image_;
    const auto index = frameIndex(image, config.frameNumber, renderer);
    if (!index) return {};
    const PixelImage* framePixels = frameOf(image, std::int64_t(*index));
    if (!framePixels) return {};
    const CanvasImage frame(*framePixels);
    const int W = renderer.width();
    const int H = renderer.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    const LightingMode mode = config.lightingMode;
    Canvas& context = renderer.context();
    Canvas& shadow = renderer.shadowContext();
    Canvas& colorAdjust = renderer.colorAdjust();

    if (layer() == 0 && mode == LightingMode::highContrast) {
        // A white outline round ground-level pictures; a see-through picture gets the scene behind
        // put back inside it afterwards, so that the white does not show through.
        const CanvasImage behind = image.opacity < 1 ? context.makeImage() : CanvasImage();
        // Nine white stamps of the silhouette, shifted by -1 to 1 pixel each way, make a rim one
        // pixel wide. The artwork must be drawn after them, as they also cover its own area.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const CanvasRect moved = rect.offsetBy(dx, dy);
                context.saveGState();
                context.clipToMask(moved, frame);
                context.setFillColor(CanvasColor::white());
                context.fillRect(moved);
                context.restoreGState();
            }
        // The snapshot is null for opaque pictures, which hide the white themselves. Clipping to
        // the unshifted silhouette restores the scene inside it and leaves the rim white.
        if (!behind.isNull()) {
            context.saveGState();
            context.clipToMask(rect, frame);
            context.drawImage(behind, {0, 0, double(W), double(H)});
            context.restoreGState();
        }
    }

    context.setAlpha(image.opacity);
    context.drawImage(frame, rect);

    // A light source or a picture immune to the dark is handled with its own light; others get
    // ambient silhouettes, but only on layers -5 to 12 and in the three listed modes. In the
    // remaining cases the shadow and colour canvases stay untouched.
    if ((image.emitsLight && image.lightingId != 0) || image.immuneToDark) {
        TWLightingInfo light;
        try {
            light = imageCache.lightingInfo(image.lightingId);
        } catch (const std::exception&) {
            // A failed lookup falls back to a default light, so the exception does not end the
            // drawing.
            light = TWLightingInfo{};
        }
        drawing::paintLitPicture(shadow, colorAdjust, frame, rect, CanvasColor::black(), light);
    } else if (image.layer >= -5 && image.layer <= 12 &&
               (mode == LightingMode::intense || mode == LightingMode::normal || mode == LightingMode::reduced)) {
        drawing::paintAmbientSilhouettes(renderer, shadow, colorAdjust, frame, rect, mode, config.ambientLightShadowShade,
                                         config.ambientColorAdjustShade, x(), y());
    }
    return rect;
}

// ---- StaticShadowDrawable ----

StaticShadowDrawable::StaticShadowDrawable(CachedImagePtr image, int x, int y)
    : QRCDrawable(image ? image->layer : 0, LayerType::shadow, 0, x, y), image_(std::move(image)) {}

CanvasRect StaticShadowDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache&) {
    if (!config.drawShadows || config.cannotSeeSky || !image_ || image_->frames.empty()) return {};
    const CachedImage& image = *image_;
    // The frame number steps directly through image.frames here: number 7 with 3 frames picks
    // frame 1. The emptiness check above keeps the divisor from being zero.
    const PixelImage* framePixels = frameOf(image, std::int64_t(positiveModulo(config.frameNumber, image.frames.size())));
    if (!framePixels) return {};
    const int W = renderer.width();
    const int H = renderer.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    Canvas& shadow = renderer.shadowContext();
    shadow.saveGState();
    shadow.setFillColor(config.castShadowShadowShade);
    // Copy replaces what the canvas holds instead of adding to it, so where two shadows fully
    // overlap the shade does not build up.
    shadow.setBlendMode(BlendMode::copy);
    if (renderer.defaults().boolForKey(DefaultsKey::experimentalRotatingShadowsEnabled)) {
        // The artwork's shadows stand as drawn at angle 180 and turn with the sun about a point
        // near the picture's left edge, a little above its middle.
        const double px = 0.5 * W + x() - 0.45 * image.width;
        const double py = 0.5 * H - y() + 0.1 * image.height - 0.5;
        shadow.translateBy(px, py);
        // Moving the pivot to the origin, turning and moving back leaves the pivot in place. An
        // angle of 180 gives no turn, 270 a quarter turn.
        shadow.rotateBy(double(config.shadowAngle) * std::numbers::pi / 180 - std::numbers::pi);
        shadow.translateBy(-px, -py);
    }
    // The mask is set after the turn so that silhouette and fill rotate together.
    shadow.clipToMask(rect, CanvasImage(*framePixels));
    shadow.fillRect(rect);
    shadow.restoreGState();
    return rect;
}

// ---- StaticLightDrawable ----

StaticLightDrawable::StaticLightDrawable(const CachedImage& image, const TWLightingInfo& lighting, int x, int y)
    : QRCDrawable(image.layer, LayerType::light, lighting.layer, x, y),
      flickersLighting_(image.flickersLighting),
      imageWidth_(image.width),
      imageHeight_(image.height),
      lighting_(lighting) {}

CanvasRect StaticLightDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache&) {
    int jx = 0;
    int jy = 0;
    if (flickersLighting_) {
        // Flicker shifts the centre by -1, 0 or 1 pixel on each axis, anew at every draw.
        jx = int(renderer.randomBelow(3)) - 1;
        jy = int(renderer.randomBelow(3)) - 1;
    }
    const double cx = double(x()) + renderer.width() / 2 + jx;
    const double cy = double(renderer.height() / 2) - y() + jy;
    // A radius of zero means the light is sized from its picture: 64 × 32 gives 1.2 * 64 = 76.8.
    const double r = lighting_.radius != 0 ? double(lighting_.radius) : 1.2 * std::max(imageWidth_, imageHeight_);
    const bool white = drawing::isWhiteLight(lighting_);
    // Black is painted at a strength of 0.9 for white light and 0.6 for coloured light, times the
    // configured scale.
    drawing::paintLightDisc(renderer.shadowContext(), renderer.lightingGradient(), cx, cy, r, CanvasColor::black(),
                            config.lightingScaleFactor * (white ? 0.9 : 0.6), BlendMode::normal);
    if (!white) {
        // The tint disc is a fifth larger than the light disc.
        drawing::paintLightDisc(renderer.colorAdjust(), renderer.colorGradient(), cx, cy, 1.2 * r,
                                drawing::colorOf(lighting_), 1, BlendMode::normal);
    }
    return {cx - r, cy - r, 2 * r, 2 * r};
}
