#pragma once
// An OpenGL context without a window or display, on EGL's surfaceless platform (Mesa, llvmpipe
// where there is no GPU): for drawing frames off screen (tests, measurements, previews).
// OpenGL 4.5 core is asked for first, then 3.3 core.

#include <memory>
#include <string>

class OffscreenGLContext {
public:
    // Nothing, with `why` set, when the platform or a core context cannot be had.
    static std::unique_ptr<OffscreenGLContext> create(std::string* why = nullptr);
    ~OffscreenGLContext();
    OffscreenGLContext(const OffscreenGLContext&) = delete;
    OffscreenGLContext& operator=(const OffscreenGLContext&) = delete;

    // Makes the context current on the calling thread.
    bool makeCurrent();
    // "4.5" and the like, and the renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)").
    std::string version() const;
    std::string renderer() const;

private:
    OffscreenGLContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};
