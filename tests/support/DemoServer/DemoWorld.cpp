/*
 * Paints the demo world's artwork in code, packs it into image and sound files, and computes what
 * the server sends for a given tick. The painters fill a Picture with palette indices, toImage
 * wraps it as a record, and buildImageFile stores it under the ImageId values that sceneAt later
 * sends, so the two must agree. sceneAt and speechAt derive everything from the tick and their
 * flags and keep nothing between calls, so any tick can be asked for in any order.
 * ClientAcknowledger is the exception: it remembers sequence numbers from one call to the next.
 */
#include "tests/support/DemoServer/DemoWorld.h"

#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace demo {
namespace {

using datafixtures::ImageDefinitionRecord;
using datafixtures::SyntheticImage;

// ---- colours: indices into the client's 256-colour palette ----

// A colour of the 6 × 6 × 6 cube, each channel 0 (none) to 5 (full).
constexpr std::uint32_t rgb(int r, int g, int b) {
    // The cube runs backwards, from full colour at 0 to none at 215, with blue changing fastest:
    // rgb(5, 0, 0) is 0 + 30 + 5 = 35. Full white, rgb(5, 5, 5), comes out as 0, which is kClear,
    // so paint white with kWhite instead.
    const int entry = 36 * (5 - r) + 6 * (5 - g) + (5 - b);
    // Black would be the cube's last entry, 215, but is mapped to 255 so that it equals kBlack.
    return entry == 215 ? 255u : std::uint32_t(entry);
}
constexpr std::uint32_t kClear = 0;  // transparent in pictures that make colour 0 so
constexpr std::uint32_t kBlack = 255;
constexpr std::uint32_t kWhite = 245;  // EEEEEE, since index 0 is transparent in sprites
// The ten greys fill 245 to 254, so grey(0) is the same index as kWhite and the clamp keeps a
// larger step from reaching kBlack at 255.
constexpr std::uint32_t grey(int step) { return 245u + std::uint32_t(std::clamp(step, 0, 9)); }  // 0 light … 9 dark

// Every picture names this one colour map id, and toImage gives each the same identity map under
// it.
constexpr std::uint32_t kSharedColorMap = 1000;

// Image flags as the client reads them.
constexpr std::uint32_t kColorZeroIsTransparent = 0x8000;
constexpr std::uint32_t kEmitsLight = 0x0200;
constexpr std::uint32_t kFlickersLight = 0x0080;

// A picture being painted, in palette indices.
struct Picture {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    // Pixels are stored row by row, width entries to a row. The default fill of kClear leaves
    // untouched pixels transparent, which outline and blit rely on.
    Picture(int w, int h, std::uint32_t fill = kClear) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

    void set(int x, int y, std::uint32_t colour) {
        // Drawing outside the picture is silently dropped, so shapes may overhang the edges; rect,
        // ellipse, outline and blit all draw through here and inherit the clipping.
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[std::size_t(y) * width + x] = colour;
    }
    // Unlike set, this does no bounds check, so callers must keep x and y inside the picture.
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    void rect(int x, int y, int w, int h, std::uint32_t colour) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, colour);
    }
    void ellipse(double cx, double cy, double rx, double ry, std::uint32_t colour) {
        for (int j = int(cy - ry) - 1; j <= int(cy + ry) + 1; ++j)
            for (int i = int(cx - rx) - 1; i <= int(cx + rx) + 1; ++i) {
                // Tests the pixel's centre, hence the 0.5, which keeps an ellipse around a
                // whole-number centre symmetrical. Both radii must be non-zero because they
                // divide. The loops scan one pixel beyond the bounding box to make up for
                // truncating its corners to int.
                const double dx = (i + 0.5 - cx) / rx, dy = (j + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1) set(i, j, colour);
            }
    }
    // A one-pixel dark rim around everything that is not transparent.
    void outline(std::uint32_t colour = kBlack) {
        // Neighbours are looked up in an unchanged copy. Reading the picture itself would count
        // rim pixels just drawn as part of the shape and smear the rim to the right and downwards.
        Picture copy = *this;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Only transparent pixels are recoloured, so the rim lies outside the shape and
                // covers none of it. Where a shape touches the picture's edge there is no room for
                // a rim and none appears.
                if (copy.at(x, y) != kClear) continue;
                bool edge = false;
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < width && ny < height && copy.at(nx, ny) != kClear) edge = true;
                }
                if (edge) set(x, y, colour);
            }
    }
    // Transparent source pixels are skipped, so whatever is already in the target shows through
    // them.
    void blit(const Picture& other, int x, int y) {
        for (int j = 0; j < other.height; ++j)
            for (int i = 0; i < other.width; ++i)
                if (other.at(i, j) != kClear) set(x + i, y + j, other.at(i, j));
    }
};

// A small repeatable noise source, so every run builds the same files.
struct Noise {
    // The start value comes from braces at the point of use, and the same seed gives the same
    // sequence. Adding or removing a draw changes everything drawn after it from the same source.
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low eight bits are dropped because, with arithmetic that wraps at 2^32, the lowest
        // bits of such a generator repeat after very few steps.
        return state >> 8;
    }
    bool chance(int percent) { return int(next() % 100) < percent; }
};

SyntheticImage toImage(std::uint32_t id, const Picture& picture, std::uint32_t flags = kColorZeroIsTransparent,
                       std::int16_t layer = 0, std::uint32_t lightingId = 0) {
    SyntheticImage image;
    image.id = id;
    // The record holds 16-bit sizes, so a picture wider or taller than 65535 would be cut down
    // here while its pixel list kept its full length.
    image.width = std::uint16_t(picture.width);
    image.height = std::uint16_t(picture.height);
    image.indices = picture.pixels;
    image.colorMapId = kSharedColorMap;
    image.colorMap.resize(256);
    // An identity map: a stored index i means palette entry i, so the colours painted are the ones
    // the file refers to.
    for (int i = 0; i < 256; ++i) image.colorMap[std::size_t(i)] = std::uint8_t(i);
    image.runBits = 7;
    ImageDefinitionRecord definition;
    definition.flags = flags;
    definition.layer = layer;
    definition.lightingId = lightingId;
    image.definition = definition;
    return image;
}

// ---- speech-bubble artwork: 6 columns (speech, whisper, yell, ponder, action, growl) × 4 rows
// (tail to the lower right, lower left, upper left, upper right) ----
//
// The client lays a bubble's text out from 4 pixels below the cell's top edge, in lines of 12
// pixels (up to 2 in a small cell, 3 in a medium and 4 in a large one), and keeps at least 13
// pixels clear on either side. So the body fills the cell's whole height and the tail sits in
// the side margin, running out to the corner the bubble points to: a tail above or below the body
// would take rows the text is drawn on.

Picture bubbleSheet(int cellWidth, int cellHeight) {
    Picture sheet(cellWidth * 6, cellHeight * 4);
    const std::array<std::uint32_t, 6> fills{kWhite, grey(1), rgb(5, 5, 3), rgb(4, 5, 5), kWhite, rgb(5, 4, 4)};
    const std::array<std::uint32_t, 3> actionFills{rgb(3, 4, 5), rgb(5, 3, 3), rgb(3, 5, 3)};
    constexpr int tailWidth = 7;  // the side margin the tail runs through
    // For the small cell, 30 high, this is max(6, 7) = 7 rows; for the large one, 72 high, it is
    // 18.
    const int tailHeight = std::max(6, cellHeight / 4);
    for (int column = 0; column < 6; ++column)
        for (int row = 0; row < 4; ++row) {
            Picture cell(cellWidth, cellHeight);
            const bool action = column == 4;
            const bool down = row < 2, right = row == 0 || row == 3;
            // The action column has no tail, so its rows are told apart by fill instead of by
            // direction: three tinted ones and a white one.
            const std::uint32_t fill =
                action ? (row < 3 ? actionFills[std::size_t(row)] : kWhite) : fills[std::size_t(column)];
            // The body: a rounded box of the cell's height, short of the tail's side.
            const int left = action || right ? 1 : tailWidth;
            // Leaves one pixel free at each edge of the cell for the outline. In a cell 84 wide
            // with the tail on the right, left is 1 and the body is 84 - 1 - 1 - 6 = 76 wide,
            // covering x 1 to 76; the tail takes 77 to 82 and the rim 83.
            const int bodyWidth = cellWidth - 1 - left - (action || !right ? 0 : tailWidth - 1);
            const int top = 1, bodyHeight = cellHeight - 2;
            const int r = std::min(8, bodyHeight / 3);
            // Two overlapping boxes form a cross, and the four circles of radius r drawn next fill
            // in its missing corners.
            cell.rect(left + r, top, bodyWidth - 2 * r, bodyHeight, fill);
            cell.rect(left, top + r, bodyWidth, bodyHeight - 2 * r, fill);
            for (auto [cx, cy] : {std::pair{left + r, top + r},
                                  {left + bodyWidth - r, top + r},
                                  {left + r, top + bodyHeight - r},
                                  {left + bodyWidth - r, top + bodyHeight - r}})
                cell.ellipse(cx, cy, r, r, fill);
            // The tail: a wedge from the body's side, narrowing to a point at the cell's corner.
            if (!action) {
                // The body's corner on the tail's side is square, so the tail grows out of it.
                cell.rect(right ? left + bodyWidth - r : left, down ? top + bodyHeight - r : top, r, r, fill);
                for (int i = 0; i < tailWidth - 1; ++i) {  // i: columns away from the body
                    const int x = right ? left + bodyWidth + i : left - 1 - i;
                    // Integer steps from the full tail height down. With a height of 7 the columns
                    // are 7, 6, 5, 4, 3 and 2 pixels long; the max keeps a column from vanishing
                    // if the height were small.
                    const int length = std::max(1, tailHeight * (tailWidth - i) / tailWidth);
                    const int y = down ? top + bodyHeight - length : top;
                    cell.rect(x, y, 1, length, fill);
                }
            }
            // Outlined while still a separate cell, so that a rim cannot run into a neighbour on
            // the sheet. The yell column gets an orange-red rim instead of black.
            cell.outline(column == 2 ? rgb(4, 1, 0) : kBlack);
            sheet.blit(cell, column * cellWidth, row * cellHeight);
        }
    return sheet;
}

// ---- people and animals: 16 × 3 poses of one picture ----

constexpr int kCellWidth = 32;
constexpr int kCellHeight = 44;

// Filled by position in buildImageFile, so the order of the fields matters. With robe set, the
// legs colour is not used, as the robe is drawn in place of legs and belt.
struct Person {
    std::uint32_t skin, hair, tunic, legs, trim;
    bool robe = false;
    bool hat = false;
};

// The column packs two things, facing * 4 + step, the same packing placeOf and crowdPlace produce.
// Column 6, for instance, is facing 1 (right), step 2. Later shapes cover earlier ones, so hair,
// hat and eyes must come after the head.
Picture personCell(const Person& p, int column, int row) {
    Picture cell(kCellWidth, kCellHeight);
    const int step = column % 4;          // walking: the legs swing through four steps
    const int facing = (column / 4) % 4;  // which way the face looks
    const int cx = kCellWidth / 2;
    // Only this one cell of the sheet differs by row; every other cell is drawn as a standing or
    // walking figure from its column alone.
    if (row == 2 && column == 0) {  // lying down
        cell.rect(4, 30, 22, 8, p.tunic);
        cell.ellipse(26, 33, 5, 5, p.skin);
        cell.outline();
        return cell;
    }
    // Steps 0 and 2 stand straight, while 1 and 3 move the legs two pixels in opposite directions.
    // The arms use half of it, one pixel up or down, each opposite to the other.
    const int swing = step == 1 ? 2 : step == 3 ? -2 : 0;
    if (p.robe) {
        cell.rect(cx - 7, 22, 14, 18, p.tunic);
        cell.rect(cx - 8, 36, 16, 4, p.trim);
    } else {
        cell.rect(cx - 5 + swing, 32, 4, 9, p.legs);
        cell.rect(cx + 1 - swing, 32, 4, 9, p.legs);
        cell.rect(cx - 7, 20, 14, 14, p.tunic);
        cell.rect(cx - 7, 30, 14, 2, p.trim);  // belt
    }
    cell.rect(cx - 10, 21 - swing / 2, 3, 10, p.tunic);  // arms
    cell.rect(cx + 7, 21 + swing / 2, 3, 10, p.tunic);
    cell.rect(cx - 10, 31 - swing / 2, 3, 2, p.skin);
    cell.rect(cx + 7, 31 + swing / 2, 3, 2, p.skin);
    cell.ellipse(cx, 13, 6, 7, p.skin);  // head
    cell.rect(cx - 6, 5, 12, 4, p.hair);
    if (p.hat) {
        cell.rect(cx - 8, 5, 16, 2, p.trim);
        cell.rect(cx - 4, 0, 8, 5, p.trim);
    }
    if (facing != 2) {  // eyes, unless seen from behind
        const int look = facing == 1 ? 2 : facing == 3 ? -2 : 0;
        cell.set(cx - 2 + look, 13, kBlack);
        cell.set(cx + 2 + look, 13, kBlack);
    }
    cell.outline();
    return cell;
}

// Uses only the step, so the wolf looks to the right whichever way it is heading. The unused row
// keeps the signature that poseSheet calls.
Picture wolfCell(int column, int /*row*/) {
    Picture cell(kCellWidth, kCellHeight);
    const int step = column % 4;
    const std::uint32_t fur = grey(4), dark = grey(6), belly = grey(2);
    cell.ellipse(15, 30, 11, 6, fur);
    cell.ellipse(15, 32, 8, 3, belly);
    for (int leg = 0; leg < 4; ++leg) {
        // Lifts alternate legs by two pixels: on even steps the second and fourth, on odd steps
        // the first and third.
        const int lift = (leg + step) % 2 == 0 ? 0 : 2;
        cell.rect(7 + leg * 5, 34 - lift, 3, 8, dark);
    }
    cell.ellipse(27, 24, 5, 5, fur);  // head
    cell.rect(29, 25, 4, 3, dark);    // snout
    cell.rect(24, 17, 2, 4, dark);    // ears
    cell.rect(28, 17, 2, 4, dark);
    cell.rect(1, 24 + (step % 2), 5, 3, fur);  // tail
    cell.set(28, 23, rgb(5, 5, 0));
    cell.outline();
    return cell;
}

Picture henCell(int column, int /*row*/) {
    Picture cell(kCellWidth, kCellHeight);
    // The head, beak and comb drop together by three pixels on the third step of each four, which
    // makes the hen peck as its column advances.
    const int peck = column % 4 == 2 ? 3 : 0;
    cell.ellipse(15, 34, 7, 5, kWhite);
    cell.ellipse(21, 27 + peck, 3, 3, kWhite);
    cell.rect(24, 27 + peck, 3, 2, rgb(5, 4, 0));  // beak
    cell.rect(20, 23 + peck, 3, 2, rgb(5, 0, 0));  // comb
    cell.rect(13, 39, 1, 4, rgb(5, 4, 0));
    cell.rect(17, 39, 1, 4, rgb(5, 4, 0));
    cell.outline();
    return cell;
}

// A template so that it takes both plain functions and lambdas that carry a Person. The painter is
// called as (column, row) and must return a cell no larger than 32 × 44, or it would spill over
// its neighbours.
template <class CellPainter> Picture poseSheet(CellPainter paint) {
    Picture sheet(kCellWidth * 16, kCellHeight * 3);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 16; ++column)
            sheet.blit(paint(column, row), column * kCellWidth, row * kCellHeight);
    return sheet;
}

// ---- scenery ----

Picture grassTile(std::uint32_t seed) {
    Picture tile(80, 80, rgb(1, 3, 1));
    Noise noise{seed};
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            // One draw decides the pixel: 0 to 17 light green, 18 to 25 olive, 26 to 29 dark, and
            // the remaining 70 percent keep the base colour.
            const int n = int(noise.next() % 100);
            if (n < 18)
                tile.set(x, y, rgb(1, 4, 1));
            else if (n < 26)
                tile.set(x, y, rgb(2, 3, 1));
            else if (n < 30)
                tile.set(x, y, rgb(0, 2, 0));
        }
    for (int i = 0; i < 5; ++i) {  // a few flowers
        // Positions run from 2 to 77, so the 2 × 2 flower ends at 78 at the latest and is never
        // cut by the tile's edge.
        const int x = int(noise.next() % 76) + 2, y = int(noise.next() % 76) + 2;
        const std::uint32_t petal = i % 2 ? rgb(5, 5, 1) : rgb(5, 4, 5);
        tile.set(x, y, petal);
        tile.set(x + 1, y, petal);
        tile.set(x, y + 1, petal);
        tile.set(x + 1, y + 1, rgb(5, 3, 0));
    }
    return tile;
}

Picture pathPatch() {
    Picture patch(96, 56);
    patch.ellipse(48, 28, 47, 26, rgb(4, 3, 2));
    Noise noise{7};
    // The transparency test comes first, so noise is drawn only for pixels inside the ellipse and
    // the surroundings stay clear. About 12 percent become specks, split evenly between dark and
    // light.
    for (int y = 0; y < patch.height; ++y)
        for (int x = 0; x < patch.width; ++x)
            if (patch.at(x, y) != kClear && noise.chance(12))
                patch.set(x, y, noise.chance(50) ? rgb(3, 2, 1) : rgb(4, 4, 3));
    return patch;
}

Picture tree() {
    Picture t(72, 100);
    t.ellipse(36, 94, 20, 5, rgb(0, 2, 0));  // shadow on the grass
    t.rect(31, 55, 10, 40, rgb(2, 1, 0));
    t.rect(33, 55, 3, 40, rgb(3, 2, 1));
    t.ellipse(36, 36, 30, 28, rgb(0, 2, 0));
    t.ellipse(26, 30, 18, 16, rgb(0, 3, 0));
    t.ellipse(46, 26, 16, 15, rgb(1, 3, 0));
    t.ellipse(36, 16, 14, 12, rgb(1, 4, 1));
    Noise noise{11};
    for (int i = 0; i < 14; ++i)
        t.set(int(noise.next() % 50) + 11, int(noise.next() % 44) + 10, rgb(5, 1, 1));  // apples
    t.outline(rgb(0, 1, 0));
    return t;
}

Picture cottage() {
    Picture c(140, 124);
    const std::uint32_t wall = rgb(5, 5, 4), timber = rgb(2, 1, 0), roof = rgb(4, 1, 1), roofDark = rgb(3, 0, 0);
    c.rect(14, 54, 112, 66, wall);
    for (int x : {14, 50, 88, 122}) c.rect(x, 54, 4, 66, timber);
    c.rect(14, 84, 112, 3, timber);
    for (int y = 0; y < 50; ++y) {  // roof
        // Half the roof's width at this row, growing from 14 at the ridge to 14 + 54 = 68 at the
        // eaves. That spans x 2 to 137 and overhangs the walls, which run from 14 to 125.
        const int half = 14 + y * 56 / 50;
        c.rect(70 - half, 6 + y, 2 * half, 1, y % 8 < 2 ? roofDark : roof);
    }
    // Painted after the roof so that it stands in front of it.
    c.rect(96, 2, 12, 22, grey(5));        // chimney
    c.rect(60, 88, 20, 32, rgb(3, 1, 0));  // door
    c.set(76, 104, rgb(5, 5, 0));
    for (int x : {24, 98}) {  // lit windows
        c.rect(x, 64, 18, 16, rgb(5, 5, 1));
        c.rect(x + 8, 64, 2, 16, timber);
        c.rect(x, 71, 18, 2, timber);
    }
    c.outline();
    return c;
}

Picture campfire() {
    Picture f(40, 36);
    for (int i = 0; i < 8; ++i) {
        // Eight stones at 45 degree steps on a flattened ring. They are drawn first, so the logs
        // and flames cover those they overlap.
        const double a = i * std::numbers::pi / 4;
        f.ellipse(20 + 14 * std::cos(a), 27 + 6 * std::sin(a), 4, 3, grey(i % 2 ? 4 : 6));
    }
    f.rect(10, 25, 20, 4, rgb(2, 1, 0));  // logs
    f.ellipse(20, 20, 8, 10, rgb(5, 2, 0));
    f.ellipse(20, 22, 5, 7, rgb(5, 4, 0));
    f.ellipse(20, 24, 2, 4, rgb(5, 5, 3));
    f.outline(rgb(2, 0, 0));
    return f;
}

Picture pond() {
    Picture p(130, 70);
    p.ellipse(65, 35, 64, 34, rgb(3, 2, 1));  // muddy bank
    p.ellipse(65, 35, 58, 29, rgb(0, 2, 4));
    p.ellipse(60, 31, 40, 18, rgb(1, 3, 5));
    p.rect(40, 26, 14, 1, rgb(4, 5, 5));  // glints
    p.rect(72, 38, 10, 1, rgb(4, 5, 5));
    p.ellipse(98, 44, 6, 3, rgb(1, 4, 1));  // a lily pad
    return p;
}

Picture rock(int w, int h) {
    // All measurements follow from w and h, so one painter serves both rocks; the lighter patch is
    // shifted up and to the left as a highlight.
    Picture r(w, h);
    r.ellipse(w / 2.0, h / 2.0 + 1, w / 2.0 - 1, h / 2.0 - 1, grey(5));
    r.ellipse(w / 2.0 - 2, h / 2.0 - 1, w / 3.0, h / 4.0, grey(3));
    r.outline(grey(8));
    return r;
}

Picture fence() {
    Picture f(84, 30);
    for (int x : {2, 40, 78}) f.rect(x, 2, 5, 27, rgb(3, 2, 1));
    f.rect(0, 9, 84, 4, rgb(4, 3, 1));
    f.rect(0, 19, 84, 4, rgb(4, 3, 1));
    f.outline(rgb(1, 0, 0));
    return f;
}

Picture windowBackground(int width, int height) {
    Picture bg(width, height, rgb(1, 1, 0));
    Noise noise{3};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are grouped in sixes, and alternate groups get differently coloured specks,
            // which suggests planks.
            const bool plank = (y / 6) % 2;
            if (noise.chance(10)) bg.set(x, y, plank ? rgb(2, 1, 0) : rgb(1, 0, 0));
        }
    for (int i = 0; i < 4; ++i) {  // a carved border
        bg.rect(i, 0, 1, height, rgb(3, 2, 0));
        bg.rect(width - 1 - i, 0, 1, height, rgb(3, 2, 0));
        bg.rect(0, i, width, 1, rgb(3, 2, 0));
        bg.rect(0, height - 1 - i, width, 1, rgb(3, 2, 0));
    }
    return bg;
}

Picture hand(bool left) {
    Picture h(32, 32);
    h.ellipse(16, 18, 9, 10, rgb(4, 3, 2));
    // The two outer fingers start three pixels lower than the middle ones.
    for (int f = 0; f < 4; ++f) h.rect(9 + f * 4, 4 + (f == 0 || f == 3 ? 3 : 0), 3, 10, rgb(4, 3, 2));
    h.rect(left ? 23 : 4, 14, 6, 4, rgb(4, 3, 2));
    h.outline(rgb(2, 1, 0));
    return h;
}

// ---- the scene ----

enum ImageId : std::uint32_t {
    // These ids tie buildImageFile to the code that sends them. A picture used in the window
    // layout, the items, kWalkers, kCrowdKinds or sceneAt needs a matching addImage call.
    smallBubbles = 1,
    mediumBubbles = 2,
    largeBubbles = 3,
    leftHand = 6,
    rightHand = 78,
    background = 100,
    heroPicture = 200,
    villagerPicture = 201,
    wolfPicture = 202,
    magePicture = 203,
    henPicture = 204,
    grassA = 300,
    grassB = 301,
    path = 302,
    treePicture = 303,
    cottagePicture = 304,
    firePicture = 305,
    pondPicture = 306,
    bigRock = 307,
    smallRock = 308,
    fencePicture = 309,
    daggerPicture = 320,
    cloakPicture = 321,
    // The picture of a character the client's character database does not know yet.
    defaultCharacterPicture = 3013,
};

// The items the demo character carries: two daggers (stackable, one in the right hand) and a
// cloak (listed on its own, with its sequence).
constexpr std::uint16_t kDaggerItem = 101;
constexpr std::uint16_t kCloakItem = 102;
constexpr std::uint32_t kIndividualItem = 0x400;
constexpr std::uint32_t kRightHandSlot = 13;
constexpr std::uint32_t kCloakSlot = 8;
// Links the campfire's lightingId to the light added under the same id.
constexpr std::uint32_t kFireLight = 1;

// Play field: 560 × 480, the origin in its middle, y growing downwards.
constexpr int kFieldWidth = 560;
constexpr int kFieldHeight = 480;

// The id is also the key in mobilePositions and the speaker number in kLines. The tag is sent
// along with every position, not with the definition.
struct Walker {
    std::uint8_t id;
    MobileType type;
    std::uint16_t picture;
    const char* name;
    std::uint8_t tag;
};
// Ids stay below kFirstCrowdId so that the crowd cannot overwrite a walker's position. Each id has
// its own path in placeOf, where the hen, 5, takes the default case.
constexpr std::array<Walker, 5> kWalkers{{
    {1, MobileType::player, heroPicture, "Tamsin", 0x00},
    {2, MobileType::player, villagerPicture, "Bryn", 0x10},
    {3, MobileType::npc, magePicture, "Orlo", 0x20},
    {4, MobileType::monster, wolfPicture, "Grey Wolf", 0x00},
    {5, MobileType::monster, henPicture, "Hen", 0x00},
}};

// Measured from the middle of the field and kept as fractions; sceneAt rounds when it fills the
// frame.
struct Spot {
    double x, y;
    int column;  // pose column
};

// Where a mobile stands at `tick`, and which pose it shows.
Spot placeOf(std::uint8_t id, std::uint64_t tick) {
    const double t = double(tick);
    const int stride = int(tick % 4);
    auto facingColumn = [&](double dx, double dy) {
        // The larger of the two movements decides: 1 is right, 3 left, 0 down the screen and 2 up,
        // with ties going to the vertical. Heading left at tick 6 gives 3 * 4 + 2 = column 14.
        const int facing = std::abs(dx) > std::abs(dy) ? (dx > 0 ? 1 : 3) : (dy > 0 ? 0 : 2);
        return facing * 4 + stride;
    };
    switch (id) {
    case 1: {  // strolls round the fire
        // One round takes about 2π / 0.06, or 105 ticks. The facing comes from the direction of
        // travel along a circle, ignoring the ring's flattening.
        const double a = t * 0.06;
        return {-20 + 95 * std::cos(a), -10 + 62 * std::sin(a), facingColumn(-std::sin(a), std::cos(a))};
    }
    case 2: {  // walks the path to the pond and back
        // The phase runs from 0 to 2 and u folds it into there and back. At tick 125 the phase is
        // 1.5 and u is 0.5, so x is -190 + 150 = -40 on the way back, facing left.
        const double phase = std::fmod(t * 0.012, 2.0);
        const double u = phase < 1 ? phase : 2 - phase;
        return {-190 + 300 * u, 60 + 6 * std::sin(t * 0.3), facingColumn(phase < 1 ? 1 : -1, 0)};
    }
    case 3:  // stands by the fire, shifting from foot to foot
        // Switches between columns 0 and 4 every six ticks: the same step, facing forwards and
        // then to the right.
        return {-74, -30, int((tick / 6) % 2) * 4};
    case 4: {  // prowls back and forth below the pond
        const double a = t * 0.045;
        // Doubling the angle for y makes the path a lying figure of eight.
        return {170 + 85 * std::cos(a), 196 + 14 * std::sin(2 * a), facingColumn(-std::sin(a), 0)};
    }
    default: {  // pecks about the yard
        // The multiples 1, 2.3 and 1.7 drift against each other, so the wandering does not look
        // like a plain circle. The column stays within 0 to 15: a step of up to 3 plus 0 or 12.
        const double a = t * 0.11;
        return {-200 + 28 * std::cos(a) + 10 * std::sin(a * 2.3), -40 + 14 * std::sin(a * 1.7),
                int(tick % 4) + (std::cos(a) > 0 ? 0 : 12)};
    }
    }
}

// A member of the busy scene's crowd (0 … kBusyCrowd − 1): its mobile id, kind and picture, and
// where it walks, each on a loop of its own spread over the field.
constexpr std::uint8_t kFirstCrowdId = 10;
constexpr std::array<std::pair<MobileType, std::uint16_t>, 5> kCrowdKinds{{{MobileType::player, villagerPicture},
                                                                          {MobileType::monster, henPicture},
                                                                          {MobileType::player, heroPicture},
                                                                          {MobileType::monster, wolfPicture},
                                                                          {MobileType::npc, magePicture}}};

Spot crowdPlace(int member, std::uint64_t tick) {
    const double t = double(tick);
    // Speed, starting angle and radius repeat or shift at different rates with the member number,
    // so that neighbours do not move in step.
    const double speed = 0.04 * (1 + member % 3);
    const double a = t * speed + member;
    const double radius = 18 + (member % 5) * 7;
    // The loops are centred on a grid of eight to a row. Member 9 sits in the second column of the
    // second row, at (-172, -102), with a radius of 18 + 28 = 46 and a speed of 0.04.
    const double cx = -240 + (member % 8) * 68, cy = -190 + (member / 8) * 88;
    const double dx = -std::sin(a), dy = std::cos(a);
    const int facing = std::abs(dx) > std::abs(dy) ? (dx > 0 ? 1 : 3) : (dy > 0 ? 0 : 2);
    return {cx + radius * std::cos(a), cy + 0.6 * radius * std::sin(a), facing * 4 + int(tick % 4)};
}

// The speaker is an id from kWalkers in the village's own talk; a busy scene borrows the type,
// verb and text but puts a crowd member in the speaker's place.
struct Said {
    std::uint8_t speaker;
    BubbleType type;
    const char* verb;
    const char* text;
};
constexpr std::array<Said, 8> kLines{{
    {2, BubbleType::speech, "says", "Fine evening for a walk, isn't it?"},
    {3, BubbleType::speech, "says", "The fire keeps the wolves at bay. Mostly."},
    {1, BubbleType::speech, "says", "Has anyone seen my hat?"},
    {2, BubbleType::yell, "yells", "Wolf by the water!"},
    {3, BubbleType::think, "thinks", "Perhaps one more log."},
    {1, BubbleType::whisper, "whispers", "Orlo is wearing it."},
    {5, BubbleType::speech, "clucks", "Bawk?"},
    {2, BubbleType::speech, "says", "Mind the pond, it's deeper than it looks."},
}};
constexpr std::uint64_t kTicksBetweenLines = 14;
constexpr std::uint16_t kSpeechSound = 1;

std::string nameOf(std::uint8_t id) {
    for (const auto& walker : kWalkers)
        if (walker.id == id) return walker.name;
    // Reached for an id that is not in kWalkers, crowd members included, which is why speechAt
    // builds their names itself.
    return "Someone";
}

}  // namespace

Bytes buildImageFile() {
    datafixtures::ImageFileBuilder builder;
    // The sound file carries the same version constant, so both files change together.
    builder.setVersion(kDataVersion);

    // The cell sizes leave room for the text: two lines end at 4 + 24 = 28 of 30 rows, three at 40
    // of 48 and four at 52 of 72.
    builder.addImage(toImage(smallBubbles, bubbleSheet(84, 30)));
    builder.addImage(toImage(mediumBubbles, bubbleSheet(132, 48)));
    builder.addImage(toImage(largeBubbles, bubbleSheet(180, 72)));
    builder.addImage(toImage(leftHand, hand(true)));
    builder.addImage(toImage(rightHand, hand(false)));

    // The window: play field on the left, text log on the right, bars and hands below the field,
    // the typing box along the bottom.
    constexpr std::uint32_t width = 820, height = 600;
    // No flags, so colour 0 is not made transparent; the grass tiles do the same, as both cover
    // their whole area.
    builder.addImage(toImage(background, windowBackground(width, height), 0));
    datafixtures::WindowLayoutRecord layout;
    layout.width = width;
    layout.height = height;
    layout.backgroundImageId = background;
    // Rectangles are given as top, left, bottom, right, so the height comes before the width here.
    layout.playField = {10, 10, 10 + kFieldHeight, 10 + kFieldWidth};
    layout.healthBar = {496, 10, 520, 140};
    layout.spiritBar = {496, 150, 520, 280};
    layout.balanceBar = {496, 290, 520, 420};
    // Both hand boxes are 32 × 32, the size of the pictures that hand paints.
    layout.leftHand = {492, 470, 524, 502};
    layout.rightHand = {492, 530, 524, 562};
    layout.inputBox = {540, 10, 580, 570};
    layout.textLog = {14, 584, 584, 808};
    builder.addWindowLayout(0, layout);

    const Person hero{rgb(5, 4, 3), rgb(4, 2, 0), rgb(1, 2, 5), rgb(1, 1, 2), rgb(5, 4, 0)};
    const Person villager{rgb(4, 3, 2), rgb(1, 1, 0), rgb(1, 4, 1), rgb(3, 2, 1), rgb(2, 1, 0), false, true};
    const Person mage{rgb(5, 4, 3), grey(2), rgb(3, 0, 4), rgb(2, 0, 3), rgb(5, 4, 0), true, true};
    // Upright things share this layer, while the grass lies on 0 and flat things such as the path,
    // the pond and the small rock on 1.
    const std::int16_t standing = 3;
    // Capturing by reference is fine because poseSheet calls the painter before it returns and
    // does not keep it.
    builder.addImage(toImage(heroPicture, poseSheet([&](int c, int r) { return personCell(hero, c, r); }),
                             kColorZeroIsTransparent, standing));
    builder.addImage(toImage(villagerPicture, poseSheet([&](int c, int r) { return personCell(villager, c, r); }),
                             kColorZeroIsTransparent, standing));
    builder.addImage(toImage(magePicture, poseSheet([&](int c, int r) { return personCell(mage, c, r); }),
                             kColorZeroIsTransparent, standing));
    builder.addImage(toImage(defaultCharacterPicture,
                             poseSheet([&](int c, int r) { return personCell(villager, c, r); }),
                             kColorZeroIsTransparent, standing));
    builder.addImage(toImage(wolfPicture, poseSheet(wolfCell), kColorZeroIsTransparent, standing));
    builder.addImage(toImage(henPicture, poseSheet(henCell), kColorZeroIsTransparent, standing));

    builder.addImage(toImage(grassA, grassTile(1), 0, 0));
    builder.addImage(toImage(grassB, grassTile(2), 0, 0));
    builder.addImage(toImage(path, pathPatch(), kColorZeroIsTransparent, 1));
    builder.addImage(toImage(treePicture, tree(), kColorZeroIsTransparent, standing));
    builder.addImage(toImage(cottagePicture, cottage(), kColorZeroIsTransparent, standing));
    builder.addImage(
        toImage(firePicture, campfire(), kColorZeroIsTransparent | kEmitsLight | kFlickersLight, standing, kFireLight));
    builder.addImage(toImage(pondPicture, pond(), kColorZeroIsTransparent, 1));
    builder.addImage(toImage(bigRock, rock(34, 24), kColorZeroIsTransparent, standing));
    builder.addImage(toImage(smallRock, rock(16, 11), kColorZeroIsTransparent, 1));
    builder.addImage(toImage(fencePicture, fence(), kColorZeroIsTransparent, standing));
    builder.addLight(kFireLight, {255, 170, 70, 200, 110, 0});

    Picture dagger(16, 16);
    dagger.rect(7, 1, 2, 10, grey(1));
    dagger.rect(4, 10, 8, 2, rgb(4, 3, 0));
    dagger.rect(7, 12, 2, 3, rgb(2, 1, 0));
    dagger.outline();
    builder.addImage(toImage(daggerPicture, dagger, kColorZeroIsTransparent, 1));
    Picture cloak(16, 16);
    cloak.ellipse(8, 9, 6, 7, rgb(1, 1, 4));
    cloak.outline();
    builder.addImage(toImage(cloakPicture, cloak, kColorZeroIsTransparent, 1));
    // The name is converted to Mac Roman bytes first. Flags of 0 leave the dagger stackable, where
    // the cloak below sets kIndividualItem.
    builder.addItem(kDaggerItem, {0, kRightHandSlot, daggerPicture, daggerPicture, daggerPicture,
                                  datafixtures::macRomanBytes("dagger")});
    builder.addItem(kCloakItem, {kIndividualItem, kCloakSlot, cloakPicture, cloakPicture, cloakPicture,
                                 datafixtures::macRomanBytes("cloak of mist")});
    return builder.build();
}

Bytes buildSoundFile() {
    datafixtures::ResourceFileWriter writer;
    writer.add("Vers", 0, datafixtures::encodeVersion(kDataVersion));
    // A short chirp of 8-bit samples, played whenever someone in the scene speaks.
    datafixtures::SoundResourceRecipe chirp;
    chirp.rateInteger = 22050;
    // The phase grows with the square of i, so the pitch climbs from about 175 to 877 Hz while the
    // last factor fades it out. Values stay within 38 to 218 around the midpoint 128, so the cast
    // to 8 bits cannot wrap. At 22050 samples a second it lasts about 91 milliseconds.
    for (int i = 0; i < 2000; ++i)
        chirp.samples.push_back(std::uint8_t(128 + 90 * std::sin(i * (0.05 + i * 0.00005)) * (1 - i / 2000.0)));
    // Stored under the id that speechAt sends when a villager talks.
    writer.add("snd ", kSpeechSound, datafixtures::soundResource(chirp));
    return writer.build();
}

// Definitions carry kind, picture and name and are added only on request, while positions and
// scenery go into every frame.
UdpFrame sceneAt(std::uint64_t tick, bool withDefinitions, bool busy) {
    UdpFrame frame;
    frame.lighting = 0;
    frame.health = {220, 255};
    // Rises by one every four ticks from 150 to 249 and then starts again, which fits in 8 bits.
    frame.spirit = {std::uint8_t(150 + (tick / 4) % 100), 255};
    frame.balance = {255, 255};
    if (withDefinitions)
        for (const auto& walker : kWalkers)
            frame.mobileDefinitions.push_back({walker.id, walker.type, walker.picture, walker.name, {}});

    auto& statics = frame.staticImages.images;
    // Eight columns and seven rows, one more each way than the field's 560 × 480 needs. The second
    // grass is used where row * 3 + column divides by 4, so one tile in four differs and its place
    // shifts by a column with each row.
    for (int row = 0; row < kFieldHeight / 80 + 1; ++row)
        for (int column = 0; column < kFieldWidth / 80 + 1; ++column)
            statics.push_back({(row * 3 + column) % 4 ? std::uint32_t(grassA) : std::uint32_t(grassB),
                               -kFieldWidth / 2 + 40 + column * 80, -kFieldHeight / 2 + 40 + row * 80});
    // Six patches from -240 to 120. They are 96 wide but 72 apart, so they overlap into one
    // continuous path, close to the line that walker 2 follows.
    for (int x = -240; x <= 120; x += 72) statics.push_back({path, x, 64});
    statics.push_back({path, -150, 10});
    statics.push_back({pondPicture, 180, 120});
    statics.push_back({smallRock, 120, 140});
    statics.push_back({smallRock, 246, 96});
    statics.push_back({cottagePicture, -170, -140});
    // The two fences stand 84 apart, exactly one picture's width, so they join into a single run.
    statics.push_back({fencePicture, -60, -190});
    statics.push_back({fencePicture, 24, -190});
    statics.push_back({treePicture, 200, -170});
    statics.push_back({treePicture, 245, -60});
    statics.push_back({treePicture, -240, 150});
    statics.push_back({treePicture, 30, 190});
    statics.push_back({bigRock, -110, 190});
    // The same point as the centre of walker 1's stroll in placeOf; move both together.
    statics.push_back({firePicture, -20, -10});

    for (const auto& walker : kWalkers) {
        // Coordinates are rounded before narrowing, since a plain cast would cut towards zero and
        // make movement uneven around the middle of the field.
        const Spot spot = placeOf(walker.id, tick);
        frame.mobilePositions[walker.id] = {std::uint8_t(spot.column), std::int16_t(std::lround(spot.x)),
                                            std::int16_t(std::lround(spot.y)), walker.tag};
    }
    // With busy false the condition fails at once and no crowd is added.
    for (int member = 0; busy && member < kBusyCrowd; ++member) {
        // Ids are 8 bits wide, so kFirstCrowdId + kBusyCrowd must not exceed 256, or the last
        // members would wrap round onto ids already in use.
        const auto id = std::uint8_t(kFirstCrowdId + member);
        const auto& [type, picture] = kCrowdKinds[std::size_t(member) % kCrowdKinds.size()];
        // speechAt builds the same "Wanderer" name from the id, so the two spellings must be kept
        // alike.
        if (withDefinitions)
            frame.mobileDefinitions.push_back({id, type, picture, "Wanderer " + std::to_string(id), {}});
        const Spot spot = crowdPlace(member, tick);
        frame.mobilePositions[id] = {std::uint8_t(spot.column), std::int16_t(std::lround(spot.x)),
                                     std::int16_t(std::lround(spot.y)), 0};
    }
    return frame;
}

TextSegment arrivalSegment(bool busy) {
    TextSegment segment;
    // Night 70, the shadows from the south-west, a clear sky.
    if (busy) segment.messages.push_back("/nt 70 -2 0");
    // The daggers carry no sequence at all, whereas the cloak's 0 is a real one; the two cases are
    // not interchangeable.
    segment.inventory.push_back(InventoryPacket::refresh{
        {{kDaggerItem, std::nullopt, true}, {kDaggerItem, std::nullopt, false}, {kCloakItem, 0, false}}});
    // The escape is the ¬ sign that opens each markup code, and the name stands between a pair of
    // pn codes. It takes exactly four hex digits, so the letter d after it is plain text.
    segment.messages.push_back("\u00ACdd\u00AClg\u00ACpnHollis\u00ACpn");
    segment.messages.push_back("\u00ACdd\u00AClg\u00ACpnMarlo\u00ACpn");
    return segment;
}

std::optional<TextSegment> speechAt(std::uint64_t tick, bool busy) {
    // Even ticks belong to the crowd and odd ones fall through to the village's schedule. Village
    // lines come at 14n + 3, which is odd, so a busy scene loses none of them; an even offset
    // would hide them all.
    if (busy && tick % 2 == 0) {
        // Someone in the crowd says one of the village's lines.
        const Said& said = kLines[(tick / 2) % kLines.size()];
        // Moves on seven members each time, so the talk jumps about the field. Everyone gets a
        // turn as long as kBusyCrowd is not a multiple of 7.
        const auto speaker = std::uint8_t(kFirstCrowdId + (tick / 2 * 7) % kBusyCrowd);
        TextSegment segment;
        segment.messages.push_back("Wanderer " + std::to_string(speaker) + " " + said.verb + ", \"" + said.text + "\"");
        // The words go out twice: in the text log with name and verb, and bare in the bubble,
        // which is tied to the speaker by id.
        FrameSpeechBubble bubble;
        bubble.speaker = speaker;
        bubble.type = said.type;
        bubble.message = said.text;
        segment.bubbles.push_back(bubble);
        return segment;
    }
    // Speaks at ticks 3, 17, 31 and so on; any other tick yields no segment at all rather than an
    // empty one.
    if (tick % kTicksBetweenLines != 3) return std::nullopt;
    // Tick 17 gives 17 / 14 = 1, the second line. After eight lines, at tick 115, the first comes
    // round again.
    const Said& said = kLines[(tick / kTicksBetweenLines) % kLines.size()];
    TextSegment segment;
    segment.messages.push_back(nameOf(said.speaker) + " " + said.verb + ", \"" + said.text + "\"");
    FrameSpeechBubble bubble;
    bubble.speaker = said.speaker;
    bubble.type = said.type;
    bubble.message = said.text;
    segment.bubbles.push_back(bubble);
    segment.sounds.push_back({kSpeechSound});
    // The speaker hums a tune on the harp: a performed music line (never shown as text).
    segment.messages.push_back("/music/who" + nameOf(said.speaker) + "/inst2/play/notes@=160 [ceg]c e g /c");
    return segment;
}

std::optional<std::string> ClientAcknowledger::hear(std::uint32_t sequence, const std::string& command) {
    // Recorded before any early return, so messages that are empty or repeat a command still
    // update it.
    newestSequence_ = sequence;
    // A command sent again under the same sequence is acted on once. After (5, "look") a second
    // (5, "look") returns nothing. An empty (6, "") also returns nothing but leaves
    // lastCommandSequence_ at 5, so a command arriving later under 6 is still accepted.
    if (command.empty() || sequence == lastCommandSequence_) return std::nullopt;
    lastCommandSequence_ = sequence;
    return command;
}

}  // namespace demo
