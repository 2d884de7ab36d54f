#pragma once
// An OpenGL context the GPU renderer draws with, off screen, and where one comes from. Whoever
// knows the platform's way to a context makes it: the play field asks Qt for one of the window
// system's (Tarnwick/Window/PlayFieldGLSurface), tests and measurements take EGL's
// (OffscreenGLContext). The GPU renderer's probe and its presentation take theirs from the source
// they are given.

#include <functional>
#include <memory>
#include <string>

class GLContext {
public:
    virtual ~GLContext() = default;
    // Makes the context current on the calling thread; false when it cannot be.
    virtual bool makeCurrent() = 0;
    // Leaves no context current on the calling thread.
    virtual void doneCurrent() = 0;
};

// Makes a context of OpenGL 3.3 core or later; null, with `why` set, when none can be had.
using GLContextSource = std::function<std::unique_ptr<GLContext>(std::string& why)>;
