#include "Tarnwick/Render/Software/DrawingPasses.h"

#include "Platform/Core/ProcessorFeatures.h"
#include "Tarnwick/Render/Scene/BubbleRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

CanvasRect wholeRect(const Canvas& canvas) { return {0, 0, double(canvas.width()), double(canvas.height())}; }

PixelBox wholeBox(const Canvas& canvas) { return {0, 0, canvas.width(), canvas.height()}; }

// The rows of `area` inside all of the canvases, clipped to the smallest.
PixelBox boxWithin(PixelBox area, std::initializer_list<const Canvas*> canvases) {
    for (const Canvas* canvas : canvases) area = area.intersection(wholeBox(*canvas));
    return area;
}

void fillArea(Canvas& canvas, CanvasColor color, PixelBox area) {
    canvas.resetClip();
    canvas.setAlpha(1);
    canvas.setBlendMode(BlendMode::normal);
    canvas.setFillColor(color);
    canvas.fillRect(
        {double(area.x0), double(canvas.height() - area.y1), double(area.x1 - area.x0), double(area.y1 - area.y0)});
}

}  // namespace

void clearFrameBitmaps(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting,
                       PixelBox area) {
    fillArea(shadowContext, lighting.darknessClear, area);
    fillArea(colorAdjust, lighting.tintClear, area);
    fillArea(context, lighting.background, area);
}

void clearFrameBitmaps(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting) {
    fillArea(shadowContext, lighting.darknessClear, wholeBox(shadowContext));
    fillArea(colorAdjust, lighting.tintClear, wholeBox(colorAdjust));
    fillArea(context, lighting.background, wholeBox(context));
}

namespace {

// The non-separable blend helpers of the colour and luminosity modes (the PDF definitions, as
// cairo's HSL operators use them), on straight RGB in 0 … 1.
struct Rgb {
    float r, g, b;
};
inline float lum(Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }
inline Rgb clipColor(Rgb c) {
    const float l = lum(c);
    const float n = std::min({c.r, c.g, c.b});
    const float x = std::max({c.r, c.g, c.b});
    if (n < 0 && l - n > 0) {
        const float f = l / (l - n);
        c = {l + (c.r - l) * f, l + (c.g - l) * f, l + (c.b - l) * f};
    }
    if (x > 1 && x - l > 0) {
        const float f = (1 - l) / (x - l);
        c = {l + (c.r - l) * f, l + (c.g - l) * f, l + (c.b - l) * f};
    }
    return c;
}
inline Rgb setLum(Rgb c, float l) {
    const float d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}

inline std::uint8_t toByte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// One pixel of the night composition: picture d and tint s (premultiplied), coverage m.
std::uint32_t composeNightPixel(std::uint32_t d, std::uint32_t s, float m, float darkening) {
    // Premultiplied destination and source.
    const float da = alphaOf(d) / 255.0f;
    Rgb dp{redOf(d) / 255.0f, greenOf(d) / 255.0f, blueOf(d) / 255.0f};
    const float sa = alphaOf(s) / 255.0f;
    const Rgb sp{redOf(s) / 255.0f, greenOf(s) / 255.0f, blueOf(s) / 255.0f};

    // Colour blend: result = (1 − αs)·D + (1 − αd)·S + αs·αd·B(S, D), with αs and S scaled by
    // the coverage; B(S, D) = SetLum(S, Lum(D)) on straight colours.
    float ra = da;
    if (sa > 0) {
        const float as = sa * m;
        const Rgb straightS{sp.r / sa, sp.g / sa, sp.b / sa};
        const Rgb straightD = da > 0 ? Rgb{dp.r / da, dp.g / da, dp.b / da} : Rgb{0, 0, 0};
        const Rgb blended = setLum(straightS, lum(straightD));
        dp = {(1 - as) * dp.r + (1 - da) * sp.r * m + as * da * blended.r,
              (1 - as) * dp.g + (1 - da) * sp.g * m + as * da * blended.g,
              (1 - as) * dp.b + (1 - da) * sp.b * m + as * da * blended.b};
        ra = as + da - as * da;
    }
    // Luminosity blend with black: B is black, and black adds nothing where the picture is
    // transparent, so only the darkening remains.
    const float k = 1 - darkening * m;
    const float outA = ra + darkening * m * (1 - ra);
    return makeArgb(toByte(outA), toByte(dp.r * k), toByte(dp.g * k), toByte(dp.b * k));
}

}  // namespace

void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting) {
    composeLighting(context, shadowContext, colorAdjust, lighting, wholeBox(context));
}

void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting,
                     PixelBox area) {
    switch (lighting.mode) {
    case LightingMode::disabled: return;
    case LightingMode::highContrast: raiseContrast(context, lighting.contrast, area); return;
    case LightingMode::intense:
    case LightingMode::normal:
    case LightingMode::reduced: break;
    }
    if (context.format() != CanvasFormat::rgba || shadowContext.format() != CanvasFormat::grey ||
        colorAdjust.format() != CanvasFormat::rgba)
        return;
    // Through the darkness mask as coverage (white: the night shows in full), the tint is laid
    // over the picture in the colour blend mode (the tint's hue and saturation, the picture's
    // luminosity), then the picture is darkened in the luminosity mode with black at alpha
    // 0.7 / (effective night + 1). Done in one pass over the pixels: cairo's operators for these
    // two modes are general-purpose paths several times slower than this loop.
    const float darkening = float(lighting.darkening);
    area = boxWithin(area, {&context, &shadowContext, &colorAdjust});
    if (area.isEmpty()) return;
    std::uint8_t* picture = context.data();
    const std::uint8_t* mask = shadowContext.data();
    const std::uint8_t* tint = colorAdjust.data();
    const std::size_t pictureStride = context.bytesPerRow();
    const std::size_t maskStride = shadowContext.bytesPerRow();
    const std::size_t tintStride = colorAdjust.bytesPerRow();
    std::uint32_t lastPicture = 0, lastTint = 0, lastResult = composeNightPixel(0, 0, 0, darkening);
    std::uint8_t lastCoverage = 0;
    // Answers already worked out, by picture, tint and coverage: a frame has far fewer such
    // triples than pixels (pixel art, flat tints, the same light discs again and again).
    struct Answer {
        std::uint32_t picture = 0, tint = 0, coverage = 0, result = 0;  // coverage 0: empty
    };
    constexpr unsigned answerBits = 14;
    // Kept from call to call on the thread (a frame may compose several areas); the answers hold
    // for one darkening only.
    struct Answers {
        float darkening = -1;
        std::vector<Answer> table;
    };
    thread_local Answers kept;
    if (kept.table.empty() || kept.darkening != darkening) {
        kept.table.assign(std::size_t(1) << answerBits, Answer{});
        kept.darkening = darkening;
    }
    std::vector<Answer>& answers = kept.table;
    for (int row = area.y0; row < area.y1; ++row) {
        std::uint8_t* pictureLine = picture + std::size_t(row) * pictureStride;
        const std::uint8_t* maskLine = mask + std::size_t(row) * maskStride;
        const std::uint8_t* tintLine = tint + std::size_t(row) * tintStride;
        for (int column = area.x0; column < area.x1; ++column) {
            std::uint32_t maskWord;
            std::memcpy(&maskWord, maskLine + std::size_t(column) * 4, 4);
            const std::uint8_t coverageByte = redOf(maskWord);
            if (coverageByte == 0) continue;
            std::uint32_t d;
            std::memcpy(&d, pictureLine + std::size_t(column) * 4, 4);
            std::uint32_t s;
            std::memcpy(&s, tintLine + std::size_t(column) * 4, 4);
            // Neighbouring pixels of pixel art and of the flat tint are mostly alike: the last
            // answer is kept.
            if (d != lastPicture || s != lastTint || coverageByte != lastCoverage) {
                lastPicture = d;
                lastTint = s;
                lastCoverage = coverageByte;
                const std::uint32_t hash =
                    (d * 0x9E3779B1u) ^ (s * 0x85EBCA77u) ^ (std::uint32_t(coverageByte) * 0xC2B2AE3Du);
                Answer& answer = answers[(hash * 0x27D4EB2Fu) >> (32 - answerBits)];
                if (answer.picture != d || answer.tint != s || answer.coverage != coverageByte) {
                    answer = {d, s, coverageByte, composeNightPixel(d, s, coverageByte / 255.0f, darkening)};
                }
                lastResult = answer.result;
            }
            const std::uint32_t result = lastResult;
            std::memcpy(pictureLine + std::size_t(column) * 4, &result, 4);
        }
    }
    context.markDirty();
}

// The contrast works on the stored sRGB values, not on linear light: mid-grey of the encoded
// values (0.5) stays where it is, and the pixel art, drawn and judged in sRGB, keeps its middle
// tones. Around linear light's mid-grey (sRGB 0.735) the same factor would pull most of the
// picture darker, which is not what a "more contrast" choice should do at daylight.
std::uint8_t contrastChannel(std::uint8_t value, double contrast) {
    const double raised = (value / 255.0 - 0.5) * contrast + 0.5;
    return std::uint8_t(std::lround(std::clamp(raised, 0.0, 1.0) * 255));
}

void raiseContrast(Canvas& context, double contrast) { raiseContrast(context, contrast, wholeBox(context)); }

void raiseContrast(Canvas& context, double contrast, PixelBox area) {
    if (context.format() != CanvasFormat::rgba) return;
    area = boxWithin(area, {&context});
    if (area.isEmpty()) return;
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) table[std::size_t(v)] = contrastChannel(std::uint8_t(v), contrast);

    std::uint8_t* data = context.data();
    const std::size_t stride = context.bytesPerRow();
    for (int row = area.y0; row < area.y1; ++row) {
        std::uint8_t* line = data + std::size_t(row) * stride;
        for (int column = area.x0; column < area.x1; ++column) {
            std::uint32_t word;
            std::memcpy(&word, line + std::size_t(column) * 4, 4);
            const std::uint8_t a = alphaOf(word);
            if (a == 0) continue;
            std::uint8_t r = redOf(word);
            std::uint8_t g = greenOf(word);
            std::uint8_t b = blueOf(word);
            if (a == 255) {
                r = table[r];
                g = table[g];
                b = table[b];
            } else {
                // Premultiplied: adjust the straight colour, then multiply by alpha again.
                const auto adjust = [&](std::uint8_t premultiplied) {
                    const double straight = std::min(255.0, premultiplied * 255.0 / a);
                    const double raised = std::clamp((straight / 255.0 - 0.5) * contrast + 0.5, 0.0, 1.0);
                    return std::uint8_t(std::lround(raised * a));
                };
                r = adjust(r);
                g = adjust(g);
                b = adjust(b);
            }
            word = makeArgb(a, r, g, b);
            std::memcpy(line + std::size_t(column) * 4, &word, 4);
        }
    }
    context.markDirty();
}

int resizeFactor(int imageWidth, int imageHeight, int targetWidth, int targetHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return 1;
    const int across = (std::max(targetWidth, 0) + imageWidth - 1) / imageWidth;
    const int down = (std::max(targetHeight, 0) + imageHeight - 1) / imageHeight;
    return std::max({across, down, 1});
}

#if defined(__SSE2__)
// Each of eight pixels twice, into two rows, where the processor has AVX2. Returns how many pixels
// of `source` it did, a multiple of eight.
[[gnu::target("avx2")]] int doubleEights(std::uint32_t* line, std::uint32_t* below, const std::uint32_t* source,
                                         int width) noexcept {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // Pixels 0–3 and 4–7 in the two halves, each doubled within its half, then the halves
        // put back in order.
        const __m256i pixels =
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x)), 0xD8);
        const __m256i low = _mm256_unpacklo_epi32(pixels, pixels);
        const __m256i high = _mm256_unpackhi_epi32(pixels, pixels);
        for (std::uint32_t* row : {line, below}) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * x), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * x + 8), high);
        }
    }
    return x;
}
#endif

bool replicatePixels(Canvas& frame, Canvas& target) {
    if (frame.format() != CanvasFormat::rgba || target.format() != CanvasFormat::rgba) return false;
    const int width = frame.width();
    const int height = frame.height();
    const int factor = target.width() / width;
    if (factor < 1 || target.width() != factor * width || target.height() != factor * height) return false;
    const std::uint8_t* from = frame.data();
    std::uint8_t* to = target.data();
    const std::size_t fromStride = frame.bytesPerRow();
    const std::size_t toStride = target.bytesPerRow();
    const std::size_t rowBytes = std::size_t(target.width()) * 4;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(from + std::size_t(y) * fromStride);
        std::uint8_t* first = to + std::size_t(y) * factor * toStride;
        auto* line = reinterpret_cast<std::uint32_t*>(first);
        if (factor == 1) {
            std::memcpy(line, source, rowBytes);
        } else if (factor == 2) {
            // Both rows written at once, rather than the second copied back from the first.
            auto* below = reinterpret_cast<std::uint32_t*>(first + toStride);
            int x = 0;
#if defined(__SSE2__)
            if (processorHasAvx2()) x = doubleEights(line, below, source, width);
#endif
            for (; x < width; ++x) {
                const std::uint64_t pair = std::uint64_t(source[x]) * 0x100000001u;
                std::memcpy(line + 2 * x, &pair, 8);
                std::memcpy(below + 2 * x, &pair, 8);
            }
            continue;
        } else {
            for (int x = 0; x < width; ++x) std::fill_n(line + std::size_t(x) * factor, factor, source[x]);
        }
        for (int k = 1; k < factor; ++k) std::memcpy(first + std::size_t(k) * toStride, first, rowBytes);
    }
    target.markDirty();
    return true;
}

void drawIntoTarget(Canvas& frame, Canvas& target, ScalingMode scalingMode, std::unique_ptr<Canvas>& resizeContext) {
    // A whole multiple of the picture: both modes repeat each pixel there (see replicatePixels).
    if (replicatePixels(frame, target)) return;
    // The picture is drawn at once into another canvas, so its own pixels serve without a copy.
    const CanvasImage image = frame.liveImage();
    if (image.isNull()) return;
    const int targetWidth = target.width();
    const int targetHeight = target.height();
    const CanvasRect bounds = wholeRect(target);

    target.saveGState();
    target.resetClip();
    target.setAlpha(1);
    target.setBlendMode(BlendMode::copy);
    if (scalingMode == ScalingMode::jagged || (image.width() >= targetWidth && image.height() >= targetHeight)) {
        target.setShouldAntialias(false);
        target.setInterpolationQuality(InterpolationQuality::none);
        target.drawImage(image, bounds);
        target.restoreGState();
        return;
    }

    // Each game pixel repeated to a whole multiple at least the target's size, then shrunk onto the
    // target: the edges stay as sharp as the shrink allows. Where the target keeps the picture's
    // shape the shrink is by less than half, so two by two source pixels around each point serve; a filter that weighs every pixel of the
    // footprint cost most of a frame here.
    const int factor = resizeFactor(image.width(), image.height(), targetWidth, targetHeight);
    const int resizeWidth = image.width() * factor;
    const int resizeHeight = image.height() * factor;
    if (!resizeContext || resizeContext->width() != resizeWidth || resizeContext->height() != resizeHeight)
        resizeContext = Canvas::tryCreate(resizeWidth, resizeHeight, CanvasFormat::rgba);
    if (resizeContext) {
        Canvas& resize = *resizeContext;
        if (!replicatePixels(frame, resize)) {
            resize.resetClip();
            resize.setAlpha(1);
            resize.setBlendMode(BlendMode::copy);
            resize.setShouldAntialias(false);
            resize.setInterpolationQuality(InterpolationQuality::none);
            resize.drawImage(image, wholeRect(resize));
        }
        const CanvasImage upscaled = resize.liveImage();
        if (!upscaled.isNull()) {
            target.setShouldAntialias(true);
            target.setInterpolationQuality(InterpolationQuality::medium);
            target.drawImage(upscaled, bounds);
        }
    } else {
        // No room for the upscaled copy: a plain stretch still shows the frame.
        target.setShouldAntialias(false);
        target.setInterpolationQuality(InterpolationQuality::none);
        target.drawImage(image, bounds);
    }
    target.restoreGState();
}
