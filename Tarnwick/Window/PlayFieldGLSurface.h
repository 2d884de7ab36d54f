#pragma once
// The GPU renderer's surface in the play field: it makes an off-screen OpenGL context (4.5 core
// asked for, 3.3 core the least taken; Mesa's llvmpipe where there is no GPU) on which the
// renderer's GLFramePresenter plays the newest frame description of the layer whenever the layer
// asks for display, and paints the picture read back from it.

#include "Tarnwick/Render/GPU/GLRenderContext.h"
#include "Tarnwick/Window/PlayFieldSurface.h"

#include <QImage>
#include <QSurfaceFormat>

#include <cstdint>
#include <optional>

#include <memory>
#include <string>

class PlayFieldGLSurface final : public PlayFieldSurface {
public:
    PlayFieldGLSurface(std::shared_ptr<GLLayer> layer, QSize renderSize, QWidget* parent = nullptr);
    ~PlayFieldGLSurface() override;

    void setSmoothScaling(bool smooth) override;
    // Empty: the surface's own size in the screen's pixels.
    void setOutputSize(QSize pixels) override;
    QSize outputSize() const override;

    // Whether the GL side came up; when it did not, `failure()` says why and the field stays black.
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Frames played on the GL side so far: a frame that paints what the picture already shows
    // is not played again.
    std::uint64_t framesPlayed() const;

    // The surface format every GL surface and the start-up probe ask for.
    static QSurfaceFormat surfaceFormat();
    // Makes a context off screen and builds the player's shaders on it: nothing when the GPU
    // renderer can run here, else why not.
    static std::optional<std::string> probe(QSize renderSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class View;
    QSize devicePixels() const;
    // The scaling the frames are played with: the frame's own, or "Jagged".
    std::optional<ScalingMode> scaling() const;
    std::shared_ptr<GLLayer> layer_;
    QSize renderSize_;
    QSize outputSize_;
    bool smooth_ = false;
    std::string failure_;
    std::unique_ptr<View> view_;
    QImage picture_;     // the last picture read back
    bool stale_ = true;  // the layer has a newer frame, or the output size changed
    LifeGuard guard_;
};
