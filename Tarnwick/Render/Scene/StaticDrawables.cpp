/*
 * Turns static pictures, cast shadows and lights into draw records; nothing is painted here. A
 * draw first settles which frame and which rectangle apply, then adds its records in painting
 * order, and returns the area covered or an empty rectangle when it has nothing to show. Pictures
 * also decide how they meet the night: lit ones are recorded with their light, others may get
 * ambient silhouettes. Shadows and lights work on the darkness target, and coloured lights on the
 * tint target too.
 */
#include "Tarnwick/Render/Scene/StaticDrawables.h"

#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "Tarnwick/Render/SceneTypes.h"

#include <algorithm>
#include <numbers>

namespace {

// The second remainder brings negative values into range: -1 with count 4 goes to -1, then 3, and
// stays 3. The count must not be zero.
std::size_t positiveModulo(std::int64_t value, std::size_t count) {
    const std::int64_t n = std::int64_t(count);
    return std::size_t(((value % n) + n) % n);
}

}  // namespace

// ---- StaticNonShadowDrawable ----

StaticNonShadowDrawable::StaticNonShadowDrawable(CachedImagePtr image, int x, int y)
    : QRCDrawable(image ? image->layer : 0, LayerType::image, 0, x, y), image_(std::move(image)) {}

std::optional<std::size_t> StaticNonShadowDrawable::frameIndex(const CachedImage& image, std::int64_t frameNumber,
                                                               FrameRecorder& frame) {
    // A picture without frames also gets 0 here, so the caller still has to check that the frame
    // exists.
    if (image.frames.size() < 2) return 0;
    const std::size_t n = image.animationFrames.size();
    if (n == 0) return std::nullopt;
    // The list's size is capped to fit the 32-bit random call, and the result is held to n - 1.
    // Without randomness the list repeats: with entries 0, 2, 1, 2, frame number 5 gives k = 1 and
    // so frame 2.
    const std::size_t k =
        image.animatesRandomly
            ? std::min<std::size_t>(frame.randomBelow(std::uint32_t(std::min<std::size_t>(n, UINT32_MAX))), n - 1)
            : positiveModulo(frameNumber, n);
    const int entry = image.animationFrames[k];
    if (entry < 0 || std::size_t(entry) >= image.frames.size()) return std::nullopt;
    return std::size_t(entry);
}

CanvasRect StaticNonShadowDrawable::draw(FrameRecorder& frame, const DrawConfigState& config,
                                         TWImageCache& imageCache) {
    if (!image_) return {};
    const CachedImage& image = *image_;
    const auto index = frameIndex(image, config.frameNumber, frame);
    if (!index) return {};
    const PixelImage* framePixels = frameOf(image, std::int64_t(*index));
    if (!framePixels) return {};
    const PixelImage& picture = *framePixels;
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, frame.width(), frame.height());
    const LightingMode mode = config.lightingMode;

    if (layer() == 0 && mode == LightingMode::highContrast) {
        // A white outline round ground-level pictures; a see-through picture gets the scene behind
        // put back inside it afterwards, so that the white does not show through.
        const bool seeThrough = image.opacity < 1;
        // The snapshot must come before the outline, or the backdrop would put the white back
        // along with the scene.
        if (seeThrough) {
            DrawRecord snapshot;
            snapshot.paint = DrawPaint::snapshot;
            frame.add(std::move(snapshot));
        }
        drawing::recordOutline(frame, picture, rect, 1, 1, frame.pictureAlpha());
        if (seeThrough) {
            DrawRecord behind;
            behind.paint = DrawPaint::backdrop;
            behind.image = picture;
            behind.rect = rect;
            behind.alpha = frame.pictureAlpha();
            frame.add(std::move(behind));
        }
    }

    drawing::recordPicture(frame, picture, rect, image.opacity);

    // Emitting light counts only with a nonzero light id, but a picture immune to the dark comes
    // this way even with id 0.
    if ((image.emitsLight && image.lightingId != 0) || image.immuneToDark) {
        TWLightingInfo light;
        try {
            light = imageCache.lightingInfo(image.lightingId);
        } catch (const std::exception&) {
            // An unreadable light must not stop the frame: the picture is still recorded as lit,
            // with a default light record.
            light = TWLightingInfo{};
        }
        drawing::recordLitPicture(frame, picture, rect, CanvasColor::black(), light);
    } else if (image.layer >= -5 && image.layer <= 12 &&
               (mode == LightingMode::intense || mode == LightingMode::normal || mode == LightingMode::reduced)) {
        // Reached only by pictures not handled as lit above, on layers -5 to 12 inclusive, and in
        // neither the disabled nor the high-contrast mode.
        drawing::recordAmbientSilhouettes(frame, picture, rect, mode, config.ambientLightShadowShade,
                                          config.ambientColorAdjustShade, x(), y());
    }
    return rect;
}

// ---- StaticShadowDrawable ----

StaticShadowDrawable::StaticShadowDrawable(CachedImagePtr image, int x, int y)
    : QRCDrawable(image ? image->layer : 0, LayerType::shadow, 0, x, y), image_(std::move(image)) {}

CanvasRect StaticShadowDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    // The check for empty frames also protects the modulo below, which would divide by zero.
    if (!config.drawShadows || config.cannotSeeSky || !image_ || image_->frames.empty()) return {};
    const CachedImage& image = *image_;
    // Shadows step straight through the frames by frame number; the animation list and the random
    // choice are not used.
    const PixelImage* framePixels =
        frameOf(image, std::int64_t(positiveModulo(config.frameNumber, image.frames.size())));
    if (!framePixels) return {};
    const int W = frame.width();
    const int H = frame.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    DrawRecord record = drawing::silhouette(DrawRole::shadow, DrawTarget::darkness, *framePixels, rect,
                                            config.castShadowShadowShade, BlendMode::copy);
    if (frame.rotatingShadows()) {
        // The artwork's shadows stand as drawn at angle 180 and turn with the sun about a point
        // near the picture's left edge, a little above its middle.
        record.transform.pivot = {0.5 * W + x() - 0.45 * image.width, 0.5 * H - y() + 0.1 * image.height - 0.5};
        // Angle 180 gives no turn and 270 a quarter turn. DrawConfigState has already replaced an
        // angle of -1 by 0 when shadows are drawn.
        record.transform.rotation = double(config.shadowAngle) * std::numbers::pi / 180 - std::numbers::pi;
    }
    frame.add(std::move(record));
    return rect;
}

// ---- StaticLightDrawable ----

StaticLightDrawable::StaticLightDrawable(const CachedImage& image, const TWLightingInfo& lighting, int x, int y)
    : QRCDrawable(image.layer, LayerType::light, lighting.layer, x, y),
      flickersLighting_(image.flickersLighting),
      imageWidth_(image.width),
      imageHeight_(image.height),
      lighting_(lighting) {}

CanvasRect StaticLightDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    int jx = 0;
    int jy = 0;
    if (flickersLighting_) {
        // Shifts the centre by -1, 0 or 1 pixel on each axis, chosen anew at each draw, which
        // makes the light flicker.
        jx = int(frame.randomBelow(3)) - 1;
        jy = int(frame.randomBelow(3)) - 1;
    }
    const double cx = double(x()) + frame.width() / 2 + jx;
    const double cy = double(frame.height() / 2) - y() + jy;
    // A radius of 0 means the light is sized from its picture: 32 × 48 gives 57.6, and a tint disc
    // of 69.12.
    const double r = lighting_.radius != 0 ? double(lighting_.radius) : 1.2 * std::max(imageWidth_, imageHeight_);
    const bool white = drawing::isWhiteLight(lighting_);
    // Black in the darkness mask takes the night away. With a scale factor of 0.5 a white light
    // gets 0.45 and a coloured one 0.3; by day the factor is 0.
    drawing::recordLightDisc(frame, DrawTarget::darkness, DrawPaint::lightDisc, cx, cy, r, CanvasColor::black(),
                             config.lightingScaleFactor * (white ? 0.9 : 0.6), BlendMode::normal);
    // The tint disc is a fifth larger than the light disc.
    if (!white)
        drawing::recordLightDisc(frame, DrawTarget::tint, DrawPaint::tintDisc, cx, cy, 1.2 * r,
                                 drawing::colorOf(lighting_), 1, BlendMode::normal);
    // This is the box of the light disc, without the wider tint.
    return {cx - r, cy - r, 2 * r, 2 * r};
}
