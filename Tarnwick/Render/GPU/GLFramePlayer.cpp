#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#include "Tarnwick/Render/GPU/GLQuadBatch.h"
#include "Tarnwick/Render/GPU/GLTextureAtlas.h"
#include "Tarnwick/Render/SceneChanges.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"

#include "GLShaderSources.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

// The GLSL texts (shaders/*.glsl), embedded at build time.

unsigned compile(GLenum kind, std::initializer_list<const char*> parts) {
    const GLuint shader = glCreateShader(kind);
    const std::vector<const char*> texts(parts);
    glShaderSource(shader, GLsizei(texts.size()), texts.data(), nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::array<char, 2048> log{};
        glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        glDeleteShader(shader);
        throw GLRendererError(std::string("A shader does not build: ") + log.data());
    }
    return shader;
}

unsigned linkProgram(std::initializer_list<const char*> vertex, std::initializer_list<const char*> fragment) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = 0;
    try {
        fs = compile(GL_FRAGMENT_SHADER, fragment);
    } catch (...) {
        glDeleteShader(vs);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::array<char, 2048> log{};
        glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
        glDeleteProgram(program);
        throw GLRendererError(std::string("A shader program does not link: ") + log.data());
    }
    return program;
}

GLint uniform(unsigned program, const char* name) { return glGetUniformLocation(program, name); }

// The light discs' gradient pictures: a disc of 400 × 400 cells whose alpha falls from 1 at
// `inner` of the radius to 0 at the rim, in 8-bit steps, sampled at the cells' centres.
PixelImage discGradient(double inner) {
    constexpr int side = 400;
    auto bitmap = BitmapContext::create(side, side);
    if (!bitmap) return {};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double t = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0) / (side / 2.0);
            const double coverage = t <= inner ? 1.0 : (t >= 1.0 ? 0.0 : 1.0 - (t - inner) / (1.0 - inner));
            const auto a = std::uint8_t(std::floor(coverage * 255.0 + 0.5));
            bitmap->row(y)[x] = makeArgb(a, a, a, a);
        }
    return std::move(*bitmap).makeImage();
}

constexpr double lightDiscInner = 0.5;
constexpr double tintDiscInner = 0.6;

// The shade picture: bands of 4 rows, runs of texels in them (ShadeRun), room for a few hundred
// samplings a step (a step that needs more is split); the most rows of a sampled area one part of
// a run adds up, so that a run has at most that many parts.
constexpr int shadeColumns = 1024, shadeRows = 32, shadePartRows = 255;

// A colour as a picture of 8 bits a channel holds it (0xAARRGGBB).
std::uint32_t pixelOf(const std::array<float, 4>& color) {
    const auto channel = [](float value) { return std::uint8_t(std::floor(std::clamp(value, 0.0f, 1.0f) * 255 + 0.5f)); };
    return makeArgb(channel(color[3]), channel(color[0]), channel(color[1]), channel(color[2]));
}

// The pixels of a `width` × `height` picture that the record may paint: its box, and where its
// coverage is a picture at its own size on whole pixels, only that picture's pixels that are not
// clear (a silhouette, or a picture blended over, leaves the others as they are).
WaveShape paintedShape(const DrawRecord& record, int width, int height) {
    WaveShape shape{recordBounds(record, width, height)};
    const DrawTransform& move = record.transform;
    const bool masked = record.paint == DrawPaint::silhouette ||
                        (record.paint == DrawPaint::image && (record.blend != BlendMode::copy || record.clipToImage));
    if (!masked || shape.isEmpty() || record.image.isNull() || !drawnAtOwnSize(record)) return shape;
    const double x = record.rect.x + move.offset.x, y = record.rect.y + move.offset.y;
    if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6) || x != std::floor(x) || y != std::floor(y)) return shape;
    // The picture's top row lies at the rectangle's top; rows from the top.
    const int left = int(x), top = height - int(y) - record.image.height();
    shape.box = PixelBox{left, top, left + record.image.width(), top + record.image.height()}.intersection(
        PixelBox{0, 0, width, height});
    if (shape.box.isEmpty()) shape.box = {};
    shape.mask = &record.image;
    shape.maskLeft = left;
    shape.maskTop = top;
    return shape;
}


// The places a frame paints again, as a few separate boxes that share no pixel: boxes that share
// pixels are joined, and while there are more than `most` (each one more scissor and more draws
// in every picture's batch), the two whose joint box adds the fewest pixels are joined.
std::vector<PixelBox> joinedAreas(std::vector<PixelBox> boxes, std::size_t most) {
    std::erase_if(boxes, [](const PixelBox& box) { return box.isEmpty(); });
    const auto joinOverlapping = [&] {
        for (bool joined = true; joined;) {
            joined = false;
            for (std::size_t i = 0; i < boxes.size() && !joined; ++i)
                for (std::size_t j = i + 1; j < boxes.size() && !joined; ++j)
                    if (boxes[i].intersects(boxes[j])) {
                        boxes[i] = boxes[i].united(boxes[j]);
                        boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                        joined = true;
                    }
        }
    };
    joinOverlapping();
    while (boxes.size() > std::max<std::size_t>(most, 1)) {
        std::size_t a = 0, b = 1;
        std::int64_t least = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const std::int64_t added = boxes[i].united(boxes[j]).area() - boxes[i].area() - boxes[j].area();
                if (least < 0 || added < least) {
                    least = added;
                    a = i;
                    b = j;
                }
            }
        boxes[a] = boxes[a].united(boxes[b]);
        boxes.erase(boxes.begin() + std::ptrdiff_t(b));
        joinOverlapping();
    }
    return boxes;
}

// Where the frame's darkness may be above nothing (rows from the top), so that its night changes
// the picture there; elsewhere the night gives the picture itself. The whole frame when the
// darkness starts with red in it, or a record paints it with something other than a plain colour
// (a picture, a colour sampled from the pictures, a blend that mixes channels), or samples the
// lighting pictures; else around each record that paints it with red. By day the darkness starts
// black and only the lights paint it.
std::vector<PixelBox> darkAreas(const FrameDescription& frame, int width, int height) {
    const std::vector<PixelBox> whole{PixelBox{0, 0, width, height}};
    if (premultiplied(frame.lighting.darknessClear, 1)[0] > 0.0f) return whole;
    std::vector<PixelBox> boxes;
    for (const DrawRecord& record : frame.scene) {
        if (record.colorSource != DrawColorSource::given) return whole;
        if (record.target != DrawTarget::darkness) continue;
        switch (record.paint) {
        case DrawPaint::silhouette:
        case DrawPaint::fill:
        case DrawPaint::ellipse:
        case DrawPaint::lightDisc:
        case DrawPaint::tintDisc: break;
        default: return whole;
        }
        if (record.blend != BlendMode::normal && record.blend != BlendMode::copy) return whole;
        // Over a darkness without red, a colour without red leaves none (blended over or copied).
        if (premultiplied(record.color, record.alpha)[0] > 0.0f) boxes.push_back(recordBounds(record, width, height));
    }
    return joinedAreas(std::move(boxes), 4);
}
}  // namespace

GLFramePlayer::GLFramePlayer(int width, int height) : width_(std::max(1, width)), height_(std::max(1, height)) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3))
        throw GLRendererError("OpenGL 3.3 core or later is needed; the context offers " + std::to_string(major) + "." +
                              std::to_string(minor));
    try {
        for (int kind = 0; kind < spriteKinds; ++kind)
            programs_.sprite[kind] =
                linkProgram({"#version 330 core\n", glsl::shadeRun, glsl::spriteVertexShader},
                            {"#version 330 core\n", ("#define KIND " + std::to_string(kind) + "\n").c_str(),
                             glsl::spriteFragmentShader});
        programs_.record = linkProgram({glsl::recordVertexShader},
                                       {glsl::blendFunctions, glsl::shadeRun, glsl::recordFragmentShader});
        programs_.night = linkProgram({glsl::fullFrameVertexShader},
                                      {glsl::blendFunctions, "const int mode = 1;\n", glsl::composeFragmentShader});
        programs_.contrast = linkProgram({glsl::fullFrameVertexShader},
                                         {glsl::blendFunctions, "const int mode = 2;\n", glsl::composeFragmentShader});
        programs_.output = linkProgram({glsl::fullFrameVertexShader}, {glsl::outputFragmentShader});
        programs_.shade = linkProgram({glsl::shadeVertexShader}, {glsl::shadeFragmentShader});
    } catch (...) {
        for (unsigned program : {programs_.sprite[0], programs_.sprite[1], programs_.sprite[2], programs_.record,
                                 programs_.night, programs_.contrast, programs_.output, programs_.shade})
            if (program) glDeleteProgram(program);
        throw;
    }
    // Uniforms that never change, and the locations of those that do.
    for (unsigned program : programs_.sprite) {
        glUseProgram(program);
        glUniform2f(uniform(program, "size"), float(width_), float(height_));
        glUniform1i(uniform(program, "atlas"), 0);
        glUniform1i(uniform(program, "shade"), 3);
    }
    glUseProgram(programs_.record);
    glUniform2f(uniform(programs_.record, "size"), float(width_), float(height_));
    glUniform1i(uniform(programs_.record, "image"), 0);
    glUniform1i(uniform(programs_.record, "snapshot"), 1);
    glUniform1i(uniform(programs_.record, "scratch"), 2);
    glUniform1i(uniform(programs_.record, "shade"), 3);
    programs_.shadeRun = uniform(programs_.record, "shadeRun");
    programs_.recordUniforms = {uniform(programs_.record, "paint"),       uniform(programs_.record, "blend"),
                                uniform(programs_.record, "clipToImage"), uniform(programs_.record, "color"),
                                uniform(programs_.record, "alpha"),       uniform(programs_.record, "shape"),
                                uniform(programs_.record, "inner")};
    for (unsigned program : {programs_.night, programs_.contrast}) {
        glUseProgram(program);
        glUniform1i(uniform(program, "picture"), 0);
        glUniform1i(uniform(program, "darkness"), 1);
        glUniform1i(uniform(program, "tint"), 2);
    }
    glUseProgram(programs_.output);
    glUniform1i(uniform(programs_.output, "picture"), 0);
    glUseProgram(programs_.shade);
    glUniform1i(uniform(programs_.shade, "source"), 0);
    glUniform1i(uniform(programs_.shade, "mask"), 1);
    glUniform2f(uniform(programs_.shade, "size"), float(shadeColumns), float(shadeRows));
    glUseProgram(0);

    glGenVertexArrays(1, &fullFrameArray_);
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glGenBuffers(1, &indexBuffer_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    const auto attribute = [](GLuint location, GLint count, std::size_t offset) {
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, sizeof(GLQuadBatch::Vertex),
                              reinterpret_cast<void*>(offset));
    };
    attribute(0, 2, offsetof(GLQuadBatch::Vertex, x));
    attribute(1, 2, offsetof(GLQuadBatch::Vertex, u));
    attribute(2, 1, offsetof(GLQuadBatch::Vertex, multiplier));
    attribute(3, 4, offsetof(GLQuadBatch::Vertex, color));
    attribute(4, 2, offsetof(GLQuadBatch::Vertex, modes));
    attribute(5, 2, offsetof(GLQuadBatch::Vertex, shade));
    glGenVertexArrays(1, &shadeArray_);
    glGenBuffers(1, &shadeBuffer_);
    glBindVertexArray(shadeArray_);
    glBindBuffer(GL_ARRAY_BUFFER, shadeBuffer_);
    // One instance per sampling silhouette.
    for (GLuint location = 0; location < 6; ++location) {
        glEnableVertexAttribArray(location);
        glVertexAttribDivisor(location, 1);
    }
    aimShadeInstances(0);
    glBindVertexArray(0);

    glGenSamplers(1, &samplers_.nearest);
    glGenSamplers(1, &samplers_.smooth);
    for (unsigned sampler : {samplers_.nearest, samplers_.smooth}) {
        const GLint filter = sampler == samplers_.smooth ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    for (Target* target : {&targets_.picture, &targets_.darkness, &targets_.tint, &targets_.finished,
                           &targets_.snapshot, &targets_.scratch, &targets_.kept}) {
        glGenTextures(1, &target->texture);
        glBindTexture(GL_TEXTURE_2D, target->texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &target->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw GLRendererError("The frame's pictures cannot be drawn into (incomplete framebuffer)");
    }
    // The shade pass's pixels, in floating point so the mean reaches the silhouette unrounded.
    glGenTextures(1, &targets_.shade.texture);
    glBindTexture(GL_TEXTURE_2D, targets_.shade.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, shadeColumns, shadeRows, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &targets_.shade.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, targets_.shade.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targets_.shade.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw GLRendererError("The shade pass cannot be drawn into (incomplete framebuffer)");
    glGenTextures(1, &spinnerTexture_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    atlas_ = std::make_unique<GLTextureAtlas>();
    lightGradient_ = discGradient(lightDiscInner);
    tintGradient_ = discGradient(tintDiscInner);
    batch_ = std::make_unique<GLQuadBatch>(*atlas_, lightGradient_, tintGradient_);
}

GLFramePlayer::~GLFramePlayer() {
    batch_.reset();
    atlas_.reset();
    for (Target* target : {&targets_.picture, &targets_.darkness, &targets_.tint, &targets_.finished,
                           &targets_.snapshot, &targets_.scratch, &targets_.kept, &targets_.shown, &targets_.shade}) {
        glDeleteFramebuffers(1, &target->framebuffer);
        glDeleteTextures(1, &target->texture);
    }
    glDeleteTextures(1, &spinnerTexture_);
    glDeleteSamplers(1, &samplers_.nearest);
    glDeleteSamplers(1, &samplers_.smooth);
    glDeleteBuffers(1, &vertexBuffer_);
    glDeleteBuffers(1, &indexBuffer_);
    glDeleteBuffers(1, &shadeBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteVertexArrays(1, &shadeArray_);
    glDeleteVertexArrays(1, &fullFrameArray_);
    for (unsigned program : {programs_.sprite[0], programs_.sprite[1], programs_.sprite[2], programs_.record,
                             programs_.night, programs_.contrast, programs_.output, programs_.shade})
        glDeleteProgram(program);
}

std::size_t GLFramePlayer::cachedTextureCount() const { return atlas_->entryCount(); }

std::uint64_t GLFramePlayer::uploadCount() const { return atlas_->uploadCount(); }

GLFramePlayer::Target& GLFramePlayer::targetOf(DrawTarget target) {
    switch (target) {
    case DrawTarget::picture: return *drawnPicture_;
    case DrawTarget::darkness: return targets_.darkness;
    case DrawTarget::tint: return targets_.tint;
    }
    return *drawnPicture_;
}

void GLFramePlayer::copyToScratch(const Target& target) {
    boundFramebuffer_ = ~0u;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets_.scratch.framebuffer);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

std::optional<GLFramePlayer::Sampling> GLFramePlayer::samplingOf(const DrawRecord& record) {
    Sampling sampling;
    ShadePoint& point = sampling.point;
    const CanvasColor own = record.color;
    const float fallback[4] = {float(own.red), float(own.green), float(own.blue), float(std::clamp(own.alpha, 0.0, 1.0))};
    std::copy(std::begin(fallback), std::end(fallback), point.fallback);
    if (record.colorSource == DrawColorSource::tintAt) {
        const std::int64_t column = std::int64_t(record.samplePoint.x) + width_ / 2;
        const std::int64_t row = std::int64_t(record.samplePoint.y) + height_ / 2;
        if (column < 0 || row < 0 || column >= width_ || row >= height_) return std::nullopt;
        sampling.source = targets_.tint.texture;
        point.mode = 2;
        point.area[0] = int(column);
        point.area[1] = int(height_ - 1 - row);
        point.run[2] = 1;
        point.run[3] = 1;
        sampling.reads.box = {int(column), int(row), int(column) + 1, int(row) + 1};
        return sampling;
    }
    // The mean darkness under the silhouette's covered pixels, the mask at its own size.
    const PixelImage& mask = record.image;
    const int w = std::min(int(std::clamp(record.rect.width, 0.0, 1e9)), mask.width());
    const int h = std::min(int(std::clamp(record.rect.height, 0.0, 1e9)), mask.height());
    if (w <= 0 || h <= 0) return std::nullopt;
    const int left = int(std::trunc(std::clamp(record.rect.x, -1e9, 1e9)));
    const int bottom = int(std::trunc(std::clamp(record.rect.y, -1e9, 1e9)));
    const int x0 = std::max(left, 0), y0 = std::max(bottom, 0);
    const int x1 = std::min(left + w, width_), y1 = std::min(bottom + h, height_);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const auto placement = atlas_->place(mask);
    if (!placement) return std::nullopt;
    sampling.source = targets_.darkness.texture;
    sampling.page = placement->texture;
    point.mode = 1;
    const int area[4] = {x0, y0, x1, y1};
    std::copy(std::begin(area), std::end(area), point.area);
    point.origin[0] = left;
    point.origin[1] = bottom;
    point.maskHeight = h;
    point.run[3] = (y1 - y0 + shadePartRows - 1) / shadePartRows;
    point.run[2] = (y1 - y0 + point.run[3] - 1) / point.run[3];
    const float place[4] = {placement->u0, placement->v0, placement->u1, placement->v1};
    std::copy(std::begin(place), std::end(place), point.place);
    // The mask's row r from the top lies on the picture's row (from the top) r + height − h − bottom.
    sampling.reads = {PixelBox{x0, height_ - y1, x1, height_ - y0}, &mask, left, height_ - h - bottom};
    return sampling;
}

void GLFramePlayer::aimShadeInstances(std::size_t first) {
    glBindBuffer(GL_ARRAY_BUFFER, shadeBuffer_);
    const auto attribute = [first](GLuint location, GLint count, std::size_t offset, bool integer) {
        const auto* at = reinterpret_cast<void*>(first * sizeof(ShadePoint) + offset);
        if (integer)
            glVertexAttribIPointer(location, count, GL_INT, sizeof(ShadePoint), at);
        else
            glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, sizeof(ShadePoint), at);
    };
    attribute(0, 4, offsetof(ShadePoint, area), true);
    attribute(1, 2, offsetof(ShadePoint, origin), true);
    attribute(2, 4, offsetof(ShadePoint, run), true);
    attribute(3, 2, offsetof(ShadePoint, mode), true);
    attribute(4, 4, offsetof(ShadePoint, place), false);
    attribute(5, 4, offsetof(ShadePoint, fallback), false);
}

void GLFramePlayer::runShadePass(const Step& step, int scale, bool scissor) {
    // Texels of their own: no scissor, no blending, a viewport of the shade picture.
    glDisable(GL_BLEND);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    bindTarget(targets_.shade);
    glViewport(0, 0, shadeColumns, shadeRows);
    useProgram(programs_.shade);
    glBindVertexArray(shadeArray_);
    // One draw for each picture read and mask page, from where its instances start.
    for (std::size_t first = step.pointsBegin; first < step.pointsEnd;) {
        const Sampling& group = samplings_[first];
        std::size_t end = first + 1;
        while (end < step.pointsEnd && samplings_[end].source == group.source && samplings_[end].page == group.page)
            ++end;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, group.source);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, group.page);
        aimShadeInstances(first);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(end - first));
        first = end;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vertexArray_);
    glViewport(0, 0, width_ * scale, height_ * scale);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
}

void GLFramePlayer::play(const FrameDescription& frame, unsigned framebuffer, int outputWidth, int outputHeight,
                         std::optional<ScalingMode> scaling, bool outputKept) {
    ++frameCount_;
    atlas_->beginFrame(frameCount_);
    outputWidth = std::max(1, outputWidth);
    outputHeight = std::max(1, outputHeight);
    outputChange_ = {0, 0, outputWidth, outputHeight};
    // The overlay's new pictures go to the atlas before anything is drawn (the scene's go before
    // its drawing): uploading into a texture while drawing is queued would make the driver finish
    // that drawing first.
    for (const DrawRecord& record : frame.overlay)
        if (!record.image.isNull()) atlas_->place(record.image);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, width_, height_);
    boundFramebuffer_ = ~0u;
    // Under the same light, the pictures of the last scene are painted again only where this
    // scene's records differ from it (none: only the overlay is drawn anew), under a scissor
    // around those places; the rest of them is already what painting the whole scene gives
    // (KeptPicture, the policy both players share).
    const std::optional<std::vector<PixelBox>> changes = kept_.changesFor(frame.lighting, frame.scene, width_, height_);
    // Separate boxes rather than one around them all: walkers far apart would otherwise have
    // most of the picture painted again. All boxes of a picture go in one batch, so a box costs
    // a scissor and the draws of the records in it.
    const std::vector<PixelBox> areas = changes ? joinedAreas(*changes, 12) : std::vector<PixelBox>{};
    PixelBox changed;
    for (const PixelBox& box : areas) changed = changed.united(box);
    const bool sameScene = changes && changed.isEmpty();
    if (!sameScene) {
        // Each box painted again by itself, cleared first: the pixels outside it are already
        // what painting the whole scene gives. Every box of a picture is painted before the
        // next picture, so that a rasteriser that works in whole batches per framebuffer
        // (llvmpipe) gets one batch per picture rather than one per box.
        const std::vector<PixelBox>* boxes = changes ? &areas : nullptr;
        const PixelBox whole{0, 0, width_, height_};
        const bool nightMode =
            frame.lighting.mode != LightingMode::disabled && frame.lighting.mode != LightingMode::highContrast;
        const std::vector<PixelBox> dark = nightMode ? darkAreas(frame, width_, height_) : std::vector<PixelBox>{};
        if (frame.lighting.mode == LightingMode::highContrast || (dark.size() == 1 && dark[0] == whole)) {
            // The night (or the contrast) over the whole picture.
            drawnPicture_ = &targets_.picture;
            drawRecords(frame.scene, false, nightMode ? allTargets : pictureTarget, nullptr, 1, &frame.lighting,
                        boxes);
            composeNight(frame.lighting, boxes);
        } else {
            // The darkness and the tint are read only where the night darkens: the scene is drawn
            // as the lit picture straight away, and only where it is dark does it go through the
            // night (copied out as the picture, the darkness and the tint painted there).
            drawnPicture_ = &targets_.kept;
            drawRecords(frame.scene, false, pictureTarget, nullptr, 1, &frame.lighting, boxes);
            std::vector<PixelBox> night;
            for (const PixelBox& area : boxes ? *boxes : std::vector<PixelBox>{whole})
                for (const PixelBox& box : dark)
                    if (area.intersects(box)) night.push_back(area.intersection(box));
            if (!night.empty()) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.kept.framebuffer);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets_.picture.framebuffer);
                boundFramebuffer_ = ~0u;
                for (const PixelBox& box : night)
                    glBlitFramebuffer(box.x0, height_ - box.y1, box.x1, height_ - box.y0, box.x0, height_ - box.y1,
                                      box.x1, height_ - box.y0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                drawnPicture_ = &targets_.picture;
                drawRecords(frame.scene, false, lightingTargets, nullptr, 1, &frame.lighting, &night);
                composeNight(frame.lighting, &night);
            }
        }
        kept_.keep(frame.scene, frame.lighting);
    }
    // At a whole multiple of the picture's size, with an overlay that paints there what it would
    // paint on the picture, the finished picture is kept at the output's size: only where the
    // scene or the overlay changed is it put back from the lit picture (its pixels repeated) and
    // the overlay drawn again over it, at the output's scale; the output is a copy of it.
    const int scale = std::max(1, outputWidth / width_);
    const bool wholeMultiple = outputWidth == scale * width_ && outputHeight == scale * height_;
    // At a whole multiple the picture's pixels are repeated in both scaling modes: there the
    // scaling plays no part in what the output holds.
    const KeptPicture::Output written{framebuffer, outputWidth, outputHeight,
                                      wholeMultiple ? ScalingMode::jagged : scaling.value_or(frame.lighting.scaling)};
    if (wholeMultiple && std::all_of(frame.overlay.begin(), frame.overlay.end(),
                                     [&](const DrawRecord& record) { return sameWhenEnlarged(record, scale); })) {
        glDisable(GL_BLEND);
        std::optional<std::vector<PixelBox>> stale;
        if (shownScale_ == scale && changes) {
            stale = kept_.overlayChangesFor(frame.overlay, width_, height_);
            if (stale) {
                stale->insert(stale->end(), areas.begin(), areas.end());
                stale = joinedAreas(std::move(*stale), 16);
            }
        }
        if (!stale) stale.emplace(1, PixelBox{0, 0, width_, height_});
        if (shownSize_ != scale) {
            makeTarget(targets_.shown, outputWidth, outputHeight);
            shownSize_ = scale;
        }
        const Target shownTarget = targets_.shown;
        const auto scissor = [&](const PixelBox& box) {
            glScissor(box.x0 * scale, (height_ - box.y1) * scale, (box.x1 - box.x0) * scale, (box.y1 - box.y0) * scale);
        };
        // Put back by drawing (each output pixel samples its picture pixel), so that the whole
        // update is one batch of drawing into the kept picture.
        bindTarget(targets_.shown);
        glViewport(0, 0, outputWidth, outputHeight);
        glEnable(GL_SCISSOR_TEST);
        useProgram(programs_.output);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, targets_.kept.texture);
        glBindSampler(0, samplers_.nearest);
        glBindVertexArray(fullFrameArray_);
        for (const PixelBox& box : *stale) {
            scissor(box);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_SCISSOR_TEST);
        drawRecords(frame.overlay, true, pictureTarget, &shownTarget, scale, nullptr, &*stale);
        shownScale_ = scale;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.shown.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        // The framebuffer that still holds the last output needs only the places that changed.
        if (outputKept && kept_.outputHolds(written)) {
            outputChange_ = {};
            for (const PixelBox& box : *stale) {
                const PixelBox scaled{box.x0 * scale, box.y0 * scale, box.x1 * scale, box.y1 * scale};
                glBlitFramebuffer(scaled.x0, outputHeight - scaled.y1, scaled.x1, outputHeight - scaled.y0, scaled.x0,
                                  outputHeight - scaled.y1, scaled.x1, outputHeight - scaled.y0, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
                outputChange_ = outputChange_.united(scaled);
            }
        } else {
            glBlitFramebuffer(0, 0, outputWidth, outputHeight, 0, 0, outputWidth, outputHeight, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        boundFramebuffer_ = ~0u;
        pictureLacksOverlay_ = true;
    } else {
        shownScale_ = 0;
        copyPicture(targets_.kept, targets_.finished);
        drawnPicture_ = &targets_.finished;
        drawRecords(frame.overlay, true, pictureTarget);
        pictureLacksOverlay_ = false;
        FrameLighting shown = frame.lighting;
        if (scaling) shown.scaling = *scaling;
        output(shown, framebuffer, outputWidth, outputHeight);
    }
    kept_.keepOverlay(frame.overlay);
    kept_.wroteOutput(written);
    // Leave the context as a host drawing with it after us expects to find it.
    glBindSampler(0, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

bool GLFramePlayer::sameWhenEnlarged(const DrawRecord& record, int scale) const {
    if (record.blend != BlendMode::normal && record.blend != BlendMode::copy) return false;
    const bool textured = record.paint == DrawPaint::image || record.paint == DrawPaint::silhouette;
    if (!textured && record.paint != DrawPaint::fill) return false;
    if (record.paint == DrawPaint::silhouette && record.colorSource != DrawColorSource::given) return false;
    if (scale == 1) return true;
    // Upright, on whole pixels, and a picture at its own size sampled at its pixels: every
    // output pixel of an enlarged picture pixel then meets the same record pixel.
    const CanvasTransform m = record.transform.matrix();
    if (m.b != 0 || m.c != 0) return false;
    const CanvasPoint a = m.apply({record.rect.minX(), record.rect.minY()});
    const CanvasPoint b = m.apply({record.rect.maxX(), record.rect.maxY()});
    const auto whole = [](double v) { return std::abs(v) < 1e7 && float(v) == std::floor(float(v)); };
    if (!whole(a.x) || !whole(a.y) || !whole(b.x) || !whole(b.y)) return false;
    if (!textured) return true;
    return !record.smooth && std::abs(b.x - a.x) == record.image.width() &&
           std::abs(b.y - a.y) == record.image.height();
}

void GLFramePlayer::makeTarget(Target& target, int width, int height) {
    if (!target.texture) {
        glGenTextures(1, &target.texture);
        glGenFramebuffers(1, &target.framebuffer);
    }
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    boundFramebuffer_ = ~0u;
}

void GLFramePlayer::drawRecords(const std::vector<DrawRecord>& records, bool overlay, unsigned pictures,
                                const Target* into, int scale, const FrameLighting* clears,
                                const std::vector<PixelBox>* boxes) {
    if (records.empty() && !clears) return;
    const std::size_t passes = boxes ? boxes->size() : 1;
    if (passes == 0) return;
    // The records of each picture together, in their own order: each record reads only the
    // picture it paints (its snapshot, scratch copy or samples), so this gives the same result
    // with one framebuffer change per picture. A picture to be cleared is cleared right before
    // its records, so that a rasteriser that works in whole batches per framebuffer (llvmpipe)
    // gets one batch per picture. With boxes, each picture is painted box by box (the boxes do
    // not share pixels), each box with only the records that reach into it.
    batch_->clear();
    steps_.clear();
    samplings_.clear();
    segments_.assign(3 * passes, {0, 0});
    const DrawTarget targets[] = {DrawTarget::picture, DrawTarget::darkness, DrawTarget::tint};
    const auto painted = [&](std::size_t t) {
        return (pictures & (targets[t] == DrawTarget::picture ? pictureTarget : lightingTargets)) != 0;
    };
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t p = 0; p < passes; ++p) {
            auto& segment = segments_[t * passes + p];
            segment.first = steps_.size();
            if (painted(t)) {
                const PixelBox* within = boxes ? &(*boxes)[p] : nullptr;
                targetRecords_.clear();
                for (std::size_t i = 0; i < records.size(); ++i)
                    if ((overlay ? DrawTarget::picture : records[i].target) == targets[t] &&
                        (!within || records[i].paint == DrawPaint::snapshot ||
                         recordBounds(records[i], width_, height_).intersects(*within)))
                        targetRecords_.push_back(i);
                // What the picture holds where nothing painted it yet, when the whole of it was
                // cleared for these records.
                std::optional<std::uint32_t> background;
                if (clears && !overlay && targets[t] != DrawTarget::picture &&
                    (!within || *within == PixelBox{0, 0, width_, height_}))
                    background = pixelOf(premultiplied(
                        targets[t] == DrawTarget::darkness ? clears->darknessClear : clears->tintClear, 1));
                planSteps(records, overlay ? nullptr : &targetOf(targets[t]), !overlay, background);
            }
            segment.second = steps_.size();
        }
    if (batch_->quads().empty() && !clears) return;

    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // A fresh store every frame: GL keeps the old one for draws still reading it.
    const std::vector<GLQuadBatch::Vertex>& vertices = batch_->vertices();
    if (!vertices.empty())
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GLQuadBatch::Vertex)), vertices.data(),
                     GL_STREAM_DRAW);
    const std::size_t quadCount = batch_->quads().size();
    if (indexedQuads_ < quadCount) {
        // Two triangles per quad; the same pattern serves every frame, grown when needed.
        indexedQuads_ = std::max<std::size_t>(quadCount, indexedQuads_ * 2);
        std::vector<GLuint> indices;
        indices.reserve(indexedQuads_ * 6);
        for (std::size_t q = 0; q < indexedQuads_; ++q)
            for (const GLuint corner : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(GLuint(q * 4) + corner);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
                     GL_STATIC_DRAW);
    }
    if (!samplings_.empty()) {
        shadePoints_.clear();
        for (const Sampling& sampling : samplings_) shadePoints_.push_back(sampling.point);
        glBindBuffer(GL_ARRAY_BUFFER, shadeBuffer_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(shadePoints_.size() * sizeof(ShadePoint)), shadePoints_.data(),
                     GL_STREAM_DRAW);
        // The sampled colours, for the silhouettes that read them.
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, targets_.shade.texture);
        glActiveTexture(GL_TEXTURE0);
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC1_COLOR);
    glViewport(0, 0, width_ * scale, height_ * scale);
    boundFramebuffer_ = ~0u;
    currentProgram_ = 0;
    if (boxes) glEnable(GL_SCISSOR_TEST);
    for (std::size_t t = 0; t < 3; ++t) {
        const Target& target = into ? *into : targetOf(targets[t]);
        const bool clear = clears && painted(t);
        for (std::size_t p = 0; p < passes; ++p) {
            const auto& segment = segments_[t * passes + p];
            const bool anything = std::any_of(steps_.begin() + std::ptrdiff_t(segment.first),
                                              steps_.begin() + std::ptrdiff_t(segment.second),
                                              [](const Step& step) { return step.quadsBegin != step.quadsEnd; });
            if (!clear && !anything) continue;
            if (boxes) {
                const PixelBox& box = (*boxes)[p];
                glScissor(box.x0 * scale, (height_ - box.y1) * scale, (box.x1 - box.x0) * scale,
                          (box.y1 - box.y0) * scale);
            }
            if (clear) {
                bindTarget(target);
                const CanvasColor color = targets[t] == DrawTarget::darkness ? clears->darknessClear
                                          : targets[t] == DrawTarget::tint   ? clears->tintClear
                                                                             : clears->background;
                const auto c = premultiplied(color, 1);
                glClearColor(c[0], c[1], c[2], c[3]);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            for (std::size_t s = segment.first; s < segment.second; ++s) {
                const Step& step = steps_[s];
                if (step.quadsBegin == step.quadsEnd) continue;
                if (step.pointsBegin != step.pointsEnd) runShadePass(step, scale, boxes != nullptr);
                drawRuns(records, overlay, target, step.quadsBegin, step.quadsEnd);
            }
        }
    }
    if (boxes) glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
}

void GLFramePlayer::planSteps(const std::vector<DrawRecord>& records, const Target* drawn, bool cull,
                              std::optional<std::uint32_t> background) {
    const std::size_t count = targetRecords_.size();
    // What the sampling silhouettes read: each colour is worked out before its silhouette's step.
    std::vector<Sampling>& found = found_;
    found.clear();
    samplingOf_.assign(count, -1);
    bool readsDrawn = false;
    for (std::size_t k = 0; k < count; ++k) {
        const DrawRecord& record = records[targetRecords_[k]];
        if (record.paint != DrawPaint::silhouette || record.colorSource == DrawColorSource::given) continue;
        if (auto sampling = samplingOf(record)) {
            samplingOf_[k] = int(found.size());
            readsDrawn = readsDrawn || (drawn && sampling->source == drawn->texture);
            found.push_back(std::move(*sampling));
        }
    }
    // A step: its records' quads, after the shade pass of the samplings placed since the last.
    std::size_t stepPoints = samplings_.size();
    const auto addStep = [&](const std::vector<std::size_t>& indices, const std::vector<SampledColor>* colors) {
        Step step;
        step.quadsBegin = batch_->quads().size();
        step.pointsBegin = stepPoints;
        step.pointsEnd = stepPoints = samplings_.size();
        batch_->add(records, indices, width_, height_, cull, colors);
        step.quadsEnd = batch_->quads().size();
        // One draw per picture read and mask page in the shade pass.
        std::stable_sort(samplings_.begin() + std::ptrdiff_t(step.pointsBegin), samplings_.end(),
                         [](const Sampling& a, const Sampling& b) {
                             return std::pair(a.source, a.page) < std::pair(b.source, b.page);
                         });
        steps_.push_back(step);
    };
    if (found.empty()) {
        addStep(targetRecords_, nullptr);
        return;
    }
    // In waves where silhouettes sample the picture being drawn, else all in one step. The
    // darkness is read in its red channel, the tint in its colour.
    DrawingWaves waves;
    if (!readsDrawn) {
        waves.waves.assign(count, 0);
        waves.readsBackground.assign(count, false);
    } else {
        waveRecords_.assign(count, WaveRecord{});
        for (std::size_t k = 0; k < count; ++k) {
            const DrawRecord& record = records[targetRecords_[k]];
            WaveRecord& wave = waveRecords_[k];
            wave.paints = paintedShape(record, width_, height_);
            const bool reads = samplingOf_[k] >= 0 && found[std::size_t(samplingOf_[k])].source == drawn->texture;
            if (reads) wave.reads = found[std::size_t(samplingOf_[k])].reads;
            if (!background) continue;
            // What it leaves over a pixel that holds what it paints (see WaveRecord).
            const bool over = record.blend == BlendMode::normal;
            const bool whole = record.blend == BlendMode::copy && record.alpha >= 1;
            if ((record.paint == DrawPaint::silhouette || record.paint == DrawPaint::fill) &&
                record.colorSource == DrawColorSource::given && (over || (whole && record.color.alpha >= 1))) {
                wave.leaves = WaveRecord::Leaves::itsValue;
                const CanvasColor& c = record.color;
                wave.value = pixelOf(premultiplied(CanvasColor::rgb(c.red, c.green, c.blue), 1));
            } else if (reads && (over || whole) && wave.paints.mask) {
                // On whole pixels at its own size, a silhouette reads where it paints: reading only
                // the background, it paints the background (or nothing, covering no pixel).
                wave.leaves = WaveRecord::Leaves::whatItReads;
                wave.takesBackground = true;
            }
        }
        // Without a background, no record takes it.
        waves = drawingWaves(waveRecords_, width_, height_, background.value_or(0),
                             drawn == &targets_.darkness ? 0x00FF0000u : 0x00FFFFFFu);
    }
    byWave_.resize(count);
    for (std::size_t k = 0; k < count; ++k) byWave_[k] = k;
    // All in wave 0 unless something reads the picture being drawn.
    if (readsDrawn)
        std::stable_sort(byWave_.begin(), byWave_.end(),
                         [&](std::size_t a, std::size_t b) { return waves.waves[a] < waves.waves[b]; });
    // The runs of a step go into the shade picture band by band (4 rows each). A wave whose runs
    // do not fit goes in several steps, in its own order: the records of a wave read nothing that
    // the records before them in it paint.
    stepRecords_.clear();
    stepColors_.clear();
    int band = 0, column = 0;
    const auto endStep = [&] {
        addStep(stepRecords_, &stepColors_);
        stepRecords_.clear();
        stepColors_.clear();
        band = column = 0;
    };
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t k = byWave_[n];
        SampledColor color;
        if (waves.readsBackground[k]) {
            // The background as the sampling silhouette takes it: opaque, the darkness as a grey.
            color.known = true;
            const std::uint32_t b = *background;
            color.color = drawn == &targets_.darkness ? CanvasColor::grey(redOf(b) / 255.0)
                                                      : CanvasColor::rgb(redOf(b) / 255.0, greenOf(b) / 255.0,
                                                                         blueOf(b) / 255.0);
        } else if (samplingOf_[k] >= 0) {
            Sampling sampling = found[std::size_t(samplingOf_[k])];
            ShadeRun& run = color.run;
            run.parts = sampling.point.run[2];
            const int columns = (run.parts + 4) / 4;  // the own colour and the parts
            if (column + columns > shadeColumns) {
                column = 0;
                if (++band == shadeRows / 4) endStep();
            }
            run.column = column;
            run.row = band * 4;
            column += columns;
            sampling.point.run[0] = run.column;
            sampling.point.run[1] = run.row;
            samplings_.push_back(std::move(sampling));
        }
        stepRecords_.push_back(targetRecords_[k]);
        stepColors_.push_back(color);
        if (n + 1 == count || waves.waves[byWave_[n + 1]] != waves.waves[k]) endStep();
    }
}

void GLFramePlayer::bindTarget(const Target& target) {
    if (boundFramebuffer_ == target.framebuffer) return;
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    boundFramebuffer_ = target.framebuffer;
}

void GLFramePlayer::useProgram(unsigned program) {
    if (currentProgram_ == program) return;
    glUseProgram(program);
    currentProgram_ = program;
}

void GLFramePlayer::drawSprites(const Target& target, std::size_t first, std::size_t count, unsigned texture,
                                bool smooth, int kind) {
    bindTarget(target);
    if (currentProgram_ != programs_.sprite[kind])
        // Copies weigh what lies under them by their coverage (the second output); the others
        // by their own alpha.
        glBlendFunc(GL_ONE, kind == 2 ? GL_ONE_MINUS_SRC1_COLOR : GL_ONE_MINUS_SRC_ALPHA);
    useProgram(programs_.sprite[kind]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, smooth ? samplers_.smooth : samplers_.nearest);
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(count * 6), GL_UNSIGNED_INT, nullptr, GLint(first * 4));
}

void GLFramePlayer::drawRuns(const std::vector<DrawRecord>& records, bool overlay, const Target& target,
                             std::size_t begin, std::size_t end) {
    batch_->forEachRun(
        begin, end,
        [&](std::size_t first, std::size_t count, unsigned texture, bool smooth, int kind) {
            drawSprites(target, first, count, texture, smooth, kind);
        },
        [&](std::size_t q) {
            const GLQuadBatch::Quad& quad = batch_->quads()[q];
            DrawRecord record = records[quad.record];
            if (overlay) record.target = DrawTarget::picture;
            drawSpecial(record, quad.plan, int(q * 4));
        });
}

void GLFramePlayer::drawSpecial(const DrawRecord& record, const GLQuadBatch::Plan& plan, int firstVertex) {
    const Target& target = targetOf(record.target);
    if (record.paint == DrawPaint::snapshot) {
        boundFramebuffer_ = ~0u;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawnPicture_->framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets_.snapshot.framebuffer);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    const CanvasColor color = record.color;
    const bool readsDestination = record.blend == BlendMode::darken || record.blend == BlendMode::color;
    if (readsDestination) copyToScratch(target);

    int paint = 0;
    unsigned imageTexture = plan.texture;
    switch (record.paint) {
    case DrawPaint::image: paint = 0; break;
    case DrawPaint::silhouette: paint = 1; break;
    case DrawPaint::fill: paint = 2; break;
    case DrawPaint::ellipse: paint = 3; break;
    case DrawPaint::backdrop: paint = 4; break;
    case DrawPaint::lightDisc:
    case DrawPaint::tintDisc: paint = 5; break;
    case DrawPaint::spinner: {
        paint = 0;
        if (!spinner_) spinner_ = std::make_unique<SelectionSpinner>(100);
        const PixelImage disc = spinner_->image(record.phase);
        if (disc.isNull()) return;
        glBindTexture(GL_TEXTURE_2D, spinnerTexture_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(disc.bytesPerRow() / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, disc.width(), disc.height(), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     disc.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        imageTexture = spinnerTexture_;
        break;
    }
    case DrawPaint::snapshot: return;
    }
    if ((paint == 0 || paint == 1 || paint == 4) && !imageTexture) return;

    bindTarget(target);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC1_COLOR);
    useProgram(programs_.record);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, imageTexture);
    glBindSampler(0, record.smooth ? samplers_.smooth : samplers_.nearest);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, targets_.snapshot.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, targets_.scratch.texture);
    glActiveTexture(GL_TEXTURE0);
    // A colour sampled from the pictures: the one its step's shade pass left (unit 3).
    glUniform2i(programs_.shadeRun, plan.shade.packed(), plan.shade.parts);

    const auto c = premultiplied(color, record.alpha);
    const RecordUniforms& u = programs_.recordUniforms;
    glUniform1i(u.paint, paint);
    glUniform1i(u.blend, record.blend == BlendMode::copy     ? 1
                         : record.blend == BlendMode::darken ? 2
                         : record.blend == BlendMode::color  ? 3
                                                             : 0);
    glUniform1i(u.clipToImage, record.clipToImage ? 1 : 0);
    glUniform4f(u.color, c[0], c[1], c[2], c[3]);
    glUniform1f(u.alpha, float(record.alpha));
    if (paint == 3)
        glUniform4f(u.shape, float(record.rect.x), float(record.rect.y), float(record.rect.width),
                    float(record.rect.height));
    if (paint == 5) {
        const double squash = record.radius / (record.radius / 0.75);
        glUniform4f(u.shape, float(record.center.x), float(record.center.y), float(record.radius), float(squash));
        glUniform1f(u.inner, float(record.paint == DrawPaint::lightDisc ? lightDiscInner : tintDiscInner));
    }
    glDrawArrays(GL_TRIANGLE_STRIP, firstVertex, 4);
}

void GLFramePlayer::composeNight(const FrameLighting& lighting, const std::vector<PixelBox>* boxes) {
    const unsigned program = lighting.mode == LightingMode::highContrast ? programs_.contrast : programs_.night;
    glBindFramebuffer(GL_FRAMEBUFFER, targets_.kept.framebuffer);
    boundFramebuffer_ = ~0u;
    glViewport(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glUseProgram(program);
    currentProgram_ = program;
    glUniform1f(uniform(program, "darkening"), float(lighting.darkening));
    glUniform1f(uniform(program, "contrast"), float(lighting.contrast));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, targets_.picture.texture);
    glBindSampler(0, samplers_.nearest);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, targets_.darkness.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, targets_.tint.texture);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(fullFrameArray_);
    if (!boxes) {
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    } else {
        glEnable(GL_SCISSOR_TEST);
        for (const PixelBox& box : *boxes) {
            glScissor(box.x0, height_ - box.y1, box.x1 - box.x0, box.y1 - box.y0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_SCISSOR_TEST);
    }
    glBindVertexArray(0);
}

void GLFramePlayer::copyPicture(const Target& from, const Target& to) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.framebuffer);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    boundFramebuffer_ = ~0u;
}

void GLFramePlayer::output(const FrameLighting& lighting, unsigned framebuffer, int outputWidth, int outputHeight) {
    outputWidth = std::max(1, outputWidth);
    outputHeight = std::max(1, outputHeight);
    glDisable(GL_BLEND);
    const int factor = outputWidth / width_;
    if (factor >= 1 && outputWidth == factor * width_ && outputHeight == factor * height_) {
        // A whole multiple of the picture: each pixel repeated, in both scaling modes, as the
        // software renderer shows it (a copy, no pass, at 1x).
        glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.finished.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, outputWidth, outputHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        boundFramebuffer_ = ~0u;
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    boundFramebuffer_ = ~0u;
    glViewport(0, 0, outputWidth, outputHeight);
    glUseProgram(programs_.output);
    currentProgram_ = programs_.output;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, targets_.finished.texture);
    const bool enlarged = outputWidth > width_ || outputHeight > height_;
    glBindSampler(0, lighting.scaling != ScalingMode::jagged && enlarged ? samplers_.smooth : samplers_.nearest);
    glBindVertexArray(fullFrameArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

std::vector<std::uint32_t> GLFramePlayer::readPicture() {
    if (pictureLacksOverlay_) {
        copyPicture(targets_.kept, targets_.finished);
        drawnPicture_ = &targets_.finished;
        // The overlay of the frame played last, which the kept picture holds.
        drawRecords(kept_.overlay(), true, pictureTarget);
        pictureLacksOverlay_ = false;
    }
    std::vector<std::uint32_t> pixels(std::size_t(width_) * std::size_t(height_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.finished.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    boundFramebuffer_ = ~0u;
    // GL's rows run from the bottom.
    std::vector<std::uint32_t> flipped(pixels.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(&flipped[std::size_t(y) * width_], &pixels[std::size_t(height_ - 1 - y) * width_],
                    std::size_t(width_) * 4);
    return flipped;
}
