#pragma once
// What each renderer's player does with a frame description (FrameDescription.h): paints its
// scene, composes the night over it, paints the overlay, and shows the finished picture in an
// output of its backend's kind, scaled to cover it; then it says where the output changed. The
// software renderer's output is a canvas, the GPU renderer's a framebuffer: the core names
// neither, each backend fills in its own.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/PixelBox.h"

template <class Output> class FramePlayer {
public:
    virtual ~FramePlayer() = default;

    // Plays `frame` into `output`. A player may leave alone what the output already shows from its
    // last play there (the backend's output says when that holds).
    virtual void playFrame(const FrameDescription& frame, Output& output) = 0;
    // Where the last playFrame() drew into its output, in output pixels with rows from the top:
    // the whole output, only the places that changed, or none. Outside it the output holds what it
    // held before.
    virtual PixelBox lastOutputChange() const = 0;
};
