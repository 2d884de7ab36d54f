#pragma once
// A drawable that shows a character: a mobile's picture (MobileDrawables.h) or its name tag
// (NametagDrawables.h). Both know the character alike and give the frame's list of visible
// characters the same entry, told apart only by whether it is the tag.

#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>
#include <optional>
#include <string>

class CharacterDrawable : public QRCDrawable {
public:
    // The character's name; none leaves the drawable off the list of visible characters.
    const std::optional<std::string>& name() const { return name_; }
    std::uint8_t mobileId() const { return mobileId_; }
    MobileType mobileType() const { return mobileType_; }
    bool beingIgnored() const { return beingIgnored_; }

    std::optional<VisibleCharacter> visibleCharacter(CanvasRect bounds) const final;

protected:
    // The character as the frame describes it; `isNametag` for the tag's drawable.
    struct Character {
        std::optional<std::string> name;
        std::uint8_t mobileId = 0;
        MobileType mobileType{};
        bool beingIgnored = false;
        bool isNametag = false;
    };
    CharacterDrawable(int layer, LayerType layerType, int layerBias, int x, int y, Character character);

private:
    std::optional<std::string> name_;
    std::uint8_t mobileId_;
    MobileType mobileType_;
    bool beingIgnored_;
    bool isNametag_;
};
