#include "Tarnwick/Render/Software/FramePlayer.h"

#include "Tarnwick/Render/Software/SelectionSpinner.h"

#include <cmath>

CanvasColor tintAt(Canvas& tint, int x, int y, CanvasColor fallback) {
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
    if (move.offset != CanvasPoint{}) canvas.translateBy(move.offset.x, move.offset.y);
    if (move.rotation != 0 || move.scaleX != 1 || move.scaleY != 1) {
        canvas.translateBy(move.pivot.x, move.pivot.y);
        canvas.rotateBy(move.rotation);
        if (move.scaleX != 1 || move.scaleY != 1) canvas.scaleBy(move.scaleX, move.scaleY);
        canvas.translateBy(-move.pivot.x, -move.pivot.y);
    }
}

}  // namespace

void SoftwareFramePlayer::play(const DrawRecord& record) {
    if (record.paint == DrawPaint::snapshot) {
        snapshot_ = targets_.picture.makeImage();
        return;
    }
    Canvas& canvas = canvasOf(record.target);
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
        const double squash = r / (r / 0.75);
        const CanvasRect disc{cx - r, cy - r, 2 * r, 2 * r};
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

    // A picture drawn outside a saved state leaves its alpha for what follows.
    if (record.target == DrawTarget::picture && record.paint == DrawPaint::image &&
        (record.role == DrawRole::picture || record.role == DrawRole::tag || record.role == DrawRole::bubble))
        canvas.setAlpha(record.alpha);
}
