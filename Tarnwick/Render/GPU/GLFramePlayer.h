#pragma once
// The GPU renderer's player of a frame description (FrameDescription.h) on OpenGL 3.3 core or
// later: the frame's three pictures are textures of the render size, each record one textured
// quad drawn with our own GLSL; the night is composed in a full-frame pass, the overlay drawn
// over the result, which is finally scaled into the caller's framebuffer.
//
// Pictures become textures on first use and stay cached while they are drawn; the cache is keyed
// by the picture's own pixels (never by an id from outside) and drops what a frame no longer
// uses after a while, so it stays as small as the scene. Vertices go to the GPU once per frame
// with a fresh buffer store (glBufferData), which GL synchronises with any draw still reading
// the old one.
//
// Needs a current GL context on the calling thread for every call, the destructor included.

#include "Tarnwick/Render/FrameDescription.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class SelectionSpinner;

// The GL context cannot do what the player needs (too old, shaders that do not build).
class GLRendererError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GLFramePlayer {
public:
    // Throws GLRendererError when the context is older than 3.3 core or a shader fails.
    GLFramePlayer(int width, int height);
    ~GLFramePlayer();
    GLFramePlayer(const GLFramePlayer&) = delete;
    GLFramePlayer& operator=(const GLFramePlayer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Plays `frame` and draws the finished picture scaled into `framebuffer` (0: the default one)
    // over (0, 0, outputWidth, outputHeight).
    void play(const FrameDescription& frame, unsigned framebuffer, int outputWidth, int outputHeight);

    // The finished picture of the last frame as premultiplied 0xAARRGGBB words, rows from the
    // top (for tests and previews).
    std::vector<std::uint32_t> readPicture();

    // Pictures held as textures now.
    std::size_t cachedTextureCount() const { return textures_.size(); }

private:
    struct Texture {
        unsigned id = 0;
        std::weak_ptr<const void> owner;  // the pixels it was made from; expired: stale
        int width = 0;
        int height = 0;
        std::uint64_t lastUsed = 0;
    };
    struct Target {
        unsigned texture = 0;
        unsigned framebuffer = 0;
    };
    struct Vertex {
        float x, y;  // bitmap pixels, y up
        float u, v;  // picture coordinates, 0 … 1, v down
    };

    unsigned textureFor(const PixelImage& image);
    void dropUnusedTextures();
    Target& targetOf(DrawTarget target);
    void drawRecords(const std::vector<DrawRecord>& records, const FrameDescription& frame, bool overlay);
    void drawRecord(const DrawRecord& record, int firstVertex, const FrameDescription& frame);
    void copyToScratch(const Target& target);
    CanvasColor sampledColor(const DrawRecord& record);
    void composeNight(const FrameLighting& lighting);
    void output(const FrameLighting& lighting, unsigned framebuffer, int outputWidth, int outputHeight);

    int width_;
    int height_;
    unsigned recordProgram_ = 0;
    unsigned composeProgram_ = 0;
    unsigned outputProgram_ = 0;
    unsigned vertexArray_ = 0;
    unsigned fullFrameArray_ = 0;
    unsigned vertexBuffer_ = 0;
    Target picture_, darkness_, tint_, lit_, snapshot_, scratch_;
    unsigned spinnerTexture_ = 0;
    std::unique_ptr<SelectionSpinner> spinner_;
    std::uint64_t frameCount_ = 0;
    unsigned boundFramebuffer_ = ~0u;  // the draw framebuffer bound last while records are drawn
    std::unordered_map<const void*, Texture> textures_;
    std::vector<Vertex> vertices_;
};
