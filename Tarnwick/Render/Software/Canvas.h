#pragma once
// A thin drawing layer over cairo that keeps a bitmap's drawing state between calls (the habits
// listed below), for the software renderer (the pictures both renderers share are painted by Raster/PixelPainter).
//
// - User space has its origin at the bottom left with y growing upwards (the picture's top row is
//   y = height − 1). Images drawn into a rectangle appear upright: their top row lands at the
//   rectangle's top edge.
// - The drawing state (global alpha, fill colour, blend mode, interpolation quality,
//   anti-aliasing, transform, clip) persists across calls and is saved and restored as a whole
//   with saveGState()/restoreGState().
// - Fills use the fill colour with its alpha multiplied by the global alpha; images are drawn
//   with the global alpha. Under `BlendMode::copy` the (premultiplied) source replaces what lies
//   under the shape and inside the clip: a fill of grey 1 at alpha 0.3 into a grey canvas leaves
//   grey 0.3 there, whatever was there before.
// - clipToMask() narrows the clip by a picture placed in a rectangle, as a coverage mask: a
//   picture with alpha clips by its alpha, a grey picture without alpha by its grey level
//   (white lets everything through). The mask is fixed in device space when the clip is made.
//
// Three pixel formats: `rgba` (cairo ARGB32: 0xAARRGGBB words, premultiplied, as PixelImage),
// `grey` (a luminance picture without alpha, kept as cairo RGB24 with red = green = blue; fill it
// with grey colours only) and `alpha8` (cairo A8: one coverage byte per pixel).

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/Raster/CanvasPath.h"
#include "Tarnwick/Render/RenderGeometry.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// A cairo image surface over the pixels of `image` (no copy); it keeps the pixels alive. Cairo
// may only read it: use it as a source. Null for the null image or when cairo cannot make one.
CairoSurfacePtr makeCairoSurface(const PixelImage& image);

enum class CanvasFormat { rgba, grey, alpha8 };

// Appends `path` to cairo's current path (in cairo's current user space).
void replayPath(cairo_t* cr, const CanvasPath& path);

// An immutable picture that a canvas can draw or clip with: a snapshot of a canvas, a PixelImage
// (sharing its pixels) or a cairo surface. Copies share the pixels.
class CanvasImage {
public:
    CanvasImage() = default;  // the null image
    // Shares the pixels of `image`; null when `image` is null.
    CanvasImage(const PixelImage& image);  // NOLINT(google-explicit-constructor): drawn like one
    // Takes a reference to `surface` (an image surface that nobody draws into any more).
    static CanvasImage fromSurface(cairo_surface_t* surface, CanvasFormat format);

    bool isNull() const { return !data_; }
    int width() const;
    int height() const;
    CanvasFormat format() const;
    // The surface to draw with (ARGB32, RGB24 or A8); null for the null image.
    cairo_surface_t* surface() const;
    // The surface to clip with: alpha of an rgba picture, grey level of a grey picture (made once,
    // on first use), the picture itself for alpha8.
    cairo_surface_t* maskSurface() const;
    // The 32-bit word (rgba, grey) or the byte (alpha8) at (x, y) counted from the top-left corner;
    // 0 outside the picture.
    std::uint32_t pixel(int x, int yFromTop) const;

private:
    struct Data;
    std::shared_ptr<Data> data_;
};

class Canvas {
public:
    // A canvas of width × height pixels, cleared to transparent black (grey 0 for `grey`), no
    // anti-aliasing, interpolation `none`. Fatal ("Couldn't create graphics context") when cairo
    // cannot make it or a size is not positive.
    Canvas(int width, int height, CanvasFormat format);
    // Nothing instead of the fatal error: for sizes that come from outside.
    static std::unique_ptr<Canvas> tryCreate(int width, int height, CanvasFormat format);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    CanvasFormat format() const { return format_; }
    // A number no other canvas of this process has had: tells a canvas handed in again from a
    // new one that happens to live at the same address.
    std::uint64_t identity() const { return identity_; }

    // ---- drawing state ----
    void saveGState();
    void restoreGState();  // without a matching save: ignored
    void setAlpha(double alpha);
    double alpha() const;
    void setFillColor(CanvasColor color);
    CanvasColor fillColor() const;
    void setBlendMode(BlendMode mode);
    void setInterpolationQuality(InterpolationQuality quality);
    void setShouldAntialias(bool antialias);

    void translateBy(double dx, double dy);
    void scaleBy(double sx, double sy);
    void rotateBy(double radians);  // counter-clockwise in y-up space for positive angles
    // The current transform from user space to y-up canvas space.
    CanvasTransform transform() const;
    // Whether user space is the canvas's own pixel grid (no transform) and nothing is clipped:
    // then a drawing may be done pixel by pixel through data().
    bool isPlainGrid() const;

    void clipToRect(CanvasRect rect);
    // Narrows the clip to `mask` stretched into `rect` (see the top of this file). A null mask
    // clips everything away.
    void clipToMask(CanvasRect rect, const CanvasImage& mask);
    // Removes every clip of the current state (the saved states keep theirs).
    void resetClip();

    // ---- drawing ----
    void fillRect(CanvasRect rect);
    void fillEllipse(CanvasRect rect);
    void fillPath(const CanvasPath& path, FillRule rule = FillRule::winding);
    // Paints the whole canvas area left by the clip with the fill colour.
    void fill();
    // Makes the rectangle transparent (grey 0 for `grey`), ignoring alpha and blend mode.
    void clearRect(CanvasRect rect);
    // Draws `image` stretched into `rect` with the global alpha, blend mode and interpolation.
    void drawImage(const CanvasImage& image, CanvasRect rect);
    // Fills the whole canvas with zero bytes and leaves the state alone (clip included).
    void clearAll();

    // ---- pixels ----
    // A snapshot of the canvas as it is now.
    CanvasImage makeImage() const;
    // A picture over the canvas's own pixels, without a copy: it shows later drawing too. Draw
    // with it at once, into another canvas, and let it go.
    CanvasImage liveImage();
    // For rgba canvases: the pixels as a PixelImage (copied). Null for the other formats.
    PixelImage makePixelImage() const;
    // Raw memory, rows from the top: ARGB32 and RGB24 words, or A8 bytes.
    std::uint8_t* data();
    const std::uint8_t* data() const;
    std::size_t bytesPerRow() const;
    // After writing through data(): tell cairo the pixels changed.
    void markDirty();
    // The 32-bit word (rgba, grey) or byte (alpha8) at column x, row counted from the TOP; 0
    // outside the canvas.
    std::uint32_t pixel(int x, int yFromTop) const;
    // The grey level byte at (x, yFromTop): red channel for rgba and grey, the byte for alpha8.
    std::uint8_t greyAt(int x, int yFromTop) const;

    // The cairo context and surface, for drawing this layer does not cover. Leave cairo's own
    // state as you found it.
    cairo_t* cairo() { return cr_; }
    cairo_surface_t* surface() { return surface_; }

private:
    struct State;
    struct MaskClip;

    Canvas(int width, int height, CanvasFormat format, cairo_surface_t* surface);
    State& state();
    const State& state() const;
    // Paints the current source (already set on cairo) inside the current cairo path clip, with
    // the blend mode, mask clips and `extraAlpha`.
    void paintSource(double extraAlpha);
    void fillShape(const std::function<void(cairo_t*)>& addShape, FillRule rule);

    int width_;
    int height_;
    CanvasFormat format_;
    std::uint64_t identity_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    std::vector<State> states_;
};

// The cairo operator that carries out a blend mode.
cairo_operator_t cairoOperator(BlendMode mode);
