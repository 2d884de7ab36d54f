#include "Tarnwick/Render/GPU/GLFramePlayer.h"

#include "Tarnwick/Render/GPU/GLTextureAtlas.h"
#include "Tarnwick/Render/SceneChanges.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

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

// The common records in batches: pictures, silhouettes, fills and light discs (a disc is the
// silhouette of its gradient picture), each a quad of the atlas with its own multiplier, colour
// and modes, so that a whole run of them is one draw. Without branches: a rasteriser that runs
// every path of a shader for every pixel (llvmpipe) pays only for this one.
const char* const spriteVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 multiplier;
layout(location = 3) in vec4 color;
layout(location = 4) in vec2 modes;
uniform vec2 size;
out vec2 texCoord;
flat out vec4 pictureFactor;
flat out vec4 paint;
flat out vec2 mode;
void main() {
    texCoord = uv;
    pictureFactor = multiplier;
    paint = color;
    mode = modes;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// source = picture × multiplier + colour (premultiplied); coverage = the picture's alpha for
// silhouettes (mode.x 1), else 1; copy (mode.y 1) replaces what lies under the coverage. Built in
// three kinds (KIND, defined before this text) since a software rasteriser pays for every
// operation at every pixel: plain pictures (the picture itself, blended over), the other normal
// records (blended over), and copies, which need the second output as the destination factor.
const char* const spriteFragmentShader = R"(
in vec2 texCoord;
flat in vec4 pictureFactor;
flat in vec4 paint;
flat in vec2 mode;
uniform sampler2D atlas;
layout(location = 0, index = 0) out vec4 result;
#if KIND == 2
layout(location = 0, index = 1) out vec4 factor;
#endif
void main() {
    vec4 t = texture(atlas, texCoord);
#if KIND == 0
    result = t;
#else
    float coverage = mix(1.0, t.a, mode.x);
    result = (t * pictureFactor + paint) * coverage;
#endif
#if KIND == 2
    factor = mix(vec4(result.a), vec4(coverage), mode.y);
#endif
}
)";

// The rarer records one at a time: the source (a picture, a colour, the kept snapshot), its coverage (the picture's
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
uniform bool colorFromShade;  // the colour is the one the shade pass left (straight alpha)
uniform sampler2D shade;
layout(location = 0, index = 0) out vec4 result;
layout(location = 0, index = 1) out vec4 factor;


void main() {
    vec4 source = color;
    if (colorFromShade) {
        vec4 s = texelFetch(shade, ivec2(0), 0);
        source = vec4(s.rgb * s.a * alpha, s.a * alpha);
    }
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

// The colour a silhouette takes from what lies under it, worked out where the pictures are, into
// one pixel that the silhouette's own draw then reads (nothing comes back to the processor):
// mode 1 the mean darkness under the mask's covered pixels (`fallback` where it covers none),
// mode 2 the tint at one pixel. `area` (x0, y0, x1, y1) is in the source's pixels, rows from the
// bottom; the mask's pixel (column, row from the top) lies at `maskPlace` in its atlas page.
const char* const shadeFragmentShader = R"(#version 330 core
uniform sampler2D source;
uniform sampler2D mask;
uniform int mode;
uniform ivec4 area;
uniform ivec2 origin;     // the silhouette's left and bottom
uniform int maskHeight;   // the rows of the mask that count
uniform vec4 maskPlace;   // u0, v0, u1, v1
uniform vec2 maskSize;    // the mask's own width and height
uniform vec4 fallback;
out vec4 result;
void main() {
    if (mode == 2) {
        result = vec4(texelFetch(source, area.xy, 0).rgb, 1.0);
        return;
    }
    float sum = 0.0;
    float count = 0.0;
    for (int y = area.y; y < area.w; ++y)
        for (int x = area.x; x < area.z; ++x) {
            vec2 cell = vec2(float(x - origin.x), float(maskHeight - 1 - (y - origin.y))) + 0.5;
            vec2 uv = maskPlace.xy + cell / maskSize * (maskPlace.zw - maskPlace.xy);
            if (textureLod(mask, uv, 0.0).a == 0.0) continue;
            sum += texelFetch(source, ivec2(x, y), 0).r;
            count += 1.0;
        }
    result = count > 0.0 ? vec4(vec3(sum / count), 1.0) : fallback;
}
)";

// The night over the picture through the darkness mask: the tint in the colour blend mode, then
// black in the luminosity mode at `darkening`; or the contrast raised. `mode` (1 night, 2
// contrast) is a constant put before this text, so each program holds only its own path.
const char* const composeFragmentShader = R"(
in vec2 texCoord;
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

unsigned linkProgram(const char* vertex, std::initializer_list<const char*> fragment) {
    const GLuint vs = compile(GL_VERTEX_SHADER, {vertex});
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

std::array<float, 4> premultiplied(CanvasColor c, double alpha) {
    const float a = float(std::clamp(c.alpha, 0.0, 1.0) * alpha);
    return {float(c.red) * a, float(c.green) * a, float(c.blue) * a, a};
}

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
            spritePrograms_[kind] = linkProgram(
                spriteVertexShader,
                {"#version 330 core\n", ("#define KIND " + std::to_string(kind) + "\n").c_str(), spriteFragmentShader});
        recordProgram_ = linkProgram(recordVertexShader, {blendFunctions, recordFragmentShader});
        nightProgram_ =
            linkProgram(fullFrameVertexShader, {blendFunctions, "const int mode = 1;\n", composeFragmentShader});
        contrastProgram_ =
            linkProgram(fullFrameVertexShader, {blendFunctions, "const int mode = 2;\n", composeFragmentShader});
        outputProgram_ = linkProgram(fullFrameVertexShader, {outputFragmentShader});
        shadeProgram_ = linkProgram(fullFrameVertexShader, {shadeFragmentShader});
    } catch (...) {
        for (unsigned program : {spritePrograms_[0], spritePrograms_[1], spritePrograms_[2], recordProgram_,
                                 nightProgram_, contrastProgram_, outputProgram_})
            if (program) glDeleteProgram(program);
        throw;
    }
    // Uniforms that never change, and the locations of those that do.
    for (unsigned program : spritePrograms_) {
        glUseProgram(program);
        glUniform2f(uniform(program, "size"), float(width_), float(height_));
        glUniform1i(uniform(program, "atlas"), 0);
    }
    glUseProgram(recordProgram_);
    glUniform2f(uniform(recordProgram_, "size"), float(width_), float(height_));
    glUniform1i(uniform(recordProgram_, "image"), 0);
    glUniform1i(uniform(recordProgram_, "snapshot"), 1);
    glUniform1i(uniform(recordProgram_, "scratch"), 2);
    glUniform1i(uniform(recordProgram_, "shade"), 3);
    colorFromShadeUniform_ = uniform(recordProgram_, "colorFromShade");
    recordUniforms_ = {uniform(recordProgram_, "paint"),       uniform(recordProgram_, "blend"),
                       uniform(recordProgram_, "clipToImage"), uniform(recordProgram_, "color"),
                       uniform(recordProgram_, "alpha"),       uniform(recordProgram_, "shape"),
                       uniform(recordProgram_, "inner")};
    for (unsigned program : {nightProgram_, contrastProgram_}) {
        glUseProgram(program);
        glUniform1i(uniform(program, "picture"), 0);
        glUniform1i(uniform(program, "darkness"), 1);
        glUniform1i(uniform(program, "tint"), 2);
    }
    glUseProgram(outputProgram_);
    glUniform1i(uniform(outputProgram_, "picture"), 0);
    glUseProgram(shadeProgram_);
    glUniform1i(uniform(shadeProgram_, "source"), 0);
    glUniform1i(uniform(shadeProgram_, "mask"), 1);
    shadeUniforms_ = {uniform(shadeProgram_, "mode"),       uniform(shadeProgram_, "area"),
                      uniform(shadeProgram_, "origin"),     uniform(shadeProgram_, "maskHeight"),
                      uniform(shadeProgram_, "maskPlace"),  uniform(shadeProgram_, "maskSize"),
                      uniform(shadeProgram_, "fallback")};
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
        glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offset));
    };
    attribute(0, 2, offsetof(Vertex, x));
    attribute(1, 2, offsetof(Vertex, u));
    attribute(2, 4, offsetof(Vertex, multiplier));
    attribute(3, 4, offsetof(Vertex, color));
    attribute(4, 2, offsetof(Vertex, modes));
    glBindVertexArray(0);

    glGenSamplers(1, &nearestSampler_);
    glGenSamplers(1, &smoothSampler_);
    for (unsigned sampler : {nearestSampler_, smoothSampler_}) {
        const GLint filter = sampler == smoothSampler_ ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    for (Target* target : {&picture_, &darkness_, &tint_, &finished_, &snapshot_, &scratch_, &kept_}) {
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
    // The shade pass's one pixel, in floating point so the mean reaches the silhouette unrounded.
    glGenTextures(1, &shade_.texture);
    glBindTexture(GL_TEXTURE_2D, shade_.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &shade_.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, shade_.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, shade_.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw GLRendererError("The shade pass cannot be drawn into (incomplete framebuffer)");
    glGenTextures(1, &spinnerTexture_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    atlas_ = std::make_unique<GLTextureAtlas>();
    lightGradient_ = discGradient(lightDiscInner);
    tintGradient_ = discGradient(tintDiscInner);
}

GLFramePlayer::~GLFramePlayer() {
    atlas_.reset();
    for (Target* target :
         {&picture_, &darkness_, &tint_, &finished_, &snapshot_, &scratch_, &kept_, &shown_, &shade_}) {
        glDeleteFramebuffers(1, &target->framebuffer);
        glDeleteTextures(1, &target->texture);
    }
    glDeleteTextures(1, &spinnerTexture_);
    glDeleteSamplers(1, &nearestSampler_);
    glDeleteSamplers(1, &smoothSampler_);
    glDeleteBuffers(1, &vertexBuffer_);
    glDeleteBuffers(1, &indexBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteVertexArrays(1, &fullFrameArray_);
    for (unsigned program : {spritePrograms_[0], spritePrograms_[1], spritePrograms_[2], recordProgram_, nightProgram_,
                             contrastProgram_, outputProgram_, shadeProgram_})
        glDeleteProgram(program);
}

std::size_t GLFramePlayer::cachedTextureCount() const { return atlas_->entryCount(); }

std::uint64_t GLFramePlayer::uploadCount() const { return atlas_->uploadCount(); }

GLFramePlayer::Target& GLFramePlayer::targetOf(DrawTarget target) {
    switch (target) {
    case DrawTarget::picture: return *drawnPicture_;
    case DrawTarget::darkness: return darkness_;
    case DrawTarget::tint: return tint_;
    }
    return *drawnPicture_;
}

void GLFramePlayer::copyToScratch(const Target& target) {
    boundFramebuffer_ = ~0u;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratch_.framebuffer);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

bool GLFramePlayer::shadeFromPictures(const DrawRecord& record) {
    ShadePass pass;
    const Target* source = &darkness_;
    if (record.colorSource == DrawColorSource::tintAt) {
        const std::int64_t column = std::int64_t(record.samplePoint.x) + width_ / 2;
        const std::int64_t row = std::int64_t(record.samplePoint.y) + height_ / 2;
        if (column < 0 || row < 0 || column >= width_ || row >= height_) return false;
        source = &tint_;
        pass.mode = 2;
        pass.area = {int(column), int(height_ - 1 - row), 0, 0};
    } else {
        // The mean darkness under the silhouette's covered pixels, the mask at its own size.
        const PixelImage& mask = record.image;
        const int w = std::min(int(std::clamp(record.rect.width, 0.0, 1e9)), mask.width());
        const int h = std::min(int(std::clamp(record.rect.height, 0.0, 1e9)), mask.height());
        if (w <= 0 || h <= 0) return false;
        const int left = int(std::trunc(std::clamp(record.rect.x, -1e9, 1e9)));
        const int bottom = int(std::trunc(std::clamp(record.rect.y, -1e9, 1e9)));
        const int x0 = std::max(left, 0), y0 = std::max(bottom, 0);
        const int x1 = std::min(left + w, width_), y1 = std::min(bottom + h, height_);
        if (x1 <= x0 || y1 <= y0) return false;
        const auto placement = atlas_->place(mask);
        if (!placement) return false;
        pass.mode = 1;
        pass.area = {x0, y0, x1, y1};
        pass.origin = {left, bottom};
        pass.maskHeight = h;
        pass.place = *placement;
        pass.maskWidth = mask.width();
        pass.maskRows = mask.height();
    }
    runShadePass(pass, *source, record.color);
    return true;
}

void GLFramePlayer::runShadePass(const ShadePass& pass, const Target& source, CanvasColor fallback) {
    // One pixel of its own: no scissor, no blending, a viewport of one; put back afterwards.
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
    const bool blend = glIsEnabled(GL_BLEND);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, shade_.framebuffer);
    boundFramebuffer_ = ~0u;
    glViewport(0, 0, 1, 1);
    useProgram(shadeProgram_);
    const ShadeUniforms& u = shadeUniforms_;
    glUniform1i(u.mode, pass.mode);
    glUniform4i(u.area, pass.area[0], pass.area[1], pass.area[2], pass.area[3]);
    glUniform2i(u.origin, pass.origin[0], pass.origin[1]);
    glUniform1i(u.maskHeight, pass.maskHeight);
    glUniform4f(u.maskPlace, pass.place.u0, pass.place.v0, pass.place.u1, pass.place.v1);
    glUniform2f(u.maskSize, float(std::max(pass.maskWidth, 1)), float(std::max(pass.maskRows, 1)));
    glUniform4f(u.fallback, float(fallback.red), float(fallback.green), float(fallback.blue),
                float(std::clamp(fallback.alpha, 0.0, 1.0)));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source.texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, pass.place.texture);
    glBindSampler(1, nearestSampler_);
    glBindVertexArray(fullFrameArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(vertexArray_);
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (blend) glEnable(GL_BLEND);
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
    // around those places; the rest of them is already what painting the whole scene gives.
    std::optional<std::vector<PixelBox>> changes;
    if (keptLitPicture_ && frame.lighting == keptLighting_)
        changes = changedAreas(keptScene_, frame.scene, width_, height_);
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
            drawnPicture_ = &picture_;
            drawRecords(frame.scene, false, nightMode ? allTargets : pictureTarget, nullptr, 1, &frame.lighting,
                        boxes);
            composeNight(frame.lighting, boxes);
        } else {
            // The darkness and the tint are read only where the night darkens: the scene is drawn
            // as the lit picture straight away, and only where it is dark does it go through the
            // night (copied out as the picture, the darkness and the tint painted there).
            drawnPicture_ = &kept_;
            drawRecords(frame.scene, false, pictureTarget, nullptr, 1, &frame.lighting, boxes);
            std::vector<PixelBox> night;
            for (const PixelBox& area : boxes ? *boxes : std::vector<PixelBox>{whole})
                for (const PixelBox& box : dark)
                    if (area.intersects(box)) night.push_back(area.intersection(box));
            if (!night.empty()) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, kept_.framebuffer);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, picture_.framebuffer);
                boundFramebuffer_ = ~0u;
                for (const PixelBox& box : night)
                    glBlitFramebuffer(box.x0, height_ - box.y1, box.x1, height_ - box.y0, box.x0, height_ - box.y1,
                                      box.x1, height_ - box.y0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                drawnPicture_ = &picture_;
                drawRecords(frame.scene, false, lightingTargets, nullptr, 1, &frame.lighting, &night);
                composeNight(frame.lighting, &night);
            }
        }
        keptScene_ = frame.scene;
        keptLighting_ = frame.lighting;
        keptLitPicture_ = true;
    }
    // At a whole multiple of the picture's size, with an overlay that paints there what it would
    // paint on the picture, the finished picture is kept at the output's size: only where the
    // scene or the overlay changed is it put back from the lit picture (its pixels repeated) and
    // the overlay drawn again over it, at the output's scale; the output is a copy of it.
    const int scale = std::max(1, outputWidth / width_);
    const bool wholeMultiple = outputWidth == scale * width_ && outputHeight == scale * height_;
    if (wholeMultiple && std::all_of(frame.overlay.begin(), frame.overlay.end(),
                                     [&](const DrawRecord& record) { return sameWhenEnlarged(record, scale); })) {
        glDisable(GL_BLEND);
        std::optional<std::vector<PixelBox>> stale;
        if (shownScale_ == scale && changes) {
            stale = changedAreas(shownOverlay_, frame.overlay, width_, height_);
            if (stale) {
                stale->insert(stale->end(), areas.begin(), areas.end());
                stale = joinedAreas(std::move(*stale), 16);
            }
        }
        if (!stale) stale.emplace(1, PixelBox{0, 0, width_, height_});
        if (shownSize_ != scale) {
            makeTarget(shown_, outputWidth, outputHeight);
            shownSize_ = scale;
        }
        const Target shownTarget = shown_;
        const auto scissor = [&](const PixelBox& box) {
            glScissor(box.x0 * scale, (height_ - box.y1) * scale, (box.x1 - box.x0) * scale, (box.y1 - box.y0) * scale);
        };
        // Put back by drawing (each output pixel samples its picture pixel), so that the whole
        // update is one batch of drawing into the kept picture.
        bindTarget(shown_);
        glViewport(0, 0, outputWidth, outputHeight);
        glEnable(GL_SCISSOR_TEST);
        useProgram(outputProgram_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, kept_.texture);
        glBindSampler(0, nearestSampler_);
        glBindVertexArray(fullFrameArray_);
        for (const PixelBox& box : *stale) {
            scissor(box);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_SCISSOR_TEST);
        drawRecords(frame.overlay, true, pictureTarget, &shownTarget, scale, nullptr, &*stale);
        shownScale_ = scale;
        shownOverlay_ = frame.overlay;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, shown_.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        // The framebuffer that still holds the last output needs only the places that changed.
        if (outputKept && framebuffer == outputFramebuffer_ && outputWidth == outputWidth_ &&
            outputHeight == outputHeight_) {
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
        pendingOverlay_ = frame.overlay;
        pictureLacksOverlay_ = true;
    } else {
        shownScale_ = 0;
        copyPicture(kept_, finished_);
        drawnPicture_ = &finished_;
        drawRecords(frame.overlay, true, pictureTarget);
        pendingOverlay_.clear();
        pictureLacksOverlay_ = false;
        FrameLighting shown = frame.lighting;
        if (scaling) shown.scaling = *scaling;
        output(shown, framebuffer, outputWidth, outputHeight);
    }
    outputFramebuffer_ = framebuffer;
    outputWidth_ = outputWidth;
    outputHeight_ = outputHeight;
    // Leave the context as a host drawing with it after us expects to find it.
    glBindSampler(0, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

int GLFramePlayer::planRecord(const DrawRecord& record, Plan& plan, Vertex* corners) {
    plan = Plan{};
    const bool readsDestination = record.blend == BlendMode::darken || record.blend == BlendMode::color;
    if (record.blend != BlendMode::normal && record.blend != BlendMode::copy && !readsDestination) return 0;

    CanvasRect r = record.rect;
    Vertex base{};
    base.modes[1] = record.blend == BlendMode::copy ? 1.0f : 0.0f;
    const PixelImage* picture = nullptr;  // drawn from the atlas
    switch (record.paint) {
    case DrawPaint::image:
        picture = &record.image;
        plan.special = readsDestination;
        std::fill(std::begin(base.multiplier), std::end(base.multiplier), float(record.alpha));
        base.modes[0] = record.clipToImage ? 1.0f : 0.0f;
        break;
    case DrawPaint::silhouette:
        picture = &record.image;
        plan.special = readsDestination || record.colorSource != DrawColorSource::given;
        base.modes[0] = 1.0f;
        break;
    case DrawPaint::fill: plan.special = readsDestination; break;
    case DrawPaint::ellipse:
    case DrawPaint::snapshot:
    case DrawPaint::spinner: plan.special = true; break;
    case DrawPaint::backdrop:
        picture = &record.image;
        plan.special = true;
        break;
    case DrawPaint::lightDisc:
    case DrawPaint::tintDisc: {
        // The disc's squashed bounds in the picture.
        const double squash = record.radius / (record.radius / 0.75);
        r = {record.center.x - record.radius, record.center.y - squash * record.radius, 2 * record.radius,
             2 * squash * record.radius};
        plan.special = readsDestination;
        if (!plan.special) picture = record.paint == DrawPaint::lightDisc ? &lightGradient_ : &tintGradient_;
        base.modes[0] = 1.0f;
        break;
    }
    }
    if (!plan.special && (record.paint == DrawPaint::silhouette || record.paint == DrawPaint::fill ||
                          record.paint == DrawPaint::lightDisc || record.paint == DrawPaint::tintDisc)) {
        const auto c = premultiplied(record.color, record.alpha);
        // A clear colour blended over paints nothing (the shadows' and lights' empty parts).
        if (record.blend == BlendMode::normal && c[3] == 0.0f) return 0;
        std::copy(c.begin(), c.end(), base.color);
    }
    if (record.paint == DrawPaint::image && record.blend == BlendMode::normal && record.alpha == 0.0) return 0;
    // Texture corners: u0, v0 at the picture's top left.
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    bool covers = true;  // the coverage is whole over the quad
    if (picture) {
        const auto placed = atlas_->place(*picture);
        if (!placed) return 0;
        plan.texture = placed->texture;
        u0 = placed->u0;
        v0 = placed->v0;
        u1 = placed->u1;
        v1 = placed->v1;
        covers = placed->opaque;
    }
    // Opaque: what lies under it does not show through anywhere.
    switch (record.paint) {
    case DrawPaint::image: plan.opaque = !plan.special && covers && record.alpha >= 1.0; break;
    case DrawPaint::silhouette:
    case DrawPaint::fill: plan.opaque = !plan.special && covers && base.color[3] >= 1.0f; break;
    default: break;
    }
    plan.smooth = record.smooth;
    if (record.blend == BlendMode::copy)
        plan.kind = 2;
    else if (record.paint == DrawPaint::image && record.alpha >= 1.0 && !record.clipToImage)
        plan.kind = 0;

    const CanvasTransform m = record.transform.matrix();
    const auto corner = [&](Vertex& v, double x, double y, float u, float t) {
        const CanvasPoint p = m.apply({x, y});
        v = base;
        v.x = float(p.x);
        v.y = float(p.y);
        v.u = u;
        v.v = t;
    };
    // Bottom left, top left, bottom right, top right: a triangle strip, or two triangles through
    // the shared index pattern; the picture's top row lies at the rectangle's top.
    const auto quad = [&](Vertex* q, double bottom, double top, double bottomInset, double topInset) {
        const auto at = [&](Vertex& v, double x, double y) {
            corner(v, x, y, float(u0 + (x - r.minX()) / r.width * (u1 - u0)),
                   float(v1 - (y - r.minY()) / r.height * (v1 - v0)));
        };
        at(q[0], r.minX() + bottomInset, bottom);
        at(q[1], r.minX() + topInset, top);
        at(q[2], r.maxX() - bottomInset, bottom);
        at(q[3], r.maxX() - topInset, top);
    };
    if (plan.special || (record.paint != DrawPaint::lightDisc && record.paint != DrawPaint::tintDisc) ||
        !(r.width > 0 && r.height > 0)) {
        corner(corners[0], r.minX(), r.minY(), u0, v1);
        corner(corners[1], r.minX(), r.maxY(), u0, v0);
        corner(corners[2], r.maxX(), r.minY(), u1, v1);
        corner(corners[3], r.maxX(), r.maxY(), u1, v0);
        return 1;
    }
    // A disc paints nothing outside its ellipse: an octagon around it (with a margin for
    // smooth sampling) in three pieces leaves out a fifth of its square.
    const double reach = std::sqrt(2.0) * 1.015 - 1.0;  // of the half side, from the middle
    const double insetX = r.width / 2 * (1 - reach), midY = r.midY(), band = r.height / 2 * reach;
    quad(&corners[0], r.minY(), midY - band, insetX, 0);
    quad(&corners[4], midY - band, midY + band, 0, 0);
    quad(&corners[8], midY + band, r.maxY(), 0, insetX);
    return 3;
}

namespace {

// The occlusion grid's cells, in pixels.
constexpr int cellSize = 16;

}  // namespace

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
    quads_.clear();
    vertices_.clear();
    segments_.assign(3 * passes, {0, 0});
    const DrawTarget targets[] = {DrawTarget::picture, DrawTarget::darkness, DrawTarget::tint};
    const auto painted = [&](std::size_t t) {
        return (pictures & (targets[t] == DrawTarget::picture ? pictureTarget : lightingTargets)) != 0;
    };
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t p = 0; p < passes; ++p) {
            auto& segment = segments_[t * passes + p];
            segment.first = quads_.size();
            if (painted(t)) {
                const PixelBox* within = boxes ? &(*boxes)[p] : nullptr;
                targetRecords_.clear();
                for (std::size_t i = 0; i < records.size(); ++i)
                    if ((overlay ? DrawTarget::picture : records[i].target) == targets[t] &&
                        (!within || records[i].paint == DrawPaint::snapshot ||
                         recordBounds(records[i], width_, height_).intersects(*within)))
                        targetRecords_.push_back(i);
                addQuads(records, !overlay);
            }
            segment.second = quads_.size();
        }
    if (quads_.empty() && !clears) return;

    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // A fresh store every frame: GL keeps the old one for draws still reading it.
    if (!quads_.empty())
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Vertex)), vertices_.data(), GL_STREAM_DRAW);
    if (indexedQuads_ < quads_.size()) {
        // Two triangles per quad; the same pattern serves every frame, grown when needed.
        indexedQuads_ = std::max<std::size_t>(quads_.size(), indexedQuads_ * 2);
        std::vector<GLuint> indices;
        indices.reserve(indexedQuads_ * 6);
        for (std::size_t q = 0; q < indexedQuads_; ++q)
            for (const GLuint corner : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(GLuint(q * 4) + corner);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
                     GL_STATIC_DRAW);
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
            if (!clear && segment.first == segment.second) continue;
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
            drawRuns(records, overlay, target, segment.first, segment.second);
        }
    }
    if (boxes) glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
}

void GLFramePlayer::addQuads(const std::vector<DrawRecord>& records, bool cull) {
    const std::size_t count = targetRecords_.size();
    plans_.assign(count, Plan{});
    corners_.assign(count * maxQuadsPerRecord * 4, Vertex{});
    for (std::size_t j = 0; j < count; ++j) {
        plans_[j].quads = planRecord(records[targetRecords_[j]], plans_[j], &corners_[j * maxQuadsPerRecord * 4]);
        if (plans_[j].quads == 0) plans_[j].drawn = false;
    }

    // What later opaque records hide is not drawn: walking from the last record to the first, a
    // grid of cells remembers where opaque, upright records have already covered the picture,
    // and each record keeps only its pieces over cells still open (a record that is not upright
    // is drawn whole, or not at all when all its cells are covered). The pixels that stay
    // visible are painted by the same records in the same order, so the picture is the same,
    // with far less work where pictures overlap (ground under ground, silhouettes over
    // silhouettes). Not for a picture whose records read it back while it is drawn (snapshots,
    // sampled colours): those would miss what the hidden records painted.
    cull = cull && count > 1 && std::none_of(targetRecords_.begin(), targetRecords_.end(), [&](std::size_t i) {
               return records[i].paint == DrawPaint::snapshot ||
                      (records[i].paint == DrawPaint::silhouette && records[i].colorSource != DrawColorSource::given);
           });
    const int columns = (width_ + cellSize - 1) / cellSize, rows = (height_ + cellSize - 1) / cellSize;
    if (cull) covered_.assign(std::size_t(columns) * std::size_t(rows), false);
    const std::size_t first = quads_.size();
    const auto emit = [&](std::size_t j, const Vertex* corners) {
        quads_.push_back({plans_[j], targetRecords_[j]});
        vertices_.insert(vertices_.end(), corners, corners + 4);
    };
    for (std::size_t j = count; j-- > 0;) {
        if (!plans_[j].drawn) continue;
        for (int k = plans_[j].quads; k-- > 0;) {
            const Vertex* c = &corners_[(j * maxQuadsPerRecord + std::size_t(k)) * 4];
            if (!cull || plans_[j].special) {
                // Specials are never split: they are drawn whole even over hidden cells, which the
                // occluders paint over afterwards.
                emit(j, c);
                continue;
            }
            // Corners 0 and 3 are opposite; an upright quad has corner 1 above 0 and 2 beside it.
            const bool upright = c[1].x == c[0].x && c[2].y == c[0].y && c[1].y == c[3].y && c[2].x == c[3].x;
            const double x0 = std::min(c[0].x, c[3].x), x1 = std::max(c[0].x, c[3].x);
            const double y0 = std::min(c[0].y, c[3].y), y1 = std::max(c[0].y, c[3].y);
            double bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
            if (!upright)
                for (int i = 0; i < 4; ++i) {
                    bx0 = std::min<double>(bx0, c[i].x);
                    bx1 = std::max<double>(bx1, c[i].x);
                    by0 = std::min<double>(by0, c[i].y);
                    by1 = std::max<double>(by1, c[i].y);
                }
            // The cells the quad touches, held to the picture.
            const int cx0 = std::clamp(int(std::floor(bx0 / cellSize)), 0, columns);
            const int cx1 = std::clamp(int(std::ceil(bx1 / cellSize)), 0, columns);
            const int cy0 = std::clamp(int(std::floor(by0 / cellSize)), 0, rows);
            const int cy1 = std::clamp(int(std::ceil(by1 / cellSize)), 0, rows);
            if (cx0 >= cx1 || cy0 >= cy1) continue;  // outside the picture
            const auto isCovered = [&](int cx, int cy) { return bool(covered_[std::size_t(cy) * columns + cx]); };
            bool anyCovered = false, allCovered = true;
            for (int cy = cy0; cy < cy1; ++cy)
                for (int cx = cx0; cx < cx1; ++cx) {
                    if (isCovered(cx, cy))
                        anyCovered = true;
                    else
                        allCovered = false;
                }
            if (allCovered) continue;
            if (!anyCovered || !upright) {
                emit(j, c);
            } else {
                // The open cells, row by row in runs; equal runs in rows above each other make one
                // piece. Texture coordinates follow the position linearly, as across the whole quad.
                const auto piece = [&](int px0, int px1, int py0, int py1) {
                    const double sx0 = std::max(x0, double(px0) * cellSize), sx1 = std::min(x1, double(px1) * cellSize);
                    const double sy0 = std::max(y0, double(py0) * cellSize), sy1 = std::min(y1, double(py1) * cellSize);
                    if (sx0 >= sx1 || sy0 >= sy1) return;
                    const auto at = [&](double x, double y) {
                        Vertex v = c[0];
                        v.x = float(x);
                        v.y = float(y);
                        v.u = float(c[0].u + (x - c[0].x) / (c[3].x - c[0].x) * (c[3].u - c[0].u));
                        v.v = float(c[0].v + (y - c[0].y) / (c[3].y - c[0].y) * (c[3].v - c[0].v));
                        return v;
                    };
                    const Vertex pieceCorners[4] = {at(sx0, sy0), at(sx0, sy1), at(sx1, sy0), at(sx1, sy1)};
                    emit(j, pieceCorners);
                };
                std::vector<std::pair<int, int>>& open = openRuns_;
                std::vector<std::pair<int, int>>& previous = previousRuns_;
                previous.clear();
                int pieceStart = cy0;
                for (int cy = cy0; cy <= cy1; ++cy) {
                    open.clear();
                    if (cy < cy1)
                        for (int cx = cx0; cx < cx1;) {
                            if (isCovered(cx, cy)) {
                                ++cx;
                                continue;
                            }
                            const int start = cx;
                            while (cx < cx1 && !isCovered(cx, cy)) ++cx;
                            open.emplace_back(start, cx);
                        }
                    if (cy < cy1 && open == previous) continue;
                    for (const auto& [a, b] : previous) piece(a, b, pieceStart, cy);
                    std::swap(open, previous);
                    pieceStart = cy;
                }
            }
            if (plans_[j].opaque && upright)
                // A cell is covered when the quad holds all of it (up to the picture's edge).
                for (int cy = cy0; cy < cy1; ++cy) {
                    if (cy * cellSize < y0 || std::min((cy + 1) * cellSize, height_) > y1) continue;
                    for (int cx = cx0; cx < cx1; ++cx)
                        if (cx * cellSize >= x0 && std::min((cx + 1) * cellSize, width_) <= x1)
                            covered_[std::size_t(cy) * columns + cx] = true;
                }
        }
    }
    // Walked from the last record: the pieces go back into drawing order.
    std::reverse(quads_.begin() + std::ptrdiff_t(first), quads_.end());
    for (std::size_t a = first, b = quads_.size(); a + 1 < b; ++a, --b)
        std::swap_ranges(vertices_.begin() + std::ptrdiff_t(a * 4), vertices_.begin() + std::ptrdiff_t(a * 4 + 4),
                         vertices_.begin() + std::ptrdiff_t((b - 1) * 4));
}

void GLFramePlayer::drawRuns(const std::vector<DrawRecord>& records, bool overlay, const Target& target,
                             std::size_t begin, std::size_t end) {
    // A run: quads side by side in the vertex buffer of one kind that share a page and a
    // sampling (a plan without a texture fits any run of its kind).
    std::size_t runStart = begin;
    unsigned runTexture = 0;
    bool runSmooth = false;
    int runKind = -1;
    const auto flush = [&](std::size_t upTo) {
        if (upTo > runStart && runKind >= 0)
            drawSprites(target, runStart, upTo - runStart, runTexture, runSmooth, runKind);
        runStart = upTo;
        runTexture = 0;
        runSmooth = false;
        runKind = -1;
    };
    for (std::size_t q = begin; q < end; ++q) {
        const Plan& plan = quads_[q].plan;
        if (plan.special) {
            flush(q);
            DrawRecord record = records[quads_[q].record];
            if (overlay) record.target = DrawTarget::picture;
            drawSpecial(record, plan, int(q * 4));
            runStart = q + 1;
            continue;
        }
        if (runKind >= 0 && plan.kind != runKind) flush(q);
        runKind = plan.kind;
        if (!plan.texture) continue;
        if (!runTexture) {
            runTexture = plan.texture;
            runSmooth = plan.smooth;
        } else if (plan.texture != runTexture || plan.smooth != runSmooth) {
            flush(q);
            runKind = plan.kind;
            runTexture = plan.texture;
            runSmooth = plan.smooth;
        }
    }
    flush(end);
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
    if (currentProgram_ != spritePrograms_[kind])
        // Copies weigh what lies under them by their coverage (the second output); the others
        // by their own alpha.
        glBlendFunc(GL_ONE, kind == 2 ? GL_ONE_MINUS_SRC1_COLOR : GL_ONE_MINUS_SRC_ALPHA);
    useProgram(spritePrograms_[kind]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, smooth ? smoothSampler_ : nearestSampler_);
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(count * 6), GL_UNSIGNED_INT, nullptr, GLint(first * 4));
}

void GLFramePlayer::drawSpecial(const DrawRecord& record, const Plan& plan, int firstVertex) {
    const Target& target = targetOf(record.target);
    if (record.paint == DrawPaint::snapshot) {
        boundFramebuffer_ = ~0u;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawnPicture_->framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, snapshot_.framebuffer);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    const CanvasColor color = record.color;
    // A colour sampled from the pictures is worked out on the GPU just before the draw; where
    // there is nothing to sample, the record's own colour stands.
    const bool colorFromShade = record.paint == DrawPaint::silhouette &&
                                record.colorSource != DrawColorSource::given && shadeFromPictures(record);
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
    useProgram(recordProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, imageTexture);
    glBindSampler(0, record.smooth ? smoothSampler_ : nearestSampler_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, snapshot_.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, scratch_.texture);
    if (colorFromShade) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, shade_.texture);
    }
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(colorFromShadeUniform_, colorFromShade ? 1 : 0);

    const auto c = premultiplied(color, record.alpha);
    const RecordUniforms& u = recordUniforms_;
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
    const unsigned program = lighting.mode == LightingMode::highContrast ? contrastProgram_ : nightProgram_;
    glBindFramebuffer(GL_FRAMEBUFFER, kept_.framebuffer);
    boundFramebuffer_ = ~0u;
    glViewport(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glUseProgram(program);
    currentProgram_ = program;
    glUniform1f(uniform(program, "darkening"), float(lighting.darkening));
    glUniform1f(uniform(program, "contrast"), float(lighting.contrast));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, picture_.texture);
    glBindSampler(0, nearestSampler_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, darkness_.texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tint_.texture);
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
        glBindFramebuffer(GL_READ_FRAMEBUFFER, finished_.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, outputWidth, outputHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        boundFramebuffer_ = ~0u;
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    boundFramebuffer_ = ~0u;
    glViewport(0, 0, outputWidth, outputHeight);
    glUseProgram(outputProgram_);
    currentProgram_ = outputProgram_;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, finished_.texture);
    const bool enlarged = outputWidth > width_ || outputHeight > height_;
    glBindSampler(0, lighting.scaling != ScalingMode::jagged && enlarged ? smoothSampler_ : nearestSampler_);
    glBindVertexArray(fullFrameArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

std::vector<std::uint32_t> GLFramePlayer::readPicture() {
    if (pictureLacksOverlay_) {
        copyPicture(kept_, finished_);
        drawnPicture_ = &finished_;
        drawRecords(pendingOverlay_, true, pictureTarget);
        pictureLacksOverlay_ = false;
    }
    std::vector<std::uint32_t> pixels(std::size_t(width_) * std::size_t(height_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, finished_.framebuffer);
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
