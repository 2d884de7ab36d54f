/*
 * Fetches the class icons, the fallen mark and the placeholder avatars from the image cache and
 * turns them into QImages. The constructor fills every icon once, while mobileImage and
 * avatarFrame also serve for the pictures of single players. An image that fails to load ends up
 * as a null picture or pointer, so one bad image does not stop the others.
 */
#include "Tarnwick/Auxiliary/PlayerViewIcons.h"

#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Window/PixelImageQt.h"

#include <algorithm>
#include <map>

namespace {

QImage staticIcon(TWImageCache& cache, std::uint32_t id) {
    try {
        auto image = cache.staticImage(id);
        if (image && !image->frames.empty()) return toQImage(image->frames.front());
    } catch (const std::exception&) {}
    return {};
}

// Frame indexes into a mobile image; avatarFrame lowers them when the image has fewer frames.
constexpr std::size_t standingFrame = 8;
constexpr std::size_t fallenFrame = 32;

}  // namespace

PlayerViewIcons::PlayerViewIcons(const TWAssets& assets) {
    TWImageCache& cache = *assets.imageCache();
    fighterIcon = staticIcon(cache, 391);
    rangerIcon = staticIcon(cache, 4849);
    championIcon = staticIcon(cache, 1528);
    bloodmageIcon = staticIcon(cache, 2252);
    healerIcon = staticIcon(cache, 635);
    mysticIcon = staticIcon(cache, 417);
    apprenticeIcon = staticIcon(cache, 624);
    journeymanIcon = staticIcon(cache, 1408);
    fallenXIcon = staticIcon(cache, 1122);
    const auto& colors = CharacterData::placeholder().imageColors;
    // Each default picture is fetched once and supplies both its standing and its fallen
    // placeholder.
    const auto male = mobileImage(cache, CharacterData::kDefaultPicture, colors);
    const auto female = mobileImage(cache, CharacterData::kFemaleDefaultPicture, colors);
    malePlaceHolderIcon = avatarFrame(male, false);
    fallenMalePlaceHolderIcon = avatarFrame(male, true);
    femalePlaceHolderIcon = avatarFrame(female, false);
    fallenFemalePlaceHolderIcon = avatarFrame(female, true);
}

// The match is exact, including case, so callers strip the article first: "a Healer" finds
// nothing.
QImage PlayerViewIcons::classIcon(const std::optional<std::string>& profession) const {
    if (!profession) return {};
    // Holds pointers to members rather than pictures, so one static map serves every
    // PlayerViewIcons object.
    static const std::map<std::string, QImage PlayerViewIcons::*> icons = {
        {"Fighter", &PlayerViewIcons::fighterIcon},
        {"Ranger", &PlayerViewIcons::rangerIcon},
        {"Champion", &PlayerViewIcons::championIcon},
        {"Bloodmage", &PlayerViewIcons::bloodmageIcon},
        {"Healer", &PlayerViewIcons::healerIcon},
        {"Mystic", &PlayerViewIcons::mysticIcon},
        {"Apprentice Mystic", &PlayerViewIcons::apprenticeIcon},
        {"Journeyman Mystic", &PlayerViewIcons::journeymanIcon}};
    const auto found = icons.find(*profession);
    return found == icons.end() ? QImage() : this->*(found->second);
}

CachedImagePtr PlayerViewIcons::mobileImage(TWImageCache& cache, std::int64_t imageId,
                                            const std::vector<std::uint8_t>& colors) {
    // Checked before the cast to 32 bits, which would turn -1 into 4294967295 and 4294967296 into
    // 0, the id of another image.
    if (imageId < 0 || imageId > std::int64_t(UINT32_MAX)) return nullptr;
    try {
        return cache.mobileImage(MobileCacheKey{std::uint32_t(imageId), colors});
    } catch (const std::exception&) {
        return nullptr;
    }
}

QImage PlayerViewIcons::avatarFrame(const CachedImagePtr& image, bool fallen) {
    const std::size_t index = fallen ? fallenFrame : standingFrame;
    if (!image || image->frames.empty()) return {};
    // An image with 16 frames shows frame 8 standing and frame 15 fallen. The empty check above
    // must come first, since size() - 1 would wrap around at zero.
    return toQImage(image->frames[std::min(index, image->frames.size() - 1)]);
}
