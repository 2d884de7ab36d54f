/*
 * Turns the layer's newest frame into a picture in main memory, playing it on a private GL context
 * into a texture-backed framebuffer and copying the result back. Two copies of the last output
 * live on between calls, the framebuffer's and `pixels_`, and each has its own size and its own
 * test of whether it still fits. `shown_`, with the size and scaling beside it, records what
 * `pixels_` holds, so present() can answer without touching GL when nothing differs.
 */
#include "Tarnwick/Render/GPU/GLFramePresenter.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "Tarnwick/Render/GPU/GLLayer.h"

// Must stand before the GL header, which otherwise declares just the function pointer types and
// not the functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>

// Failure leaves one of two states: no `context_` at all, or a `context_` without a `player_` when
// the player's constructor throws. A `player_` therefore implies a `context_`, which present()
// relies on.
GLFramePresenter::GLFramePresenter(std::shared_ptr<GLLayer> layer, int width, int height,
                                   const GLContextSource& contexts)
    : layer_(std::move(layer)) {
    std::string why;
    context_ = contexts ? contexts(why) : nullptr;
    if (!context_) {
        failure_ = contexts ? why : "no way to an OpenGL context";
        return;
    }
    if (!context_->makeCurrent()) {
        failure_ = "the OpenGL context cannot be used";
        context_.reset();
        return;
    }
    try {
        player_ = std::make_unique<GLFramePlayer>(std::max(1, width), std::max(1, height));
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
    context_->doneCurrent();
}

// The player's destructor needs the context current, so `player_` is reset here by hand; left to
// member destruction, it would run after doneCurrent().
GLFramePresenter::~GLFramePresenter() {
    if (!context_) return;
    const bool current = context_->makeCurrent();
    releaseOutput();
    player_.reset();
    if (current) context_->doneCurrent();
}

std::optional<std::string> GLFramePresenter::probe(const GLContextSource& contexts, int width, int height) {
    // A null layer will do, since nothing is presented; the temporary frees its player and context
    // on return.
    const GLFramePresenter presentation(nullptr, width, height, contexts);
    if (presentation.failure().empty()) return std::nullopt;
    return presentation.failure();
}

// Needs the context current. Zeroing the names lets a repeated call delete nothing and makes
// present() build a new output.
void GLFramePresenter::releaseOutput() {
    if (outputFramebuffer_) glDeleteFramebuffers(1, &outputFramebuffer_);
    if (outputTexture_) glDeleteTextures(1, &outputTexture_);
    outputFramebuffer_ = outputTexture_ = 0;
    outputWidth_ = outputHeight_ = 0;
}

void GLFramePresenter::makeOutput(int width, int height) {
    releaseOutput();
    glGenTextures(1, &outputTexture_);
    glBindTexture(GL_TEXTURE_2D, outputTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer allocates storage with undefined contents, so present() must have the first
    // play there draw the whole output.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &outputFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    outputWidth_ = width;
    outputHeight_ = height;
}

GLFramePresenter::Picture GLFramePresenter::picture() const {
    if (pixels_.empty()) return {};
    return {pixels_.data(), pictureWidth_, pictureHeight_};
}

bool GLFramePresenter::showsNewest(int outputWidth, int outputHeight, std::optional<ScalingMode> scaling) const {
    return layer_ && shows(layer_->frame(), outputWidth, outputHeight, scaling);
}

bool GLFramePresenter::shows(const std::shared_ptr<const FrameDescription>& frame, int outputWidth, int outputHeight,
                             std::optional<ScalingMode> scaling) const {
    // Scalings are compared as requested: none given differs from a given mode, even if both would
    // draw alike, and the frame is then played again.
    if (!shown_ || !frame || outputWidth != shownWidth_ || outputHeight != shownHeight_ || scaling != shownScaling_)
        return false;
    if (frame == shown_) return true;
    return frame->width == shown_->width && frame->height == shown_->height && frame->lighting == shown_->lighting &&
           frame->scene == shown_->scene && frame->overlay == shown_->overlay;
}

GLFramePresenter::Picture GLFramePresenter::present(int outputWidth, int outputHeight,
                                                    std::optional<ScalingMode> scaling) {
    const std::shared_ptr<const FrameDescription> frame = layer_ ? layer_->frame() : nullptr;
    if (shows(frame, outputWidth, outputHeight, scaling)) {
        shown_ = frame;  // the same picture: later looks compare with this frame at once
        return picture();
    }
    // Cleared until the readback is done, so a call that ends early is not taken for a shown frame
    // and the next one tries again.
    shown_.reset();
    if (!player_ || !frame || !context_->makeCurrent()) {
        pixels_.clear();
        return {};
    }
    // The picture keeps the last output: only the places that changed are read back into it.
    const bool pictureKept = !pixels_.empty() && pictureWidth_ == outputWidth && pictureHeight_ == outputHeight;
    if (!pictureKept) {
        pixels_.assign(std::size_t(outputWidth) * std::size_t(outputHeight), 0);
        pictureWidth_ = outputWidth;
        pictureHeight_ = outputHeight;
    }
    // The framebuffer keeps the last output too: the player then draws only the places that changed.
    bool targetKept = true;
    if (!outputFramebuffer_ || outputWidth_ != outputWidth || outputHeight_ != outputHeight) {
        makeOutput(outputWidth, outputHeight);
        targetKept = false;
    }
    player_->play(*frame, outputFramebuffer_, outputWidth, outputHeight, scaling, targetKept);
    ++played_;
    // When `pixels_` was just refilled, the player's change may cover less than the picture lacks
    // (the framebuffer can outlive it), so the whole output is read.
    const PixelBox changed = pictureKept ? player_->lastOutputChange() : PixelBox{0, 0, outputWidth, outputHeight};
    if (!changed.isEmpty()) {
        // GL's rows run from the bottom: read into a buffer of the changed rows, then turned
        // into the picture top row first, as widgets paint.
        const int w = changed.x1 - changed.x0, h = changed.y1 - changed.y0;
        rows_.resize(std::size_t(w) * std::size_t(h));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFramebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // This format and type give 0xAARRGGBB words on either byte order. With a height of 100
        // and changed rows 10 to 30, reading starts at GL row 70; its first row lands in picture
        // row 29, its last in row 10.
        glReadPixels(changed.x0, outputHeight - changed.y1, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows_.data());
        for (int row = 0; row < h; ++row)
            std::memcpy(&pixels_[std::size_t(changed.y1 - 1 - row) * std::size_t(outputWidth) + std::size_t(changed.x0)],
                        &rows_[std::size_t(row) * std::size_t(w)], std::size_t(w) * 4);
    }
    context_->doneCurrent();
    shown_ = frame;
    shownWidth_ = outputWidth;
    shownHeight_ = outputHeight;
    shownScaling_ = scaling;
    return picture();
}
