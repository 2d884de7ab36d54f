#pragma once
// Scene building for every renderer: the list of drawables of one frame (static pictures,
// then every positioned mobile with its name tag, shadow, light and selection indicator) and
// where each drawn mobile lies on the bitmap, for the bubble placement.
//
// Everything that comes from the server (mobile ids, image ids, light ids, pose and tag bytes) is
// looked up, never indexed: a mobile without a definition or picture is logged and left out, a
// picture or light that cannot be read is left out silently.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TWImageCache;

// The three readings of a position record's tag byte, and the border a definition gives.
namespace nametagRules {
// Bit 7: sleeping; else bits 4–6 index white, green, yellow, red, black, npc, ghost, cyan.
NametagBackgroundColor backgroundColor(std::uint8_t tag);
// Bit 3 set: blue with bit 2, else red. Bit 3 clear: white when the upper nibble is 4, else black.
NametagTextColor textColor(std::uint8_t tag);
// Bold for bit 0 or an incoming share, italic for bit 1, underline for an outgoing share.
NametagTextStyle textStyle(std::uint8_t tag, const std::string& name, const TWGameState& gameState);
// A named player: its label's colour, else black; a nameless player black; other mobiles black
// when named, no border when not.
NametagBorderColor borderColor(const TWGameState::MobileDefinition& definition,
                               const LabelConfigurationProtocol& labels);
// Nameless mobiles still get a (textless) tag on these backgrounds.
bool tagsNamelessMobile(NametagBackgroundColor background);
}  // namespace nametagRules

// The custom colours an ignored player is drawn with: 20 zero bytes.
const std::vector<std::uint8_t>& ignoredPlayerColors();

struct SceneInputs {
    const TWGameState& gameState;
    const LabelConfigurationProtocol& labels;
    const std::optional<std::string>& selectedCharacter;
    bool automaticallyHideNameTags = false;
    int width = 0;  // of the play-field bitmap
    int height = 0;
};

struct FrameScene {
    DrawableList drawables;  // in the order added; sorted by the drawing pass
    // Bitmap rectangle (origin bottom left, y up) of each drawn mobile's frame, by mobile id.
    std::map<std::uint8_t, IntRect> mobileRects;
};

// The tags the frame will probably ask for, one per positioned mobile with a definition, without
// the hiding rule and the blocked border (those keys are rendered on demand).
std::vector<TWNametagCache::Key> nametagPreloadKeys(const TWGameState& gameState,
                                                    const LabelConfigurationProtocol& labels);

// The drawables of a frame, statics first, then mobiles in id order. Errors go to `logger`.
FrameScene buildScene(const SceneInputs& inputs, TWImageCache& imageCache, TWNametagCache& nametagCache,
                      const Logger& logger);
