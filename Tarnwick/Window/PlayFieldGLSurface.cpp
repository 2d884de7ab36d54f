#include "Tarnwick/Window/PlayFieldGLSurface.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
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
        const qreal ratio = devicePixelRatioF();
        FrameDescription shown = *frame;
        if (!owner_->smooth_) shown.lighting.scaling = ScalingMode::jagged;
        player_->play(shown, defaultFramebufferObject(), int(width() * ratio), int(height() * ratio));
    }

private:
    PlayFieldGLSurface* owner_;
    std::unique_ptr<GLFramePlayer> player_;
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

void PlayFieldGLSurface::resizeEvent(QResizeEvent* event) {
    view_->setGeometry(rect());
    PlayFieldSurface::resizeEvent(event);
}
