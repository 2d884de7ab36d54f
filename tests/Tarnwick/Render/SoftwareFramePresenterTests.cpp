#include "Tarnwick/Render/Software/SoftwareFramePresenter.h"

#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/RasterLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fills the whole canvas it is handed with its colour, and counts the canvases.
class Painter final : public RenderLayerDelegate {
public:
    void drawLayer(RenderLayer&, Canvas& canvas) override {
        ++draws;
        canvas.setFillColor(colour);
        canvas.fillRect({0, 0, double(canvas.width()), double(canvas.height())});
    }
    int draws = 0;
    CanvasColor colour = CanvasColor::rgb(0, 1, 0);
};

std::uint32_t firstWord(const SoftwareFramePresenter::Picture& picture) {
    std::uint32_t word = 0;
    std::memcpy(&word, picture.pixels, sizeof word);
    return word;
}

constexpr std::uint32_t green = makeArgb(255, 0, 255, 0);
constexpr std::uint32_t red = makeArgb(255, 255, 0, 0);

}  // namespace

// A picture is drawn when one is wanted (the first at an output size, or the layer asked for
// display); a paint between them shows the pixels drawn before without drawing again.
TEST(SoftwareFramePresenter, DrawsOnlyWhenTheLayerAsksOrTheOutputSizeIsNew) {
    auto layer = std::make_shared<RasterLayer>();
    SoftwareFramePresenter presenter(layer);
    EXPECT_FALSE(presenter.present(40, 30).pixels) << "no delegate has drawn yet";
    auto painter = std::make_shared<Painter>();
    layer->setDelegate(painter);

    struct Step {
        const char* what;
        bool ask;
        int width, height;
        int draws;
    };
    for (const Step& step : std::vector<Step>{{"the first at a size", false, 40, 30, 1},
                                              {"nothing asked", false, 40, 30, 1},
                                              {"asked for display", true, 40, 30, 2},
                                              {"a new size", false, 80, 60, 3},
                                              {"the old size again", false, 40, 30, 4}}) {
        if (step.ask) layer->setNeedsDisplay();
        const auto picture = presenter.present(step.width, step.height);
        EXPECT_EQ(painter->draws, step.draws) << step.what;
        ASSERT_TRUE(picture.pixels) << step.what;
        EXPECT_EQ(picture.width, step.width) << step.what;
        EXPECT_EQ(picture.height, step.height) << step.what;
        EXPECT_GE(picture.bytesPerRow, std::size_t(step.width) * 4) << step.what;
        EXPECT_EQ(firstWord(picture), green) << step.what;
    }

    // The picture drawn stays until the layer asks for a new one.
    painter->colour = CanvasColor::rgb(1, 0, 0);
    EXPECT_EQ(firstWord(presenter.present(40, 30)), green);
    layer->setNeedsDisplay();
    EXPECT_EQ(firstWord(presenter.present(40, 30)), red);
    // With its delegate gone the layer's last picture still shows.
    painter.reset();
    layer->setNeedsDisplay();
    const auto kept = presenter.present(40, 30);
    ASSERT_TRUE(kept.pixels);
    EXPECT_EQ(firstWord(kept), red);
    EXPECT_FALSE(presenter.present(0, 0).pixels) << "no canvas of no size";
}
