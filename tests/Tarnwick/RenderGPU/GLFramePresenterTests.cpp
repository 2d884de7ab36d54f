// The GPU renderer's presentation, played off screen on Mesa (EGL surfaceless): the layer's newest
// frame is played only when the picture does not show it yet, and the picture read back in part
// is what a presentation showing that frame afresh gives.

#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "Tarnwick/Render/GPU/GLFramePresenter.h"
#include "tests/Tarnwick/RenderGPU/GLFrameTest.h"

#include <gtest/gtest.h>

#include <vector>

using namespace frametest;
using namespace gputest;

namespace {

class GLFramePresenterTest : public GLFrameTest {
protected:
    void SetUp() override {
        GLFrameTest::SetUp();
        if (IsSkipped()) return;
        RendererOptions options;
        options.imageCache = cache;
        options.defaults = &defaults.store();
        options.random = [](std::uint32_t) { return 0u; };
        gpu = GLRenderContext::create(kWidth, kHeight, DispatchQueue::main(), options);
    }

    // Hands `state` to the renderer and waits for the frame it describes.
    void describe(const TWGameState& state) {
        ASSERT_TRUE(describeNow(*gpu, state, std::nullopt, labels, [this](auto done) { return mainLoop.runUntil(done); }));
    }

    std::unique_ptr<GLFramePresenter> makePresenter() {
        return std::make_unique<GLFramePresenter>(glLayerOf(*gpu), kWidth, kHeight, eglContexts());
    }

    static std::vector<std::uint32_t> pixelsOf(const GLFramePresenter::Picture& picture) {
        if (!picture.pixels) return {};
        return {picture.pixels, picture.pixels + std::size_t(picture.width) * std::size_t(picture.height)};
    }

    std::shared_ptr<GLRenderContext> gpu;
};

}  // namespace

// A frame that paints what the picture shows already (a character standing still) is neither
// played nor read back again, nor asks for a repaint, and the picture stays what playing that
// frame whole gives (rows from the top, as the player itself reads them); a frame that differs,
// and a change of the scaling, are played.
TEST_F(GLFramePresenterTest, AFrameThatPaintsTheShownPictureIsNotPlayedAgain) {
    const std::optional<ScalingMode> jagged = ScalingMode::jagged;
    FrameInput input;
    input.groundEverywhere().addStatic(kLamp, -120, -60);
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, -100, -150, 0x02, 0x00);
    TWGameState state = input.step(firstState(), 1);
    auto presenter = makePresenter();
    ASSERT_EQ(presenter->failure(), "");
    EXPECT_TRUE(pixelsOf(presenter->present(kWidth, kHeight, jagged)).empty()) << "no frame yet: nothing to show";

    describe(state);
    EXPECT_FALSE(presenter->showsNewest(kWidth, kHeight, jagged));
    const auto first = pixelsOf(presenter->present(kWidth, kHeight, jagged));
    ASSERT_EQ(presenter->played(), 1u);
    {
        ASSERT_TRUE(gl->makeCurrent());
        GLFramePlayer player(kWidth, kHeight);
        player.play(*glLayerOf(*gpu)->frame(), 0, kWidth, kHeight);
        EXPECT_TRUE(first == player.readPicture()) << "the picture is the frame as the player draws it";
    }

    state = input.step(state, 2);  // standing still
    describe(state);
    EXPECT_TRUE(presenter->showsNewest(kWidth, kHeight, jagged)) << "the same picture asks for no repaint";
    EXPECT_TRUE(pixelsOf(presenter->present(kWidth, kHeight, jagged)) == first);
    EXPECT_EQ(presenter->played(), 1u) << "the same picture again is neither played nor read back";
    {
        const auto whole = makePresenter();
        EXPECT_TRUE(pixelsOf(whole->present(kWidth, kHeight, jagged)) == first)
            << "as a presentation showing that frame afresh shows it";
        EXPECT_EQ(whole->played(), 1u);
    }

    input.place(1, -90, -150, 0x03, 0x00);  // a step
    state = input.step(state, 3);
    describe(state);
    EXPECT_FALSE(presenter->showsNewest(kWidth, kHeight, jagged));
    EXPECT_FALSE(pixelsOf(presenter->present(kWidth, kHeight, jagged)) == first);
    EXPECT_EQ(presenter->played(), 2u);
    // "Jagged" against smooth scaling differ only when the picture is enlarged by a fraction.
    const int w = kWidth * 3 / 2, h = kHeight * 3 / 2;
    const auto enlarged = pixelsOf(presenter->present(w, h, jagged));
    EXPECT_FALSE(presenter->showsNewest(w, h, std::nullopt));
    EXPECT_FALSE(pixelsOf(presenter->present(w, h, std::nullopt)) == enlarged)
        << "a change of scaling alone draws the picture again";
    EXPECT_EQ(presenter->played(), 4u);
}

// The presentation reads back only the places of the picture that changed: as someone walks, at
// the picture's own size, at twice it and at one and a half times it, it shows what a
// presentation showing the frame afresh shows.
TEST_F(GLFramePresenterTest, ReadsBackOnlyWhatChangedAndShowsTheWholeFrame) {
    TWGameState state = firstState();
    std::uint32_t frameNumber = 0;
    for (const auto& [w, h] : {std::pair{kWidth, kHeight}, std::pair{kWidth * 2, kHeight * 2},
                               std::pair{kWidth * 3 / 2, kHeight * 3 / 2}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const auto presenter = makePresenter();
        ASSERT_EQ(presenter->failure(), "");
        for (int step = 0; step < 4; ++step) {
            FrameInput input;
            input.groundEverywhere().addStatic(kLamp, -120, -60);
            input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker))
                .place(1, std::int16_t(-100 + 7 * step), -150, std::uint8_t(step % 4), 0x00);
            state = input.step(state, ++frameNumber);
            describe(state);
            const auto shown = pixelsOf(presenter->present(w, h, std::nullopt));
            const auto whole = makePresenter();
            EXPECT_TRUE(shown == pixelsOf(whole->present(w, h, std::nullopt))) << "step " << step;
        }
        EXPECT_EQ(presenter->played(), 4u);
    }
}

// The probe says why the GPU renderer cannot start where no context can be had.
TEST_F(GLFramePresenterTest, TheProbeSaysWhyNoContextCanBeHad) {
    EXPECT_EQ(GLFramePresenter::probe(eglContexts(), kWidth, kHeight), std::nullopt);
    const GLContextSource none = [](std::string& why) -> std::unique_ptr<GLContext> {
        why = "no display here";
        return nullptr;
    };
    EXPECT_EQ(GLFramePresenter::probe(none, kWidth, kHeight), std::optional<std::string>("no display here"));
    const GLFramePresenter failed(glLayerOf(*gpu), kWidth, kHeight, none);
    EXPECT_EQ(failed.failure(), "no display here");
}
