#pragma once
// PlayerViewIcons: the pictures the players window's cells draw.

#include "Tarnwick/DataFiles/TWImageCache.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TWAssets;

// The small pictures of the player cells, made once per window from the shared assets. An
// icon whose image cannot be made stays null.
struct PlayerViewIcons {
    QImage fighterIcon, rangerIcon, championIcon, bloodmageIcon, healerIcon, mysticIcon, apprenticeIcon, journeymanIcon,
        fallenXIcon;
    QImage malePlaceHolderIcon, femalePlaceHolderIcon, fallenMalePlaceHolderIcon, fallenFemalePlaceHolderIcon;

    explicit PlayerViewIcons(const TWAssets& assets);
    PlayerViewIcons() = default;
    // The class icon of a profession (without article); null for any other text.
    QImage classIcon(const std::optional<std::string>& profession) const;

    // A player's mobile image in its colours; none when the image cannot be made.
    static CachedImagePtr mobileImage(TWImageCache& cache, std::int64_t imageId, const std::vector<std::uint8_t>& colors);
    // The frame a cell shows of a mobile image, standing or fallen (the last one when the image has
    // fewer frames).
    static QImage avatarFrame(const CachedImagePtr& image, bool fallen);
};
