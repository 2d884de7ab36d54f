#pragma once
// The description of one frame that every renderer plays: what scene building and the bubble and
// power-bar passes decided, as plain value records, in drawing order. A frame has three pictures
// of the play field's size: the picture itself, the darkness mask (1 = full darkness) and the tint
// (the colour dark places take). Scene records paint into any of the three; then the night is
// composed over the picture from the other two (or its contrast raised); then the overlay records
// (bubbles, power bars) paint the picture; then the picture is scaled into the output.
//
// Coordinates are the pictures' own pixels, origin at the bottom left, y up. Pictures are shared
// pixel images (premultiplied ARGB32): the software renderer wraps them in cairo surfaces, the GPU
// renderer in textures. Records are values: a description may be kept, compared and replayed.

#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/RenderGeometry.h"
#include "Tarnwick/Render/SceneTypes.h"

#include <cstdint>
#include <map>
#include <vector>

// What a record shows, for players that treat kinds of things differently and for tests.
enum class DrawRole { picture, outline, shadow, light, tag, selection, bubble, powerBar };

// Which of the frame's three pictures a record paints.
enum class DrawTarget { picture, darkness, tint };

enum class DrawPaint {
    image,       // `image` stretched into `rect`
    silhouette,  // the colour through the coverage (alpha) of `image` stretched into `rect`
    fill,        // the colour over `rect`
    ellipse,     // the colour over the ellipse inside `rect`
    snapshot,    // keeps the picture as it stands now, for the next backdrops; paints nothing
    backdrop,    // the kept snapshot, whole-frame, through the coverage of `image` at `rect`
    lightDisc,   // the light gradient: the colour through a disc of `radius` about `center`, 3/4 as high
    tintDisc,    // the same through the tint gradient
    spinner,     // the selection disc turned by `phase`, stretched into `rect`
};

// Where a silhouette's colour comes from. The sampled sources read what earlier records painted.
enum class DrawColorSource {
    given,          // `color`
    darknessUnder,  // the mean darkness already under the silhouette, as an opaque grey; `color`
                    // where it lies outside the frame or covers nothing
    tintAt,         // the tint already at game position `samplePoint` (from the centre, y down),
                    // opaque; `color` outside the frame
};

// A move of the shape before it is painted: first by `offset`, then turned by `rotation`
// (radians, counter-clockwise) and scaled about `pivot`. The coverage image moves with it.
struct DrawTransform {
    CanvasPoint offset;
    CanvasPoint pivot;
    double rotation = 0;
    double scaleX = 1;
    double scaleY = 1;

    bool isIdentity() const { return offset == CanvasPoint{} && rotation == 0 && scaleX == 1 && scaleY == 1; }
    // The whole move as one affine transform (offset, then pivot · rotation · scale · −pivot).
    CanvasTransform matrix() const;
    bool operator==(const DrawTransform&) const = default;
};

// The five drawing-order keys of the drawable a record came from (layer, pass, bias, y, x).
struct DrawSortKeys {
    int layer = 0;
    int layerType = 0;
    int layerBias = 0;
    int y = 0;
    int x = 0;
    bool operator==(const DrawSortKeys&) const = default;
};

struct DrawRecord {
    DrawRole role = DrawRole::picture;
    DrawTarget target = DrawTarget::picture;
    DrawPaint paint = DrawPaint::image;
    PixelImage image;  // the picture, or the coverage of a silhouette or backdrop
    CanvasRect rect;
    DrawTransform transform;
    CanvasColor color = CanvasColor::black();
    DrawColorSource colorSource = DrawColorSource::given;
    CanvasPoint samplePoint;  // for `tintAt`
    CanvasPoint center;       // for the discs
    double radius = 0;
    double alpha = 1;  // multiplies the colour's or picture's own alpha
    BlendMode blend = BlendMode::normal;
    // An image painted with `copy` replaces what lies under its own coverage only.
    bool clipToImage = false;
    // Smooth sampling of pictures and coverage (else nearest neighbour).
    bool smooth = false;
    double phase = 0;  // for the spinner
    DrawSortKeys keys;

    bool operator==(const DrawRecord& other) const;
};

// The frame-wide settings the players need besides the records.
struct FrameLighting {
    LightingMode mode = LightingMode::normal;
    ScalingMode scaling = ScalingMode::smooth;
    CanvasColor background;     // the picture's starting colour
    CanvasColor darknessClear;  // the open ground's darkness
    CanvasColor tintClear;      // the sky's tint
    double darkening = 0;       // black laid over the night-covered picture, at this alpha
    double contrast = 1;        // "High Contrast": channels spread from mid-grey by this factor
    bool operator==(const FrameLighting&) const = default;
};

struct FrameDescription {
    int width = 0;
    int height = 0;
    FrameLighting lighting;
    std::vector<DrawRecord> scene;    // painted before the night is composed
    std::vector<DrawRecord> overlay;  // painted after it (bubbles, power bars)
    // The characters and tags as drawn, the topmost last, for hit tests.
    std::vector<VisibleCharacter> characters;
    // Bitmap rectangle of each drawn mobile, by mobile id (the bubble pass's speakers).
    std::map<std::uint8_t, IntRect> mobileRects;
};

// The grey the picture starts from, 136/255.
inline constexpr double backgroundGrey = 8.0 / 15.0;
// The contrast of "High Contrast".
inline constexpr double highContrastAmount = 1.25;

// The frame-wide settings of a frame drawn with `config`.
FrameLighting frameLighting(const DrawConfigState& config);
