#pragma once
// The policy both frame players follow to spare work between frames: keep the lit picture of the
// last scene (its pixels are the player's own), and under the same light paint again only the
// boxes where the new scene differs from it (SceneChanges.h).

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/PixelBox.h"

#include <optional>
#include <vector>

// The scene and light a player's kept lit picture shows, and which boxes a new frame must paint.
class KeptLitPicture {
public:
    // What a frame of `scene` under `lighting` paints again over the kept picture: the changed
    // areas (no boxes: nothing), or nothing when it is painted whole (no picture kept, another
    // light, or a change only a whole repaint gets right).
    std::optional<std::vector<PixelBox>> changesFor(const FrameLighting& lighting,
                                                    const std::vector<DrawRecord>& scene, int width,
                                                    int height) const;
    // The player's picture now shows `scene` under `lighting`.
    void keep(std::vector<DrawRecord> scene, const FrameLighting& lighting);
    // The player's picture is no longer the kept one: the next frame is painted whole.
    void forget();

private:
    bool kept_ = false;
    std::vector<DrawRecord> scene_;
    FrameLighting lighting_;
};
