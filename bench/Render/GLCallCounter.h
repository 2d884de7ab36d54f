#pragma once
// What a frame asks of the GPU, counted at the OpenGL calls themselves: this file's companion
// defines the GL entry points the GPU renderer uses, counts each call and hands it on to the
// driver. Linked into a benchmark program only, it changes nothing of the renderer.

#include <cstdint>

struct GLCallCounts {
    std::uint64_t drawCalls = 0;      // glDraw*
    std::uint64_t stateChanges = 0;   // programs, bindings, enables, blend, viewport, scissor
    std::uint64_t uniformSets = 0;    // glUniform*
    std::uint64_t uploadedBytes = 0;  // buffer stores and texture pixels sent
    std::uint64_t readbacks = 0;      // glReadPixels calls
    std::uint64_t blits = 0;          // glBlitFramebuffer calls
    std::uint64_t blitPixels = 0;     // the pixels they write
    std::uint64_t clears = 0;
};

// The counts since the program started (GL calls made on any thread).
GLCallCounts glCallCounts();
