#pragma once
// A small synthetic world for whole-frame tests and the frame benchmark: an image data file with
// a checkered ground, a lamp that emits light, a shadow picture, walkers (one tall enough for a
// long shadow, one carrying a light), a monster and bubble artwork; a label table; and game
// states built through the real per-frame step from hand-made frames.
//
// No test framework in here: the benchmark includes it too.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "tests/Tarnwick/Render/TypesetterTestFont.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace framefixtures {

// The movie preview's size, which is also a play field's.
inline constexpr int kWidth = 547;
inline constexpr int kHeight = 540;

// Image ids.
inline constexpr std::uint32_t kGround = 10;         // 128 × 128 checker of two greens, layer 0
inline constexpr std::uint32_t kLamp = 11;           // 8 × 16 yellow post emitting light kLight, layer 1
inline constexpr std::uint32_t kShadowPicture = 12;  // 48 × 12 shadow picture, layer 1
inline constexpr std::uint32_t kWalker = 20;         // player picture, 16 × 24 frames, layer 1
inline constexpr std::uint32_t kTallWalker = 21;     // the same, casting a long shadow
inline constexpr std::uint32_t kTorchBearer = 22;    // the same, with light kLight
inline constexpr std::uint32_t kMonster = 23;        // red, 20 × 20 frames, layer 1
inline constexpr std::uint32_t kLight = 1;           // warm light of radius 70

// Palette entries (see the opaque palette: 36·r + 6·g + b over FF CC 99 66 33 00).
inline constexpr std::uint8_t kGrassLight = 124;  // 66 99 33
inline constexpr std::uint8_t kGrassDark = 160;   // 33 99 33
inline constexpr std::uint8_t kCloth = 163;       // 33 66 CC
inline constexpr std::uint8_t kSkin = 8;          // FF CC 99
inline constexpr std::uint8_t kMonsterRed = 64;   // CC 33 33
inline constexpr std::uint8_t kLampYellow = 4;    // FF FF 33
inline constexpr std::uint8_t kBlack = 255;

inline datafixtures::SyntheticImage picture(std::uint32_t id, int width, int height, std::vector<std::uint8_t> colorMap,
                                            const std::function<std::uint32_t(int x, int y)>& index) {
    datafixtures::SyntheticImage image;
    image.id = id;
    image.width = std::uint16_t(width);
    image.height = std::uint16_t(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.indices.push_back(index(x, y));
    image.colorMap = std::move(colorMap);
    return image;
}

// A mobile picture: 16 columns × 3 rows of w × h frames; `figure` gives the colour index inside
// one frame (0 transparent).
inline datafixtures::SyntheticImage mobilePicture(std::uint32_t id, int w, int h, std::vector<std::uint8_t> colorMap,
                                                  const std::function<std::uint32_t(int x, int y)>& figure) {
    return picture(id, 16 * w, 3 * h, std::move(colorMap), [&](int x, int y) { return figure(x % w, y % h); });
}

// A person: head on a body, 2 pixels of air either side.
inline std::uint32_t personFigure(int x, int y) {
    if (x < 3 || x > 12 || y < 1) return 0;
    if (y < 7) return (x > 4 && x < 11) ? 2 : 0;
    return 1;
}

// Bubble artwork of 6 × 4 cells of cw × ch: a black frame round a pastel face whose colour tells
// the column (bubble type), corners left transparent.
inline datafixtures::SyntheticImage bubbleArtwork(std::uint32_t id, int cw, int ch) {
    return picture(id, 6 * cw, 4 * ch, {0, kBlack, 1, 7, 37, 43, 2, 38}, [cw, ch](int x, int y) -> std::uint32_t {
        const int cx = x % cw;
        const int cy = y % ch;
        const bool corner = (cx == 0 || cx == cw - 1) && (cy == 0 || cy == ch - 1);
        if (corner) return 0;
        if (cx == 0 || cy == 0 || cx == cw - 1 || cy == ch - 1) return 1;
        return std::uint32_t(2 + x / cw);
    });
}

inline datafixtures::ImageFileBuilder sceneImageFileBuilder() {
    using namespace datafixtures;
    ImageFileBuilder builder;
    builder.setVersion(1223);
    builder.addImage(bubbleArtwork(1, 96, 32));
    builder.addImage(bubbleArtwork(2, 128, 44));
    builder.addImage(bubbleArtwork(3, 160, 60));

    SyntheticImage ground = picture(kGround, 128, 128, {kGrassLight, kGrassDark},
                                    [](int x, int y) { return std::uint32_t((x / 16 + y / 16) % 2); });
    builder.addImage(ground);

    SyntheticImage lamp = picture(kLamp, 8, 16, {0, kLampYellow, kBlack}, [](int x, int y) {
        return std::uint32_t(y < 6 ? 1 : (x > 2 && x < 5) ? 2 : 0);
    });
    lamp.definition.flags = TWImageFlags::emitsLight | TWImageFlags::colorZeroIsTransparent;
    lamp.definition.lightingId = kLight;
    lamp.definition.layer = 1;
    builder.addImage(lamp);

    SyntheticImage shadow = picture(kShadowPicture, 48, 12, {0, kBlack}, [](int x, int y) {
        const int dx = x - 24;
        const int dy = y - 6;
        return std::uint32_t(dx * dx * 9 + dy * dy * 64 < 24 * 24 * 9 ? 1 : 0);
    });
    shadow.definition.flags = TWImageFlags::isShadow | TWImageFlags::colorZeroIsTransparent;
    shadow.definition.layer = 1;
    builder.addImage(shadow);

    SyntheticImage walker = mobilePicture(kWalker, 16, 24, {0, kCloth, kSkin}, personFigure);
    walker.definition.layer = 1;
    builder.addImage(walker);

    SyntheticImage tall = mobilePicture(kTallWalker, 16, 24, {0, kCloth, kSkin}, personFigure);
    tall.bitmapId = kWalker;  // same pixels, own definition
    tall.colorMapId = kWalker;
    tall.definition.layer = 1;
    tall.definition.flags = TWImageFlags::castsLongShadow;
    builder.addImage(tall);

    SyntheticImage torch = mobilePicture(kTorchBearer, 16, 24, {0, kCloth, kSkin}, personFigure);
    torch.bitmapId = kWalker;
    torch.colorMapId = kWalker;
    torch.definition.layer = 1;
    torch.definition.lightingId = kLight;
    builder.addImage(torch);

    SyntheticImage monster = mobilePicture(kMonster, 20, 20, {0, kMonsterRed}, [](int x, int y) {
        const int dx = x - 10;
        const int dy = y - 11;
        return std::uint32_t(dx * dx + dy * dy < 64 ? 1 : 0);
    });
    monster.definition.layer = 1;
    builder.addImage(monster);

    builder.addLight(kLight, LightRecord{255, 200, 120, 255, 70, 0});
    return builder;
}

inline std::shared_ptr<const TWImageFile> sceneImageFile() {
    static const std::shared_ptr<const TWImageFile> file = std::make_shared<const TWImageFile>(
        std::make_shared<const TWFileCore>(sceneImageFileBuilder().build(), "/tmp/frame-fixtures.twdata"));
    return file;
}

// The bar font of the typesetter tests: text that does not depend on the real font's rendering.
inline const RXRasterTypeSetter& barTypeSetter(bool bold = false, bool italic = false, bool underline = false) {
    static const auto sheet = typesetter_test::makeBarSheet();
    static std::unique_ptr<RXRasterTypeSetter> styles[8];
    const int index = (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0);
    if (!styles[index]) styles[index] = typesetter_test::makeTypeSetter(bold, italic, underline, sheet);
    return *styles[index];
}

inline std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory() {
    return std::make_shared<const TWSpeechBubbleFactory>(*sceneImageFile(), &barTypeSetter());
}

inline std::shared_ptr<TWNametagCache> nametagCache() {
    return std::make_shared<TWNametagCache>([](bool bold, bool italic, bool underline) -> const RXRasterTypeSetter& {
        return barTypeSetter(bold, italic, underline);
    });
}

// Labels from a table: names not in it are not labelled.
class TableLabels final : public LabelConfigurationProtocol {
public:
    std::map<std::string, LabelStatus> statuses;
    std::map<std::string, LabelColor> colors;

    std::vector<std::string> allLabels() const override { return {}; }
    std::optional<LabelColor> color(const std::string& name) const override {
        const auto found = colors.find(name);
        return found == colors.end() ? std::nullopt : std::optional<LabelColor>(found->second);
    }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string& name) const override {
        const auto found = statuses.find(name);
        return found == statuses.end() ? LabelStatus::notLabeled() : found->second;
    }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
};

class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
};

// One frame's worth of input for the game-state step.
struct FrameInput {
    UdpFrame frame;
    std::vector<TextSegment> segments;
    std::vector<std::string> lines;  // server text, e.g. "/nt 80 -2 0": night 80, night sky, clear

    FrameInput() { frame.health = frame.spirit = frame.balance = PowerBar::full(); }
    FrameInput& define(std::uint8_t id, MobileType type, std::string name, std::uint16_t imageId) {
        FrameMobileDefinition definition;
        definition.mobileId = id;
        definition.charType = type;
        definition.name = std::move(name);
        definition.imageId = imageId;
        frame.mobileDefinitions.push_back(std::move(definition));
        return *this;
    }
    FrameInput& place(std::uint8_t id, std::int16_t x, std::int16_t y, std::uint8_t pose = 0, std::uint8_t tag = 0) {
        frame.mobilePositions[id] = FrameMobilePosition{pose, x, y, tag};
        return *this;
    }
    FrameInput& addStatic(std::uint32_t image, std::int32_t x, std::int32_t y) {
        frame.staticImages.images.push_back(StaticImage{image, x, y});
        return *this;
    }
    // The ground tiled over the whole field.
    FrameInput& groundEverywhere() {
        for (int gy = -320; gy <= 320; gy += 128)
            for (int gx = -320; gx <= 320; gx += 128) addStatic(kGround, gx, gy);
        return *this;
    }
    FrameInput& say(std::uint8_t speaker, std::string message, BubbleType type = BubbleType::speech) {
        FrameSpeechBubble bubble;
        bubble.speaker = speaker;
        bubble.type = type;
        bubble.message = std::move(message);
        if (segments.empty()) segments.emplace_back();
        segments.back().bubbles.push_back(std::move(bubble));
        return *this;
    }
    FrameInput& bars(PowerBar health, PowerBar spirit, PowerBar balance) {
        frame.health = health;
        frame.spirit = spirit;
        frame.balance = balance;
        return *this;
    }

    TWGameState step(const TWGameState& previous, std::uint32_t frameNumber) {
        frame.frameNumber = frameNumber;
        NoItems items;
        std::vector<TextSegment> text = segments;
        if (!lines.empty()) {
            if (text.empty()) text.emplace_back();
            text.front().messages.insert(text.front().messages.begin(), lines.begin(), lines.end());
        }
        return TWGameState(previous, frame, text, {}, nullptr, TWGameState::HoverState{}, items,
                           [](std::size_t) { return std::size_t(0); });
    }
};

inline TWGameState firstState() { return TWGameState(OnlineList{}); }

}  // namespace framefixtures
