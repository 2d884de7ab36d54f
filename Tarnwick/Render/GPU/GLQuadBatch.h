#pragma once
// The GPU renderer's batching: each record of a picture becomes a plan (drawn in a run with others
// through the sprite program, or alone) and one to three quads of the atlas's pages, whose corners
// go to the GPU in one vertex buffer; runs of quads that share a program, a page and a sampling
// are then drawn with one call each. Quads that later opaque records hide are left out.
//
// No GL calls here: the batch only places pictures in the atlas (GLTextureAtlas.h), which needs
// the GL context current, as every call of the frame player does.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/GPU/GLTextureAtlas.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

// A colour at `alpha` as the shaders take it: premultiplied, in 0 … 1.
std::array<float, 4> premultiplied(CanvasColor c, double alpha);

// Where the shade pass leaves a colour sampled from the pictures: a run of texels of the shade
// picture, 4 rows high, filled column by column from (`column`, `row`): first the record's own
// colour, then `parts` sums (colour · count, count) that add up to the sampled one.
struct ShadeRun {
    int column = 0;
    int row = 0;
    int parts = 0;  // 0: no sampled colour

    // The run as one number (1 + its first texel's place), exact in a float.
    int packed() const { return parts > 0 ? 1 + row * 1024 + column : 0; }
};

// The colour of a silhouette whose colour is sampled from the pictures: known before anything is
// drawn, or from a run of the shade picture, or (neither) its own.
struct SampledColor {
    bool known = false;
    CanvasColor color;  // when known
    ShadeRun run;
};

class GLQuadBatch {
public:
    // One corner of a record's quad.
    struct Vertex {
        float x, y;           // bitmap pixels, y up
        float u, v;           // texture coordinates, v down
        float multiplier;     // the picture's share of the source
        float color[4];       // the colour's share (premultiplied)
        float modes[2];       // coverage from the picture's alpha; copy
        // A colour sampled from the pictures that replaces `color` (whose alpha is then the
        // record's): ShadeRun::packed() and its parts; 0, 0 for none.
        float shade[2];
    };
    // How a record is drawn: with a run of others through the sprite program (its texture, or
    // none when it fits any run), or alone (`special`).
    struct Plan {
        bool special = false;
        unsigned texture = 0;
        bool smooth = false;
        bool opaque = false;  // hides what lies under it wherever it paints
        bool drawn = true;
        // The sprite program's kind: 0 a plain picture, 1 other normal records, 2 copies.
        int kind = 1;
        int quads = 1;  // the record's pieces (a disc is an octagon of three)
        ShadeRun shade;  // where its sampled colour lies (no parts: its own colour)
    };
    static constexpr std::size_t maxQuadsPerRecord = 3;
    // A quad in the vertex buffer: a record, or a piece of one.
    struct Quad {
        Plan plan;
        std::size_t record = 0;
    };

    // `lightGradient` and `tintGradient`: the light and tint discs' pictures. All three are kept
    // by reference and must outlive the batch.
    GLQuadBatch(GLTextureAtlas& atlas, const PixelImage& lightGradient, const PixelImage& tintGradient)
        : atlas_(atlas), lightGradient_(lightGradient), tintGradient_(tintGradient) {}

    // Empties the batch for the next pictures.
    void clear() {
        quads_.clear();
        vertices_.clear();
    }
    // Plans the records `indices` of `records` (one picture's, in drawing order, on a picture of
    // `width` × `height`) and appends their quads, leaving out what later opaque records hide when
    // `cull` allows. A silhouette whose colour is sampled from the pictures takes it from
    // `sampled[k]` (k its place in `indices`; worked out before the quads are drawn), or its own
    // colour where none is given.
    void add(const std::vector<DrawRecord>& records, const std::vector<std::size_t>& indices, int width, int height,
             bool cull, const std::vector<SampledColor>* sampled = nullptr);
    // The quads so far, each with four corners in `vertices()` at four times its place.
    const std::vector<Quad>& quads() const { return quads_; }
    const std::vector<Vertex>& vertices() const { return vertices_; }

    // Walks quads `begin` ..< `end` in order as runs: `sprites(first, count, texture, smooth, kind)`
    // for quads side by side of one kind that share a page and a sampling (a plan without a
    // texture fits any run of its kind), `special(quad)` for each quad drawn alone.
    template <class Sprites, class Special>
    void forEachRun(std::size_t begin, std::size_t end, Sprites&& sprites, Special&& special) const;

private:
    // Fills `plan` and the corners of the record's quads (at most `maxQuadsPerRecord`); their
    // number, 0 when the record draws nothing.
    int planRecord(const DrawRecord& record, const SampledColor& sampled, Plan& plan, Vertex* corners);

    GLTextureAtlas& atlas_;
    const PixelImage& lightGradient_;
    const PixelImage& tintGradient_;
    std::vector<Quad> quads_;
    std::vector<Vertex> vertices_;
    // Per batch, kept for their storage.
    std::vector<Plan> plans_;  // by place in the records added
    std::vector<Vertex> corners_;
    std::vector<bool> covered_;
    std::vector<std::pair<int, int>> openRuns_, previousRuns_;
};

template <class Sprites, class Special>
void GLQuadBatch::forEachRun(std::size_t begin, std::size_t end, Sprites&& sprites, Special&& special) const {
    // A run: quads side by side in the vertex buffer of one kind that share a page and a
    // sampling (a plan without a texture fits any run of its kind).
    std::size_t runStart = begin;
    unsigned runTexture = 0;
    bool runSmooth = false;
    int runKind = -1;
    const auto flush = [&](std::size_t upTo) {
        if (upTo > runStart && runKind >= 0) sprites(runStart, upTo - runStart, runTexture, runSmooth, runKind);
        runStart = upTo;
        runTexture = 0;
        runSmooth = false;
        runKind = -1;
    };
    for (std::size_t q = begin; q < end; ++q) {
        const Plan& plan = quads_[q].plan;
        if (plan.special) {
            flush(q);
            special(q);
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
