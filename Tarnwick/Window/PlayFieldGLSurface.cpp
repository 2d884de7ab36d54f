#include "Tarnwick/Window/PlayFieldGLSurface.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QSurfaceFormat>

class PlayFieldGLSurface::View final : public QOpenGLWidget {
public:
    explicit View(PlayFieldGLSurface* owner) : QOpenGLWidget(owner), owner_(owner) {
        setFormat(surfaceFormat());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ~View() override {
        makeCurrent();
        resolve_.reset();
        player_.reset();
        doneCurrent();
    }

protected:
    void initializeGL() override {
        try {
            player_ = std::make_unique<GLFramePlayer>(owner_->renderSize_.width(), owner_->renderSize_.height());
        } catch (const std::exception& error) {
            owner_->failure_ = error.what();
        }
    }
    void paintGL() override {
        const auto& frame = owner_->layer_ ? owner_->layer_->frame() : nullptr;
        if (!player_ || !frame) {
            QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
            QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const std::optional<ScalingMode> scaling = owner_->smooth_ ? std::nullopt : std::optional(ScalingMode::jagged);
        const QSize device = owner_->devicePixels();
        const QSize output = owner_->outputSize();
        if (output == device) {
            player_->play(*frame, defaultFramebufferObject(), device.width(), device.height(), scaling);
            return;
        }
        // Drawn at the output size, then enlarged to the screen's pixels without smoothing, as
        // the software renderer's picture is shown.
        if (!resolve_ || resolve_->size() != output) resolve_ = std::make_unique<QOpenGLFramebufferObject>(output);
        player_->play(*frame, resolve_->handle(), output.width(), output.height(), scaling);
        QOpenGLExtraFunctions* gl = QOpenGLContext::currentContext()->extraFunctions();
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_->handle());
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        gl->glBlitFramebuffer(0, 0, output.width(), output.height(), 0, 0, device.width(), device.height(),
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }

private:
    PlayFieldGLSurface* owner_;
    std::unique_ptr<GLFramePlayer> player_;
    std::unique_ptr<QOpenGLFramebufferObject> resolve_;
};

QSurfaceFormat PlayFieldGLSurface::surfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 5);
    return format;
}

std::optional<std::string> PlayFieldGLSurface::probe(QSize renderSize) {
    QSurfaceFormat format = surfaceFormat();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create()) {
        format.setVersion(3, 3);
        context.setFormat(format);
        if (!context.create()) return std::string("no OpenGL 3.3 core context");
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::string("the OpenGL context cannot be used");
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
    view_ = new View(this);
    view_->setGeometry(rect());
    if (layer_)
        layer_->setDisplayRequestHandler(
            [this, guard = guard_.weak()] { runOnGuiThread(guard, [this] { view_->update(); }); });
}

PlayFieldGLSurface::~PlayFieldGLSurface() {
    guard_.expire();
    if (layer_) layer_->setDisplayRequestHandler({});
}

QSize PlayFieldGLSurface::devicePixels() const {
    const qreal ratio = devicePixelRatioF();
    return {std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio))};
}

QSize PlayFieldGLSurface::outputSize() const { return outputSize_.isEmpty() ? devicePixels() : outputSize_; }

void PlayFieldGLSurface::setOutputSize(QSize pixels) {
    if (pixels == outputSize_) return;
    outputSize_ = pixels;
    view_->update();
}

void PlayFieldGLSurface::resizeEvent(QResizeEvent* event) {
    view_->setGeometry(rect());
    PlayFieldSurface::resizeEvent(event);
}
