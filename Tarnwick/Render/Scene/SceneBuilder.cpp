/*
 * Turns the game state into the list of drawables for one frame, plus a rectangle for each mobile
 * whose picture was found. Statics go in first, then the positioned mobiles, each of which may add
 * a tag, a shadow, its picture, a selection mark and a light. The list is returned unsorted. A
 * picture or light lookup that throws costs only the drawables that need it, and the rest of the
 * scene is still built. The tag rules at the top read one tag byte and serve both the scene and
 * the list of tags to preload.
 */
#include "Tarnwick/Render/Scene/SceneBuilder.h"

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/Bubbles/BubbleTypes.h"
#include "Tarnwick/Render/Scene/NametagDrawables.h"
#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "Tarnwick/Render/Scene/SelectionIndicatorDrawable.h"
#include "Tarnwick/Render/Scene/StaticDrawables.h"

#include <exception>
#include <memory>

namespace nametagRules {

// Bit 7 wins over the colour bits; without it bits 4–6 are the index. Tag 0x30 gives index 3, red,
// while 0xB0 is sleeping although its index bits are the same.
NametagBackgroundColor backgroundColor(std::uint8_t tag) {
    if (tag & 0x80) return NametagBackgroundColor::sleeping;
    // Three bits: every value names a colour.
    static constexpr std::array<NametagBackgroundColor, 8> byIndex{
        NametagBackgroundColor::white, NametagBackgroundColor::green, NametagBackgroundColor::yellow,
        NametagBackgroundColor::red,   NametagBackgroundColor::black, NametagBackgroundColor::npc,
        NametagBackgroundColor::ghost, NametagBackgroundColor::cyan};
    return byIndex[(tag >> 4) & 0x07];
}

NametagTextColor textColor(std::uint8_t tag) {
    // Bit 2 matters only when bit 3 is set. Otherwise the text is white on the black background
    // alone: the mask includes bit 7, so 0x40 gives white but the sleeping tag 0xC0 gives black.
    if (tag & 0x08) return (tag & 0x04) ? NametagTextColor::blue : NametagTextColor::red;
    return (tag & 0xF0) == 0x40 ? NametagTextColor::white : NametagTextColor::black;
}

NametagTextStyle textStyle(std::uint8_t tag, const std::string& name, const TWGameState& gameState) {
    NametagTextStyle style;
    // Each style has its own flag and they add up: tag 0x03 for a name in the outgoing shares is
    // bold, italic and underlined. A share list can set bold or underline but never clears what
    // the tag byte asks for.
    if ((tag & 0x01) || gameState.incomingShares().contains(name)) style.rawValue |= NametagTextStyle::bold;
    if (tag & 0x02) style.rawValue |= NametagTextStyle::italic;
    if (gameState.outgoingShares().contains(name)) style.rawValue |= NametagTextStyle::underline;
    return style;
}

NametagBorderColor borderColor(const TWGameState::MobileDefinition& definition,
                               const LabelConfigurationProtocol& labels) {
    // Labels are looked up only for named players. A nameless player still has a black border,
    // whereas any other nameless mobile has none.
    if (definition.charType == MobileType::player) {
        if (definition.name.empty()) return NametagBorderColor::black();
        if (const auto label = labels.color(definition.name)) return NametagBorderColor::labeled(*label);
        return NametagBorderColor::black();
    }
    return definition.name.empty() ? NametagBorderColor::none() : NametagBorderColor::black();
}

// chooseTag() and nametagPreloadKeys() both ask this, so they agree on which nameless mobiles get
// a tag. Any other background without a name means no tag at all.
bool tagsNamelessMobile(NametagBackgroundColor background) {
    return background == NametagBackgroundColor::green || background == NametagBackgroundColor::yellow ||
           background == NametagBackgroundColor::red;
}

}  // namespace nametagRules

const std::vector<std::uint8_t>& ignoredPlayerColors() {
    // Static, so the returned reference stays valid after the call and all callers share one list.
    static const std::vector<std::uint8_t> zeros(20, 0);
    return zeros;
}

namespace {

using namespace nametagRules;

std::optional<TWLightingInfo> lightingInfo(TWImageCache& cache, std::uint32_t id) {
    try {
        return cache.lightingInfo(id);
    } catch (const std::exception&) {
        // A light that cannot be read becomes "no light", so the caller keeps the picture and
        // leaves out just the light drawable.
        return std::nullopt;
    }
}

void addStatic(FrameScene& scene, const StaticImage& placed, TWImageCache& cache) {
    CachedImagePtr image;
    try {
        image = cache.staticImage(placed.image);
    } catch (const std::exception&) {
        return;  // an unreadable picture is left out without a word
    }
    if (!image) return;
    // A shadow picture ends here and so never gets a light drawable, whatever its light fields
    // say.
    if (image->isShadow) {
        scene.drawables.push_back(std::make_unique<StaticShadowDrawable>(image, placed.x, placed.y));
        return;
    }
    scene.drawables.push_back(std::make_unique<StaticNonShadowDrawable>(image, placed.x, placed.y));
    // A static needs both the flag and a non-zero light id; for a mobile, addMobile() tests the id
    // alone.
    if (image->emitsLight && image->lightingId != 0)
        if (const auto light = lightingInfo(cache, image->lightingId))
            scene.drawables.push_back(std::make_unique<StaticLightDrawable>(*image, *light, placed.x, placed.y));
}

// The tag a mobile shows this frame, or nothing; `name` and `opacity` are what it shows with.
struct TagChoice {
    TWNametagCache::Key key;
    double opacity = 1;
};

std::optional<TagChoice> chooseTag(const TWGameState::MobileDefinition& definition, std::uint8_t tag, bool blocked,
                                   const SceneInputs& inputs) {
    TagChoice choice;
    TWNametagCache::Key& key = choice.key;
    key.name = definition.name;
    key.background = backgroundColor(tag);
    if (key.name.empty() && !tagsNamelessMobile(key.background)) return std::nullopt;
    key.textColor = textColor(tag);
    key.textStyle = textStyle(tag, key.name, inputs.gameState);
    // The blocked border takes the place of any label colour or plain black border.
    key.border = blocked ? NametagBorderColor::blocked() : borderColor(definition, inputs.labels);
    key.chevron = false;

    const auto& visibility = definition.nameTagVisibility;
    using V = TWGameState::NameTagVisibility;
    // Monsters, and all mobiles while automatic hiding is off, skip this block and keep opacity 1.
    if (definition.charType != MobileType::monster && inputs.automaticallyHideNameTags &&
        !visibility.is<V::Visible>()) {
        if (visibility.is<V::Visible25>()) {
            choice.opacity = 0.25;
        } else if (visibility.is<V::Visible50>()) {
            choice.opacity = 0.5;
        } else if (visibility.is<V::Visible75>()) {
            choice.opacity = 0.75;
        } else {
            // Hidden: an empty plate, kept only where it carries a label's border or a colour.
            key.name.clear();
            // With a black border, a white plate is dropped and a green one stays without a
            // border. A labelled or blocked border keeps the plate on any background, white
            // included. A plate that is kept has opacity 1.
            if (key.border.kind() == NametagBorderColor::Kind::black) {
                if (key.background == NametagBackgroundColor::white) return std::nullopt;
                key.border = NametagBorderColor::none();
            }
        }
    }
    return choice;
}

void addMobile(FrameScene& scene, std::uint8_t mobileId, const FrameMobilePosition& position, const SceneInputs& inputs,
               TWImageCache& cache, TWNametagCache& nametags, const Logger& logger) {
    const auto& definitions = inputs.gameState.mobileDefinitions();
    const auto found = definitions.find(mobileId);
    // Without a definition there is no picture id to look up, so the mobile gets neither a
    // rectangle nor a drawable.
    if (found == definitions.end()) {
        logger.throttled(LogLevel::error, "Failed to find mobile definition for mobile",
                         {{"mobileId", std::to_string(mobileId)}});
        return;
    }
    const TWGameState::MobileDefinition& definition = found->second;

    bool blocked = false;
    bool ignored = false;
    // Both flags stay false for nameless players and for everything that is not a player, as a
    // status belongs to a name.
    if (definition.charType == MobileType::player && !definition.name.empty()) {
        const LabelStatus::Kind status = inputs.labels.status(definition.name).kind();
        blocked = status == LabelStatus::Kind::blocked;
        ignored = status == LabelStatus::Kind::ignored;
    }

    CachedImagePtr image;
    try {
        // The colours are part of the cache key, so an ignored player is looked up as a picture of
        // its own and does not replace the normally coloured one.
        image = cache.mobileImage(
            MobileCacheKey{definition.imageId, ignored ? ignoredPlayerColors() : definition.imageColors});
    } catch (const std::exception&) {
        image = nullptr;
    }
    if (!image) {
        logger.throttled(LogLevel::error, "Failed to find mobile image for mobile",
                         {{"mobileId", std::to_string(mobileId)}});
        return;
    }

    const std::int16_t x = position.x;
    const std::int16_t y = position.y;
    const std::int64_t w = image->width;
    const std::int64_t h = image->height;
    // Game y grows downwards and is therefore subtracted. In a 600 × 400 frame, a 33 × 40 picture
    // at (10, 20) starts at 300 + 10 − 16 = 294 and 200 − 20 − 20 = 160. This is set before the
    // ignored test, so ignored mobiles have a rectangle too.
    scene.mobileRects[mobileId] =
        makeIntRect(inputs.width / 2 + std::int64_t(x) - w / 2, inputs.height / 2 - std::int64_t(y) - h / 2, w, h);

    // An ignored mobile loses its tag and shadow but keeps its picture, its light and a possible
    // selection mark.
    if (!ignored) {
        if (const auto choice = chooseTag(definition, position.tag, blocked, inputs)) {
            CachedImagePtr tagPicture;
            try {
                tagPicture = nametags.nametag(choice->key);
            } catch (const std::exception&) {
                tagPicture = nullptr;
            }
            if (tagPicture) {
                // The tag hangs below the mobile (game y grows downwards).
                const std::int64_t tagY = std::int64_t(y) + 1 + h / 2 + tagPicture->height / 2;
                // With y = 10, a picture 40 high and a tag 13 high, the centre is 10 + 1 + 20 + 6
                // = 37. The sum is made in 64 bits and clamped before it is narrowed to int.
                const int clampedY = int(clampToInt32(tagY));
                // The name passed on is the key's, which chooseTag() empties for a hidden tag,
                // while the mobile's own drawable below keeps the full name.
                scene.drawables.push_back(std::make_unique<NameTagDrawable>(
                    image->layer, LayerType::image, -1, x, clampedY, tagPicture, choice->opacity, choice->key.name,
                    mobileId, definition.charType, false));
                // Shares position and picture with the tag so that both cover one rectangle, but
                // sits in the light pass, ahead of the layer's shadows and pictures.
                scene.drawables.push_back(std::make_unique<NameTagLightingDrawable>(image->layer, LayerType::light, 0,
                                                                                    x, clampedY, tagPicture));
            }
        }
        scene.drawables.push_back(std::make_unique<MobileShadowDrawable>(image, position.frame, x, y));
    }

    scene.drawables.push_back(std::make_unique<MobileDrawable>(image, position.frame, x, y, definition.name, mobileId,
                                                               definition.charType, ignored));

    // Matched by name and not by id, so every mobile bearing the selected name gets a mark.
    if (inputs.selectedCharacter && *inputs.selectedCharacter == definition.name)
        scene.drawables.push_back(std::make_unique<SelectionIndicatorDrawable>(image, x, y));

    // The pose goes along with the light record, as the light drawable picks its frame from it
    // just as the picture does.
    if (image->lightingId != 0)
        if (const auto light = lightingInfo(cache, image->lightingId))
            scene.drawables.push_back(std::make_unique<MobileLightDrawable>(*image, *light, position.frame, x, y));
}

}  // namespace

// Builds the keys from the same rules as chooseTag(), but always with the full name and without
// the hiding or blocked cases. Mobiles without a definition are passed over silently, and equal
// keys are not merged.
std::vector<TWNametagCache::Key> nametagPreloadKeys(const TWGameState& gameState,
                                                    const LabelConfigurationProtocol& labels) {
    std::vector<TWNametagCache::Key> keys;
    const auto& definitions = gameState.mobileDefinitions();
    for (const auto& [mobileId, position] : gameState.positionedMobiles()) {
        const auto found = definitions.find(mobileId);
        if (found == definitions.end()) continue;
        const TWGameState::MobileDefinition& definition = found->second;
        TWNametagCache::Key key;
        key.name = definition.name;
        key.background = backgroundColor(position.tag);
        if (key.name.empty() && !tagsNamelessMobile(key.background)) continue;
        key.textColor = textColor(position.tag);
        key.textStyle = textStyle(position.tag, key.name, gameState);
        key.border = borderColor(definition, labels);
        keys.push_back(std::move(key));
    }
    return keys;
}

FrameScene buildScene(const SceneInputs& inputs, TWImageCache& imageCache, TWNametagCache& nametagCache,
                      const Logger& logger) {
    FrameScene scene;
    const auto& statics = inputs.gameState.statics();
    const auto& positioned = inputs.gameState.positionedMobiles();
    // A mobile adds at most six drawables, a static picture two.
    scene.drawables.reserve(statics.size() * 2 + positioned.size() * 6);
    // Statics must go in before mobiles: sortIntoDrawingOrder() keeps insertion order on equal
    // keys, so a static that ties with a mobile is drawn first and lies beneath it.
    for (const StaticImage& placed : statics) addStatic(scene, placed, imageCache);
    for (const auto& [mobileId, position] : positioned)
        addMobile(scene, mobileId, position, inputs, imageCache, nametagCache, logger);
    return scene;
}
