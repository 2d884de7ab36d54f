/*
 * Plays draw records onto three bitmaps: the picture, the darkness and the tint. recordBounds
 * gives the pixels a record may touch, so that play over an area can skip records that fall
 * outside it. A record becomes canvas steps between a save and a restore, except that a plain
 * picture may go through blitPictureOver instead. Records must run in order, since some read what
 * earlier ones left: the snapshot, the tint pixels, and the picture's alpha, which leaveState
 * carries on even for skipped records.
 */
#include "Tarnwick/Render/Software/FramePlayer.h"

#include "Tarnwick/Render/Software/SelectionSpinner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

CanvasColor tintAt(Canvas& tint, int x, int y, CanvasColor fallback) {
    // Game positions count from the middle of the bitmap: on 800 by 600, (0, 0) is pixel (400,
    // 300) and x = 400 gives column 800, just outside. The 64-bit sums cannot overflow for extreme
    // positions.
    const std::int64_t column = std::int64_t(x) + tint.width() / 2;
    const std::int64_t row = std::int64_t(y) + tint.height() / 2;
    if (column < 0 || row < 0 || column >= tint.width() || row >= tint.height()) return fallback;
    const std::uint32_t p = tint.pixel(int(column), int(row));
    return CanvasColor::rgb(redOf(p) / 255.0, greenOf(p) / 255.0, blueOf(p) / 255.0);
}

Canvas& SoftwareFramePlayer::canvasOf(DrawTarget target) {
    switch (target) {
    case DrawTarget::picture: return targets_.picture;
    case DrawTarget::darkness: return targets_.darkness;
    case DrawTarget::tint: return targets_.tint;
    }
    return targets_.picture;
}

namespace {

void applyTransform(Canvas& canvas, const DrawTransform& move) {
    // Steps given to the canvas last act on the drawing first: it is scaled about the pivot, then
    // rotated, then moved by the offset. The pivot is therefore a point of the drawing before the
    // offset.
    if (move.offset != CanvasPoint{}) canvas.translateBy(move.offset.x, move.offset.y);
    if (move.rotation != 0 || move.scaleX != 1 || move.scaleY != 1) {
        canvas.translateBy(move.pivot.x, move.pivot.y);
        canvas.rotateBy(move.rotation);
        if (move.scaleX != 1 || move.scaleY != 1) canvas.scaleBy(move.scaleX, move.scaleY);
        canvas.translateBy(-move.pivot.x, -move.pivot.y);
    }
}

// The squash of a light disc's user space: the disc is 3/4 as high as wide.
double discSquash(double radius) { return radius / (radius / 0.75); }

// A box on a bitmap of `height` rows as a rectangle of its y-up user space.
CanvasRect userRectOf(PixelBox box, int height) {
    // Rows count down from the top while y counts up from the bottom: on 100 rows, a box over rows
    // 10 to 30 gets y = 70 and height 20.
    return {double(box.x0), double(height - box.y1), double(box.x1 - box.x0), double(box.y1 - box.y0)};
}

}  // namespace

PixelBox recordBounds(const DrawRecord& record, int width, int height) {
    const PixelBox whole{0, 0, width, height};
    // Empty bounds do not lose a snapshot: play over an area runs it without looking at them.
    if (record.paint == DrawPaint::snapshot) return {};
    const bool disc = record.paint == DrawPaint::lightDisc || record.paint == DrawPaint::tintDisc;
    CanvasRect shape = record.rect;
    double squash = 1;
    double lift = 0;
    if (disc) {
        const double r = record.radius;
        squash = discSquash(r);
        // Keeps the centre in place under the squash. With a centre at y = 100 and radius 40 the
        // lift is 25: the edges 60 and 140 land on 70 and 130, so the disc is 80 wide and 60 high.
        lift = record.center.y - squash * record.center.y;
        shape = {record.center.x - r, record.center.y - r, 2 * r, 2 * r};
    }
    // A radius of zero makes the squash NaN. Whatever cannot be measured counts as touching the
    // whole bitmap, so it is played rather than skipped.
    if (!std::isfinite(shape.x) || !std::isfinite(shape.y) || !std::isfinite(shape.width) ||
        !std::isfinite(shape.height) || !std::isfinite(squash) || !std::isfinite(lift))
        return whole;
    if (shape.isEmpty()) return {};
    const bool moved = !record.transform.isIdentity();
    const CanvasTransform move = moved ? record.transform.matrix() : CanvasTransform{};
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const CanvasPoint corner :
         {CanvasPoint{shape.minX(), shape.minY()}, CanvasPoint{shape.maxX(), shape.minY()},
          CanvasPoint{shape.minX(), shape.maxY()}, CanvasPoint{shape.maxX(), shape.maxY()}}) {
        CanvasPoint p{corner.x, squash * corner.y + lift};
        if (moved) p = move.apply(p);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The transform can overflow as well, and min and max pass over NaN corners, which leaves the
    // infinite starting values here.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return whole;
    // A pixel to spare on each side: smoothing and cairo's rounding of the edges stay inside.
    const auto column = [width](double x) { return int(std::clamp(x, -1.0, double(width) + 1)); };
    // Clamping comes before the conversion to int, which is undefined for values out of range. The
    // limits of -1 and size + 1 also keep a far-off shape outside once the spare pixel is added: a
    // right edge at -20 becomes -1, then 0, and covers no column.
    const auto row = [height](double y) { return int(std::clamp(double(height) - y, -1.0, double(height) + 1)); };
    const PixelBox box{column(std::floor(minX)) - 1, row(std::ceil(maxY)) - 1, column(std::ceil(maxX)) + 1,
                       row(std::floor(minY)) + 1};
    const PixelBox visible = box.intersection(whole);
    return visible.isEmpty() ? PixelBox{} : visible;
}

namespace {

// Two 8-bit channels in one word (0x00XX00YY): each times `factor` / 255, rounded as pixman
// rounds, then plus the same channels of `add`, saturated at 255.
inline std::uint32_t scalePairAdd(std::uint32_t pair, std::uint32_t factor, std::uint32_t add) noexcept {
    // Divides by 255 without a division: 200 times 128 is 25600, plus 128 is 25728; adding its own
    // high byte, 100, gives 25828, whose high byte 100 is the result. A channel reaches at most
    // 65153 here, so nothing carries into its neighbour.
    std::uint32_t t = pair * factor + 0x00800080u;
    t = ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    t += add;
    // A sum above 255 sets the bit over its channel, and 0x100 - 1 = 0xFF then fills the channel:
    // 200 + 100 ends as 255. Without overflow only bits outside the channels are set, and the mask
    // drops them.
    t |= 0x10000100u - ((t >> 8) & 0x00FF00FFu);
    return t & 0x00FF00FFu;
}

// Premultiplied source over destination: d · (1 − αs) + s per channel, as pixman's "over".
inline std::uint32_t overPixel(std::uint32_t d, std::uint32_t s) noexcept {
    const std::uint32_t inverse = 255 - (s >> 24);
    // Blue and red go through as one pair, green and alpha as the other. Half-covered red
    // 0x80800000 over opaque blue 0xFF0000FF gives 0xFF80007F.
    return scalePairAdd(d & 0x00FF00FFu, inverse, s & 0x00FF00FFu) |
           (scalePairAdd((d >> 8) & 0x00FF00FFu, inverse, (s >> 8) & 0x00FF00FFu) << 8);
}

}  // namespace

bool blitPictureOver(Canvas& canvas, const PixelImage& image, CanvasRect rect) {
    // The limit of a million keeps the conversions below in range, and a NaN position fails the
    // comparison with its own floor. On false the caller can still draw the ordinary way.
    if (canvas.format() != CanvasFormat::rgba || image.isNull() || rect.width != image.width() ||
        rect.height != image.height() || rect.x != std::floor(rect.x) || rect.y != std::floor(rect.y) ||
        std::abs(rect.x) > 1e6 || std::abs(rect.y) > 1e6 || !canvas.isPlainGrid())
        return false;
    // The picture's top row lands at the rectangle's top edge (y up).
    const std::int64_t left = std::int64_t(rect.x);
    // On a canvas 100 high, a picture 20 high at y = 30 starts at row 50.
    const std::int64_t top = std::int64_t(canvas.height()) - std::int64_t(rect.y) - image.height();
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + image.width(), canvas.width());
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t y1 = std::min<std::int64_t>(top + image.height(), canvas.height());
    // Wholly outside the canvas still counts as done, so the caller does not draw it again.
    if (x0 >= x1 || y0 >= y1) return true;
    std::uint8_t* data = canvas.data();
    const std::size_t stride = canvas.bytesPerRow();
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint32_t* source = image.row(int(y - top)) + (x0 - left);
        auto* line = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride) + x0;
        const auto blend = [&](std::int64_t x) {
            const std::uint32_t s = source[x];
            if ((s >> 24) == 255)
                line[x] = s;
            else if (s != 0)
                line[x] = overPixel(line[x], s);
        };
        const std::int64_t count = x1 - x0;
        std::int64_t x = 0;
        // Four at a time: all opaque is a copy, all clear leaves the canvas alone.
        for (; x + 4 <= count; x += 4) {
            // The common alpha is 255 only if the four alphas are, and the combined value is 0
            // only if the four pixels are.
            const std::uint32_t all = source[x] & source[x + 1] & source[x + 2] & source[x + 3];
            const std::uint32_t any = source[x] | source[x + 1] | source[x + 2] | source[x + 3];
            if ((all >> 24) == 255) {
                std::memcpy(line + x, source + x, 16);
            } else if (any != 0) {
                for (int k = 0; k < 4; ++k) blend(x + k);
            }
        }
        for (; x < count; ++x) blend(x);
    }
    // The pixels were written behind the drawing library's back, so it has to be told that they
    // changed.
    canvas.markDirty();
    return true;
}

void SoftwareFramePlayer::leaveState(const DrawRecord& record) {
    // A picture drawn outside a saved state leaves its alpha for what follows.
    if (record.target == DrawTarget::picture && record.paint == DrawPaint::image &&
        (record.role == DrawRole::picture || record.role == DrawRole::tag || record.role == DrawRole::bubble))
        canvasOf(DrawTarget::picture).setAlpha(record.alpha);
}

void SoftwareFramePlayer::play(const std::vector<DrawRecord>& records, const std::vector<PixelBox>& bounds,
                               PixelBox area) {
    Canvas* const canvases[] = {&targets_.picture, &targets_.darkness, &targets_.tint};
    for (Canvas* canvas : canvases) {
        canvas->saveGState();
        canvas->clipToRect(userRectOf(area, canvas->height()));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DrawRecord& record = records[i];
        // Snapshots run whatever the area, because a later backdrop inside it may need them.
        // Records without a matching entry in bounds are played too.
        if (record.paint == DrawPaint::snapshot || i >= bounds.size() || bounds[i].intersects(area))
            play(record);
        else
            leaveState(record);
    }
    // The alpha the pictures left outlives the clip.
    const double alpha = targets_.picture.alpha();
    // Restoring brings back the alpha from before the saves, which is why it was read first and is
    // set again afterwards.
    for (Canvas* canvas : canvases) canvas->restoreGState();
    targets_.picture.setAlpha(alpha);
}

void SoftwareFramePlayer::play(const DrawRecord& record) {
    if (record.paint == DrawPaint::snapshot) {
        snapshot_ = targets_.picture.makeImage();
        return;
    }
    Canvas& canvas = canvasOf(record.target);
    // The common case, a picture put down as it is, without cairo's set-up for each drawing.
    if (record.paint == DrawPaint::image && record.blend == BlendMode::normal && record.alpha >= 1 &&
        !record.clipToImage && record.transform.isIdentity() && blitPictureOver(canvas, record.image, record.rect)) {
        // Nothing was saved on this path, but the record must leave the same alpha behind as on
        // the long one.
        leaveState(record);
        return;
    }
    canvas.saveGState();
    canvas.setAlpha(record.alpha);
    canvas.setBlendMode(record.blend);
    if (record.smooth) canvas.setInterpolationQuality(InterpolationQuality::defaultQuality);
    applyTransform(canvas, record.transform);

    switch (record.paint) {
    case DrawPaint::image: {
        const CanvasImage image(record.image);
        if (record.clipToImage) canvas.clipToMask(record.rect, image);
        canvas.drawImage(image, record.rect);
        break;
    }
    case DrawPaint::silhouette: {
        const CanvasImage mask(record.image);
        CanvasColor color = record.color;
        // Both samples read the bitmaps as the earlier records left them, before this silhouette
        // is filled. Without a sampler the record's own colour is used.
        if (record.colorSource == DrawColorSource::darknessUnder && targets_.sampleDarkness)
            color = targets_.sampleDarkness(mask, record.rect, record.color);
        else if (record.colorSource == DrawColorSource::tintAt)
            color = tintAt(targets_.tint, int(record.samplePoint.x), int(record.samplePoint.y), record.color);
        canvas.setFillColor(color);
        canvas.clipToMask(record.rect, mask);
        canvas.fillRect(record.rect);
        break;
    }
    case DrawPaint::fill:
        canvas.setFillColor(record.color);
        canvas.fillRect(record.rect);
        break;
    case DrawPaint::ellipse:
        canvas.setFillColor(record.color);
        canvas.fillEllipse(record.rect);
        break;
    case DrawPaint::backdrop:
        // Before the first snapshot there is nothing to show. The snapshot is drawn at the
        // picture's full size, so the part inside the mask lines up with where it was taken.
        if (!snapshot_.isNull()) {
            canvas.clipToMask(record.rect, CanvasImage(record.image));
            canvas.drawImage(snapshot_, {0, 0, double(targets_.picture.width()), double(targets_.picture.height())});
        }
        break;
    case DrawPaint::lightDisc:
    case DrawPaint::tintDisc: {
        const double r = record.radius;
        const double cx = record.center.x;
        const double cy = record.center.y;
        const double squash = discSquash(r);
        const CanvasRect disc{cx - r, cy - r, 2 * r, 2 * r};
        // The same squash and lift as in recordBounds: change both together, or discs get skipped
        // in areas they reach.
        canvas.translateBy(0, cy - squash * cy);
        canvas.scaleBy(1, squash);
        canvas.clipToMask(disc,
                          record.paint == DrawPaint::lightDisc ? targets_.lightingGradient : targets_.tintGradient);
        canvas.setFillColor(record.color);
        canvas.fillRect(disc);
        break;
    }
    case DrawPaint::spinner: canvas.drawImage(targets_.spinner.image(record.phase), record.rect); break;
    case DrawPaint::snapshot: break;
    }
    canvas.restoreGState();
    leaveState(record);
}
