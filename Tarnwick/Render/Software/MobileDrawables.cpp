/*
 * Draws mobiles in three parts, as separate drawables: the cast shadow, the light and the picture
 * itself. Beside the picture they paint two bitmaps of the same frame, the darkness
 * (shadowContext) and the tint (colorAdjust), where a light paints black into the darkness and a
 * dark caster white. A pose byte holds the frame's column in its low four bits and the row in the
 * next two. The draw methods return the rectangle of what they drew, or an empty one when they
 * drew nothing. Canvas state is saved and restored around the steps, except for the picture's
 * alpha, which is left set on purpose.
 */
#include "Tarnwick/Render/Software/MobileDrawables.h"

#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/QuartzRenderContext.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Frames are stored row by row, so pose (3, 1) is frame 3 + 16 * 1 = 19.
constexpr int columnsPerRow = 16;
constexpr int lyingFrame = 32;  // pose (0, 2)

bool isPose(int frameX, int frameY, int column, int row) { return frameX == column && frameY == row; }

// Long shadows and lifted lights are for standing poses: not lying (0, 2) and not (9, 2).
bool isStandingForLongShadow(int frameX, int frameY) {
    return !isPose(frameX, frameY, 0, 2) && !isPose(frameX, frameY, 9, 2);
}

// The light record of `id`, or nothing when it cannot be read.
std::optional<TWLightingInfo> readLight(TWImageCache& cache, std::uint32_t id) {
    // A light that cannot be read must not stop the frame from being drawn, so the exception ends
    // here and the caller picks its own fallback.
    try {
        return cache.lightingInfo(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

CanvasRect spriteRect(int x, int y, int w, int h, int bitmapWidth, int bitmapHeight) {
    // Turns a game position, counted from the middle with y down, into a rectangle with y up. A 44
    // by 44 picture at (10, 20) on 800 by 600 gets x = 10 + 400 - 22 = 388 and y = 300 - 20 - 21 =
    // 259. The halves are cut to whole numbers, so the rectangle stays on whole pixels.
    return {double(x + bitmapWidth / 2 - w / 2), double(bitmapHeight / 2 - y) - std::trunc(h * 0.5 - 0.5), double(w),
            double(h)};
}

const PixelImage* frameOf(const CachedImage& image, std::int64_t index) {
    // Out of range and empty frames both give null, so callers have one case to check. The pointer
    // leads into the image's own list of frames and is good only while the image lives.
    if (index < 0 || std::uint64_t(index) >= image.frames.size()) return nullptr;
    const PixelImage& frame = image.frames[std::size_t(index)];
    return frame.isNull() ? nullptr : &frame;
}

namespace drawing {

void fillSilhouette(Canvas& canvas, const CanvasImage& frame, CanvasRect rect) {
    // Colour, alpha and blend mode are the caller's and must be set beforehand. The save is there
    // for the clip, which would otherwise limit what the caller draws next.
    canvas.saveGState();
    canvas.clipToMask(rect, frame);
    canvas.fillRect(rect);
    canvas.restoreGState();
}

CanvasColor tintAt(Canvas& colorAdjust, int x, int y, CanvasColor fallback) {
    const std::int64_t column = std::int64_t(x) + colorAdjust.width() / 2;
    const std::int64_t row = std::int64_t(y) + colorAdjust.height() / 2;
    // Columns run from 0 to width - 1, so on a bitmap 800 wide x = -400 is the first one inside
    // and x = 400 the first one outside.
    if (column < 0 || row < 0 || column >= colorAdjust.width() || row >= colorAdjust.height()) return fallback;
    const std::uint32_t p = colorAdjust.pixel(int(column), int(row));
    return CanvasColor::rgb(redOf(p) / 255.0, greenOf(p) / 255.0, blueOf(p) / 255.0);
}

void paintAmbientSilhouettes(QuartzRenderContext& renderer, Canvas& shadow, Canvas& colorAdjust, const CanvasImage& frame,
                             CanvasRect rect, LightingMode mode, CanvasColor shade, CanvasColor tint, int x, int y) {
    const bool intense = mode == LightingMode::intense;
    shadow.saveGState();
    // The intense mode takes its shade and tint from what is already on the bitmaps, so lights
    // that should colour the mobile have to be painted before it. Both are sampled before their
    // own silhouette is filled, or it would be measuring itself. Other modes use the given colours
    // as they are.
    shadow.setFillColor(intense ? renderer.sampleShadowShade(frame, rect, shade) : shade);
    shadow.setBlendMode(BlendMode::normal);
    shadow.setAlpha(1);
    fillSilhouette(shadow, frame, rect);
    shadow.restoreGState();

    colorAdjust.saveGState();
    colorAdjust.setFillColor(intense ? tintAt(colorAdjust, x, y, tint) : tint);
    colorAdjust.setBlendMode(BlendMode::normal);
    colorAdjust.setAlpha(1);
    fillSilhouette(colorAdjust, frame, rect);
    colorAdjust.restoreGState();
}

// Equal channels count as white at any brightness: (40, 40, 40) and (0, 0, 0) do as well.
bool isWhiteLight(const TWLightingInfo& light) { return light.red == light.green && light.green == light.blue; }

CanvasColor colorOf(const TWLightingInfo& light) {
    return CanvasColor::rgb(light.red / 255.0, light.green / 255.0, light.blue / 255.0);
}

void paintLitPicture(Canvas& shadow, Canvas& colorAdjust, const CanvasImage& frame, CanvasRect rect,
                     CanvasColor darkness, const TWLightingInfo& light) {
    shadow.saveGState();
    shadow.setFillColor(darkness);
    // Copy replaces the darkness under the silhouette instead of mixing with it, so earlier lights
    // and shadows no longer count there.
    shadow.setBlendMode(BlendMode::copy);
    shadow.setAlpha(1);
    fillSilhouette(shadow, frame, rect);
    shadow.restoreGState();

    colorAdjust.saveGState();
    colorAdjust.setAlpha(1);
    colorAdjust.clipToMask(rect, frame);
    colorAdjust.setBlendMode(BlendMode::copy);
    // Under a white light the picture's own colours go into the tint; a coloured light puts its
    // one colour over the whole silhouette.
    if (isWhiteLight(light)) {
        colorAdjust.drawImage(frame, rect);
    } else {
        colorAdjust.setFillColor(colorOf(light));
        colorAdjust.fillRect(rect);
    }
    colorAdjust.restoreGState();
}

void paintLightDisc(Canvas& canvas, const CanvasImage& gradient, double cx, double cy, double r, CanvasColor color,
                    double alpha, BlendMode mode) {
    // Written as a negation so that NaN is turned away along with zero and negative radii. Zero or
    // infinity would make the squash below NaN.
    if (!(r > 0) || !std::isfinite(r)) return;
    const double squash = r / (r / 0.75);
    const CanvasRect disc{cx - r, cy - r, 2 * r, 2 * r};
    canvas.saveGState();
    // Scaling alone would also pull the centre towards y = 0. With cy = 200 and r = 60 the shift
    // is 50: the edges 140 and 260 land on 155 and 245, an ellipse 120 wide and 90 high that is
    // still centred on 200.
    canvas.translateBy(0, cy - squash * cy);
    canvas.scaleBy(1, squash);
    canvas.clipToMask(disc, gradient);
    canvas.setFillColor(color);
    canvas.setAlpha(alpha);
    canvas.setBlendMode(mode);
    canvas.fillRect(disc);
    canvas.restoreGState();
}

}  // namespace drawing

// ---- MobileDrawable ----

MobileDrawable::MobileDrawable(CachedImagePtr image, std::uint8_t pose, std::int16_t x, std::int16_t y,
                               std::optional<std::string> name, std::uint8_t mobileId, MobileType mobileType,
                               bool beingIgnored)
    : QRCDrawable(image ? image->layer : 0, LayerType::image,
                  (mobileType == MobileType::monster && (pose & 15) == 0 && ((pose >> 4) & 3) == 2) ? -1 : 0, x, y),
      image_(std::move(image)),
      frameX_(pose & 15),
      frameY_((pose >> 4) & 3),
      name_(std::move(name)),
      mobileId_(mobileId),
      mobileType_(mobileType),
      beingIgnored_(beingIgnored) {}

CanvasRect MobileDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config,
                                TWImageCache& imageCache) {
    // Without an image, or with a pose the image has no frame for, nothing is drawn and no bitmap
    // changes.
    if (!image_) return {};
    const CachedImage& image = *image_;
    const int frameIndex = frameX_ + columnsPerRow * frameY_;
    const PixelImage* framePixels = frameOf(image, frameIndex);
    if (!framePixels) return {};
    const CanvasImage frame(*framePixels);
    const int W = renderer.width();
    const int H = renderer.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    const LightingMode mode = config.lightingMode;
    Canvas& context = renderer.context();
    Canvas& shadow = renderer.shadowContext();
    Canvas& colorAdjust = renderer.colorAdjust();

    if (mode == LightingMode::highContrast) {
        // A white outline; painted with whatever alpha the previous picture left.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                // Nine white copies, each at most a pixel off; an opaque picture drawn at the end
                // covers the middle and leaves a rim one pixel wide.
                const CanvasRect moved = rect.offsetBy(dx, dy);
                context.saveGState();
                context.clipToMask(moved, frame);
                context.setFillColor(CanvasColor::white());
                context.fillRect(moved);
                context.restoreGState();
            }
    }

    // The first case that fits wins: being ignored comes before any lighting, and a dark caster is
    // treated as one even if it also emits light.
    if (beingIgnored_) {
        // No lighting treatment for someone the user ignores.
    } else if (image.isDarkCaster) {
        const auto light = readLight(imageCache, image.lightingId);
        shadow.saveGState();
        shadow.setFillColor(CanvasColor::white());
        shadow.setBlendMode(BlendMode::normal);
        // The light's alpha sets how strongly the white covers the darkness: 128 gives about 0.5.
        // If the light cannot be read, it covers fully.
        shadow.setAlpha(light ? light->alpha / 255.0 : 1.0);
        drawing::fillSilhouette(shadow, frame, rect);
        shadow.restoreGState();
    } else if (image.lightingId != 0 && image.emitsLight) {
        const TWLightingInfo light = readLight(imageCache, image.lightingId).value_or(TWLightingInfo{});
        drawing::paintLitPicture(shadow, colorAdjust, frame, rect, config.monsterAmbientShade, light);
    } else if (image.opacity >= 1) {
        // In the remaining modes, high contrast among them, an opaque mobile leaves the darkness
        // and the tint as they are.
        if (mode == LightingMode::intense || mode == LightingMode::normal || mode == LightingMode::reduced) {
            drawing::paintAmbientSilhouettes(renderer, shadow, colorAdjust, frame, rect, mode, config.monsterAmbientShade,
                                             config.ambientColorAdjustShade, x(), y());
        }
    } else {
        bool treated = true;
        // Lying down, the mobile gets no halo and no scene behind it; its frame only goes into the
        // tint. It still counts as treated, so the darkness below is painted.
        if (frameIndex == lyingFrame) {
            colorAdjust.saveGState();
            colorAdjust.setBlendMode(BlendMode::normal);
            colorAdjust.drawImage(frame, rect);
            colorAdjust.restoreGState();
        } else {
            // The see-through mobile: the scene behind shows through its silhouette, with a faint
            // white halo at night.
            const CanvasImage behind = context.makeImage();
            if (behind.isNull()) {
                treated = false;
            } else {
                const double doubled = 2 * config.effectiveNight;
                // The halo grows with the night and stops at half strength: 0.25 gives 0.25, while
                // 0.5 and above give 0.5. A negative night gives none.
                const double glow = doubled < 0 ? 0 : 0.5 * std::min(doubled, 1.0);
                for (int dx = -2; dx <= 2; dx += 2)
                    for (int dy = -2; dy <= 2; dy += 2) {
                        const CanvasRect moved = rect.offsetBy(dx, dy);
                        context.saveGState();
                        context.clipToMask(moved, frame);
                        context.setFillColor(CanvasColor::white());
                        context.setBlendMode(BlendMode::normal);
                        context.setAlpha(glow);
                        context.fillRect(moved);
                        context.restoreGState();
                    }
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy) {
                        // Paints the scene back over the halo, up to one pixel beyond the
                        // silhouette. The halo reached two pixels out, so a thin ring of it
                        // remains.
                        context.saveGState();
                        context.clipToMask(rect.offsetBy(dx, dy), frame);
                        context.drawImage(behind, {0, 0, double(W), double(H)});
                        context.restoreGState();
                    }
                colorAdjust.saveGState();
                // The colour mode takes hue and saturation from the frame and keeps the brightness
                // already in the tint.
                colorAdjust.setBlendMode(BlendMode::color);
                colorAdjust.drawImage(frame, rect);
                colorAdjust.restoreGState();
            }
        }
        if (treated) {
            shadow.saveGState();
            shadow.setFillColor(config.monsterAmbientShade);
            shadow.setBlendMode(BlendMode::normal);
            shadow.setAlpha(1);
            drawing::fillSilhouette(shadow, frame, rect);
            shadow.restoreGState();
        }
    }

    // The picture itself; the alpha stays set for what comes next in this frame.
    context.setAlpha(image.opacity);
    context.drawImage(frame, rect);
    // The outline and the halo reach one or two pixels beyond this rectangle.
    return rect;
}

// ---- MobileShadowDrawable ----

MobileShadowDrawable::MobileShadowDrawable(CachedImagePtr image, std::uint8_t pose, std::int16_t x, std::int16_t y)
    : QRCDrawable(image ? image->layer : 0, LayerType::shadow, (pose & 63) == 32 ? -2 : -1, x, y),
      image_(std::move(image)),
      frameX_(pose & 15),
      frameY_((pose >> 4) & 3) {}

std::optional<MobileShadowDrawable::LongShadow> MobileShadowDrawable::longShadowTransform(std::int64_t shadowAngle,
                                                                                          int frameX, int frameY) {
    const double angle = double(shadowAngle);
    // Rounds the angle to steps of 45 degrees: 0 gives q = 0, 90 gives 2 and 180 gives 4, so s
    // becomes 4, 2 and 0. The check below refuses angles so large that the remainder would turn
    // negative.
    const std::int64_t q = std::int64_t(std::trunc((angle + 22.5) / 45));
    if (20 - q < 0 || frameX < 0 || frameX > 15 || frameY < 0 || frameY > 2) return std::nullopt;
    const int s = int((20 - q) % 8);
    LongShadow result;
    if (frameY == 2) {
        // Columns 0, 2, 3 and 9 of this row keep their own frame at any angle. The others use
        // frame 16 near 180 degrees and frame 0 near 0, and their own in between: column 5 at 90
        // degrees gives 37.
        const bool ownFrame = frameX == 0 || frameX == 2 || frameX == 3 || frameX == 9;
        if (!ownFrame && s == 0)
            result.frame = 16;
        else if (!ownFrame && s == 4)
            result.frame = 0;
        else
            result.frame = 32 + frameX;
    } else {
        const int d = (frameX + columnsPerRow * frameY) / 4;
        const int k = frameX % 4;
        // Frames 0 to 31 form eight groups of four; the group turns with the sun and the place
        // within it stays. At 90 degrees s is 2 and r equals d, so the frame is unchanged. At 0
        // degrees s is 4: frame 21 has d = 5 and k = 1, so r = 11 % 8 = 3 and the result is frame
        // 13. Adding 10 also keeps the sum positive.
        const int r = (d - s + 10) % 8;
        result.frame = 4 * r + k;
    }
    // Shortest at 90 degrees, with 0.85 of the height, about 1.42 at 45 and about 10 at 0 or 180,
    // where the sun is lowest.
    result.scaleY = 0.85 + std::pow(angle - 90, 4) / 7144200.000000001;
    // Swings from a quarter turn one way at 0 degrees, through none at 90, to a quarter turn the
    // other way at 180.
    result.rotation = std::sin(angle * std::numbers::pi / 180 - std::numbers::pi / 2) * std::numbers::pi / 2;
    return result;
}

CanvasPoint MobileShadowDrawable::shortShadowOffset(std::int64_t a) {
    // The offsets are in y-up space, so at midday (0, -4) lies below the picture. A limit belongs
    // to the band after it: 29 gives (-4, 0) and 30 gives (-2, -2). Angles outside 0 to 180 do not
    // shift the shadow.
    if (a < 0 || a > 180) return {0, 0};
    if (a < 30) return {-4, 0};
    if (a < 60) return {-2, -2};
    if (a < 120) return {0, -4};
    if (a < 150) return {2, -2};
    return {4, 0};
}

CanvasRect MobileShadowDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache&) {
    // An angle of -1 stands for no shadow at all, so it must be caught before the angle is used
    // for reckoning.
    if (config.cannotSeeSky || config.shadowAngle == -1 || !config.drawShadows || !image_) return {};
    const CachedImage& image = *image_;
    const PixelImage* framePixels = frameOf(image, frameX_ + columnsPerRow * frameY_);
    if (!framePixels) return {};
    const int W = renderer.width();
    const int H = renderer.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    const std::int64_t angle = config.shadowAngle;
    Canvas& shadow = renderer.shadowContext();

    if (image.castsLongShadow && isStandingForLongShadow(frameX_, frameY_)) {
        const auto transform = longShadowTransform(angle, frameX_, frameY_);
        // Without a usable transform or frame there is no shadow; the short one is not drawn in
        // its place.
        if (!transform) return {};
        const PixelImage* shadowFrame = frameOf(image, transform->frame);
        if (!shadowFrame) return {};
        // Mirrored downwards about the middle of the feet, stretched and turned with the sun.
        const double px = x() + W / 2;
        const double py = rect.y;
        shadow.saveGState();
        shadow.setFillColor(config.castShadowShadowShade);
        // Copy sets the shade instead of adding to it, so shadows that overlap do not grow darker.
        shadow.setBlendMode(BlendMode::copy);
        shadow.setInterpolationQuality(InterpolationQuality::defaultQuality);
        // Read from the last step up: the feet move to the origin, the shape is flipped and
        // stretched, turned, and moved back. At 90 degrees a point 40 above the feet lands 34
        // below them.
        shadow.translateBy(px + transform->dx, py + transform->dy);
        shadow.rotateBy(transform->rotation);
        shadow.scaleBy(1, -transform->scaleY);
        shadow.translateBy(-px - transform->dx, -py - transform->dy);
        shadow.clipToMask(rect, CanvasImage(*shadowFrame));
        shadow.fillRect(rect);
        shadow.restoreGState();
        return rect;
    }

    const CanvasPoint offset = shortShadowOffset(angle);
    shadow.saveGState();
    shadow.setFillColor(config.castShadowShadowShade);
    shadow.setBlendMode(BlendMode::copy);
    shadow.setInterpolationQuality(InterpolationQuality::defaultQuality);
    shadow.translateBy(offset.x, offset.y);
    shadow.clipToMask(rect, CanvasImage(*framePixels));
    shadow.fillRect(rect);
    shadow.restoreGState();
    // As with the long shadow, this is the picture's rectangle, not the place the shadow was moved
    // to.
    return rect;
}

// ---- MobileLightDrawable ----

MobileLightDrawable::MobileLightDrawable(const CachedImage& image, const TWLightingInfo& lighting, std::uint8_t pose,
                                         std::int16_t x, std::int16_t y)
    : QRCDrawable(image.layer, LayerType::light, lighting.layer, x, y),
      frameX_(pose & 15),
      frameY_((pose >> 4) & 3),
      castsLongShadow_(image.castsLongShadow),
      flickersLighting_(image.flickersLighting),
      imageWidth_(image.width),
      imageHeight_(image.height),
      lighting_(lighting),
      isDarkCaster_(image.isDarkCaster) {}

CanvasRect MobileLightDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache&) {
    // A mobile lying in pose (0, 2) gives no light.
    if (isPose(frameX_, frameY_, 0, 2)) return {};
    int jx = 0;
    int jy = 0;
    if (flickersLighting_) {
        // Moves the disc by -1, 0 or 1 pixel each way, afresh at every draw, which makes the light
        // flicker.
        jx = int(renderer.randomBelow(3)) - 1;
        jy = int(renderer.randomBelow(3)) - 1;
    }
    const double cx = x() + renderer.width() / 2 + jx;
    double cy = renderer.height() / 2 - y() - 2 + jy;
    // A radius of 0 means that the picture's size decides: 44 by 44 gives 52.8.
    const double r = lighting_.radius != 0 ? double(lighting_.radius) : 1.2 * std::max(imageWidth_, imageHeight_);
    // With y up this moves the centre towards the feet: for a picture 44 high on 600 rows at y =
    // 20, from 278 to 260.4, just above its lower edge at 259.
    if (castsLongShadow_ && isStandingForLongShadow(frameX_, frameY_)) cy -= 0.4 * imageHeight_;

    const bool white = drawing::isWhiteLight(lighting_);
    if (isDarkCaster_) {
        drawing::paintLightDisc(renderer.shadowContext(), renderer.lightingGradient(), cx, cy, r, CanvasColor::white(),
                                lighting_.alpha / 255.0, BlendMode::normal);
    } else {
        // Black takes darkness away, and a coloured light takes less: with a scale factor of 0.5
        // the alpha is 0.45 for white and 0.3 for a colour.
        drawing::paintLightDisc(renderer.shadowContext(), renderer.lightingGradient(), cx, cy, r, CanvasColor::black(),
                                config.lightingScaleFactor * (white ? 0.9 : 0.6), BlendMode::normal);
    }
    if (isDarkCaster_) {
        // Darken keeps the lower value of each channel, so a dark caster can pull the tint down to
        // the ambient shade but never brighten it. A white light leaves the tint alone.
        drawing::paintLightDisc(renderer.colorAdjust(), renderer.colorGradient(), cx, cy, r,
                                config.ambientColorAdjustShade, 1, BlendMode::darken);
    } else if (!white) {
        drawing::paintLightDisc(renderer.colorAdjust(), renderer.colorGradient(), cx, cy, r, drawing::colorOf(lighting_),
                                1, BlendMode::normal);
    }
    // The full square around the disc, although the squashed disc fills only three quarters of its
    // height.
    return {cx - r, cy - r, 2 * r, 2 * r};
}
