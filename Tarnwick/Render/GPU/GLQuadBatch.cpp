#include "Tarnwick/Render/GPU/GLQuadBatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::array<float, 4> premultiplied(CanvasColor c, double alpha) {
    const float a = float(std::clamp(c.alpha, 0.0, 1.0) * alpha);
    return {float(c.red) * a, float(c.green) * a, float(c.blue) * a, a};
}

int GLQuadBatch::planRecord(const DrawRecord& record, const SampledColor& sampled, Plan& plan, Vertex* corners) {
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
        base.multiplier = float(record.alpha);
        base.modes[0] = record.clipToImage ? 1.0f : 0.0f;
        break;
    case DrawPaint::silhouette:
        picture = &record.image;
        plan.special = readsDestination;
        base.modes[0] = 1.0f;
        if (record.colorSource != DrawColorSource::given && !sampled.known && sampled.run.parts > 0) {
            plan.shade = sampled.run;
            base.shade[0] = float(sampled.run.packed());
            base.shade[1] = float(sampled.run.parts);
        }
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
        // A sampled colour is known only on the GPU: the colour carries the record's alpha.
        const bool known = record.paint == DrawPaint::silhouette && record.colorSource != DrawColorSource::given &&
                           sampled.known;
        const auto c = plan.shade.parts > 0
                           ? std::array<float, 4>{0, 0, 0, float(std::clamp(record.alpha, 0.0, 1.0))}
                           : premultiplied(known ? sampled.color : record.color, record.alpha);
        // A clear colour blended over paints nothing (the shadows' and lights' empty parts).
        if (record.blend == BlendMode::normal && c[3] == 0.0f) return 0;
        std::copy(c.begin(), c.end(), base.color);
    }
    if (record.paint == DrawPaint::image && record.blend == BlendMode::normal && record.alpha == 0.0) return 0;
    // Texture corners: u0, v0 at the picture's top left.
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    bool covers = true;  // the coverage is whole over the quad
    if (picture) {
        const auto placed = atlas_.place(*picture);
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
        if (plan.shade.parts > 0) {
            // A sampled colour is opaque, but for the mean darkness over nothing, which is the
            // record's own colour.
            plan.opaque = !plan.special && covers && record.alpha >= 1.0 &&
                          (record.colorSource == DrawColorSource::tintAt || record.color.alpha >= 1.0);
            break;
        }
        plan.opaque = !plan.special && covers && base.color[3] >= 1.0f;
        break;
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

void GLQuadBatch::add(const std::vector<DrawRecord>& records, const std::vector<std::size_t>& indices, int width,
                      int height, bool cull, const std::vector<SampledColor>* sampled) {
    const std::size_t count = indices.size();
    plans_.assign(count, Plan{});
    corners_.assign(count * maxQuadsPerRecord * 4, Vertex{});
    for (std::size_t j = 0; j < count; ++j) {
        static const SampledColor own;
        plans_[j].quads = planRecord(records[indices[j]], sampled ? (*sampled)[j] : own, plans_[j],
                                     &corners_[j * maxQuadsPerRecord * 4]);
        if (plans_[j].quads == 0) plans_[j].drawn = false;
    }

    // What later opaque records hide is not drawn: walking from the last record to the first, a
    // grid of cells remembers where opaque, upright records have already covered the picture,
    // and each record keeps only its pieces over cells still open (a record that is not upright
    // is drawn whole, or not at all when all its cells are covered). The pixels that stay
    // visible are painted by the same records in the same order, so the picture is the same,
    // with far less work where pictures overlap (ground under ground, silhouettes over
    // silhouettes). Not for a picture whose records read it back while it is drawn (snapshots):
    // those would miss what the hidden records painted. Sampled colours are worked out before
    // any of these quads is drawn, so they see none of them.
    cull = cull && count > 1 && std::none_of(indices.begin(), indices.end(), [&](std::size_t i) {
               return records[i].paint == DrawPaint::snapshot;
           });
    const int columns = (width + cellSize - 1) / cellSize, rows = (height + cellSize - 1) / cellSize;
    if (cull) covered_.assign(std::size_t(columns) * std::size_t(rows), false);
    const std::size_t first = quads_.size();
    const auto emit = [&](std::size_t j, const Vertex* corners) {
        quads_.push_back({plans_[j], indices[j]});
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
                    if (cy * cellSize < y0 || std::min((cy + 1) * cellSize, height) > y1) continue;
                    for (int cx = cx0; cx < cx1; ++cx)
                        if (cx * cellSize >= x0 && std::min((cx + 1) * cellSize, width) <= x1)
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
