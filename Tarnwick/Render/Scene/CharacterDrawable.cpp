/*
 * Keeps what a frame says about a character and turns it into the entry for the frame's list of
 * visible characters.
 */
#include "Tarnwick/Render/Scene/CharacterDrawable.h"

#include "Tarnwick/Render/SceneTypes.h"

#include <utility>

CharacterDrawable::CharacterDrawable(int layer, LayerType layerType, int layerBias, int x, int y, Character character)
    : QRCDrawable(layer, layerType, layerBias, x, y),
      name_(std::move(character.name)),
      mobileId_(character.mobileId),
      mobileType_(character.mobileType),
      beingIgnored_(character.beingIgnored),
      isNametag_(character.isNametag) {}

std::optional<VisibleCharacter> CharacterDrawable::visibleCharacter(CanvasRect bounds) const {
    // Only a missing name drops the entry; empty bounds from an undrawn picture still pass.
    if (!name_) return std::nullopt;
    return VisibleCharacter{*name_, bounds, mobileId_, mobileType_ == MobileType::player, isNametag_};
}
