/*
 * Stands in for OpenGL entry points inside the program, so the renderer's GL calls land here first
 * and are tallied before they reach the library. Most wrappers come from one macro; the
 * framebuffer blit is written out because it feeds two counters. All of them add to one shared set
 * of atomic totals, and a wrapper finds the real function on its first call and keeps the pointer.
 * The totals only grow, so the cost of a stretch of work is the difference between two snapshots
 * taken around it.
 */
#include "bench/Render/GLCallCounter.h"

// Must come before the GL header, which declares the function prototypes only when this is
// defined. The wrappers below are then checked against those declarations, so a wrong parameter
// list fails to compile.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Atomic because GL calls may come from several threads at once. The constant zero initializers
// put the counters in place before any dynamic initialization runs, so even a very early GL call
// is counted.
struct AtomicCounts {
    std::atomic<std::uint64_t> drawCalls{0}, stateChanges{0}, uniformSets{0}, uploadedBytes{0}, readbacks{0},
        blits{0}, blitPixels{0}, clears{0};
};
AtomicCounts counts;

// The driver's own entry point of `name` (the next definition after this program's).
template <typename Function> Function next(const char* name) {
    // RTLD_NEXT skips the object that makes this call. A default lookup could find the wrapper
    // itself, which would then call itself without end.
    void* found = dlsym(RTLD_NEXT, name);
    // Runs at the first call of the wrapper concerned, not at program start. Stopping with the
    // name printed beats jumping through a null pointer.
    if (!found) {
        std::fprintf(stderr, "GLCallCounter: no %s in the GL library\n", name);
        std::abort();
    }
    // Nothing checks the cast, so `Function` must match the real signature exactly.
    return reinterpret_cast<Function>(found);
}

void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) {
    // Relaxed order is enough: each counter stands alone and no other data is published through
    // it. Only the addition itself has to be indivisible.
    counter.fetch_add(amount, std::memory_order_relaxed);
}

// Bytes of `width` × `height` pixels of the formats the renderer sends (8-bit BGRA or RGBA).
std::uint64_t pixelBytes(GLsizei width, GLsizei height) {
    // Widened before multiplying, so large sizes don't overflow 32 bits: 40000 × 40000 gives
    // 6,400,000,000 bytes. An empty or negative size counts as 0.
    return width > 0 && height > 0 ? std::uint64_t(width) * std::uint64_t(height) * 4 : 0;
}

}  // namespace

GLCallCounts glCallCounts() {
    // Each counter is loaded on its own, so while other threads issue GL calls the fields may
    // belong to slightly different moments.
    GLCallCounts c;
    c.drawCalls = counts.drawCalls.load();
    c.stateChanges = counts.stateChanges.load();
    c.uniformSets = counts.uniformSets.load();
    c.uploadedBytes = counts.uploadedBytes.load();
    c.readbacks = counts.readbacks.load();
    c.blits = counts.blits.load();
    c.blitPixels = counts.blitPixels.load();
    c.clears = counts.clears.load();
    return c;
}

// Each wrapper counts, then calls the driver's function of the same name.
#define TW_FORWARD(name, counter, amount, params, args)                        \
    extern "C" void APIENTRY name params {                                       \
        static const auto real = next<void(APIENTRY*) params>(#name);           \
        add(counts.counter, amount);                                             \
        real args;                                                               \
    }

// The parenthesised lists pass through the macro as single arguments; `params` serves both as the
// wrapper's parameter list and in the pointer type, so the two can't drift apart. `amount` is
// evaluated inside the wrapper and may use its parameters: glBufferData with null data adds 0. A
// draw adds 1 whatever its vertex or instance count.
TW_FORWARD(glDrawArrays, drawCalls, 1, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
TW_FORWARD(glDrawElements, drawCalls, 1, (GLenum mode, GLsizei count, GLenum type, const void* indices),
           (mode, count, type, indices))
TW_FORWARD(glDrawArraysInstanced, drawCalls, 1, (GLenum mode, GLint first, GLsizei count, GLsizei instances),
           (mode, first, count, instances))
TW_FORWARD(glDrawElementsBaseVertex, drawCalls, 1,
           (GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base),
           (mode, count, type, indices, base))

TW_FORWARD(glUseProgram, stateChanges, 1, (GLuint program), (program))
TW_FORWARD(glBindTexture, stateChanges, 1, (GLenum target, GLuint texture), (target, texture))
TW_FORWARD(glActiveTexture, stateChanges, 1, (GLenum texture), (texture))
TW_FORWARD(glBindFramebuffer, stateChanges, 1, (GLenum target, GLuint framebuffer), (target, framebuffer))
TW_FORWARD(glBindVertexArray, stateChanges, 1, (GLuint array), (array))
TW_FORWARD(glBindBuffer, stateChanges, 1, (GLenum target, GLuint buffer), (target, buffer))
TW_FORWARD(glBindSampler, stateChanges, 1, (GLuint unit, GLuint sampler), (unit, sampler))
TW_FORWARD(glEnable, stateChanges, 1, (GLenum cap), (cap))
TW_FORWARD(glDisable, stateChanges, 1, (GLenum cap), (cap))
TW_FORWARD(glBlendFunc, stateChanges, 1, (GLenum source, GLenum destination), (source, destination))
TW_FORWARD(glViewport, stateChanges, 1, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
TW_FORWARD(glScissor, stateChanges, 1, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
TW_FORWARD(glVertexAttribPointer, stateChanges, 1,
           (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),
           (index, size, type, normalized, stride, pointer))
TW_FORWARD(glVertexAttribIPointer, stateChanges, 1,
           (GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer),
           (index, size, type, stride, pointer))

TW_FORWARD(glUniform1i, uniformSets, 1, (GLint location, GLint v0), (location, v0))
TW_FORWARD(glUniform1f, uniformSets, 1, (GLint location, GLfloat v0), (location, v0))
TW_FORWARD(glUniform2f, uniformSets, 1, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1))
TW_FORWARD(glUniform2i, uniformSets, 1, (GLint location, GLint v0, GLint v1), (location, v0, v1))
TW_FORWARD(glUniform4i, uniformSets, 1, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3),
           (location, v0, v1, v2, v3))
TW_FORWARD(glUniform4f, uniformSets, 1, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3),
           (location, v0, v1, v2, v3))

TW_FORWARD(glBufferData, uploadedBytes, data ? std::uint64_t(size) : 0,
           (GLenum target, GLsizeiptr size, const void* data, GLenum usage), (target, size, data, usage))
TW_FORWARD(glBufferSubData, uploadedBytes, std::uint64_t(size),
           (GLenum target, GLintptr offset, GLsizeiptr size, const void* data), (target, offset, size, data))
TW_FORWARD(glTexImage2D, uploadedBytes, pixels ? pixelBytes(width, height) : 0,
           (GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border, GLenum format,
            GLenum type, const void* pixels),
           (target, level, internal, width, height, border, format, type, pixels))
TW_FORWARD(glTexSubImage2D, uploadedBytes, pixelBytes(width, height),
           (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
            const void* pixels),
           (target, level, x, y, width, height, format, type, pixels))

TW_FORWARD(glReadPixels, readbacks, 1,
           (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),
           (x, y, width, height, format, type, pixels))
TW_FORWARD(glClear, clears, 1, (GLbitfield mask), (mask))

extern "C" void APIENTRY glBlitFramebuffer(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1,
                                           GLint dy1, GLbitfield mask, GLenum filter) {
    // A function-local static: looked up once, on the first call, with initialization that is safe
    // across threads.
    static const auto real =
        next<void(APIENTRY*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum)>(
            "glBlitFramebuffer");
    add(counts.blits);
    // Destination corners may come in reverse order for a mirrored blit, hence the absolute
    // values. Dividing by 4 turns bytes back into pixels: x from 100 to 20 and y from 0 to 50 give
    // 80 × 50 × 4 / 4 = 4000.
    add(counts.blitPixels, pixelBytes(std::abs(dx1 - dx0), std::abs(dy1 - dy0)) / 4);
    real(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
}
