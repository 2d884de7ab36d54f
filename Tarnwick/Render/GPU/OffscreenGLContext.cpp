/*
 * Opens a core OpenGL context through EGL with no window or surface, and ties its lifetime to the
 * object that create returns. create checks for the surfaceless platform, starts the display,
 * selects desktop OpenGL and then tries versions from the newest down; each step relies on the one
 * before. The new context is already current on the calling thread, which version and renderer
 * need, as glGetString answers for the current context.
 */
#include "Tarnwick/Render/GPU/OffscreenGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdlib>
#include <cstring>

// The final 0 leaves a value already in the environment as it is.
void prepareProcessForOpenGL() { setenv("LP_NUM_THREADS", "2", 0); }

std::unique_ptr<OffscreenGLContext> OffscreenGLContext::create(std::string* why) {
    const auto fail = [why](const char* reason) -> std::unique_ptr<OffscreenGLContext> {
        if (why) *why = reason;
        return nullptr;
    };
    // Asked without a display, EGL lists its client extensions, or gives null where it has no such
    // list; strstr must not see that null.
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless"))
        return fail("EGL has no surfaceless platform");
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return fail("EGL cannot open a platform display");
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return fail("The surfaceless EGL display does not start");
    // The bound API decides what kind of context eglCreateContext makes; EGL starts each thread on
    // OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        eglTerminate(display);
        return fail("EGL offers no desktop OpenGL");
    }
    EGLContext context = EGL_NO_CONTEXT;
    for (const auto& [major, minor] : {std::pair{4, 5}, std::pair{3, 3}}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) break;
    }
    if (context == EGL_NO_CONTEXT) {
        eglTerminate(display);
        return fail("No OpenGL 3.3 core context");
    }
    // From here the object owns the context: if makeCurrent fails, leaving the function runs the
    // destructor, which destroys it.
    std::unique_ptr<OffscreenGLContext> result(new OffscreenGLContext);
    result->display_ = display;
    result->context_ = context;
    if (!result->makeCurrent()) return fail("The OpenGL context cannot be made current");
    return result;
}

OffscreenGLContext::~OffscreenGLContext() {
    if (!display_) return;
    // EGL puts off destroying a context that is still current, so it is released first.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The display is the process's one surfaceless display: other contexts may still use it.
    if (context_) eglDestroyContext(display_, context_);
}

bool OffscreenGLContext::makeCurrent() {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void OffscreenGLContext::doneCurrent() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

std::string OffscreenGLContext::version() const {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // std::string must not be built from null, so a null answer becomes an empty string.
    return text ? text : "";
}

std::string OffscreenGLContext::renderer() const {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return text ? text : "";
}
