/*
 * Checks the software renderer before and around drawing: the sizes, formats and gradients it
 * builds, and how it takes in game states. A state passed to render() is held until the layer is
 * displayed; states arriving before that are merged, and one arriving afterwards starts afresh.
 * Attaching the layer's delegate and asking for a display are posted to the main loop, so the
 * tests must run that loop before looking at their effects. Internal state is read through the
 * probe.
 */
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace {

// The frames built here carry no items, so a lookup would be unexpected and fails the test by
// throwing.
class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
};

// The state after `frame`, defining the given mobile ids.
TWGameState step(const TWGameState& previous, std::uint32_t frameNumber, std::vector<std::uint8_t> defined) {
    // Only the frame number and the definitions are filled in, so the set of updated mobiles in
    // the resulting state holds just the ids given here, not those of the previous state.
    UdpFrame frame;
    frame.frameNumber = frameNumber;
    for (std::uint8_t id : defined) {
        FrameMobileDefinition definition;
        definition.mobileId = id;
        definition.charType = MobileType::player;
        definition.name = "Mobile" + std::to_string(id);
        frame.mobileDefinitions.push_back(definition);
    }
    NoItems items;
    return TWGameState(previous, frame, {}, {}, nullptr, TWGameState::HoverState{}, items,
                       [](std::size_t) { return std::size_t(0); });
}

// Serves as a non-null configuration handed in with the first state, which the second state must
// replace with null.
class FixedLabels final : public LabelConfigurationProtocol {
public:
    std::vector<std::string> allLabels() const override { return {}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string& name) const override {
        if (name == "Mobile1") return LabelStatus::labeled("red");
        if (name == "Mobile2") return LabelStatus::blocked();
        return LabelStatus::notLabeled();
    }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
};

}  // namespace

class RendererIntakeTest : public RendererTest {
protected:
    void SetUp() override { makeRenderer(64, 40); }
};

TEST_F(RendererIntakeTest, ConstructionSizesAndLayer) {
    EXPECT_EQ(renderer->width(), 64);
    EXPECT_EQ(renderer->height(), 40);
    // The values fit the next multiple of 64 strictly above the dimension, so an exact multiple
    // still grows: 64 gives 128 and 640 gives 704, while the height 40 gives 64.
    EXPECT_EQ(probe(*renderer).shadowSamplingContext().width(), 128);  // a padded size: 64 gives 128
    EXPECT_EQ(probe(*renderer).tintSamplingContext().height(), 64);
    EXPECT_EQ(CairoRenderContextProbe::paddedSamplingSize(547), 576);
    EXPECT_EQ(CairoRenderContextProbe::paddedSamplingSize(540), 576);
    EXPECT_EQ(CairoRenderContextProbe::paddedSamplingSize(640), 704);
    EXPECT_EQ(probe(*renderer).shadowContext().format(), CanvasFormat::grey);
    EXPECT_EQ(renderer->layer()->bounds(), (CanvasRect{0, 0, 64, 40}));
    EXPECT_TRUE(renderer->layer()->isOpaque());
    EXPECT_EQ(renderer->lastRenderedFrame(), 0u);
    EXPECT_TRUE(renderer->charactersFromTopDown().empty());

    // The light gradient: white to half the radius, black beyond it; the colour one to 0.6.
    const CanvasImage& light = probe(*renderer).lightingGradient();
    // The centre is at 200 and the radius is 200. Pixel 295 lies at 95 / 200 = 0.475, inside the
    // white part; 350 lies at 0.75, where the light is already falling off; the corner lies
    // outside the circle. For the colour gradient, 315 lies at 0.575, just inside its stop of 0.6.
    EXPECT_EQ(light.width(), 400);
    EXPECT_EQ(redOf(light.pixel(200, 200)), 255);
    EXPECT_EQ(redOf(light.pixel(295, 200)), 255);
    EXPECT_LT(redOf(light.pixel(350, 200)), 255);
    EXPECT_LE(redOf(light.pixel(399, 200)), 2);
    EXPECT_EQ(redOf(light.pixel(0, 0)), 0);
    EXPECT_EQ(redOf(probe(*renderer).colorGradient().pixel(315, 200)), 255);
}

TEST_F(RendererIntakeTest, FramesFoldUntilDrawnAndTheLayerIsAttachedOnce) {
    int displayRequests = 0;
    renderer->layer()->setDisplayRequestHandler([&] { ++displayRequests; });
    // Clearing the delegate first makes sure that the one found later was attached by the call to
    // render().
    probe(*renderer).rasterLayer()->setDelegate({});

    const TWGameState first(OnlineList{});
    // The second state is built from the first, yet its own update set is {2}. The set {1, 2} seen
    // below can therefore only come from folding the undrawn first state in.
    const TWGameState one = step(first, 11, {1});
    const TWGameState two = step(one, 12, {2});
    renderer->render(one, std::string("Mobile1"), std::make_shared<FixedLabels>());
    EXPECT_EQ(renderer->lastRenderedFrame(), 11u);  // before any draw
    // The flag is set as soon as the attachment is posted, so a second render() before the loop
    // runs does not post it again.
    EXPECT_TRUE(probe(*renderer).haveSetLayerDelegate());
    EXPECT_EQ(probe(*renderer).rasterLayer()->delegate(), nullptr);  // only on the main queue's turn
    mainLoop.loop().runPending();
    EXPECT_EQ(probe(*renderer).rasterLayer()->delegate().get(), static_cast<RenderLayerDelegate*>(renderer.get()));
    EXPECT_EQ(displayRequests, 1);

    // Not drawn yet: the second state is folded into the first.
    renderer->render(two, std::nullopt, nullptr);
    mainLoop.loop().runPending();
    EXPECT_EQ(displayRequests, 2);
    ASSERT_TRUE(probe(*renderer).gameState());
    EXPECT_EQ(probe(*renderer).gameState()->frameNumber(), 12u);
    EXPECT_EQ(probe(*renderer).gameState()->mobileDefinitionsUpdated(), (std::set<std::uint8_t>{1, 2}));
    EXPECT_EQ(probe(*renderer).selectedCharacter(), std::nullopt);
    EXPECT_EQ(probe(*renderer).labelConfiguration(), nullptr);

    // Drawn: the next state replaces it.
    Canvas target(64, 40, CanvasFormat::rgba);
    // Displaying the layer calls the renderer as its delegate, which marks the held state as
    // drawn. From then on its updates have been used and must not be folded into the next state.
    probe(*renderer).rasterLayer()->display(target);
    EXPECT_TRUE(probe(*renderer).haveRenderedGameState());
    renderer->render(step(two, 13, {3}), std::nullopt, nullptr);
    EXPECT_FALSE(probe(*renderer).haveRenderedGameState());
    EXPECT_EQ(probe(*renderer).gameState()->mobileDefinitionsUpdated(), (std::set<std::uint8_t>{3}));
    renderer->resetBubbles();
}

