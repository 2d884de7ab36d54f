#pragma once
// The GPU renderer's host side, without the window: plays the newest frame description of a
// GLLayer with a GLFramePlayer into a framebuffer of the output's size that it keeps, and reads
// back into the caller's picture only what changed there. The caller owns the OpenGL context (the
// play field's GL surface makes one off screen) and makes it current around every call, the
// destructor included.

#include "Tarnwick/Render/FrameDescription.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class GLFramePlayer;

class GLFramePresenter final {
public:
    // The caller's picture: premultiplied 0xAARRGGBB words, rows from the top, `bytesPerLine`
    // apart, of the output's size. `kept`: it holds what the last present() left there.
    struct Picture {
        std::uint8_t* bits = nullptr;
        std::size_t bytesPerLine = 0;
        bool kept = false;
    };

    // Frames of `width` × `height` game pixels. Throws GLRendererError when the current context
    // cannot run the player.
    GLFramePresenter(int width, int height);
    ~GLFramePresenter();
    GLFramePresenter(const GLFramePresenter&) = delete;
    GLFramePresenter& operator=(const GLFramePresenter&) = delete;

    // Plays `frame` at `outputWidth` × `outputHeight` (`scaling`, when given, for the frame's own)
    // and reads the places that changed back into `picture`.
    void present(const std::shared_ptr<const FrameDescription>& frame, int outputWidth, int outputHeight,
                 std::optional<ScalingMode> scaling, Picture picture);
    // Whether the last picture read back is what playing `frame` this way would give: the same
    // frame, or one that paints the same (a character standing still gets such a frame five times
    // a second).
    bool shows(const std::shared_ptr<const FrameDescription>& frame, int outputWidth, int outputHeight,
               std::optional<ScalingMode> scaling) const;
    // The picture no longer shows the last frame presented.
    void forgetShown() { shown_.reset(); }
    // Frames played so far.
    std::uint64_t played() const { return played_; }

private:
    // (Re)makes the output framebuffer at `width` × `height`.
    void makeOutput(int width, int height);
    void releaseOutput();

    std::unique_ptr<GLFramePlayer> player_;
    unsigned outputTexture_ = 0;
    unsigned outputFramebuffer_ = 0;
    int outputWidth_ = 0, outputHeight_ = 0;
    std::vector<std::uint32_t> rows_;  // the rows read back, kept for their storage
    // The frame the last picture read back shows, and how it was played.
    std::shared_ptr<const FrameDescription> shown_;
    int shownWidth_ = 0, shownHeight_ = 0;
    std::optional<ScalingMode> shownScaling_;
    std::uint64_t played_ = 0;
};
