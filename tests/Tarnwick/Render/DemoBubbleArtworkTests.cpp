// The demo server's bubble artwork against the client's text pictures: whatever a bubble says,
// in whichever class, type and direction, its text is drawn on the bubble's body, never across
// its rim or tail.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "tests/support/DemoServer/DemoWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(DemoBubbleArtwork, TextOfTheFullestBubbleOfEachClassLiesOnTheBody) {
    TWImageFile file(std::make_shared<TWFileCore>(demo::buildImageFile()));
    const TWSpeechBubbleFactory factory(file);  // the program's own font
    struct Case {
        const char* message;
        BubbleSize size;
        std::size_t lines;
    };
    // The demo's own whisper fills a small bubble; the others fill the most lines a class takes,
    // with capitals, accents and descenders reaching to the glyph cells' edges.
    const Case cases[] = {
        {"Orlo is wearing it.", BubbleSize::small, 2},
        {"\u00C5sa quips: \u00C9mile jogs, gyps, and pays Quigley.", BubbleSize::medium, 3},
        {"\u00C5sa quips: \u00C9mile jogs by the quay, gyps Quigley, pays Jyl, and \u00D6ja "
         "gripes: \u00C7a? Hmm, quite typical, jolly gypsy poppy.",
         BubbleSize::large, 4},
    };
    constexpr BubbleType types[] = {BubbleType::speech,      BubbleType::whisper,    BubbleType::yell,
                                    BubbleType::ponder,      BubbleType::actionBlue, BubbleType::actionRed,
                                    BubbleType::actionGreen, BubbleType::growl};
    for (const Case& c : cases) {
        const auto layouts = factory.layOutText(c.message);
        ASSERT_EQ(TWSpeechBubbleFactory::chooseSize(layouts), c.size) << c.message;
        const auto chosen = std::find(allBubbleSizes.begin(), allBubbleSizes.end(), c.size) - allBubbleSizes.begin();
        ASSERT_GE(layouts[std::size_t(chosen)].lines.size(), c.lines) << c.message;
        for (BubbleType type : types) {
            const auto text = factory.makeBubbleText(c.message, type, std::nullopt, false, false);
            const IntSize cell = factory.size(text.size);
            for (auto direction : allBubblePointingDirections) {
                SCOPED_TRACE(std::string(describe(text.size)) + " type " + std::to_string(int(type)) + " " +
                             describe(direction));
                VisibleBubble<RasterBubbleImage> bubble;
                bubble.drawRect = makeIntRect(0, 0, cell.width, cell.height);
                bubble.direction = direction;
                bubble.type = type;
                bubble.graphic = RasterBubbleImage(factory, text.size, text.picture);
                const BubbleDrawing drawing = bubbleDrawing(factory, bubble);
                const int dx = int(drawing.textOffsetX);
                const std::uint32_t body = drawing.artwork.pixel(cell.width / 2, cell.height / 2);
                int inked = 0, astray = 0;
                std::string firstAstray;
                for (int y = 0; y < cell.height; ++y)
                    for (int x = 0; x < cell.width; ++x) {
                        if (alphaOf(drawing.text.pixel(x, y)) == 0) continue;
                        ++inked;
                        const int ax = x + dx;
                        if (ax >= 0 && ax < cell.width && drawing.artwork.pixel(ax, y) == body) continue;
                        if (!astray++) firstAstray = "(" + std::to_string(ax) + ", " + std::to_string(y) + ")";
                    }
                EXPECT_GT(inked, 0);
                EXPECT_EQ(astray, 0) << "text pixels off the body, the first at " << firstAstray;
            }
        }
    }
}

}  // namespace
