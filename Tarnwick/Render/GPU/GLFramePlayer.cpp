#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#include "Tarnwick/Render/Software/SelectionSpinner.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The non-separable blend helpers of the colour and luminosity modes (the PDF definitions), on
// straight colours; put before the fragment shaders that blend.
const char* const blendFunctions = R"(#version 330 core
float lum(vec3 c) { return dot(c, vec3(0.3, 0.59, 0.11)); }
vec3 clipColor(vec3 c) {
    float l = lum(c);
    float n = min(min(c.r, c.g), c.b);
    float x = max(max(c.r, c.g), c.b);
    if (n < 0.0 && l - n > 0.0) c = l + (c - l) * (l / (l - n));
    if (x > 1.0 && x - l > 0.0) c = l + (c - l) * ((1.0 - l) / (x - l));
    return c;
}
vec3 setLum(vec3 c, float l) { return clipColor(c + (l - lum(c))); }
)";

const char* const recordVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
uniform vec2 size;
out vec2 texCoord;
out vec2 pixel;
void main() {
    texCoord = uv;
    pixel = position;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One record: the source (a picture, a colour, the kept snapshot), its coverage (the picture's
// alpha, an ellipse, a light disc) and the blend. Normal and copy go through fixed-function
// blending with a second output as the destination factor; darken and colour read the
// destination from a scratch copy and write the result.
const char* const recordFragmentShader = R"(
in vec2 texCoord;
in vec2 pixel;
uniform int paint;       // 0 image, 1 silhouette, 2 fill, 3 ellipse, 4 backdrop, 5 disc
uniform int blend;       // 0 normal, 1 copy, 2 darken, 3 color
uniform bool clipToImage;
uniform vec4 color;      // premultiplied, with the record's alpha
uniform float alpha;
uniform vec2 size;
uniform vec4 shape;      // ellipse rectangle, or disc (cx, cy, r, squash)
uniform float inner;     // the disc gradient's inner stop
uniform sampler2D image;
uniform sampler2D snapshot;
uniform sampler2D scratch;
layout(location = 0, index = 0) out vec4 result;
layout(location = 0, index = 1) out vec4 factor;


void main() {
    vec4 source = color;
    float coverage = 1.0;
    if (paint == 0) {
        source = texture(image, texCoord) * alpha;
        if (clipToImage) coverage = texture(image, texCoord).a;
    } else if (paint == 1) {
        coverage = texture(image, texCoord).a;
    } else if (paint == 3) {
        vec2 d = (pixel - (shape.xy + shape.zw * 0.5)) / (shape.zw * 0.5);
        coverage = dot(d, d) <= 1.0 ? 1.0 : 0.0;
    } else if (paint == 4) {
        source = texture(snapshot, pixel / size) * alpha;
        coverage = texture(image, texCoord).a;
    } else if (paint == 5) {
        // The 400-pixel gradient picture of the software renderer, sampled at its pixel centres.
        float r = shape.z;
        vec2 user = vec2(pixel.x, shape.y + (pixel.y - shape.y) / shape.w);
        vec2 cell = (user - (shape.xy - r)) / (2.0 * r) * 400.0;
        if (cell.x < 0.0 || cell.y < 0.0 || cell.x >= 400.0 || cell.y >= 400.0) {
            coverage = 0.0;
        } else {
            float t = length(floor(cell) + 0.5 - 200.0) / 200.0;
            coverage = t <= inner ? 1.0 : (t >= 1.0 ? 0.0 : 1.0 - (t - inner) / (1.0 - inner));
            coverage = floor(coverage * 255.0 + 0.5) / 255.0;
        }
    }
    if (blend == 0) {
        result = source * coverage;
        factor = vec4(result.a);
    } else if (blend == 1) {
        result = source * coverage;
        factor = vec4(coverage);
    } else {
        vec4 s = source * coverage;
        vec4 d = texelFetch(scratch, ivec2(gl_FragCoord.xy), 0);
        vec3 ss = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
        vec3 ds = d.a > 0.0 ? d.rgb / d.a : vec3(0.0);
        vec3 b = blend == 2 ? min(ss, ds) : setLum(ss, lum(ds));
        result = vec4((1.0 - s.a) * d.rgb + (1.0 - d.a) * s.rgb + s.a * d.a * b, s.a + d.a - s.a * d.a);
        factor = vec4(1.0);
    }
}
)";

const char* const fullFrameVertexShader = R"(#version 330 core
out vec2 texCoord;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    texCoord = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The night over the picture through the darkness mask: the tint in the colour blend mode, then
// black in the luminosity mode at `darkening`; or the contrast raised; or the picture unchanged.
const char* const composeFragmentShader = R"(
in vec2 texCoord;
uniform int mode;  // 0 unchanged, 1 night, 2 contrast
uniform float darkening;
uniform float contrast;
uniform sampler2D picture;
uniform sampler2D darkness;
uniform sampler2D tint;
out vec4 result;

float raise(float v) { return floor(clamp((v - 0.5) * contrast + 0.5, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 d = texelFetch(picture, at, 0);
    if (mode == 2) {
        if (d.a <= 0.0) { result = d; return; }
        vec3 straight = min(d.rgb / d.a, vec3(1.0));
        result = vec4(vec3(raise(straight.r), raise(straight.g), raise(straight.b)) * d.a, d.a);
        return;
    }
    if (mode == 0) { result = d; return; }
    float m = floor(texelFetch(darkness, at, 0).r * 255.0 + 0.5) / 255.0;
    if (m <= 0.0) { result = d; return; }
    vec4 s = texelFetch(tint, at, 0);
    vec3 dp = d.rgb;
    float ra = d.a;
    if (s.a > 0.0) {
        float as = s.a * m;
        vec3 straightS = s.rgb / s.a;
        vec3 straightD = d.a > 0.0 ? d.rgb / d.a : vec3(0.0);
        vec3 blended = setLum(straightS, lum(straightD));
        dp = (1.0 - as) * dp + (1.0 - d.a) * s.rgb * m + as * d.a * blended;
        ra = as + d.a - as * d.a;
    }
    float k = 1.0 - darkening * m;
    result = clamp(vec4(dp * k, ra + darkening * m * (1.0 - ra)), 0.0, 1.0);
}
)";

const char* const outputFragmentShader = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D picture;
out vec4 result;
void main() { result = texture(picture, texCoord); }
)";

unsigned compile(GLenum kind, const char* source, const char* prefix = nullptr) {
    const GLuint shader = glCreateShader(kind);
    const char* parts[] = {prefix, source};
    if (prefix)
        glShaderSource(shader, 2, parts, nullptr);
    else
        glShaderSource(shader, 1, &source, nullptr);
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

unsigned linkProgram(const char* vertex, const char* fragment, const char* fragmentPrefix = nullptr) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = 0;
    try {
        fs = compile(GL_FRAGMENT_SHADER, fragment, fragmentPrefix);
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

void setFilter(bool smooth) {
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

GLint uniform(unsigned program, const char* name) { return glGetUniformLocation(program, name); }

std::array<float, 4> premultiplied(CanvasColor c, double alpha) {
    const float a = float(std::clamp(c.alpha, 0.0, 1.0) * alpha);
    return {float(c.red) * a, float(c.green) * a, float(c.blue) * a, a};
}

// Textures unused for this many frames are let go.
constexpr std::uint64_t textureKeepFrames = 240;

}  // namespace

GLFramePlayer::GLFramePlayer(int width, int height) : width_(std::max(1, width)), height_(std::max(1, height)) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3))
        throw GLRendererError("OpenGL 3.3 core or later is needed; the context offers " + std::to_string(major) + "." +
                              std::to_string(minor));
    recordProgram_ = linkProgram(recordVertexShader, recordFragmentShader, blendFunctions);
    composeProgram_ = linkProgram(fullFrameVertexShader, composeFragmentShader, blendFunctions);
    outputProgram_ = linkProgram(fullFrameVertexShader, outputFragmentShader);
    glGenVertexArrays(1, &fullFrameArray_);
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(2 * sizeof(float)));
    glBindVertexArray(0);

    for (Target* target : {&picture_, &darkness_, &tint_, &lit_, &snapshot_, &scratch_}) {
        glGenTextures(1, &target->texture);
        glBindTexture(GL_TEXTURE_2D, target->texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        setFilter(false);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &target->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw GLRendererError("The frame's pictures cannot be drawn into (incomplete framebuffer)");
    }
    glGenTextures(1, &spinnerTexture_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLFramePlayer::~GLFramePlayer() {
    for (auto& [key, texture] : textures_) glDeleteTextures(1, &texture.id);
    for (Target* target : {&picture_, &darkness_, &tint_, &lit_, &snapshot_, &scratch_}) {
        glDeleteFramebuffers(1, &target->framebuffer);
        glDeleteTextures(1, &target->texture);
    }
    glDeleteTextures(1, &spinnerTexture_);
    glDeleteBuffers(1, &vertexBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteVertexArrays(1, &fullFrameArray_);
    glDeleteProgram(recordProgram_);
    glDeleteProgram(composeProgram_);
    glDeleteProgram(outputProgram_);
}

GLFramePlayer::Target& GLFramePlayer::targetOf(DrawTarget target) {
    switch (target) {
    case DrawTarget::picture: return picture_;
    case DrawTarget::darkness: return darkness_;
    case DrawTarget::tint: return tint_;
    }
    return picture_;
}

unsigned GLFramePlayer::textureFor(const PixelImage& image) {
    if (image.isNull()) return 0;
    // Keyed by the first pixel; a different view of the same pixels (another size) replaces it.
    const void* key = image.data();
    auto found = textures_.find(key);
    if (found != textures_.end()) {
        Texture& texture = found->second;
        const auto owner = texture.owner.lock();
        if (owner && owner == image.pixelOwner() && texture.width == image.width() &&
            texture.height == image.height()) {
            texture.lastUsed = frameCount_;
            return texture.id;
        }
        glDeleteTextures(1, &texture.id);
        textures_.erase(found);
    }
    Texture texture;
    glGenTextures(1, &texture.id);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.bytesPerRow() / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 image.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture.owner = image.pixelOwner();
    texture.width = image.width();
    texture.height = image.height();
    texture.lastUsed = frameCount_;
    textures_.emplace(key, texture);
    return texture.id;
}

void GLFramePlayer::dropUnusedTextures() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (frameCount_ - it->second.lastUsed > textureKeepFrames || it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.id);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

void GLFramePlayer::copyToScratch(const Target& target) {
    boundFramebuffer_ = ~0u;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratch_.framebuffer);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

CanvasColor GLFramePlayer::sampledColor(const DrawRecord& record) {
    boundFramebuffer_ = ~0u;
    if (record.colorSource == DrawColorSource::tintAt) {
        const std::int64_t column = std::int64_t(record.samplePoint.x) + width_ / 2;
        const std::int64_t row = std::int64_t(record.samplePoint.y) + height_ / 2;
        if (column < 0 || row < 0 || column >= width_ || row >= height_) return record.color;
        std::uint32_t pixel = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, tint_.framebuffer);
        glReadPixels(GLint(column), GLint(height_ - 1 - row), 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        return CanvasColor::rgb(redOf(pixel) / 255.0, greenOf(pixel) / 255.0, blueOf(pixel) / 255.0);
    }
    // The mean darkness under the silhouette's covered pixels.
    const PixelImage& mask = record.image;
    const int w = std::min(int(std::clamp(record.rect.width, 0.0, 1e9)), mask.width());
    const int h = std::min(int(std::clamp(record.rect.height, 0.0, 1e9)), mask.height());
    if (w <= 0 || h <= 0) return record.color;
    const int left = int(std::trunc(std::clamp(record.rect.x, -1e9, 1e9)));
    const int bottom = int(std::trunc(std::clamp(record.rect.y, -1e9, 1e9)));
    const int x0 = std::max(left, 0), y0 = std::max(bottom, 0);
    const int x1 = std::min(left + w, width_), y1 = std::min(bottom + h, height_);
    if (x1 <= x0 || y1 <= y0) return record.color;
    std::vector<std::uint32_t> region(std::size_t(x1 - x0) * std::size_t(y1 - y0));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, darkness_.framebuffer);
    glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, region.data());
    double sum = 0;
    double count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // The mask's top row lies at the rectangle's top.
            const int maskRow = h - 1 - (y - bottom);
            if (alphaOf(mask.pixel(x - left, maskRow)) == 0) continue;
            sum += redOf(region[std::size_t(y - y0) * std::size_t(x1 - x0) + std::size_t(x - x0)]) / 255.0;
            count += 1;
        }
    return count > 0 ? CanvasColor::grey(sum / count) : record.color;
}

void GLFramePlayer::play(const FrameDescription& frame, unsigned framebuffer, int outputWidth, int outputHeight) {
    ++frameCount_;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, width_, height_);
    const auto clear = [](const Target& target, CanvasColor color) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        const auto c = premultiplied(color, 1);
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    clear(darkness_, frame.lighting.darknessClear);
    clear(tint_, frame.lighting.tintClear);
    clear(picture_, frame.lighting.background);

    drawRecords(frame.scene, frame, false);
    composeNight(frame.lighting);
    drawRecords(frame.overlay, frame, true);
    output(frame.lighting, framebuffer, outputWidth, outputHeight);
    dropUnusedTextures();
}

void GLFramePlayer::drawRecords(const std::vector<DrawRecord>& records, const FrameDescription& frame, bool overlay) {
    if (records.empty()) return;
    vertices_.clear();
    vertices_.reserve(records.size() * 4);
    for (const DrawRecord& record : records) {
        CanvasRect r = record.rect;
        if (record.paint == DrawPaint::lightDisc || record.paint == DrawPaint::tintDisc) {
            // The disc's squashed bounds in the picture.
            const double squash = record.radius / (record.radius / 0.75);
            r = {record.center.x - record.radius, record.center.y - squash * record.radius, 2 * record.radius,
                 2 * squash * record.radius};
        }
        const CanvasTransform m = record.transform.matrix();
        const auto at = [&](double x, double y, float u, float v) {
            const CanvasPoint p = m.apply({x, y});
            vertices_.push_back({float(p.x), float(p.y), u, v});
        };
        // Triangle strip: bottom left, top left, bottom right, top right; the picture's top row
        // lies at the rectangle's top.
        at(r.minX(), r.minY(), 0, 1);
        at(r.minX(), r.maxY(), 0, 0);
        at(r.maxX(), r.minY(), 1, 1);
        at(r.maxX(), r.maxY(), 1, 0);
    }
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // A fresh store every frame: GL keeps the old one for draws still reading it.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Vertex)), vertices_.data(), GL_STREAM_DRAW);

    glUseProgram(recordProgram_);
    glUniform2f(uniform(recordProgram_, "size"), float(width_), float(height_));
    glUniform1i(uniform(recordProgram_, "image"), 0);
    glUniform1i(uniform(recordProgram_, "snapshot"), 1);
    glUniform1i(uniform(recordProgram_, "scratch"), 2);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC1_COLOR);
    glViewport(0, 0, width_, height_);
    // Each record reads only the picture it paints (its snapshot, scratch copy or samples), so the
    // records are played one picture at a time, each in its own order: the same result, with
    // three framebuffer changes a frame instead of one per record (a tiled rasteriser such as
    // llvmpipe finishes its work at every change).
    boundFramebuffer_ = ~0u;
    for (const DrawTarget target : {DrawTarget::picture, DrawTarget::darkness, DrawTarget::tint})
        for (std::size_t i = 0; i < records.size(); ++i) {
            const DrawTarget recordTarget = overlay ? DrawTarget::picture : records[i].target;
            if (recordTarget != target) continue;
            if (overlay && records[i].target != DrawTarget::picture) {
                DrawRecord record = records[i];
                record.target = DrawTarget::picture;
                drawRecord(record, int(i * 4), frame);
            } else {
                drawRecord(records[i], int(i * 4), frame);
            }
        }
    glDisable(GL_BLEND);
    glBindVertexArray(0);
}

void GLFramePlayer::drawRecord(const DrawRecord& record, int firstVertex, const FrameDescription&) {
    const Target& target = targetOf(record.target);
    if (record.paint == DrawPaint::snapshot) {
        boundFramebuffer_ = ~0u;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, picture_.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, snapshot_.framebuffer);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    CanvasColor color = record.color;
    if (record.paint == DrawPaint::silhouette && record.colorSource != DrawColorSource::given)
        color = sampledColor(record);
    const bool readsDestination = record.blend == BlendMode::darken || record.blend == BlendMode::color;
    if (readsDestination) copyToScratch(target);

    int paint = 0;
    unsigned imageTexture = 0;
    switch (record.paint) {
    case DrawPaint::image:
        paint = 0;
        imageTexture = textureFor(record.image);
        break;
    case DrawPaint::silhouette:
        paint = 1;
        imageTexture = textureFor(record.image);
        break;
    case DrawPaint::fill: paint = 2; break;
    case DrawPaint::ellipse: paint = 3; break;
    case DrawPaint::backdrop:
        paint = 4;
        imageTexture = textureFor(record.image);
        break;
    case DrawPaint::lightDisc:
    case DrawPaint::tintDisc: paint = 5; break;
    case DrawPaint::spinner: {
        paint = 0;
        if (!spinner_) spinner_ = std::make_unique<SelectionSpinner>(100);
        const PixelImage disc = spinner_->image(record.phase).toPixelImage();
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
    if (record.blend != BlendMode::normal && record.blend != BlendMode::copy && !readsDestination) return;

    if (boundFramebuffer_ != target.framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        boundFramebuffer_ = target.framebuffer;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, imageTexture);
    if (imageTexture) setFilter(record.smooth);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, snapshot_.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, scratch_.texture);
    glActiveTexture(GL_TEXTURE0);

    const auto c = premultiplied(color, record.alpha);
    glUniform1i(uniform(recordProgram_, "paint"), paint);
    glUniform1i(uniform(recordProgram_, "blend"), record.blend == BlendMode::copy     ? 1
                                                  : record.blend == BlendMode::darken ? 2
                                                  : record.blend == BlendMode::color  ? 3
                                                                                      : 0);
    glUniform1i(uniform(recordProgram_, "clipToImage"), record.clipToImage ? 1 : 0);
    glUniform4f(uniform(recordProgram_, "color"), c[0], c[1], c[2], c[3]);
    glUniform1f(uniform(recordProgram_, "alpha"), float(record.alpha));
    if (paint == 3)
        glUniform4f(uniform(recordProgram_, "shape"), float(record.rect.x), float(record.rect.y),
                    float(record.rect.width), float(record.rect.height));
    if (paint == 5) {
        const double squash = record.radius / (record.radius / 0.75);
        glUniform4f(uniform(recordProgram_, "shape"), float(record.center.x), float(record.center.y),
                    float(record.radius), float(squash));
        glUniform1f(uniform(recordProgram_, "inner"), record.paint == DrawPaint::lightDisc ? 0.5f : 0.6f);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, firstVertex, 4);
}

void GLFramePlayer::composeNight(const FrameLighting& lighting) {
    glBindFramebuffer(GL_FRAMEBUFFER, lit_.framebuffer);
    glViewport(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glUseProgram(composeProgram_);
    int mode = 0;
    if (lighting.mode == LightingMode::highContrast)
        mode = 2;
    else if (lighting.mode != LightingMode::disabled)
        mode = 1;
    glUniform1i(uniform(composeProgram_, "mode"), mode);
    glUniform1f(uniform(composeProgram_, "darkening"), float(lighting.darkening));
    glUniform1f(uniform(composeProgram_, "contrast"), float(lighting.contrast));
    glUniform1i(uniform(composeProgram_, "picture"), 0);
    glUniform1i(uniform(composeProgram_, "darkness"), 1);
    glUniform1i(uniform(composeProgram_, "tint"), 2);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, picture_.texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, darkness_.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tint_.texture);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(fullFrameArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    // The overlay is drawn over the lit picture: it becomes the picture target.
    std::swap(picture_, lit_);
}

void GLFramePlayer::output(const FrameLighting& lighting, unsigned framebuffer, int outputWidth, int outputHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, std::max(1, outputWidth), std::max(1, outputHeight));
    glDisable(GL_BLEND);
    glUseProgram(outputProgram_);
    glUniform1i(uniform(outputProgram_, "picture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, picture_.texture);
    const bool enlarged = outputWidth > width_ || outputHeight > height_;
    setFilter(lighting.scaling != ScalingMode::jagged && enlarged);
    glBindVertexArray(fullFrameArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    setFilter(false);
}

std::vector<std::uint32_t> GLFramePlayer::readPicture() {
    std::vector<std::uint32_t> pixels(std::size_t(width_) * std::size_t(height_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture_.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    // GL's rows run from the bottom.
    std::vector<std::uint32_t> flipped(pixels.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(&flipped[std::size_t(y) * width_], &pixels[std::size_t(height_ - 1 - y) * width_],
                    std::size_t(width_) * 4);
    return flipped;
}
