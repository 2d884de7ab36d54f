/*
 * Compares a new frame with the scene, light, overlay and output recorded last. A player asks
 * first and records afterwards: keep, keepOverlay and wroteOutput replace the state the questions
 * compare against, so recording too early would hide a change.
 */
#include "Tarnwick/Render/KeptPicture.h"

#include "Tarnwick/Render/SceneChanges.h"

std::optional<std::vector<PixelBox>> KeptPicture::changesFor(const FrameLighting& lighting,
                                                             const std::vector<DrawRecord>& scene, int width,
                                                             int height) const {
    if (!kept_ || !(lighting == lighting_)) return std::nullopt;
    return changedAreas(scene_, scene, width, height);
}

void KeptPicture::keep(std::vector<DrawRecord> scene, const FrameLighting& lighting) {
    scene_ = std::move(scene);
    lighting_ = lighting;
    kept_ = true;
}

bool KeptPicture::keepsFinished(const std::optional<std::vector<PixelBox>>& sceneChanges,
                                const std::vector<DrawRecord>& overlay) const {
    // No value means a whole repaint and an empty list means no change, so both are tested.
    return sceneChanges && sceneChanges->empty() && overlayKept_ && overlay == overlay_;
}

std::optional<std::vector<PixelBox>> KeptPicture::overlayChangesFor(const std::vector<DrawRecord>& overlay, int width,
                                                                    int height) const {
    if (!overlayKept_) return std::nullopt;
    return changedAreas(overlay_, overlay, width, height);
}

void KeptPicture::keepOverlay(std::vector<DrawRecord> overlay) {
    overlay_ = std::move(overlay);
    overlayKept_ = true;
}

// Before the first write and after forget, output_ holds nothing and equals no output.
bool KeptPicture::outputHolds(const Output& output) const { return output_ == output; }

void KeptPicture::wroteOutput(const Output& output) { output_ = output; }

void KeptPicture::forget() {
    // lighting_ can stay, as changesFor tests kept_ before it.
    kept_ = false;
    scene_.clear();
    overlayKept_ = false;
    overlay_.clear();
    output_.reset();
}
