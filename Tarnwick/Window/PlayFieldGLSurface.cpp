#include "Tarnwick/Window/PlayFieldGLSurface.h"

#include "Tarnwick/Render/GPU/GLFramePresenter.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <string>

namespace {
// A Qt OpenGL context with an off-screen surface to be current on. The GL side draws off screen
// and the picture is read back and painted like any other widget's: a GL widget in the window
// would switch the whole window to GL composition, which makes the window system re-create the
// window (it then lands wherever the window manager puts new windows) and composes every repaint
// of the window through GL afterwards.
class QtOffscreenGLContext final : public GLContext {
public:
    // Creates the context (4.5 core, else 3.3 core) and its surface: nothing when that worked,
    // else why not.
    std::optional<std::string> create() {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setVersion(4, 5);
        context_.setFormat(format);
        if (!context_.create()) {
            format.setVersion(3, 3);
            context_.setFormat(format);
            if (!context_.create()) return std::string("no OpenGL 3.3 core context");
        }
        surface_.setFormat(context_.format());
        surface_.create();
        if (!surface_.isValid()) return std::string("the OpenGL context cannot be used");
        return std::nullopt;
    }
    bool makeCurrent() override { return context_.makeCurrent(&surface_); }
    void doneCurrent() override { context_.doneCurrent(); }

private:
    QOpenGLContext context_;
    QOffscreenSurface surface_;
};
}  // namespace

GLContextSource PlayFieldGLSurface::glContexts() {
    return [](std::string& why) -> std::unique_ptr<GLContext> {
        auto context = std::make_unique<QtOffscreenGLContext>();
        if (auto failure = context->create()) {
            why = *failure;
            return nullptr;
        }
        return context;
    };
}

PlayFieldGLSurface::PlayFieldGLSurface(std::shared_ptr<GLLayer> layer, QSize renderSize,
                                       const GLContextSource& contexts, QWidget* parent)
    : PlayFieldSurface(parent), layer_(std::move(layer)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    const QSize size = renderSize.expandedTo(QSize(1, 1));
    presenter_ = std::make_unique<GLFramePresenter>(layer_, size.width(), size.height(), contexts);
    if (layer_)
        layer_->setDisplayRequestHandler([this, guard = guard_.weak()] {
            runOnGuiThread(guard, [this] {
                // A frame that paints what the picture already shows needs no repaint.
                const QSize output = outputSize();
                if (!presenter_->showsNewest(output.width(), output.height(), scaling())) update();
            });
        });
}

PlayFieldGLSurface::~PlayFieldGLSurface() {
    guard_.expire();
    if (layer_) layer_->setDisplayRequestHandler({});
    presenter_.reset();
}

void PlayFieldGLSurface::paintEvent(QPaintEvent*) {
    const QSize output = outputSize();
    const GLFramePresenter::Picture picture = presenter_->present(output.width(), output.height(), scaling());
    paintPicture(picture.pixels, picture.width, picture.height, std::size_t(picture.width) * 4,
                 layer_ && layer_->isOpaque());
}

void PlayFieldGLSurface::setSmoothScaling(bool smooth) {
    if (smooth == smooth_) return;
    smooth_ = smooth;
    update();
}

std::optional<ScalingMode> PlayFieldGLSurface::scaling() const {
    return smooth_ ? std::nullopt : std::optional(ScalingMode::jagged);
}

QSize PlayFieldGLSurface::devicePixels() const {
    const qreal ratio = devicePixelRatioF();
    return {std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio))};
}

QSize PlayFieldGLSurface::outputSize() const { return outputSize_.isEmpty() ? devicePixels() : outputSize_; }

void PlayFieldGLSurface::setOutputSize(QSize pixels) {
    if (pixels == outputSize_) return;
    outputSize_ = pixels;
    update();
}
