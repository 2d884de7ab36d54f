#pragma once
// An OpenGL context without a window or display, on EGL's surfaceless platform (Mesa, llvmpipe
// where there is no GPU): for drawing frames off screen (tests, measurements, previews).
// OpenGL 4.5 core is asked for first, then 3.3 core.

#include "Tarnwick/Render/GPU/GLContext.h"

#include <memory>
#include <string>

// Settles how Mesa's software rasteriser (llvmpipe, where there is no GPU) runs, before the
// process's first OpenGL context (it reads its settings once, when the first context starts):
// two rasterising threads, unless LP_NUM_THREADS already says otherwise. By default it runs one
// per core, and every batch of drawing wakes all of them and waits for all of them at its end; a
// frame of the play field is a few small batches, for which those wake-ups cost more than the
// shading they share out (the demo village standing: 9.2% of a core with eight threads, 4.7%
// with two). Two still share a large frame's shading. The environment is the one way to tell
// the rasteriser, and it is the process's: changing it is only safe before other threads read it,
// so only the program's main calls this, first thing, and nothing below it changes the
// environment on its own (a process that makes GL contexts without that start, such as a test,
// runs the rasteriser as its environment has it).
void prepareProcessForOpenGL();

class OffscreenGLContext final : public GLContext {
public:
    // Nothing, with `why` set, when the platform or a core context cannot be had.
    static std::unique_ptr<OffscreenGLContext> create(std::string* why = nullptr);
    ~OffscreenGLContext() override;
    OffscreenGLContext(const OffscreenGLContext&) = delete;
    OffscreenGLContext& operator=(const OffscreenGLContext&) = delete;

    // Makes the context current on the calling thread (made, it is current there already).
    bool makeCurrent() override;
    void doneCurrent() override;
    // "4.5" and the like, and the renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)").
    std::string version() const;
    std::string renderer() const;

private:
    OffscreenGLContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};
