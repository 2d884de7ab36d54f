#pragma once
// The GPU renderer's surface in the play field: it hosts the renderer's presentation
// (GLFramePresenter), which plays the layer's newest frame on an OpenGL context off screen, and
// paints the picture the presentation gives, repainting when the layer asks for display and the
// presentation does not show that frame yet. The contexts are Qt's, on the window system's
// OpenGL: the driver the desktop draws with.

#include "Tarnwick/Render/GPU/GLContext.h"
#include "Tarnwick/Render/GPU/GLLayer.h"
#include "Tarnwick/Window/PlayFieldSurface.h"

#include <memory>
#include <optional>

class GLFramePresenter;

class PlayFieldGLSurface final : public PlayFieldSurface {
public:
    // `renderSize`: the renderer's width and height in game pixels; `contexts`: where the
    // presentation takes its OpenGL context from (glContexts() in the program).
    PlayFieldGLSurface(std::shared_ptr<GLLayer> layer, QSize renderSize, const GLContextSource& contexts,
                       QWidget* parent = nullptr);
    ~PlayFieldGLSurface() override;

    void setSmoothScaling(bool smooth) override;
    // Empty: the surface's own size in the screen's pixels.
    void setOutputSize(QSize pixels) override;
    QSize outputSize() const override;

    // Qt's OpenGL contexts off screen (4.5 core asked for, 3.3 core the least taken; Mesa's
    // llvmpipe where there is no GPU): what every GL surface and the GPU renderer's probe use.
    static GLContextSource glContexts();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize devicePixels() const;
    // The scaling the frames are played with: the frame's own, or "Jagged".
    std::optional<ScalingMode> scaling() const;
    std::shared_ptr<GLLayer> layer_;
    QSize outputSize_;
    bool smooth_ = false;
    std::unique_ptr<GLFramePresenter> presenter_;
    LifeGuard guard_;
};
