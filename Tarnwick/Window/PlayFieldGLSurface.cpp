#include "Tarnwick/Window/PlayFieldGLSurface.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "Tarnwick/Render/GPU/OffscreenGLContext.h"

#include <QOffscreenSurface>
#include <QPainter>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QSurfaceFormat>

#include <cstring>
#include <vector>

namespace {
// Creates the context (4.5 core, else 3.3 core) and an off-screen surface for it and makes it
// current: nothing when that worked, else why not.
std::optional<std::string> makeCurrentOffscreen(QOpenGLContext& context, QOffscreenSurface& surface) {
    prepareProcessForOpenGL();
    QSurfaceFormat format = PlayFieldGLSurface::surfaceFormat();
    context.setFormat(format);
    if (!context.create()) {
        format.setVersion(3, 3);
        context.setFormat(format);
        if (!context.create()) return std::string("no OpenGL 3.3 core context");
    }
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::string("the OpenGL context cannot be used");
    return std::nullopt;
}
}  // namespace

// The GL side draws off screen and the picture is read back and painted like any other widget's.
// A GL widget in the window would switch the whole window to GL composition, which makes the
// window system re-create the window (it then lands wherever the window manager puts new
// windows) and composes every repaint of the window through GL afterwards.
class PlayFieldGLSurface::View final {
public:
    explicit View(PlayFieldGLSurface* owner) : owner_(owner) {
        if (auto failure = makeCurrentOffscreen(context_, surface_)) {
            owner_->failure_ = *failure;
            return;
        }
        try {
            player_ = std::make_unique<GLFramePlayer>(owner_->renderSize_.width(), owner_->renderSize_.height());
        } catch (const std::exception& error) {
            owner_->failure_ = error.what();
        }
        context_.doneCurrent();
    }
    ~View() {
        if (context_.isValid() && context_.makeCurrent(&surface_)) {
            target_.reset();
            player_.reset();
            context_.doneCurrent();
        }
    }

    // Plays the newest frame at the output size and reads the picture back into `picture` (a null
    // image when there is nothing to show), unless `picture` already shows that very frame.
    void render(QImage& picture) {
        const auto& frame = owner_->layer_ ? owner_->layer_->frame() : nullptr;
        const std::optional<ScalingMode> scaling = owner_->scaling();
        const QSize output = owner_->outputSize();
        if (!picture.isNull() && shows(frame, output, scaling)) return;
        shown_.reset();
        if (!player_ || !frame || !context_.makeCurrent(&surface_)) {
            picture = QImage();
            return;
        }
        // The framebuffer and the picture keep the last output: the player then draws, and this
        // reads back, only the places that changed.
        bool targetKept = true, pictureKept = true;
        if (!target_ || target_->size() != output) {
            target_ = std::make_unique<QOpenGLFramebufferObject>(output);
            targetKept = false;
        }
        if (picture.size() != output || picture.format() != QImage::Format_ARGB32_Premultiplied) {
            picture = QImage(output, QImage::Format_ARGB32_Premultiplied);
            pictureKept = false;
        }
        player_->play(*frame, target_->handle(), output.width(), output.height(), scaling, targetKept);
        ++played_;
        const PixelBox changed =
            pictureKept ? player_->lastOutputChange() : PixelBox{0, 0, output.width(), output.height()};
        if (!changed.isEmpty()) {
            // GL's rows run from the bottom: read into a buffer of the changed rows, then turned
            // into the picture (premultiplied ARGB32 words) top row first, as widgets paint.
            const int w = changed.x1 - changed.x0, h = changed.y1 - changed.y0;
            rows_.resize(std::size_t(w) * std::size_t(h));
            QOpenGLExtraFunctions& gl = *context_.extraFunctions();
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, target_->handle());
            gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
            gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            gl.glReadPixels(changed.x0, output.height() - changed.y1, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            rows_.data());
            for (int row = 0; row < h; ++row)
                std::memcpy(picture.scanLine(changed.y1 - 1 - row) + std::size_t(changed.x0) * 4,
                            &rows_[std::size_t(row) * std::size_t(w)], std::size_t(w) * 4);
        }
        context_.doneCurrent();
        shown_ = frame;
        shownOutput_ = output;
        shownScaling_ = scaling;
    }

    // Whether the last picture read back is what playing `frame` at `output` would give: the
    // same frame, or one that paints the same (a character standing still gets such a frame
    // five times a second).
    bool shows(const std::shared_ptr<const FrameDescription>& frame, QSize output,
               std::optional<ScalingMode> scaling) const {
        if (!shown_ || !frame || output != shownOutput_ || scaling != shownScaling_) return false;
        if (frame == shown_) return true;
        return frame->width == shown_->width && frame->height == shown_->height &&
               frame->lighting == shown_->lighting && frame->scene == shown_->scene &&
               frame->overlay == shown_->overlay;
    }

    std::uint64_t played() const { return played_; }

private:
    PlayFieldGLSurface* owner_;
    QOpenGLContext context_;
    QOffscreenSurface surface_;
    std::unique_ptr<GLFramePlayer> player_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;
    std::vector<std::uint32_t> rows_;  // the rows read back, kept for their storage
    // The frame the last picture read back shows, and how it was played.
    std::shared_ptr<const FrameDescription> shown_;
    QSize shownOutput_;
    std::optional<ScalingMode> shownScaling_;
    std::uint64_t played_ = 0;
};

QSurfaceFormat PlayFieldGLSurface::surfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 5);
    return format;
}

std::optional<std::string> PlayFieldGLSurface::probe(QSize renderSize) {
    QOpenGLContext context;
    QOffscreenSurface surface;
    if (auto failure = makeCurrentOffscreen(context, surface)) return failure;
    std::optional<std::string> failure;
    try {
        GLFramePlayer player(std::max(1, renderSize.width()), std::max(1, renderSize.height()));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    context.doneCurrent();
    return failure;
}

PlayFieldGLSurface::PlayFieldGLSurface(std::shared_ptr<GLLayer> layer, QSize renderSize, QWidget* parent)
    : PlayFieldSurface(parent), layer_(std::move(layer)), renderSize_(renderSize.expandedTo(QSize(1, 1))) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    view_ = std::make_unique<View>(this);
    if (layer_)
        layer_->setDisplayRequestHandler([this, guard = guard_.weak()] {
            runOnGuiThread(guard, [this] {
                // A frame that paints what the picture already shows needs neither playing nor a
                // repaint of the widget.
                if (!stale_ && !picture_.isNull() && view_->shows(layer_->frame(), outputSize(), scaling())) return;
                stale_ = true;
                update();
            });
        });
}

PlayFieldGLSurface::~PlayFieldGLSurface() {
    guard_.expire();
    if (layer_) layer_->setDisplayRequestHandler({});
    view_.reset();
}

void PlayFieldGLSurface::paintEvent(QPaintEvent*) {
    if (stale_ || picture_.isNull()) {
        stale_ = false;
        view_->render(picture_);
    }
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Drawn at the output size, then enlarged to the screen's pixels without smoothing, as the
    // software renderer's picture is shown.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), picture_);
}

void PlayFieldGLSurface::setSmoothScaling(bool smooth) {
    if (smooth == smooth_) return;
    smooth_ = smooth;
    stale_ = true;
    update();
}

std::optional<ScalingMode> PlayFieldGLSurface::scaling() const {
    return smooth_ ? std::nullopt : std::optional(ScalingMode::jagged);
}

std::uint64_t PlayFieldGLSurface::framesPlayed() const { return view_ ? view_->played() : 0; }

QSize PlayFieldGLSurface::devicePixels() const {
    const qreal ratio = devicePixelRatioF();
    return {std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio))};
}

QSize PlayFieldGLSurface::outputSize() const { return outputSize_.isEmpty() ? devicePixels() : outputSize_; }

void PlayFieldGLSurface::setOutputSize(QSize pixels) {
    if (pixels == outputSize_) return;
    outputSize_ = pixels;
    stale_ = true;
    update();
}

void PlayFieldGLSurface::resizeEvent(QResizeEvent* event) {
    // Without a set output size the picture is drawn at the surface's own pixels.
    if (outputSize_.isEmpty()) stale_ = true;
    PlayFieldSurface::resizeEvent(event);
}
