#pragma once
// Fixtures of the bubble tests: artwork whose every cell has its own colour, a factory over the
// bar font of the typesetter tests, a small picture type for placement, and a label
// configuration that answers from a table.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Render/Bubbles/BubbleTypes.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "tests/Tarnwick/Render/TypesetterTestFont.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace bubble_test {

// Cell (column, row) of the artwork grid is filled with this opaque colour.
constexpr std::uint32_t cellColor(int column, int row) {
    return makeArgb(255, std::uint8_t(10 + 20 * column), std::uint8_t(10 + 20 * row), 200);
}

// A 6 × 4 grid of cells of cellWidth × cellHeight pixels.
inline PixelImage makeArtwork(int cellWidth, int cellHeight) {
    auto context = BitmapContext::create(6 * cellWidth, 4 * cellHeight);
    for (int y = 0; y < 4 * cellHeight; ++y)
        for (int x = 0; x < 6 * cellWidth; ++x) context->row(y)[x] = cellColor(x / cellWidth, y / cellHeight);
    return std::move(*context).makeImage();
}

inline constexpr IntSize kSmall{80, 30};
inline constexpr IntSize kMedium{100, 42};
inline constexpr IntSize kLarge{120, 80};

// Ink colours that are easy to tell apart in pixel probes.
inline constexpr std::uint32_t kTextInk = makeArgb(255, 255, 0, 0);
inline constexpr std::uint32_t kFriendInk = makeArgb(255, 0, 0, 255);

inline const RXRasterTypeSetter& barTypeSetter() {
    static const auto typeSetter = typesetter_test::makeTypeSetter(false, false, false);
    return *typeSetter;
}

inline std::shared_ptr<TWSpeechBubbleFactory> makeFactory() {
    return std::make_shared<TWSpeechBubbleFactory>(
        std::array<PixelImage, 3>{makeArtwork(kSmall.width, kSmall.height), makeArtwork(kMedium.width, kMedium.height),
                                  makeArtwork(kLarge.width, kLarge.height)},
        &barTypeSetter(), BubbleTextColors{CanvasColor::rgb(1, 0, 0), CanvasColor::rgb(0, 0, 1)});
}

// The first fully opaque pixel, scanning rows from the top.
struct Ink {
    int x = -1;
    int y = -1;
    std::uint32_t pixel = 0;
};
inline Ink firstInk(const PixelImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(image.pixel(x, y)) == 255) return {x, y, image.pixel(x, y)};
    return {};
}

// A bubble picture for placement tests: sizes only.
struct TestImage {
    IntSize normal;
    std::optional<IntSize> floating;
    IntSize size() const { return normal; }
    std::optional<IntSize> floatingSize() const { return floating; }
};

class TableLabels final : public LabelConfigurationProtocol {
public:
    std::map<std::string, LabelStatus> statuses;

    std::vector<std::string> allLabels() const override { return {}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string& name) const override {
        auto found = statuses.find(name);
        return found == statuses.end() ? LabelStatus::notLabeled() : found->second;
    }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
};

}  // namespace bubble_test
