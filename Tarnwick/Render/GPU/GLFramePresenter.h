#pragma once
// The GPU renderer's presentation: plays the newest frame description of its GLLayer with a
// GLFramePlayer, on an OpenGL context of its own, into a framebuffer of the output's size that it
// keeps, and reads back into its picture only what changed there. Whether the newest frame needs
// showing anew, playing it and reading it back are all decided here; the host (the play field's
// GL surface) turns the layer's display requests into repaints and shows the picture.
//
// Main queue only (the layer's). The context comes from the host's source (GLContext.h) and is
// current only inside the calls that draw.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/GPU/GLContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GLFramePlayer;
class GLLayer;

class GLFramePresenter final {
public:
    // The picture: premultiplied 0xAARRGGBB words, rows from the top, `width` words a row, valid
    // until the next call; no pixels when there is nothing to show.
    struct Picture {
        const std::uint32_t* pixels = nullptr;
        int width = 0;
        int height = 0;
    };

    // Presents the frames of `layer` (of `width` × `height` game pixels) on a context from
    // `contexts`. When no usable context can be had, or the player cannot run on it, failure()
    // says why and nothing is shown.
    GLFramePresenter(std::shared_ptr<GLLayer> layer, int width, int height, const GLContextSource& contexts);
    ~GLFramePresenter();
    GLFramePresenter(const GLFramePresenter&) = delete;
    GLFramePresenter& operator=(const GLFramePresenter&) = delete;

    // Empty when the presentation came up.
    const std::string& failure() const { return failure_; }

    // Whether the picture shows the layer's newest frame as playing it at `outputWidth` ×
    // `outputHeight` would (`scaling`, when given, for the frame's own): the very frame shown, or
    // one that paints the same (a character standing still gets such a frame five times a
    // second). Such a frame needs neither playing nor another look at the picture.
    bool showsNewest(int outputWidth, int outputHeight, std::optional<ScalingMode> scaling) const;
    // The picture of the layer's newest frame at that output: played, and read back where it
    // changed, unless the picture shows it already.
    Picture present(int outputWidth, int outputHeight, std::optional<ScalingMode> scaling);
    // Frames played so far.
    std::uint64_t played() const { return played_; }

    // Makes a context from `contexts` and builds the player's shaders on it: nothing when the GPU
    // renderer can run there, else why not.
    static std::optional<std::string> probe(const GLContextSource& contexts, int width, int height);

private:
    // Whether the picture shows `frame` played that way.
    bool shows(const std::shared_ptr<const FrameDescription>& frame, int outputWidth, int outputHeight,
               std::optional<ScalingMode> scaling) const;
    Picture picture() const;
    // (Re)makes the output framebuffer at `width` × `height`.
    void makeOutput(int width, int height);
    void releaseOutput();

    std::shared_ptr<GLLayer> layer_;
    std::string failure_;
    std::unique_ptr<GLContext> context_;
    std::unique_ptr<GLFramePlayer> player_;
    unsigned outputTexture_ = 0;
    unsigned outputFramebuffer_ = 0;
    int outputWidth_ = 0, outputHeight_ = 0;
    // The picture, and the rows read back (kept for their storage).
    std::vector<std::uint32_t> pixels_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    std::vector<std::uint32_t> rows_;
    // The frame the picture shows, and how it was played.
    std::shared_ptr<const FrameDescription> shown_;
    int shownWidth_ = 0, shownHeight_ = 0;
    std::optional<ScalingMode> shownScaling_;
    std::uint64_t played_ = 0;
};
