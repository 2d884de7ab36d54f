#include "Tarnwick/Render/GPU/GLFramePresenter.h"

#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>

GLFramePresenter::GLFramePresenter(int width, int height)
    : player_(std::make_unique<GLFramePlayer>(width, height)) {}

GLFramePresenter::~GLFramePresenter() {
    releaseOutput();
    player_.reset();
}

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
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &outputFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    outputWidth_ = width;
    outputHeight_ = height;
}

void GLFramePresenter::present(const std::shared_ptr<const FrameDescription>& frame, int outputWidth,
                               int outputHeight, std::optional<ScalingMode> scaling, Picture picture) {
    shown_.reset();
    if (!frame || !picture.bits) return;
    // The framebuffer and the picture keep the last output: the player then draws, and this
    // reads back, only the places that changed.
    bool targetKept = true;
    if (!outputFramebuffer_ || outputWidth_ != outputWidth || outputHeight_ != outputHeight) {
        makeOutput(outputWidth, outputHeight);
        targetKept = false;
    }
    player_->play(*frame, outputFramebuffer_, outputWidth, outputHeight, scaling, targetKept);
    ++played_;
    const PixelBox changed =
        picture.kept ? player_->lastOutputChange() : PixelBox{0, 0, outputWidth, outputHeight};
    if (!changed.isEmpty()) {
        // GL's rows run from the bottom: read into a buffer of the changed rows, then turned
        // into the picture top row first, as widgets paint.
        const int w = changed.x1 - changed.x0, h = changed.y1 - changed.y0;
        rows_.resize(std::size_t(w) * std::size_t(h));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFramebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(changed.x0, outputHeight - changed.y1, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows_.data());
        for (int row = 0; row < h; ++row)
            std::memcpy(picture.bits + std::size_t(changed.y1 - 1 - row) * picture.bytesPerLine +
                            std::size_t(changed.x0) * 4,
                        &rows_[std::size_t(row) * std::size_t(w)], std::size_t(w) * 4);
    }
    shown_ = frame;
    shownWidth_ = outputWidth;
    shownHeight_ = outputHeight;
    shownScaling_ = scaling;
}

bool GLFramePresenter::shows(const std::shared_ptr<const FrameDescription>& frame, int outputWidth,
                             int outputHeight, std::optional<ScalingMode> scaling) const {
    if (!shown_ || !frame || outputWidth != shownWidth_ || outputHeight != shownHeight_ || scaling != shownScaling_)
        return false;
    if (frame == shown_) return true;
    return frame->width == shown_->width && frame->height == shown_->height && frame->lighting == shown_->lighting &&
           frame->scene == shown_->scene && frame->overlay == shown_->overlay;
}
