/*
 * Turns a mobile into draw records through three separate drawables: its picture with the lighting
 * treatment, its shadow and its light. Each splits the pose byte into a column and a row; picture
 * and shadow use these to choose a frame, and place it with the same spriteRect so that they line
 * up. Each draw returns the rectangle it worked in, or an empty one when it records nothing. The
 * recorder's picture alpha is shared between drawables: outlines and backdrops use what an earlier
 * picture left, so they are recorded before the mobile's own picture sets it anew.
 */
#include "Tarnwick/Render/Scene/MobileDrawables.h"

#include "Tarnwick/Render/SceneTypes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A pose holds the column in its low four bits and the row in the next two; the top two bits are
// ignored. Pose 0x23 is column 3, row 2, and so frame 3 + 16 × 2 = 35.
constexpr int columnsPerRow = 16;
constexpr int lyingFrame = 32;  // pose (0, 2)

bool isPose(int frameX, int frameY, int column, int row) { return frameX == column && frameY == row; }

// Long shadows and lifted lights are for standing poses: not lying (0, 2) and not (9, 2).
bool isStandingForLongShadow(int frameX, int frameY) {
    return !isPose(frameX, frameY, 0, 2) && !isPose(frameX, frameY, 9, 2);
}

// The light record of `id`, or nothing when it cannot be read.
std::optional<TWLightingInfo> readLight(TWImageCache& cache, std::uint32_t id) {
    // A light record that cannot be read must not cost the mobile its picture, so the error ends
    // here and the caller chooses a substitute.
    try {
        return cache.lightingInfo(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

CanvasRect spriteRect(int x, int y, int w, int h, int bitmapWidth, int bitmapHeight) {
    // World coordinates start at the middle of the bitmap with y pointing the other way. A 48 × 48
    // picture at (10, 20) on a 500 × 300 bitmap gets left 10 + 250 − 24 = 236 and top 150 − 20 −
    // 23 = 107. The vertical half is truncated from 23.5, so heights 47 and 48 both subtract 23.
    return {double(x + bitmapWidth / 2 - w / 2), double(bitmapHeight / 2 - y) - std::trunc(h * 0.5 - 0.5), double(w),
            double(h)};
}

const PixelImage* frameOf(const CachedImage& image, std::int64_t index) {
    // The sign is tested first, because a negative index cast to unsigned would become a huge one.
    // The pointer returned leads into the image's own frames and is good only as long as the image
    // lives.
    if (index < 0 || std::uint64_t(index) >= image.frames.size()) return nullptr;
    const PixelImage& frame = image.frames[std::size_t(index)];
    return frame.isNull() ? nullptr : &frame;
}

// ---- MobileDrawable ----

MobileDrawable::MobileDrawable(CachedImagePtr image, std::uint8_t pose, std::int16_t x, std::int16_t y,
                               std::optional<std::string> name, std::uint8_t mobileId, MobileType mobileType,
                               bool beingIgnored)
    : CharacterDrawable(image ? image->layer : 0, LayerType::image,
                        (mobileType == MobileType::monster && (pose & 15) == 0 && ((pose >> 4) & 3) == 2) ? -1 : 0, x,
                        y, {std::move(name), mobileId, mobileType, beingIgnored, false}),
      image_(std::move(image)),
      frameX_(pose & 15),
      frameY_((pose >> 4) & 3) {}

CanvasRect MobileDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) {
    // Nothing at all is recorded without an image or a usable frame, not even the high-contrast
    // outline.
    if (!image_) return {};
    const CachedImage& image = *image_;
    const int frameIndex = frameX_ + columnsPerRow * frameY_;
    const PixelImage* framePixels = frameOf(image, frameIndex);
    if (!framePixels) return {};
    const PixelImage& picture = *framePixels;
    const int W = frame.width();
    const int H = frame.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    const LightingMode mode = config.lightingMode;

    // A white outline; painted with whatever alpha the previous picture left.
    if (mode == LightingMode::highContrast) drawing::recordOutline(frame, picture, rect, 1, 1, frame.pictureAlpha());

    // The first case that fits decides alone. A light-emitting mobile with opacity 0.5, for
    // example, is treated as lit and gets none of the see-through records.
    if (beingIgnored()) {
        // No lighting treatment for someone the user ignores.
    } else if (image.isDarkCaster) {
        // An unreadable light record counts as full alpha; a readable one with alpha 51 gives 51 /
        // 255 = 0.2.
        const auto light = readLight(imageCache, image.lightingId);
        frame.add(drawing::silhouette(DrawRole::shadow, DrawTarget::darkness, picture, rect, CanvasColor::white(),
                                      BlendMode::normal, light ? light->alpha / 255.0 : 1.0));
    } else if (image.lightingId != 0 && image.emitsLight) {
        const TWLightingInfo light = readLight(imageCache, image.lightingId).value_or(TWLightingInfo{});
        drawing::recordLitPicture(frame, picture, rect, config.monsterAmbientShade, light);
    } else if (image.opacity >= 1) {
        // The remaining modes, high contrast among them, add no ambient silhouettes to an opaque
        // mobile.
        if (mode == LightingMode::intense || mode == LightingMode::normal || mode == LightingMode::reduced) {
            drawing::recordAmbientSilhouettes(frame, picture, rect, mode, config.monsterAmbientShade,
                                              config.ambientColorAdjustShade, x(), y());
        }
    } else {
        // A see-through mobile lying down gets only a plain tint, without snapshot, halo or
        // backdrop.
        if (frameIndex == lyingFrame) {
            DrawRecord tint;
            tint.role = DrawRole::shadow;
            tint.target = DrawTarget::tint;
            tint.image = picture;
            tint.rect = rect;
            frame.add(std::move(tint));
        } else {
            // The see-through mobile: the scene behind shows through its silhouette, with a faint
            // white halo at night.
            DrawRecord snapshot;
            snapshot.paint = DrawPaint::snapshot;
            frame.add(std::move(snapshot));
            const double doubled = 2 * config.effectiveNight;
            // In effect the night value held between 0 and 0.5: night 0.2 gives glow 0.2, night
            // 0.8 gives 0.5, and a negative night gives none.
            const double glow = doubled < 0 ? 0 : 0.5 * std::min(doubled, 1.0);
            drawing::recordOutline(frame, picture, rect, 2, 2, glow);
            // Nine copies, each shifted by −1 to 1 both ways, so that the backdrop reaches one
            // pixel beyond the silhouette on every side.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    DrawRecord behind;
                    behind.paint = DrawPaint::backdrop;
                    behind.image = picture;
                    behind.rect = rect.offsetBy(dx, dy);
                    behind.alpha = frame.pictureAlpha();
                    frame.add(std::move(behind));
                }
            DrawRecord tint;
            tint.role = DrawRole::shadow;
            tint.target = DrawTarget::tint;
            tint.image = picture;
            tint.rect = rect;
            tint.blend = BlendMode::color;
            frame.add(std::move(tint));
        }
        // Recorded for both see-through cases, lying or not.
        frame.add(
            drawing::silhouette(DrawRole::shadow, DrawTarget::darkness, picture, rect, config.monsterAmbientShade));
    }

    // The picture itself; its alpha stays set for what comes next in this frame.
    drawing::recordPicture(frame, picture, rect, image.opacity);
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
    // Picks the frame, stretch and turn of a long shadow. At 90 the shadow is not turned and has
    // its smallest stretch, 0.85; towards 0 and 180 it grows longer and turns up to a quarter
    // circle to either side.
    const double angle = double(shadowAngle);
    // Rounds the angle to the nearest eighth of a circle: 90 gives 112.5 / 45 = 2.5, cut to 2.
    const std::int64_t q = std::int64_t(std::trunc((angle + 22.5) / 45));
    // A negative 20 − q would make the remainder below negative and the frame index wrong. Row 3
    // has no long shadow.
    if (20 - q < 0 || frameX < 0 || frameX > 15 || frameY < 0 || frameY > 2) return std::nullopt;
    const int s = int((20 - q) % 8);
    LongShadow result;
    if (frameY == 2) {
        // Columns 0, 2, 3 and 9 of row 2 keep their own frame at every angle. The others switch to
        // frame 16 when s is 0 (angle 180) and to frame 0 when s is 4 (angle 0).
        const bool ownFrame = frameX == 0 || frameX == 2 || frameX == 3 || frameX == 9;
        if (!ownFrame && s == 0)
            result.frame = 16;
        else if (!ownFrame && s == 4)
            result.frame = 0;
        else
            result.frame = 32 + frameX;
    } else {
        // The first two rows form eight groups of four frames; d is the group and k the place in
        // it. The shadow takes another group but keeps k. Frame 5 (d 1, k 1) at angle 90 has s 2,
        // so r = 9 % 8 = 1 and the frame stays 5; at angle 180, s is 0, r is 3 and the frame is
        // 13. Adding 10 keeps the sum positive, as d − s is at least −7.
        const int d = (frameX + columnsPerRow * frameY) / 4;
        const int k = frameX % 4;
        const int r = (d - s + 10) % 8;
        result.frame = 4 * r + k;
    }
    // At 45 the second term is 4100625 / 7144200, about 0.57, for a stretch of about 1.42.
    result.scaleY = 0.85 + std::pow(angle - 90, 4) / 7144200.000000001;
    result.rotation = std::sin(angle * std::numbers::pi / 180 - std::numbers::pi / 2) * std::numbers::pi / 2;
    return result;
}

CanvasPoint MobileShadowDrawable::shortShadowOffset(std::int64_t a) {
    // Each step includes its lower bound: 59 gives (−2, −2) and 60 gives (0, −4). Angles outside 0
    // to 180 leave the shadow straight under the picture.
    if (a < 0 || a > 180) return {0, 0};
    if (a < 30) return {-4, 0};
    if (a < 60) return {-2, -2};
    if (a < 120) return {0, -4};
    if (a < 150) return {2, -2};
    return {4, 0};
}

CanvasRect MobileShadowDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    // An angle of −1 has to be stopped here, because longShadowTransform would accept it and treat
    // it much like 0.
    if (config.cannotSeeSky || config.shadowAngle == -1 || !config.drawShadows || !image_) return {};
    const CachedImage& image = *image_;
    const PixelImage* framePixels = frameOf(image, frameX_ + columnsPerRow * frameY_);
    if (!framePixels) return {};
    const int W = frame.width();
    const int H = frame.height();
    const CanvasRect rect = spriteRect(x(), y(), image.width, image.height, W, H);
    const std::int64_t angle = config.shadowAngle;
    DrawTransform move;
    const PixelImage* shape = framePixels;

    if (image.castsLongShadow && isStandingForLongShadow(frameX_, frameY_)) {
        const auto transform = longShadowTransform(angle, frameX_, frameY_);
        if (!transform) return {};
        // The shadow's shape may be another frame than the picture's; when that one is missing, no
        // shadow is drawn.
        shape = frameOf(image, transform->frame);
        if (!shape) return {};
        // Mirrored downwards about the middle of the feet, stretched and turned with the sun.
        move.pivot = {x() + W / 2 + transform->dx, rect.y + transform->dy};
        move.rotation = transform->rotation;
        move.scaleY = -transform->scaleY;
    } else {
        const CanvasPoint offset = shortShadowOffset(angle);
        move.offset = offset;
    }
    DrawRecord record = drawing::silhouette(DrawRole::shadow, DrawTarget::darkness, *shape, rect,
                                            config.castShadowShadowShade, BlendMode::copy);
    record.transform = move;
    record.smooth = true;
    frame.add(std::move(record));
    // The rectangle of the unmoved picture, without the shadow's offset, stretch or turn.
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

CanvasRect MobileLightDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    // A mobile lying in pose (0, 2) gives no light.
    if (isPose(frameX_, frameY_, 0, 2)) return {};
    int jx = 0;
    int jy = 0;
    // Moves the centre by −1, 0 or 1 each way, anew in each frame. Steady lights take no random
    // numbers, so they do not disturb a repeatable sequence.
    if (flickersLighting_) {
        jx = int(frame.randomBelow(3)) - 1;
        jy = int(frame.randomBelow(3)) - 1;
    }
    const double cx = x() + frame.width() / 2 + jx;
    double cy = frame.height() / 2 - y() - 2 + jy;
    // A radius of 0 means one taken from the picture: 48 × 64 gives 1.2 × 64 = 76.8.
    const double r = lighting_.radius != 0 ? double(lighting_.radius) : 1.2 * std::max(imageWidth_, imageHeight_);
    if (castsLongShadow_ && isStandingForLongShadow(frameX_, frameY_)) cy -= 0.4 * imageHeight_;

    const bool white = drawing::isWhiteLight(lighting_);
    using drawing::recordLightDisc;
    // A dark caster records a white disc in the darkness target where a light records a black one,
    // and tints with the ambient shade instead of a colour of its own.
    if (isDarkCaster_) {
        recordLightDisc(frame, DrawTarget::darkness, DrawPaint::lightDisc, cx, cy, r, CanvasColor::white(),
                        lighting_.alpha / 255.0, BlendMode::normal);
        recordLightDisc(frame, DrawTarget::tint, DrawPaint::tintDisc, cx, cy, r, config.ambientColorAdjustShade, 1,
                        BlendMode::darken);
    } else {
        // White light counts for more than coloured: at a scale factor of 0.5 the disc's alpha is
        // 0.45 against 0.3. Only coloured light adds a tint disc.
        recordLightDisc(frame, DrawTarget::darkness, DrawPaint::lightDisc, cx, cy, r, CanvasColor::black(),
                        config.lightingScaleFactor * (white ? 0.9 : 0.6), BlendMode::normal);
        if (!white)
            recordLightDisc(frame, DrawTarget::tint, DrawPaint::tintDisc, cx, cy, r, drawing::colorOf(lighting_), 1,
                            BlendMode::normal);
    }
    // The square around the disc, with this frame's flicker and lift included.
    return {cx - r, cy - r, 2 * r, 2 * r};
}
