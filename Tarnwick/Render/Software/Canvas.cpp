/*
 * Wraps cairo image surfaces as drawing canvases with a y-up user space, and as shareable
 * pictures. Each canvas keeps its own stack of fill, alpha, blend and mask settings beside
 * cairo's, and the two are pushed and popped together. Fills and pictures follow one path: the
 * shape becomes a temporary clip, the source is set, and paintSource() applies the blend mode and
 * any mask clips. Pictures are either copies of a canvas or live views that share its surface by
 * reference count. Code that touches the pixel memory directly has to flush before and mark the
 * surface dirty after writing.
 */
#include "Tarnwick/Render/Software/Canvas.h"

#include "Platform/Core/FatalError.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace {

// Grey canvases use four bytes a pixel with no alpha, so as a source they are opaque. Code that
// reads a grey value takes it from the red byte.
cairo_format_t cairoFormat(CanvasFormat format) {
    switch (format) {
    case CanvasFormat::rgba: return CAIRO_FORMAT_ARGB32;
    case CanvasFormat::grey: return CAIRO_FORMAT_RGB24;
    case CanvasFormat::alpha8: return CAIRO_FORMAT_A8;
    }
    return CAIRO_FORMAT_ARGB32;
}

cairo_filter_t cairoFilter(InterpolationQuality quality) {
    switch (quality) {
    case InterpolationQuality::none: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::low: return CAIRO_FILTER_FAST;
    // Two by two pixels around each point, whatever the scale: cheap, and enough for a shrink by
    // at most half.
    case InterpolationQuality::medium: return CAIRO_FILTER_BILINEAR;
    case InterpolationQuality::defaultQuality: return CAIRO_FILTER_GOOD;
    case InterpolationQuality::high: return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_GOOD;
}

// Maps image pixels (x right, y down from the top row) into `rect` of y-up user space.
cairo_matrix_t imageToUser(CanvasRect rect, int imageWidth, int imageHeight) {
    // The negative y scale turns the picture's top row to the rectangle's upper edge. For a 4 × 2
    // picture in {10, 20, 8, 4} the scales are 2 and -2 and the offset is (10, 24): pixel corner
    // (0, 0) goes to (10, 24) and (4, 2) to (18, 20).
    cairo_matrix_t m;
    cairo_matrix_init(&m, rect.width / imageWidth, 0, 0, -rect.height / imageHeight, rect.x, rect.y + rect.height);
    return m;
}

// The caller owns the returned surface and must destroy it; null means that cairo could not make
// one.
cairo_surface_t* copySurface(cairo_surface_t* source) {
    // Drawing that cairo still holds back must reach the memory before it is read.
    cairo_surface_flush(source);
    const cairo_format_t format = cairo_image_surface_get_format(source);
    const int width = cairo_image_surface_get_width(source);
    const int height = cairo_image_surface_get_height(source);
    cairo_surface_t* copy = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    const int sourceStride = cairo_image_surface_get_stride(source);
    const int copyStride = cairo_image_surface_get_stride(copy);
    const unsigned char* from = cairo_image_surface_get_data(source);
    unsigned char* to = cairo_image_surface_get_data(copy);
    const std::size_t rowBytes = std::size_t(std::min(sourceStride, copyStride));
    // Row by row, because the two strides need not be equal.
    for (int y = 0; y < height; ++y)
        std::memcpy(to + std::size_t(y) * copyStride, from + std::size_t(y) * sourceStride, rowBytes);
    cairo_surface_mark_dirty(copy);
    return copy;
}

// Gives 0 outside the picture, which cannot be told from a transparent pixel. For an alpha surface
// the result is the bare coverage byte and not a colour word. It does not flush; Canvas::pixel()
// does that first.
std::uint32_t surfacePixel(cairo_surface_t* surface, int x, int yFromTop) {
    if (!surface) return 0;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (x < 0 || yFromTop < 0 || x >= width || yFromTop >= height) return 0;
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + std::size_t(yFromTop) * cairo_image_surface_get_stride(surface);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8) return row[x];
    std::uint32_t word;
    std::memcpy(&word, row + std::size_t(x) * 4, 4);
    return word;
}

PixelImage pixelImageOf(cairo_surface_t* surface) {
    // Only four-byte pixels with alpha can be handed over as they are; grey and alpha surfaces
    // give an empty image.
    if (!surface || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return {};
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    auto bitmap = BitmapContext::create(width, height);
    if (!bitmap) return {};
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y)
        std::memcpy(bitmap->row(y), data + std::size_t(y) * stride, std::size_t(width) * 4);
    return std::move(*bitmap).makeImage();
}

}  // namespace

// Some of these, such as IN and DEST_IN, also change pixels that the source does not cover.
// fillShape() and drawImage() therefore confine them with a clip.
cairo_operator_t cairoOperator(BlendMode mode) {
    switch (mode) {
    case BlendMode::normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::sourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::sourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::destinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::destinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::destinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::plusLighter: return CAIRO_OPERATOR_ADD;
    case BlendMode::clear: return CAIRO_OPERATOR_CLEAR;
    }
    return CAIRO_OPERATOR_OVER;
}

// ---- CanvasPath ----

void replayPath(cairo_t* cr, const CanvasPath& path) {
    using Step = CanvasPath::Step;
    // The steps are appended to the context's current path, so the caller starts a new one first
    // and decides what is done with the result.
    for (const Step& step : path.steps()) {
        const double* v = step.v;
        switch (step.kind) {
        case Step::Kind::move: cairo_move_to(cr, v[0], v[1]); break;
        case Step::Kind::line: cairo_line_to(cr, v[0], v[1]); break;
        case Step::Kind::arc: cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]); break;
        case Step::Kind::arcNegative: cairo_arc_negative(cr, v[0], v[1], v[2], v[3], v[4]); break;
        case Step::Kind::ellipse:
            // A zero side would give cairo a scale it cannot invert, so a flat ellipse adds
            // nothing.
            if (v[2] > 0 && v[3] > 0) {
                cairo_save(cr);
                // Builds the ellipse from a unit circle: for x 10, y 20, width 8, height 4 the
                // centre moves to (14, 22) and the radii become 4 and 2.
                cairo_translate(cr, v[0] + v[2] / 2, v[1] + v[3] / 2);
                cairo_scale(cr, v[2] / 2, v[3] / 2);
                // Without this cairo would join the previous point to the start of the arc with a
                // line.
                cairo_new_sub_path(cr);
                cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                cairo_close_path(cr);
                // Restoring brings back the matrix only; the path is not part of cairo's saved
                // state, so the ellipse stays in it.
                cairo_restore(cr);
            }
            break;
        case Step::Kind::close: cairo_close_path(cr); break;
        }
    }
}

// ---- CanvasImage ----

struct CanvasImage::Data {
    cairo_surface_t* surface = nullptr;
    CanvasFormat format = CanvasFormat::rgba;
    std::once_flag maskOnce;
    cairo_surface_t* mask = nullptr;  // grey pictures only

    ~Data() {
        if (mask) cairo_surface_destroy(mask);
        if (surface) cairo_surface_destroy(surface);
    }
};

namespace {
// Cairo tells user data apart by the address of the key, so its contents do not matter.
const cairo_user_data_key_t pixelOwnerKey{};

void releasePixels(void* owner) { delete static_cast<std::shared_ptr<const void>*>(owner); }
}  // namespace

// Wraps the picture's own memory without copying it. The surface carries a share in the owner of
// the pixels, so the memory stays valid for as long as anything refers to the surface.
CairoSurfacePtr makeCairoSurface(const PixelImage& image) {
    if (image.isNull()) return nullptr;
    // Cairo takes a mutable pointer but reads a source surface only.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.data()));
    CairoSurfacePtr surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, image.width(),
                                                                image.height(), static_cast<int>(image.bytesPerRow())));
    // Cairo reports failure through an error surface and not through null, so the status has to be
    // asked for.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    auto* owner = new std::shared_ptr<const void>(image.pixelOwner());
    if (cairo_surface_set_user_data(surface.get(), &pixelOwnerKey, owner, releasePixels) != CAIRO_STATUS_SUCCESS) {
        // When cairo refuses the user data it will not call releasePixels(), so the share is given
        // up here.
        delete owner;
        return nullptr;
    }
    return surface;
}

CanvasImage::CanvasImage(const PixelImage& image) {
    CairoSurfacePtr surface = makeCairoSurface(image);
    // A picture that could not be wrapped stays null, and drawing a null picture does nothing.
    if (!surface) return;
    data_ = std::make_shared<Data>();
    // Hands the reference over to Data, whose destructor drops it.
    data_->surface = surface.release();
    data_->format = CanvasFormat::rgba;
}

CanvasImage CanvasImage::fromSurface(cairo_surface_t* surface, CanvasFormat format) {
    CanvasImage image;
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return image;
    image.data_ = std::make_shared<Data>();
    // Takes a reference of its own; the caller still has to drop the one it holds.
    image.data_->surface = cairo_surface_reference(surface);
    image.data_->format = format;
    return image;
}

int CanvasImage::width() const { return data_ ? cairo_image_surface_get_width(data_->surface) : 0; }
int CanvasImage::height() const { return data_ ? cairo_image_surface_get_height(data_->surface) : 0; }
CanvasFormat CanvasImage::format() const { return data_ ? data_->format : CanvasFormat::rgba; }
cairo_surface_t* CanvasImage::surface() const { return data_ ? data_->surface : nullptr; }

// Gives a surface whose alpha can serve as coverage. Grey pictures have none, so their red byte is
// copied into an alpha surface: white lets everything through and black nothing. Other formats
// serve as they are.
cairo_surface_t* CanvasImage::maskSurface() const {
    if (!data_) return nullptr;
    if (data_->format != CanvasFormat::grey) return data_->surface;
    // Built on first use and by one thread, even when several share the picture. The mask then
    // stays as it is: later drawing into the canvas behind a live picture does not change it.
    std::call_once(data_->maskOnce, [data = data_.get()] {
        cairo_surface_flush(data->surface);
        const int width = cairo_image_surface_get_width(data->surface);
        const int height = cairo_image_surface_get_height(data->surface);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(mask);
            // The once flag counts as used even so, and the mask stays null from then on.
            // clipToMask() answers that by clipping everything away.
            return;
        }
        const int fromStride = cairo_image_surface_get_stride(data->surface);
        const int toStride = cairo_image_surface_get_stride(mask);
        const unsigned char* from = cairo_image_surface_get_data(data->surface);
        unsigned char* to = cairo_image_surface_get_data(mask);
        for (int y = 0; y < height; ++y) {
            const unsigned char* fromRow = from + std::size_t(y) * fromStride;
            unsigned char* toRow = to + std::size_t(y) * toStride;
            for (int x = 0; x < width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, fromRow + std::size_t(x) * 4, 4);
                toRow[x] = redOf(word);
            }
        }
        cairo_surface_mark_dirty(mask);
        data->mask = mask;
    });
    return data_->mask;
}

std::uint32_t CanvasImage::pixel(int x, int yFromTop) const {
    return data_ ? surfacePixel(data_->surface, x, yFromTop) : 0;
}

// ---- Canvas ----

struct Canvas::MaskClip {
    cairo_pattern_t* pattern = nullptr;  // matrix maps device space to mask pixels
    explicit MaskClip(cairo_pattern_t* p) : pattern(p) {}
    ~MaskClip() { cairo_pattern_destroy(pattern); }
    MaskClip(const MaskClip&) = delete;
    MaskClip& operator=(const MaskClip&) = delete;
};

// Holds the settings that are applied at paint time. The matrix, the antialiasing and the
// rectangular clips live in cairo's own state.
struct Canvas::State {
    double alpha = 1;
    CanvasColor fill = CanvasColor::black();
    BlendMode blend = BlendMode::normal;
    InterpolationQuality interpolation = InterpolationQuality::none;
    std::vector<std::shared_ptr<const MaskClip>> masks;
    // Set by a clip of any size, even one that covers the whole canvas.
    bool clipped = false;  // any clip since the last reset
};

namespace {
// A new image surface of the size, or none when the size is out of range or cairo refuses it.
cairo_surface_t* newSurface(int width, int height, CanvasFormat format) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(cairoFormat(format), width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Lets the public constructor delegate with a surface that is known to exist; tryCreate() is the
// way to get null instead.
cairo_surface_t* newSurfaceOrDie(int width, int height, CanvasFormat format) {
    cairo_surface_t* surface = newSurface(width, height, format);
    if (!surface) fatalError("Couldn't create graphics context");
    return surface;
}
}  // namespace

std::unique_ptr<Canvas> Canvas::tryCreate(int width, int height, CanvasFormat format) {
    cairo_surface_t* surface = newSurface(width, height, format);
    if (!surface) return nullptr;
    return std::unique_ptr<Canvas>(new Canvas(width, height, format, surface));
}

namespace {
std::uint64_t nextCanvasIdentity() {
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order is enough, since the numbers need to be distinct but order no other memory.
    // They start at 1.
    return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

Canvas::Canvas(int width, int height, CanvasFormat format)
    : Canvas(width, height, format, newSurfaceOrDie(width, height, format)) {}

// Takes over the caller's reference to the surface; the destructor drops it.
Canvas::Canvas(int width, int height, CanvasFormat format, cairo_surface_t* surface)
    : width_(width), height_(height), format_(format), identity_(nextCanvasIdentity()), surface_(surface) {
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) fatalError("Couldn't create graphics context");
    cairo_matrix_t flip;
    // Turns y upwards: user (x, y) goes to device (x, height - y), so on a canvas 400 high y = 0
    // is the bottom edge and y = 400 the top.
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
    cairo_set_matrix(cr_, &flip);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    // The base state, which restoreGState() never removes, so state() has something to return.
    states_.emplace_back();
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    // Drops only this canvas's reference. A live picture holds another, so its pixels survive the
    // canvas.
    cairo_surface_destroy(surface_);
}

Canvas::State& Canvas::state() { return states_.back(); }
const Canvas::State& Canvas::state() const { return states_.back(); }

void Canvas::saveGState() {
    // The vector may move its elements here, so a State reference taken earlier is no longer valid
    // after a save.
    states_.push_back(states_.back());
    cairo_save(cr_);
}

void Canvas::restoreGState() {
    // A restore without a matching save is ignored; passed on, it would put the cairo context into
    // an error state.
    if (states_.size() <= 1) return;
    states_.pop_back();
    cairo_restore(cr_);
}

void Canvas::setAlpha(double alpha) { state().alpha = std::clamp(alpha, 0.0, 1.0); }
double Canvas::alpha() const { return state().alpha; }
void Canvas::setFillColor(CanvasColor color) { state().fill = color; }
CanvasColor Canvas::fillColor() const { return state().fill; }
void Canvas::setBlendMode(BlendMode mode) { state().blend = mode; }
void Canvas::setInterpolationQuality(InterpolationQuality quality) { state().interpolation = quality; }
void Canvas::setShouldAntialias(bool antialias) {
    // Kept in cairo's state, so saveGState() and restoreGState() cover it too. It also governs the
    // edges of fills, because these are made as clips.
    cairo_set_antialias(cr_, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Canvas::translateBy(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Canvas::scaleBy(double sx, double sy) {
    // A zero scale would make cairo's matrix singular and put the context in an error state for
    // good; nothing drawn under it would show anyway, so clip everything away instead.
    if (sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy)) {
        // The matrix keeps its former scale in this case, and the empty clip lasts until
        // restoreGState() or resetClip().
        state().clipped = true;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);
        return;
    }
    cairo_scale(cr_, sx, sy);
}
void Canvas::rotateBy(double radians) {
    if (std::isfinite(radians)) cairo_rotate(cr_, radians);
}
// True only for an untouched matrix and no clip. The comparison is exact, so a matrix that moved
// away and came back with a rounding error counts as changed.
bool Canvas::isPlainGrid() const {
    if (state().clipped) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == -1 && m.x0 == 0 && m.y0 == height_;
}

CanvasTransform Canvas::transform() const {
    cairo_matrix_t userToDevice;
    cairo_get_matrix(cr_, &userToDevice);
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height_);
    cairo_matrix_t result;
    // The flip is its own inverse, so applying it once more takes it out of the result. A fresh
    // canvas gives the identity, and after translateBy(5, 7) the offset is (5, 7).
    cairo_matrix_multiply(&result, &userToDevice, &flip);
    return {result.xx, result.yx, result.xy, result.yy, result.x0, result.y0};
}

void Canvas::clipToRect(CanvasRect rect) {
    state().clipped = true;
    // Drops any leftover path, which would otherwise become part of the clip. The new clip is
    // intersected with the one in force.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr_);
}

// Adds a mask to the current state for paintSource() to apply. Its place is fixed in device space
// now, so later changes of the matrix do not move it. The smoothing is likewise the one set at the
// time of this call.
void Canvas::clipToMask(CanvasRect rect, const CanvasImage& mask) {
    state().clipped = true;
    cairo_surface_t* maskSurface = mask.maskSurface();
    cairo_matrix_t userToDevice;
    cairo_get_matrix(cr_, &userToDevice);
    cairo_matrix_t maskToDevice;
    if (maskSurface && !rect.isEmpty()) {
        const cairo_matrix_t maskToUser = imageToUser(rect, mask.width(), mask.height());
        cairo_matrix_multiply(&maskToDevice, &maskToUser, &userToDevice);
    }
    cairo_matrix_t deviceToMask = maskToDevice;
    // With no usable mask nothing may show, so the clip becomes empty instead of being left out.
    if (!maskSurface || rect.isEmpty() || cairo_matrix_invert(&deviceToMask) != CAIRO_STATUS_SUCCESS) {
        state().clipped = true;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);
        return;
    }
    // The rectangle bounds the work cairo does; the mask gives the coverage inside it.
    clipToRect(rect);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(maskSurface);
    // Cairo patterns map from the painted space to the picture, hence the inverted matrix.
    cairo_pattern_set_matrix(pattern, &deviceToMask);
    cairo_pattern_set_filter(pattern, cairoFilter(state().interpolation));
    // Beyond the mask's edge the coverage is zero.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    state().masks.push_back(std::make_shared<const MaskClip>(pattern));
}

// Affects the current state only; restoreGState() brings back the clips that were in force at the
// matching save.
void Canvas::resetClip() {
    cairo_reset_clip(cr_);
    state().masks.clear();
    state().clipped = false;
}

// Paints the source already set on the context, limited by the clip and by every mask of the
// state. The fill colour comes with its alpha included; pictures pass theirs as extraAlpha.
void Canvas::paintSource(double extraAlpha) {
    const State& s = state();
    const cairo_operator_t op = cairoOperator(s.blend);
    if (s.masks.empty()) {
        cairo_set_operator(cr_, op);
        if (extraAlpha >= 1)
            cairo_paint(cr_);
        else
            cairo_paint_with_alpha(cr_, extraAlpha);
        return;
    }
    if (extraAlpha < 1) {
        // Fold the alpha into the source so that the mask can serve as the clip's coverage.
        cairo_push_group(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_paint_with_alpha(cr_, extraAlpha);
        cairo_pop_group_to_source(cr_);
    }
    cairo_save(cr_);
    // The mask patterns were placed in device space, so they need a user matrix that changes
    // nothing.
    cairo_identity_matrix(cr_);
    cairo_pattern_t* combined = s.masks.front()->pattern;
    bool ownsCombined = false;
    // Cairo masks with one pattern at a time, so several are first multiplied into one: the first
    // is copied into an alpha group and each further one scales what is there. Two coverages of
    // 0.5 leave 0.25.
    if (s.masks.size() > 1) {
        cairo_pattern_t* source = cairo_get_source(cr_);
        cairo_pattern_reference(source);
        cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
        cairo_set_source(cr_, s.masks.front()->pattern);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_DEST_IN);
        for (std::size_t i = 1; i < s.masks.size(); ++i) {
            cairo_set_source(cr_, s.masks[i]->pattern);
            cairo_paint(cr_);
        }
        combined = cairo_pop_group(cr_);
        ownsCombined = true;
        cairo_set_source(cr_, source);
        cairo_pattern_destroy(source);
    }
    // The blend mode is applied only in this last step; the groups above use fixed operators of
    // their own.
    cairo_set_operator(cr_, op);
    cairo_mask(cr_, combined);
    if (ownsCombined) cairo_pattern_destroy(combined);
    cairo_restore(cr_);
}

// Uses the shape as a clip and paints the colour through it, so that operators which reach beyond
// their source stay inside the shape. It saves with cairo_save() and not saveGState(), which keeps
// the reference s valid.
void Canvas::fillShape(const std::function<void(cairo_t*)>& addShape, FillRule rule) {
    const State& s = state();
    cairo_save(cr_);
    cairo_new_path(cr_);
    addShape(cr_);
    // Must be set before the clip, which is where the rule takes effect.
    cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
    const CanvasColor& c = s.fill;
    // The colour's alpha and the state's multiply: 0.5 and 0.5 paint at 0.25.
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, std::clamp(c.alpha, 0.0, 1.0) * s.alpha);
    paintSource(1);
    cairo_restore(cr_);
}

void Canvas::fillRect(CanvasRect rect) {
    if (rect.isEmpty()) return;
    fillShape([rect](cairo_t* cr) { cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height); }, FillRule::winding);
}

void Canvas::fillEllipse(CanvasRect rect) {
    if (rect.isEmpty()) return;
    CanvasPath path;
    path.addEllipse(rect);
    fillPath(path);
}

void Canvas::fillPath(const CanvasPath& path, FillRule rule) {
    if (path.isEmpty()) return;
    fillShape([&path](cairo_t* cr) { replayPath(cr, path); }, rule);
}

void Canvas::fill() {
    fillShape(
        [this](cairo_t* cr) {
            // The rectangle is laid out in device pixels, so it covers the whole canvas whatever
            // the matrix. The existing clip and masks still limit the fill.
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, 0, 0, width_, height_);
            cairo_restore(cr);
        },
        FillRule::winding);
}

// Goes through fillRect(), so the matrix, the clip and the masks apply. Cleared pixels become
// transparent, or black on a grey canvas.
void Canvas::clearRect(CanvasRect rect) {
    if (rect.isEmpty()) return;
    saveGState();
    state().blend = BlendMode::clear;
    state().alpha = 1;
    state().fill = CanvasColor::black();
    fillRect(rect);
    restoreGState();
}

void Canvas::drawImage(const CanvasImage& image, CanvasRect rect) {
    if (image.isNull() || rect.isEmpty()) return;
    if (image.format() == CanvasFormat::alpha8) {
        // An alpha-only picture is a stencil: it paints the fill colour, as an image mask does.
        saveGState();
        // Saved around, so the mask is gone again afterwards; the fill colour, alpha and blend
        // mode of the state are used.
        clipToMask(rect, image);
        fillRect(rect);
        restoreGState();
        return;
    }
    cairo_matrix_t userToImage = imageToUser(rect, image.width(), image.height());
    // A pattern needs the way from user space to the picture, the inverse of what imageToUser()
    // gives.
    if (cairo_matrix_invert(&userToImage) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
    // Needed because the padding set below would otherwise spread the picture's edge pixels over
    // the rest of the canvas.
    cairo_clip(cr_);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.surface());
    cairo_pattern_set_matrix(pattern, &userToImage);
    cairo_pattern_set_filter(pattern, cairoFilter(state().interpolation));
    // Pad so that smoothing at the picture's edge does not fade into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, pattern);
    // The context holds its own reference as long as the pattern is its source.
    cairo_pattern_destroy(pattern);
    paintSource(state().alpha);
    cairo_restore(cr_);
}

// Writes the memory directly, so unlike clearRect() it ignores the matrix, the clip and the masks.
void Canvas::clearAll() {
    cairo_surface_flush(surface_);
    std::memset(cairo_image_surface_get_data(surface_), 0, bytesPerRow() * std::size_t(height_));
    cairo_surface_mark_dirty(surface_);
}

// A snapshot that later drawing does not change. When the copy fails the picture is null.
CanvasImage Canvas::makeImage() const {
    cairo_surface_t* copy = copySurface(surface_);
    if (!copy) return {};
    CanvasImage image = CanvasImage::fromSurface(copy, format_);
    // The picture took its own reference, so the one from copySurface() is dropped.
    cairo_surface_destroy(copy);
    return image;
}

// Shares the surface without copying, so later drawing shows through. sampleShadowShade() uses
// this to read the darkness mask without a copy per call.
CanvasImage Canvas::liveImage() {
    cairo_surface_flush(surface_);
    return CanvasImage::fromSurface(surface_, format_);
}

PixelImage Canvas::makePixelImage() const { return pixelImageOf(surface_); }

// Flushes so that the memory is current. After writing through the pointer call markDirty(), or
// cairo may go on using stale contents.
std::uint8_t* Canvas::data() {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}
const std::uint8_t* Canvas::data() const {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}
// Rows can be longer than their pixels: an alpha canvas 5 wide has rows of 8 bytes. Step by this
// value and not by the width.
std::size_t Canvas::bytesPerRow() const { return std::size_t(cairo_image_surface_get_stride(surface_)); }
void Canvas::markDirty() { cairo_surface_mark_dirty(surface_); }

// Rows count from the top here, against the upward y of the drawing calls.
std::uint32_t Canvas::pixel(int x, int yFromTop) const {
    cairo_surface_flush(surface_);
    return surfacePixel(surface_, x, yFromTop);
}

std::uint8_t Canvas::greyAt(int x, int yFromTop) const {
    const std::uint32_t word = pixel(x, yFromTop);
    // An alpha canvas returns its coverage in the lowest byte. On an rgba canvas this is the red
    // byte, premultiplied by alpha.
    return format_ == CanvasFormat::alpha8 ? static_cast<std::uint8_t>(word) : redOf(word);
}
