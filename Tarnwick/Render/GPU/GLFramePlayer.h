#pragma once
// The GPU renderer's player of a frame description (FrameDescription.h) on OpenGL 3.3 core or
// later: the frame's three pictures are textures of the render size, each record one textured
// quad drawn with our own GLSL; the night is composed in a full-frame pass (none when the frame
// has no lighting), the overlay drawn over the result, which is finally copied or scaled into the
// caller's framebuffer.
//
// The common records (pictures, silhouettes, fills, light discs) go in runs (GLQuadBatch.h): their pictures share
// the pages of a texture atlas (GLTextureAtlas.h), so a run of them in drawing order is one draw
// call of a small shader without branches (one of three, by the blend and how much of the record's
// colour it needs). Records that read what lies under them (the darken and colour blends,
// backdrops) and the rare shapes are drawn one by one.
//
// Under the same light, a frame starts from the pictures the last one left and paints them again
// only around the records that differ (none: only the overlay is drawn anew). A picture enlarged
// by a whole multiple repeats its pixels in both scaling modes, as the software renderer's does.
// When the overlay lies on whole pixels at its pictures' own size (bubbles, bars), the finished
// picture is kept at the output's size and brought up to date only where the scene or the
// overlay changed, the overlay drawn at the output's scale (the very pixels that enlarging the
// finished picture gives); the output is then one copy of it.
//
// Pictures are uploaded on first use and kept while they are drawn; the atlas is keyed by the
// picture's own pixels (never by an id from outside) and lets go of what frames no longer use,
// so it stays as small as the scene. Vertices go to the GPU once per batch of records with a
// fresh buffer store (glBufferData), which GL synchronises with any draw still reading the old
// one; nothing in a frame waits for the GPU. The colours intense lighting samples from the
// pictures are worked out on the GPU too, many in one pass: a picture whose records sample it is
// drawn in waves (SampleWaves.h), each wave's colours worked out into pixels of a shade picture
// that its silhouettes then read, in the same runs as the other records.
//
// Needs a current GL context on the calling thread for every call, the destructor included.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/GPU/GLQuadBatch.h"
#include "Tarnwick/Render/GPU/GLTextureAtlas.h"
#include "Tarnwick/Render/GPU/SampleWaves.h"
#include "Tarnwick/Render/PixelBox.h"
#include "Tarnwick/Render/KeptPicture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class SelectionSpinner;

// The GL context cannot do what the player needs (too old, shaders that do not build).
class GLRendererError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GLFramePlayer final {
public:
    // Throws GLRendererError when the context is older than 3.3 core or a shader fails.
    GLFramePlayer(int width, int height);
    ~GLFramePlayer();
    GLFramePlayer(const GLFramePlayer&) = delete;
    GLFramePlayer& operator=(const GLFramePlayer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Plays `frame` and draws the finished picture scaled into `framebuffer` (0: the default one)
    // over (0, 0, outputWidth, outputHeight); `scaling`, when given, stands for the frame's own.
    // `outputKept`: nothing but the player has drawn into the framebuffer since its last play
    // there at this size, so the player may leave alone what it already shows.
    void play(const FrameDescription& frame, unsigned framebuffer, int outputWidth, int outputHeight,
              std::optional<ScalingMode> scaling = std::nullopt, bool outputKept = false);
    // Where the last play() drew into its framebuffer, in output pixels with rows from the top:
    // the whole output, or with `outputKept` only the places that changed (none when none did).
    // Outside it the framebuffer holds what it held before.
    PixelBox lastOutputChange() const { return outputChange_; }

    // The finished picture of the last frame as premultiplied 0xAARRGGBB words, rows from the
    // top (for tests and previews); drawn again when the frame went straight to the output.
    std::vector<std::uint32_t> readPicture();

    // Pictures held as textures now, and pictures uploaded since the player was made.
    std::size_t cachedTextureCount() const;
    std::uint64_t uploadCount() const;

private:
    struct Target {
        unsigned texture = 0;
        unsigned framebuffer = 0;
    };
    struct RecordUniforms {
        int paint = -1, blend = -1, clipToImage = -1, color = -1, alpha = -1, shape = -1, inner = -1;
    };

    Target& targetOf(DrawTarget target);
    // The pictures drawRecords paints: the picture, the lighting ones (darkness and tint), or all.
    static constexpr unsigned pictureTarget = 1, lightingTargets = 2, allTargets = 3;
    // Paints the records of `pictures`. `into`, when given, takes the overlay in place of the
    // picture, at `scale` times its size; with `clears`, each picture drawn is first cleared to
    // its colour there. With `boxes` (rows from the top, sharing no pixel), only those places
    // are painted, each under a scissor with the records that reach into it; the caller paints
    // nothing outside them.
    void drawRecords(const std::vector<DrawRecord>& records, bool overlay, unsigned pictures,
                     const Target* into = nullptr, int scale = 1, const FrameLighting* clears = nullptr,
                     const std::vector<PixelBox>* boxes = nullptr);
    // Whether the record paints the same pixels drawn at `scale` times the picture's size as it
    // paints on the picture enlarged by repeating each pixel.
    bool sameWhenEnlarged(const DrawRecord& record, int scale) const;
    // (Re)makes `target` a picture of `width` × `height`.
    void makeTarget(Target& target, int width, int height);
    // Plans the records `targetRecords_` of one picture into the batch as steps (see Step);
    // `drawn`: the picture they paint, whose own samplings wait for the records before them;
    // `background`: what that picture holds where nothing painted it yet, when known.
    void planSteps(const std::vector<DrawRecord>& records, const Target* drawn, bool cull,
                   std::optional<std::uint32_t> background);
    // Draws the batch's quads `begin` ..< `end` into `target`, run by run.
    void drawRuns(const std::vector<DrawRecord>& records, bool overlay, const Target& target, std::size_t begin,
                  std::size_t end);
    void drawSprites(const Target& target, std::size_t first, std::size_t count, unsigned texture, bool smooth,
                     int kind);
    void drawSpecial(const DrawRecord& record, const GLQuadBatch::Plan& plan, int firstVertex);
    void bindTarget(const Target& target);
    void useProgram(unsigned program);
    void copyToScratch(const Target& target);
    // One instance of the shade pass, as its shaders take it: the colour a silhouette samples
    // from the pictures, worked out into its run of `targets_.shade` (see the shaders).
    struct ShadePoint {
        std::int32_t area[4];
        std::int32_t origin[2];
        std::int32_t run[4];  // first column and row, parts, rows per part
        std::int32_t mode, maskHeight;
        float place[4];
        float fallback[4];
    };
    // What a silhouette samples: its instance (the run not yet placed), the textures of the
    // picture it reads and of its mask, and the pixels it reads there.
    struct Sampling {
        ShadePoint point{};
        unsigned source = 0;
        unsigned page = 0;
        WaveShape reads;
    };
    // Nothing where there is nothing to sample and the record's own colour stands.
    std::optional<Sampling> samplingOf(const DrawRecord& record);
    // A picture's records are drawn in steps: first the colours its silhouettes sample are worked
    // out (points `pointsBegin` ..< `pointsEnd`), then its quads drawn. One step for a picture
    // whose records sample nothing of it.
    struct Step {
        std::size_t quadsBegin = 0, quadsEnd = 0;
        std::size_t pointsBegin = 0, pointsEnd = 0;
    };
    // Points the shade pass's instance attributes at `samplings_[first]`'s instance onwards.
    void aimShadeInstances(std::size_t first);
    void runShadePass(const Step& step, int scale, bool scissor);
    // The night (or the contrast) from the picture into the lit one, in `boxes` only when given.
    void composeNight(const FrameLighting& lighting, const std::vector<PixelBox>* boxes);
    void copyPicture(const Target& from, const Target& to);
    void output(const FrameLighting& lighting, unsigned framebuffer, int outputWidth, int outputHeight);

    // The sprite program of each kind of run (a Plan's `kind`).
    static constexpr int spriteKinds = 3;
    // The shader programs, with the locations of the uniforms that change from draw to draw.
    struct Programs {
        unsigned sprite[spriteKinds] = {};
        unsigned record = 0;
        unsigned night = 0;
        unsigned contrast = 0;
        unsigned output = 0;
        unsigned shade = 0;
        RecordUniforms recordUniforms;
        int shadeRun = -1;  // of `record`
    };
    // How pictures are read: pixel by pixel, or smoothly.
    struct Samplers {
        unsigned nearest = 0;
        unsigned smooth = 0;
    };
    // The pictures the player draws into.
    struct Targets {
        // The last scene's pictures (the picture as its records leave it, the darkness, the
        // tint), the finished picture (the lit one with the overlay), and the copies some records
        // read.
        Target picture, darkness, tint, finished, snapshot, scratch;
        // The colours of the shade pass, one pixel each.
        Target shade;
        // The lit picture of the last scene drawn, with the scene and its light.
        Target kept;
        // The finished picture at `shownScale_` times the frame's size (0: none) with its
        // overlay, which the output is a copy of.
        Target shown;
    };

    int width_;
    int height_;
    Programs programs_;
    Samplers samplers_;
    Targets targets_;
    unsigned vertexArray_ = 0;
    unsigned fullFrameArray_ = 0;
    unsigned vertexBuffer_ = 0;
    unsigned indexBuffer_ = 0;
    unsigned shadeArray_ = 0;   // the shade pass's points
    unsigned shadeBuffer_ = 0;
    std::size_t indexedQuads_ = 0;
    // Where records of the picture are drawn now: the scene's picture, the lit one (a scene
    // without lighting), or the finished one (the overlay).
    Target* drawnPicture_ = &targets_.picture;
    int shownSize_ = 0;  // the scale `targets_.shown`'s texture was made for
    int shownScale_ = 0;  // the scale `targets_.shown` holds the finished picture at (0: none)
    // The overlay (the kept one) is drawn on `targets_.shown` only: `targets_.finished` does not
    // hold it yet.
    bool pictureLacksOverlay_ = false;
    // The scene and light `targets_.kept` shows, the overlay over it in the finished picture,
    // and the output last written (KeptPicture, the policy both players share).
    KeptPicture kept_;
    unsigned spinnerTexture_ = 0;
    std::unique_ptr<SelectionSpinner> spinner_;
    std::unique_ptr<GLTextureAtlas> atlas_;
    std::unique_ptr<GLQuadBatch> batch_;  // the records of the pictures being drawn
    PixelImage lightGradient_;
    PixelImage tintGradient_;
    std::uint64_t frameCount_ = 0;
    // Where the last output changed.
    PixelBox outputChange_;
    unsigned boundFramebuffer_ = ~0u;  // the framebuffer bound last while records are drawn
    unsigned currentProgram_ = 0;
    // Per frame, kept for their storage.
    std::vector<std::size_t> targetRecords_;
    std::vector<std::pair<std::size_t, std::size_t>> segments_;  // steps by picture and box
    std::vector<Step> steps_;
    std::vector<Sampling> samplings_;  // by step, each step's points in its pass's order
    std::vector<ShadePoint> shadePoints_;
    std::vector<Sampling> found_;  // of one picture's records
    std::vector<int> samplingOf_;  // of each of `targetRecords_`: its place in `found_`, or −1
    std::vector<WaveRecord> waveRecords_;
    std::vector<std::size_t> byWave_;
    std::vector<std::size_t> stepRecords_;
    std::vector<SampledColor> stepColors_;
};
