/*
 * Remembers the scene and light painted last and compares a new frame with them to find the boxes
 * to paint again. keep has to follow each painting, or the next comparison starts from an outdated
 * scene.
 */
#include "Tarnwick/Render/KeptLitPicture.h"

#include "Tarnwick/Render/SceneChanges.h"

std::optional<std::vector<PixelBox>> KeptLitPicture::changesFor(const FrameLighting& lighting,
                                                                const std::vector<DrawRecord>& scene, int width,
                                                                int height) const {
    if (!kept_ || !(lighting == lighting_)) return std::nullopt;
    return changedAreas(scene_, scene, width, height);
}

void KeptLitPicture::keep(std::vector<DrawRecord> scene, const FrameLighting& lighting) {
    scene_ = std::move(scene);
    lighting_ = lighting;
    kept_ = true;
}

void KeptLitPicture::forget() {
    kept_ = false;
    scene_.clear();
}
