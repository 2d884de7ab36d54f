#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"

#include "Platform/Core/ProcessorFeatures.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "Tarnwick/Render/SceneChanges.h"
#include "Tarnwick/Render/Software/DrawingPasses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

// A box on a bitmap of `height` rows as a rectangle of its y-up user space.
CanvasRect userRectOf(PixelBox box, int height) {
    return {double(box.x0), double(height - box.y1), double(box.x1 - box.x0), double(box.y1 - box.y0)};
}

}  // namespace

namespace {

// Two 8-bit channels in one word (0x00XX00YY): each times `factor` / 255, rounded as pixman
// rounds, then plus the same channels of `add`, saturated at 255.
inline std::uint32_t scalePairAdd(std::uint32_t pair, std::uint32_t factor, std::uint32_t add) noexcept {
    std::uint32_t t = pair * factor + 0x00800080u;
    t = ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    t += add;
    t |= 0x10000100u - ((t >> 8) & 0x00FF00FFu);
    return t & 0x00FF00FFu;
}

// Premultiplied source over destination: d · (1 − αs) + s per channel, as pixman's "over".
inline std::uint32_t overPixel(std::uint32_t d, std::uint32_t s) noexcept {
    const std::uint32_t inverse = 255 - (s >> 24);
    return scalePairAdd(d & 0x00FF00FFu, inverse, s & 0x00FF00FFu) |
           (scalePairAdd((d >> 8) & 0x00FF00FFu, inverse, (s >> 8) & 0x00FF00FFu) << 8);
}

}  // namespace

namespace {

// Where a picture drawn 1:1 at `rect` lands on the canvas's pixels: its columns x0 ..< x1 and rows
// y0 ..< y1 (from the top), and the picture pixel (x − left, y − top) under each. Only for a canvas
// of 32-bit words on its plain grid and a rectangle of the picture's size on whole pixels.
struct GridPlacement {
    std::int64_t left = 0, top = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool isEmpty() const { return x0 >= x1 || y0 >= y1; }
};

std::optional<GridPlacement> placeOnGrid(const Canvas& canvas, const PixelImage& image, CanvasRect rect) {
    if (canvas.format() == CanvasFormat::alpha8 || image.isNull() || rect.width != image.width() ||
        rect.height != image.height() || rect.x != std::floor(rect.x) || rect.y != std::floor(rect.y) ||
        std::abs(rect.x) > 1e6 || std::abs(rect.y) > 1e6 || !canvas.isPlainGrid())
        return std::nullopt;
    GridPlacement place;
    // The picture's top row lands at the rectangle's top edge (y up).
    place.left = std::int64_t(rect.x);
    place.top = std::int64_t(canvas.height()) - std::int64_t(rect.y) - image.height();
    place.x0 = std::max<std::int64_t>(place.left, 0);
    place.x1 = std::min<std::int64_t>(place.left + image.width(), canvas.width());
    place.y0 = std::max<std::int64_t>(place.top, 0);
    place.y1 = std::min<std::int64_t>(place.top + image.height(), canvas.height());
    return place;
}

// Two channels of a word (0x00XX00YY) times `factor` / 255, rounded as pixman rounds.
inline std::uint32_t scaleWord(std::uint32_t word, std::uint32_t factor) noexcept {
    return scalePairAdd(word & 0x00FF00FFu, factor, 0) | (scalePairAdd((word >> 8) & 0x00FF00FFu, factor, 0) << 8);
}

#if defined(__SSE2__)
// Channels in 16-bit lanes (each at most 255) times each other / 255, rounded as pixman rounds.
inline __m128i multiplyLanes(__m128i a, __m128i b) noexcept {
    const __m128i t = _mm_adds_epu16(_mm_mullo_epi16(a, b), _mm_set1_epi16(0x80));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(0x0101));
}

// Each pixel's coverage (a byte in its 32-bit lane) in all four of its 16-bit channel lanes, for
// the two pixels in `pair` (32-bit lanes 0 and 1 hold pixel one, 2 and 3 pixel two).
inline __m128i spreadCoverage(__m128i pair) noexcept { return _mm_or_si128(pair, _mm_slli_epi32(pair, 16)); }

// Four pixels `d` of fillThroughCoverage under coverage `m` (one byte in each 32-bit lane), the
// same arithmetic in 16-bit lanes. No coverage gives d · 255 / 255 = d: those pixels stay as they were.
inline __m128i coverFour(__m128i d, __m128i m, std::uint32_t solid, bool over) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(int(solid)), zero);
    const auto half = [&](__m128i mPair, __m128i dHalf, __m128i& sOut) {
        const __m128i m16 = spreadCoverage(mPair);
        const __m128i s = multiplyLanes(colour, m16);
        sOut = s;
        const __m128i cover = over ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF) : m16;
        return multiplyLanes(dHalf, _mm_sub_epi16(full, cover));
    };
    __m128i sLow, sHigh;
    const __m128i low = half(_mm_unpacklo_epi32(m, m), _mm_unpacklo_epi8(d, zero), sLow);
    const __m128i high = half(_mm_unpackhi_epi32(m, m), _mm_unpackhi_epi8(d, zero), sHigh);
    return _mm_adds_epu8(_mm_packus_epi16(low, high), _mm_packus_epi16(sLow, sHigh));
}

// The 256-bit forms of multiplyLanes and of one half of coverFour, for coverEights.
[[gnu::target("avx2")]] inline __m256i multiplyLanes(__m256i a, __m256i b) noexcept {
    const __m256i t = _mm256_adds_epu16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x0101));
}
// 255 − the alpha of each pixel (in 16-bit channel lanes) in all four of its lanes.
[[gnu::target("avx2")]] inline __m256i inverseAlphaLanes(__m256i pixels) noexcept {
    return _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(pixels, 0xFF), 0xFF));
}

[[gnu::target("avx2")]] inline __m256i coverHalf(__m256i mPair, __m256i dHalf, __m256i colour, bool over,
                                                 __m256i& sOut) noexcept {
    const __m256i m16 = _mm256_or_si256(mPair, _mm256_slli_epi32(mPair, 16));
    sOut = multiplyLanes(colour, m16);
    return multiplyLanes(dHalf, over ? inverseAlphaLanes(sOut) : _mm256_sub_epi16(_mm256_set1_epi16(255), m16));
}

// Eight pixels at a time where the processor has AVX2: coverFour on 256-bit vectors (each 128-bit
// half works as coverFour's whole vector). Returns how many pixels of the row it did, a multiple
// of eight; it keeps `lastUnder` and `lastResult` as fillThroughCoverage's loop does.
[[gnu::target("avx2")]] std::int64_t coverEights(std::uint32_t* line, const std::uint32_t* coverage, std::int64_t count,
                                                 std::uint32_t solid, bool over, std::uint32_t& lastUnder,
                                                 std::uint32_t& lastResult) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(solid)), zero);
    std::int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i m = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage + x)), 24);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(m, zero)) == -1) continue;
        auto* at = reinterpret_cast<__m256i*>(line + x);
        const __m256i d = _mm256_loadu_si256(at);
        const bool whole = _mm256_movemask_epi8(_mm256_cmpeq_epi32(m, _mm256_set1_epi32(255))) == -1;
        if (whole && _mm256_movemask_epi8(_mm256_cmpeq_epi32(d, _mm256_set1_epi32(int(lastUnder)))) == -1) {
            _mm256_storeu_si256(at, _mm256_set1_epi32(int(lastResult)));
            continue;
        }
        __m256i sLow, sHigh;
        const __m256i low = coverHalf(_mm256_unpacklo_epi32(m, m), _mm256_unpacklo_epi8(d, zero), colour, over, sLow);
        const __m256i high = coverHalf(_mm256_unpackhi_epi32(m, m), _mm256_unpackhi_epi8(d, zero), colour, over, sHigh);
        const __m256i result = _mm256_adds_epu8(_mm256_packus_epi16(low, high), _mm256_packus_epi16(sLow, sHigh));
        _mm256_storeu_si256(at, result);
        if (whole) {
            lastUnder = std::uint32_t(_mm256_extract_epi32(d, 7));
            lastResult = std::uint32_t(_mm256_extract_epi32(result, 7));
        }
    }
    return x;
}
// Eight picture pixels `source` over `line` where the processor has AVX2, as overPixel does each:
// all opaque is a copy, all clear leaves the line alone. Returns how many pixels of the row it
// did, a multiple of eight.
[[gnu::target("avx2")]] std::int64_t blitEights(std::uint32_t* line, const std::uint32_t* source,
                                                std::int64_t count) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    std::int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
        auto* at = reinterpret_cast<__m256i*>(line + x);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, opaque), opaque)) == -1) {
            _mm256_storeu_si256(at, s);
            continue;
        }
        if (_mm256_testz_si256(s, s)) continue;
        const __m256i d = _mm256_loadu_si256(at);
        // d · (1 − αs) + s, saturated.
        const __m256i low =
            multiplyLanes(_mm256_unpacklo_epi8(d, zero), inverseAlphaLanes(_mm256_unpacklo_epi8(s, zero)));
        const __m256i high =
            multiplyLanes(_mm256_unpackhi_epi8(d, zero), inverseAlphaLanes(_mm256_unpackhi_epi8(s, zero)));
        _mm256_storeu_si256(at, _mm256_adds_epu8(_mm256_packus_epi16(low, high), s));
    }
    return x;
}
#endif

// A colour channel as cairo hands a solid colour to pixman: 16 bits, of which the top 8 count.
inline std::uint32_t solidChannel(double value) noexcept { return std::uint32_t(value * 65535.0 + 0.5) >> 8; }

}  // namespace

bool fillThroughCoverage(Canvas& canvas, const PixelImage& mask, CanvasRect rect, CanvasColor color, double alpha,
                         BlendMode blend) {
    if (blend != BlendMode::normal && blend != BlendMode::copy) return false;
    if (!std::isfinite(alpha) || !std::isfinite(color.alpha) || !std::isfinite(color.red) ||
        !std::isfinite(color.green) || !std::isfinite(color.blue))
        return false;
    alpha = std::clamp(alpha, 0.0, 1.0) * std::clamp(color.alpha, 0.0, 1.0);
    const auto place = placeOnGrid(canvas, mask, rect);
    if (!place) return false;
    if (place->isEmpty()) return true;
    // The premultiplied colour as cairo's solid source holds it.
    const auto premultiplied = [alpha](double channel) { return solidChannel(std::clamp(channel, 0.0, 1.0) * alpha); };
    std::uint32_t solid = (solidChannel(alpha) << 24) | (premultiplied(color.red) << 16) |
                          (premultiplied(color.green) << 8) | premultiplied(color.blue);
    const bool over = blend == BlendMode::normal;
    // On a bitmap without alpha black is no colour at all, and cairo copies it as a clearing.
    if (!over && canvas.format() == CanvasFormat::grey && (solid & 0x00FFFFFFu) == 0) solid = 0;
    std::uint8_t* data = canvas.data();
    const std::size_t stride = canvas.bytesPerRow();
    // Over: d · (1 − αs) + s. Copy, bounded by the coverage: d · (1 − m) + s.
    const auto cover = [solid, over](std::uint32_t d, std::uint32_t m) {
        const std::uint32_t s = m == 255 ? solid : scaleWord(solid, m);
        const std::uint32_t keep = 255 - (over ? s >> 24 : m);
        return scalePairAdd(d & 0x00FF00FFu, keep, s & 0x00FF00FFu) |
               (scalePairAdd((d >> 8) & 0x00FF00FFu, keep, (s >> 8) & 0x00FF00FFu) << 8);
    };
    // Shadows and tints mostly fall whole on flat colour: the last such answer is kept.
    std::uint32_t lastUnder = 0;
    std::uint32_t lastResult = cover(0, 255);
    for (std::int64_t y = place->y0; y < place->y1; ++y) {
        const std::uint32_t* coverage = mask.row(int(y - place->top)) + (place->x0 - place->left);
        auto* line = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride) + place->x0;
        const std::int64_t count = place->x1 - place->x0;
        std::int64_t x = 0;
#if defined(__SSE2__)
        if (processorHasAvx2()) x = coverEights(line, coverage, count, solid, over, lastUnder, lastResult);
        for (; x + 4 <= count; x += 4) {
            const __m128i m = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + x)), 24);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(m, _mm_setzero_si128())) == 0xFFFF) continue;
            auto* at = reinterpret_cast<__m128i*>(line + x);
            const __m128i d = _mm_loadu_si128(at);
            const bool whole = _mm_movemask_epi8(_mm_cmpeq_epi32(m, _mm_set1_epi32(255))) == 0xFFFF;
            if (whole && _mm_movemask_epi8(_mm_cmpeq_epi32(d, _mm_set1_epi32(int(lastUnder)))) == 0xFFFF) {
                _mm_storeu_si128(at, _mm_set1_epi32(int(lastResult)));
                continue;
            }
            const __m128i result = coverFour(d, m, solid, over);
            _mm_storeu_si128(at, result);
            if (whole) {
                lastUnder = std::uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(d, 0xFF)));
                lastResult = std::uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(result, 0xFF)));
            }
        }
#endif
        for (; x < count; ++x) {
            const std::uint32_t m = coverage[x] >> 24;
            if (m != 0) line[x] = cover(line[x], m);
        }
    }
    canvas.markDirty();
    return true;
}

bool blitPictureOver(Canvas& canvas, const PixelImage& image, CanvasRect rect) {
    if (canvas.format() != CanvasFormat::rgba) return false;
    const auto place = placeOnGrid(canvas, image, rect);
    if (!place) return false;
    if (place->isEmpty()) return true;
    const std::int64_t left = place->left, top = place->top, x0 = place->x0, x1 = place->x1, y0 = place->y0,
                       y1 = place->y1;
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
#if defined(__SSE2__)
        if (processorHasAvx2()) x = blitEights(line, source, count);
#endif
        // Four at a time: all opaque is a copy, all clear leaves the canvas alone.
        for (; x + 4 <= count; x += 4) {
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
        if (record.paint == DrawPaint::snapshot || i >= bounds.size() || bounds[i].intersects(area))
            play(record);
        else
            leaveState(record);
    }
    // The alpha the pictures left outlives the clip.
    const double alpha = targets_.picture.alpha();
    for (Canvas* canvas : canvases) canvas->restoreGState();
    targets_.picture.setAlpha(alpha);
}

namespace {

// The disc of `record`: `color` through its gradient, on a canvas whose state the record has set.
void fillDisc(Canvas& canvas, const DrawRecord& record, const CanvasImage& gradient, CanvasColor color) {
    const double r = record.radius;
    const double cx = record.center.x;
    const double cy = record.center.y;
    const double squash = discSquash(r);
    const CanvasRect disc{cx - r, cy - r, 2 * r, 2 * r};
    canvas.translateBy(0, cy - squash * cy);
    canvas.scaleBy(1, squash);
    canvas.clipToMask(disc, gradient);
    canvas.setFillColor(color);
    canvas.fillRect(disc);
}

bool isFinite(const DrawTransform& move) {
    return std::isfinite(move.offset.x) && std::isfinite(move.offset.y) && std::isfinite(move.pivot.x) &&
           std::isfinite(move.pivot.y) && std::isfinite(move.rotation) && std::isfinite(move.scaleX) &&
           std::isfinite(move.scaleY);
}

}  // namespace

const PixelImage& DiscCoverageCache::coverage(const DrawRecord& record, const CanvasImage& gradient, int width,
                                              int height, PixelBox box) {
    for (const Entry& entry : entries_)
        if (entry.paint == record.paint && entry.center == record.center && entry.radius == record.radius &&
            entry.transform == record.transform && entry.smooth == record.smooth && entry.width == width &&
            entry.height == height)
            return entry.coverage;
    static const PixelImage none;
    auto bitmap = BitmapContext::createForOverwrite(box.x1 - box.x0, box.y1 - box.y0);
    if (box.isEmpty() || !bitmap) return none;
    // Opaque white through the disc onto a clear bitmap of the frame's size (cairo's sampling of
    // the gradient depends on where on the bitmap the disc's area starts): its alpha is the coverage.
    if (!scratch_ || scratch_->width() != width || scratch_->height() != height)
        scratch_ = Canvas::tryCreate(width, height, CanvasFormat::rgba);
    if (!scratch_) return none;
    Canvas& scratch = *scratch_;
    scratch.saveGState();
    if (record.smooth) scratch.setInterpolationQuality(InterpolationQuality::defaultQuality);
    applyTransform(scratch, record.transform);
    fillDisc(scratch, record, gradient, CanvasColor::white());
    scratch.restoreGState();
    // The disc paints inside its box only: clearing the box leaves the scratch bitmap clear again.
    std::uint8_t* data = scratch.data();
    const std::size_t rowBytes = std::size_t(box.x1 - box.x0) * 4;
    for (int row = box.y0; row < box.y1; ++row) {
        std::uint8_t* line = data + std::size_t(row) * scratch.bytesPerRow() + std::size_t(box.x0) * 4;
        std::memcpy(bitmap->row(row - box.y0), line, rowBytes);
        std::memset(line, 0, rowBytes);
    }
    scratch.markDirty();
    // The oldest go first once the kept coverage passes its budget.
    const std::size_t bytes = bitmap->byteCount();
    while (!entries_.empty() && keptBytes_ + bytes > byteBudget_) {
        keptBytes_ -= entries_.front().bytes;
        entries_.erase(entries_.begin());
    }
    keptBytes_ += bytes;
    entries_.push_back({record.paint, record.center, record.radius, record.transform, record.smooth, width, height,
                        std::move(*bitmap).makeImage(), bytes});
    return entries_.back().coverage;
}

const CanvasImage& SoftwareFramePlayer::gradientOf(const DrawRecord& record) const {
    return record.paint == DrawPaint::lightDisc ? targets_.lightingGradient : targets_.tintGradient;
}

CanvasColor SoftwareFramePlayer::silhouetteColor(const DrawRecord& record, const CanvasImage& mask) {
    if (record.colorSource == DrawColorSource::darknessUnder && targets_.sampleDarkness)
        return targets_.sampleDarkness(mask, record.rect, record.color);
    if (record.colorSource == DrawColorSource::tintAt)
        return tintAt(targets_.tint, int(record.samplePoint.x), int(record.samplePoint.y), record.color);
    return record.color;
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
        leaveState(record);
        return;
    }
    // A silhouette at its own size on whole pixels, maybe moved by whole pixels (a short shadow).
    if (record.paint == DrawPaint::silhouette && record.transform.rotation == 0 && record.transform.scaleX == 1 &&
        record.transform.scaleY == 1) {
        const CanvasRect placed = record.rect.offsetBy(record.transform.offset.x, record.transform.offset.y);
        const bool sampled = record.colorSource == DrawColorSource::darknessUnder && targets_.sampleDarkness;
        if (!sampled || placeOnGrid(canvas, record.image, placed)) {
            const CanvasColor color = silhouetteColor(record, sampled ? CanvasImage(record.image) : CanvasImage());
            if (fillThroughCoverage(canvas, record.image, placed, color, record.alpha, record.blend)) return;
        }
    }
    // A disc whose coverage was worked out before, wherever the same light stood.
    if ((record.paint == DrawPaint::lightDisc || record.paint == DrawPaint::tintDisc) && targets_.discs &&
        std::isfinite(record.center.x) && std::isfinite(record.center.y) && std::isfinite(record.radius) &&
        record.radius > 0 && isFinite(record.transform) && canvas.isPlainGrid() &&
        (record.blend == BlendMode::normal || record.blend == BlendMode::copy) && !gradientOf(record).isNull()) {
        const PixelBox box = recordBounds(record, canvas.width(), canvas.height());
        if (box.isEmpty()) return;
        const PixelImage& coverage =
            targets_.discs->coverage(record, gradientOf(record), canvas.width(), canvas.height(), box);
        if (fillThroughCoverage(canvas, coverage, userRectOf(box, canvas.height()), record.color, record.alpha,
                                record.blend))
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
        canvas.setFillColor(silhouetteColor(record, mask));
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
    case DrawPaint::tintDisc: fillDisc(canvas, record, gradientOf(record), record.color); break;
    case DrawPaint::spinner: canvas.drawImage(targets_.spinner.image(record.phase), record.rect); break;
    case DrawPaint::snapshot: break;
    }
    canvas.restoreGState();
    leaveState(record);
}

namespace {

// Adds the time since the last mark to one pass's total (when anybody is measuring).
class PassClock {
public:
    explicit PassClock(FramePassTimes* times) : times_(times) {
        if (times_) last_ = std::chrono::steady_clock::now();
    }
    void mark(std::chrono::nanoseconds FramePassTimes::*pass) {
        if (!times_) return;
        const auto now = std::chrono::steady_clock::now();
        times_->*pass += std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_);
        last_ = now;
    }

private:
    FramePassTimes* times_;
    std::chrono::steady_clock::time_point last_;
};

// Copies the pixels of `boxes` between two pictures of 32-bit pixels laid out alike.
void copyBoxes(const std::uint8_t* from, std::uint8_t* to, std::size_t stride, const std::vector<PixelBox>& boxes) {
    for (const PixelBox& box : boxes)
        for (int row = box.y0; row < box.y1; ++row) {
            const std::size_t start = std::size_t(row) * stride + std::size_t(box.x0) * 4;
            std::memcpy(to + start, from + start, std::size_t(box.x1 - box.x0) * 4);
        }
}

}  // namespace

void SoftwareFramePlayer::playFrame(const FrameLighting& lighting, std::vector<DrawRecord> scene,
                                    std::vector<DrawRecord> overlay, Canvas& output) {
    PassClock clock(times_);
    Canvas& picture = targets_.picture;
    const int width = picture.width(), height = picture.height();
    snapshot_ = CanvasImage();
    // Under the same light, only the boxes where the scene changed are painted again
    // (KeptPicture, the policy both players share).
    std::optional<std::vector<PixelBox>> changes = kept_.changesFor(lighting, scene, width, height);
    lastFramePaintedScene_ = !changes || !changes->empty();
    // The same scene under the same bubbles and bars: the picture is the last frame's as it stands.
    const bool samePicture = kept_.keepsFinished(changes, overlay);
    if (samePicture) {
        lastPaintedAreas_.clear();
    } else if (changes) {
        // Only the bubbles and bars of the last frame lie over the picture the night left.
        copyBoxes(litPicture_.data(), picture.data(), picture.bytesPerRow(), overlaidAreas_);
        picture.markDirty();
        picture.resetClip();
        picture.setAlpha(litPictureAlpha_);
        clock.mark(&FramePassTimes::scene);
        if (!changes->empty()) {
            std::vector<PixelBox> bounds;
            bounds.reserve(scene.size());
            for (const DrawRecord& record : scene) bounds.push_back(recordBounds(record, width, height));
            for (const PixelBox& area : *changes) {
                clearFrameBitmaps(picture, targets_.darkness, targets_.tint, lighting, area);
                play(scene, bounds, area);
                composeLighting(picture, targets_.darkness, targets_.tint, lighting, area);
            }
            clock.mark(&FramePassTimes::drawables);
            keepLitPicture(std::move(scene), lighting, *changes);
        }
        clock.mark(&FramePassTimes::lighting);
        lastPaintedAreas_ = std::move(*changes);
    } else {
        clearFrameBitmaps(picture, targets_.darkness, targets_.tint, lighting);
        clock.mark(&FramePassTimes::scene);

        play(scene);
        clock.mark(&FramePassTimes::drawables);

        composeLighting(picture, targets_.darkness, targets_.tint, lighting);
        lastPaintedAreas_.assign(1, PixelBox{0, 0, width, height});
        keepLitPicture(std::move(scene), lighting, lastPaintedAreas_);
        clock.mark(&FramePassTimes::lighting);
    }

    if (!samePicture) {
        // Bubbles, then the power bars.
        play(overlay);
        overlaidAreas_.clear();
        for (const DrawRecord& record : overlay) {
            const PixelBox box = recordBounds(record, width, height);
            if (!box.isEmpty()) overlaidAreas_.push_back(box);
        }
        kept_.keepOverlay(std::move(overlay));
    }
    clock.mark(&FramePassTimes::overlay);

    // The scaled copy, the dearest step of a frame that changed little, is left out when the
    // output already shows the picture.
    const KeptPicture::Output shown{output.identity(), output.width(), output.height(), lighting.scaling};
    lastFrameWroteOutput_ = !(samePicture && kept_.outputHolds(shown));
    outputChange_ = PixelBox{};
    if (lastFrameWroteOutput_) {
        drawIntoTarget(picture, output, lighting.scaling, resizeContext_);
        kept_.wroteOutput(shown);
        outputChange_ = PixelBox{0, 0, output.width(), output.height()};
    }
    clock.mark(&FramePassTimes::output);
}

void SoftwareFramePlayer::keepLitPicture(std::vector<DrawRecord> scene, const FrameLighting& lighting,
                                         const std::vector<PixelBox>& painted) {
    const Canvas& picture = targets_.picture;
    const std::size_t stride = picture.bytesPerRow();
    const std::size_t pictureBytes = stride * std::size_t(picture.height());
    const std::uint8_t* pixels = picture.data();
    if (litPicture_.size() != pictureBytes) {
        litPicture_.resize(pictureBytes);
        std::memcpy(litPicture_.data(), pixels, pictureBytes);
    } else {
        copyBoxes(pixels, litPicture_.data(), stride, painted);
    }
    litPictureAlpha_ = picture.alpha();
    kept_.keep(std::move(scene), lighting);
}

void SoftwareFramePlayer::forgetLitPicture() {
    litPicture_.clear();
    kept_.forget();
}
