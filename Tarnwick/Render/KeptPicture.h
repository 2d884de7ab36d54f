#pragma once
// The policy both frame players follow to spare work between frames. A player keeps, from one
// frame to the next (their pixels are its own): the lit picture of the last scene, the finished
// picture (the lit one with the overlay of bubbles and bars over it), and the output it last wrote
// the finished picture into. This remembers what each of them shows, and tells a new frame what
// it must draw again:
// - the lit picture: under the same light, only the boxes where the new scene differs
//   (SceneChanges.h);
// - the finished picture: nothing when the scene paints the same and the overlay is the same;
// - the output: nothing when, besides, it is the very output written last, at its size and scaling.
// Where a player keeps those pictures, and how it brings them up to date in the places this
// names, is its own.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/PixelBox.h"

#include <cstdint>
#include <optional>
#include <vector>

class KeptPicture {
public:
    // An output a player writes the finished picture into: which one (an identity the player
    // gives it, such as a canvas's or a framebuffer's), its size in pixels, and the scaling the
    // picture was enlarged with (as it shows there: where it plays no part, the player says so
    // by always giving the same).
    struct Output {
        std::uint64_t target = 0;
        int width = 0;
        int height = 0;
        ScalingMode scaling = ScalingMode::smooth;
        bool operator==(const Output&) const = default;
    };

    // ---- the lit picture ----
    // What a frame of `scene` under `lighting` paints again over the kept lit picture: the changed
    // areas (no boxes: nothing), or nothing when it is painted whole (no picture kept, another
    // light, or a change only a whole repaint gets right).
    std::optional<std::vector<PixelBox>> changesFor(const FrameLighting& lighting,
                                                    const std::vector<DrawRecord>& scene, int width,
                                                    int height) const;
    // The lit picture now shows `scene` under `lighting`.
    void keep(std::vector<DrawRecord> scene, const FrameLighting& lighting);

    // ---- the finished picture ----
    // Whether a frame leaves the finished picture as it is: its scene paints nothing again
    // (`sceneChanges`, what changesFor said, has no boxes) and its overlay is the kept one.
    bool keepsFinished(const std::optional<std::vector<PixelBox>>& sceneChanges,
                       const std::vector<DrawRecord>& overlay) const;
    // The boxes of a `width` × `height` frame where `overlay` paints other pixels than the kept
    // overlay (changedAreas); nothing when no overlay is kept or only drawing it whole is sure.
    std::optional<std::vector<PixelBox>> overlayChangesFor(const std::vector<DrawRecord>& overlay, int width,
                                                           int height) const;
    // The finished picture now shows `overlay` over the lit picture.
    void keepOverlay(std::vector<DrawRecord> overlay);
    // The overlay kept last (none: empty).
    const std::vector<DrawRecord>& overlay() const { return overlay_; }

    // ---- the output ----
    // Whether `output` still holds what the player wrote into it last: it is the output written
    // last, at the same size and scaling.
    bool outputHolds(const Output& output) const;
    // The finished picture was written into `output`.
    void wroteOutput(const Output& output);

    // The player's pictures are no longer the kept ones (someone else drew into them): the next
    // frame paints and writes everything.
    void forget();

private:
    bool kept_ = false;
    std::vector<DrawRecord> scene_;
    FrameLighting lighting_;
    bool overlayKept_ = false;
    std::vector<DrawRecord> overlay_;
    std::optional<Output> output_;
};
