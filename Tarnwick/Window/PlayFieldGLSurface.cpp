#include "Tarnwick/Window/PlayFieldGLSurface.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "Tarnwick/Render/GPU/GLFramePresenter.h"

#include <QOffscreenSurface>
#include <QPainter>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QSurfaceFormat>

#include <cstddef>

namespace {
// Creates the context (4.5 core, else 3.3 core) and an off-screen surface for it and makes it
// current: nothing when that worked, else why not.
std::optional<std::string> makeCurrentOffscreen(QOpenGLContext& context, QOffscreenSurface& surface) {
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
            presenter_ =
                std::make_unique<GLFramePresenter>(owner_->renderSize_.width(), owner_->renderSize_.height());
        } catch (const std::exception& error) {
            owner_->failure_ = error.what();
        }
        context_.doneCurrent();
    }
    ~View() {
        if (context_.isValid() && context_.makeCurrent(&surface_)) {
            presenter_.reset();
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
        if (presenter_) presenter_->forgetShown();
        if (!presenter_ || !frame || !context_.makeCurrent(&surface_)) {
            picture = QImage();
            return;
        }
        // The picture keeps the last output: only the places that changed are read back into it.
        bool pictureKept = true;
        if (picture.size() != output || picture.format() != QImage::Format_ARGB32_Premultiplied) {
            picture = QImage(output, QImage::Format_ARGB32_Premultiplied);
            pictureKept = false;
        }
        presenter_->present(frame, output.width(), output.height(), scaling,
                            GLFramePresenter::Picture{picture.bits(), std::size_t(picture.bytesPerLine()), pictureKept});
        context_.doneCurrent();
    }

    bool shows(const std::shared_ptr<const FrameDescription>& frame, QSize output,
               std::optional<ScalingMode> scaling) const {
        return presenter_ && presenter_->shows(frame, output.width(), output.height(), scaling);
    }

    std::uint64_t played() const { return presenter_ ? presenter_->played() : 0; }

private:
    PlayFieldGLSurface* owner_;
    QOpenGLContext context_;
    QOffscreenSurface surface_;
    std::unique_ptr<GLFramePresenter> presenter_;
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
