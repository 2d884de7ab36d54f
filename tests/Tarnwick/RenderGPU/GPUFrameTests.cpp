// The GPU renderer against the software renderer: the golden scenes described once for each,
// the GPU one played off screen on Mesa (EGL surfaceless) and read back, compared pixel by pixel
// within a small tolerance; and the texture cache and the renderer's interface.

#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "tests/Tarnwick/RenderGPU/GLFrameTest.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <iostream>

using namespace frametest;
using namespace gputest;

namespace {

class GPUFrameTest : public GLFrameTest {
protected:
    std::shared_ptr<GLRenderContext> makeGPU(int width = kWidth, int height = kHeight) {
        RendererOptions options;
        options.imageCache = cache;
        options.defaults = &defaults.store();
        options.random = [](std::uint32_t) { return 0u; };
        options.nametagCache = nametagCache();
        options.bubbleFactory = bubbleFactory();
        return GLRenderContext::create(width, height, DispatchQueue::main(), options);
    }

    // Hands `state` to `gpu` and waits for the frame it describes.
    void describe(GLRenderContext& gpu, const TWGameState& state, std::optional<std::string> selected = std::nullopt) {
        ASSERT_TRUE(describeNow(gpu, state, selected, labels, [this](auto done) { return mainLoop.runUntil(done); }))
            << "frame " << state.frameNumber() << " described";
    }

    // Plays the GPU renderer's newest frame at its own size and reads it back, rows from the top.
    std::vector<std::uint32_t> playGPU(GLRenderContext& gpu) {
        if (!player || player->width() != gpu.width() || player->height() != gpu.height())
            player = std::make_unique<GLFramePlayer>(gpu.width(), gpu.height());
        const auto& frame = glLayerOf(gpu)->frame();
        EXPECT_TRUE(frame);
        if (!frame) return {};
        player->play(*frame, 0, gpu.width(), gpu.height());
        return player->readPicture();
    }

    // Both renderers draw `input` at 1x; the share of pixels whose channels differ by more than
    // `tolerance` must stay under `allowedShare`.
    void expectSamePicture(FrameInput input, const char* scene, std::optional<std::string> selected = std::nullopt,
                           int tolerance = 24, double allowedShare = 0.001) {
        auto gpu = makeGPU(renderer->width(), renderer->height());
        previous = input.step(previous, ++frameNumber);
        auto software = drawFrame(previous, selected);
        describe(*gpu, previous, selected);
        const auto pixels = playGPU(*gpu);
        ASSERT_EQ(pixels.size(), std::size_t(software->width()) * std::size_t(software->height()));
        std::size_t differing = 0;
        int worst = 0;
        for (int y = 0; y < software->height(); ++y)
            for (int x = 0; x < software->width(); ++x) {
                const std::uint32_t s = software->pixel(x, y);
                const std::uint32_t g = pixels[std::size_t(y) * software->width() + x];
                const int d =
                    std::max({std::abs(int(redOf(s)) - int(redOf(g))), std::abs(int(greenOf(s)) - int(greenOf(g))),
                              std::abs(int(blueOf(s)) - int(blueOf(g)))});
                worst = std::max(worst, d);
                if (d > tolerance) ++differing;
            }
        const double share = double(differing) / double(pixels.size());
        std::cout << scene << ": " << differing << " of " << pixels.size() << " pixels beyond " << tolerance
                  << ", worst " << worst << "\n";
        EXPECT_LT(share, allowedShare) << scene << ": " << differing << " pixels differ by more than " << tolerance
                                       << " (worst " << worst << ")";
    }

    std::unique_ptr<GLFramePlayer> player;
};

// A framebuffer to play into, as a window's would be, read back with rows from the top.
class OutputFramebuffer {
public:
    OutputFramebuffer(int width, int height) : width_(width), height_(height) {
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    }
    ~OutputFramebuffer() {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }
    unsigned handle() const { return framebuffer_; }
    std::vector<std::uint32_t> read() const {
        std::vector<std::uint32_t> pixels(std::size_t(width_) * height_), flipped(pixels.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        for (int y = 0; y < height_; ++y)
            std::memcpy(&flipped[std::size_t(y) * width_], &pixels[std::size_t(height_ - 1 - y) * width_],
                        std::size_t(width_) * 4);
        return flipped;
    }

private:
    int width_, height_;
    GLuint texture_ = 0, framebuffer_ = 0;
};

}  // namespace

TEST_F(GPUFrameTest, NightWithLightsMatchesTheSoftwareRenderer) {
    FrameInput input = villageSquare();
    input.lines.push_back("/nt 85 -2 0");
    input.bars({180, 255}, {90, 200}, PowerBar::full());
    expectSamePicture(input, "night with lights", std::string("Ann"));
}

TEST_F(GPUFrameTest, LongShadowsMatchTheSoftwareRenderer) { expectSamePicture(longShadows(), "long shadows"); }

TEST_F(GPUFrameTest, HighContrastMatchesTheSoftwareRenderer) {
    setLighting(LightingMode::highContrast);
    FrameInput input = villageSquare();
    input.lines.push_back("/nt 70 -2 0");
    input.bars({30, 255}, PowerBar::full(), {255, 128});
    expectSamePicture(input, "high contrast");
}

TEST_F(GPUFrameTest, IntenseLightingSamplesWhatLiesUnderThePictures) {
    setLighting(LightingMode::intense);
    FrameInput input = villageSquare();
    input.lines.push_back("/nt 60 -2 0");
    expectSamePicture(input, "intense");
    // Ground over ground, and people over one another in the light of lamps and torches: each
    // shade is taken from what the ones before it left.
    FrameInput crowd = villageSquare();
    crowd.lines.push_back("/nt 80 -2 0");
    for (int i = 0; i < 12; ++i) crowd.addStatic(kGround, -200 + 37 * i, -150 + 23 * (i % 5));
    for (int i = 0; i < 4; ++i) crowd.addStatic(kLamp, -180 + 110 * i, 20 - 30 * (i % 2));
    const std::uint32_t kinds[] = {kWalker, kTorchBearer, kMonster, kTallWalker};
    for (int i = 0; i < 16; ++i) {
        const auto id = std::uint8_t(30 + i);
        const std::uint32_t kind = kinds[i % 4];
        crowd.define(id, kind == kMonster ? MobileType::monster : MobileType::player, "C" + std::to_string(i),
                     std::uint16_t(kind))
            .place(id, std::int16_t(-160 + 9 * i), std::int16_t(-40 + 5 * (i % 3)), std::uint8_t(i % 8));
    }
    expectSamePicture(crowd, "intense crowd", std::nullopt, 6, 0.0001);
}

// Silhouettes that take the mean darkness under them, in a chain: each must see exactly what the
// records before it painted, and nothing of those after it, however many are worked out at once.
// The night over white at full strength shows the darkness m as 255 · (1 − m).
TEST_F(GPUFrameTest, SampledShadesSeeWhatWasPaintedBeforeThemAndNothingAfter) {
    constexpr int width = 64, height = 32;
    const auto maskOf = [](int w, int h, auto covered) {
        auto bitmap = BitmapContext::create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bitmap->row(y)[x] = covered(x, y) ? makeArgb(255, 255, 255, 255) : 0;
        return std::move(*bitmap).makeImage();
    };
    const PixelImage square = maskOf(16, 16, [](int, int) { return true; });
    const PixelImage small = maskOf(8, 8, [](int, int) { return true; });
    const PixelImage leftHalf = maskOf(16, 8, [](int x, int) { return x < 8; });
    FrameDescription frame;
    frame.width = width;
    frame.height = height;
    frame.lighting.mode = LightingMode::intense;
    frame.lighting.background = CanvasColor::white();
    frame.lighting.darknessClear = CanvasColor::grey(0.2);
    frame.lighting.tintClear = CanvasColor::rgb(0, 0, 0, 0);
    frame.lighting.darkening = 1;
    const auto fill = [&](CanvasRect rect, double grey) {
        DrawRecord record;
        record.target = DrawTarget::darkness;
        record.paint = DrawPaint::fill;
        record.rect = rect;
        record.color = CanvasColor::grey(grey);
        frame.scene.push_back(record);
    };
    const auto sampled = [&](const PixelImage& mask, double x, double y) {
        DrawRecord record;
        record.role = DrawRole::shadow;
        record.target = DrawTarget::darkness;
        record.paint = DrawPaint::silhouette;
        record.image = mask;
        record.rect = {x, y, double(mask.width()), double(mask.height())};
        record.color = CanvasColor::grey(0.9);  // over nothing only
        record.colorSource = DrawColorSource::darknessUnder;
        frame.scene.push_back(record);
    };
    fill({0, 0, 32, 32}, 1.0);
    fill({56, 0, 8, 32}, 1.0);
    sampled(square, 24, 8);     // half over the fill: 0.6
    sampled(square, 32, 8);     // half over the one before: 0.4
    fill({24, 8, 16, 16}, 0);   // after both: seen by neither
    sampled(small, 36, 12);     // half over that fill, half over the second: 0.2
    sampled(leftHalf, 48, 0);   // its clear half lies over the fill at the right: 0.2
    sampled(square, 80, 8);     // outside the frame: its own colour, painting nothing here
    GLFramePlayer small64(width, height);
    small64.play(frame, 0, width, height);
    const auto pixels = small64.readPicture();
    ASSERT_EQ(pixels.size(), std::size_t(width) * height);
    const struct {
        int x, y;  // y from the bottom
        int value;
    } probes[] = {{10, 20, 0},    {28, 16, 255}, {38, 15, 204}, {42, 21, 153}, {46, 9, 153},
                  {52, 4, 204},   {60, 4, 0},    {50, 28, 204}, {33, 6, 204}};
    for (const auto& probe : probes) {
        const std::uint32_t p = pixels[std::size_t(height - 1 - probe.y) * width + probe.x];
        EXPECT_NEAR(int(redOf(p)), probe.value, 1) << "at " << probe.x << ", " << probe.y;
    }
}

// More sampled shades at once than the shade pass has room for: they are worked out in turns,
// each still its own. Bands of darkness 80, 120, 160 and 200 (of 255), 60 rows each from the
// bottom, under strips 60 to 240 rows tall: means 80, 100, 120 and 140, shown as 255 minus those.
TEST_F(GPUFrameTest, MoreSampledShadesThanOnePassHoldsAreWorkedOutInTurns) {
    constexpr int width = 512, height = 240, strips = width / 2;
    FrameDescription frame;
    frame.width = width;
    frame.height = height;
    frame.lighting.mode = LightingMode::intense;
    frame.lighting.background = CanvasColor::white();
    frame.lighting.darknessClear = CanvasColor::grey(51 / 255.0);
    frame.lighting.tintClear = CanvasColor::rgb(0, 0, 0, 0);
    frame.lighting.darkening = 1;
    for (int band = 0; band < 4; ++band) {
        DrawRecord fill;
        fill.target = DrawTarget::darkness;
        fill.paint = DrawPaint::fill;
        fill.rect = {0, 60.0 * band, double(width), 60};
        fill.color = CanvasColor::grey((80 + 40 * band) / 255.0);
        frame.scene.push_back(fill);
    }
    std::vector<PixelImage> masks;
    for (int tall = 1; tall <= 4; ++tall) {
        auto bitmap = BitmapContext::create(2, 60 * tall);
        for (int y = 0; y < 60 * tall; ++y) bitmap->row(y)[0] = bitmap->row(y)[1] = makeArgb(255, 255, 255, 255);
        masks.push_back(std::move(*bitmap).makeImage());
    }
    for (int i = 0; i < strips; ++i) {
        DrawRecord strip;
        strip.target = DrawTarget::darkness;
        strip.paint = DrawPaint::silhouette;
        strip.image = masks[std::size_t(i % 4)];
        strip.rect = {2.0 * i, 0, 2, double(strip.image.height())};
        strip.colorSource = DrawColorSource::darknessUnder;
        frame.scene.push_back(strip);
    }
    GLFramePlayer wide(width, height);
    wide.play(frame, 0, width, height);
    const auto pixels = wide.readPicture();
    ASSERT_EQ(pixels.size(), std::size_t(width) * height);
    int wrong = 0;
    for (int i = 0; i < strips; ++i) {
        const int x = 2 * i + 1, y = 10;  // y from the bottom, inside every strip
        const int value = int(redOf(pixels[std::size_t(height - 1 - y) * width + x]));
        if (std::abs(value - (255 - (80 + 20 * (i % 4)))) > 1 && wrong++ < 5)
            ADD_FAILURE() << "strip " << i << ": " << value;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GPUFrameTest, ACrowdOfBubblesMatchesTheSoftwareRenderer) {
    FrameInput input;
    input.groundEverywhere();
    const char* names[] = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal"};
    const BubbleType types[] = {BubbleType::speech,     BubbleType::whisper, BubbleType::yell,   BubbleType::speech,
                                BubbleType::actionBlue, BubbleType::growl,   BubbleType::speech, BubbleType::ponder};
    for (int i = 0; i < 8; ++i) {
        const auto id = std::uint8_t(i + 1);
        input.define(id, MobileType::player, names[i], std::uint16_t(kWalker))
            .place(id, std::int16_t(-200 + 55 * i), std::int16_t(-60 + (i % 3) * 50), 0x01, 0x00)
            .say(id, "Hello there, all of you!", types[i]);
    }
    input.say(0, "Ann: I wonder where the key is", BubbleType::think);
    expectSamePicture(input, "crowd of bubbles");
}

// Overlapping pictures and fills, some opaque and some not, at places that cut the occlusion
// grid's cells anywhere: what later opaque records hide is left out, and every pixel must still
// be what painting all records in order gives.
TEST_F(GPUFrameTest, HiddenPartsAreLeftOutWithoutChangingThePicture) {
    constexpr int width = 96, height = 64;
    struct Box {
        int x, y, w, h;
        bool picture;        // a picture whose pixels tell their own place, else a fill
        std::uint32_t fill;  // premultiplied
    };
    const Box boxes[] = {
        {3, 3, 40, 40, true, 0},
        {20, 21, 40, 40, false, makeArgb(128, 0, 0, 128)},  // translucent
        {12, 18, 33, 17, true, 0},
        {30, 0, 50, 30, false, makeArgb(255, 200, 200, 0)},
        {-10, 40, 120, 30, true, 0},  // past the picture's edges
        {50, 10, 9, 9, false, makeArgb(64, 64, 0, 0)},
    };
    const auto texel = [](const Box& b, int tx, int ty) {
        return makeArgb(255, std::uint8_t(tx * 5 + b.x * 3), std::uint8_t(ty * 7 + 1), std::uint8_t(b.w));
    };
    FrameDescription frame;
    frame.width = width;
    frame.height = height;
    frame.lighting.mode = LightingMode::disabled;
    frame.lighting.background = CanvasColor::grey(0.5);
    std::vector<std::uint32_t> expected(std::size_t(width) * height, makeArgb(255, 128, 128, 128));
    for (const Box& b : boxes) {
        DrawRecord record;
        record.rect = {double(b.x), double(b.y), double(b.w), double(b.h)};
        if (b.picture) {
            auto bitmap = BitmapContext::create(b.w, b.h);
            for (int ty = 0; ty < b.h; ++ty)
                for (int tx = 0; tx < b.w; ++tx) bitmap->row(ty)[tx] = texel(b, tx, ty);
            record.image = std::move(*bitmap).makeImage();
        } else {
            record.paint = DrawPaint::fill;
            record.color =
                CanvasColor::rgb(redOf(b.fill) / double(alphaOf(b.fill)), greenOf(b.fill) / double(alphaOf(b.fill)),
                                 blueOf(b.fill) / double(alphaOf(b.fill)), alphaOf(b.fill) / 255.0);
        }
        frame.scene.push_back(record);
        // Painted in order; rows of `expected` from the top, the box's top row at its top.
        for (int y = std::max(b.y, 0); y < std::min(b.y + b.h, height); ++y)
            for (int x = std::max(b.x, 0); x < std::min(b.x + b.w, width); ++x) {
                const std::uint32_t source = b.picture ? texel(b, x - b.x, b.y + b.h - 1 - y) : b.fill;
                std::uint32_t& under = expected[std::size_t(height - 1 - y) * width + x];
                const auto over = [&](int shift) {
                    const int s = int((source >> shift) & 0xFF), d = int((under >> shift) & 0xFF);
                    return std::uint32_t(std::min(255, s + (d * (255 - int(alphaOf(source))) + 127) / 255)) << shift;
                };
                under = over(24) | over(16) | over(8) | over(0);
            }
    }
    GLFramePlayer small(width, height);
    small.play(frame, 0, width, height);
    const auto pixels = small.readPicture();
    ASSERT_EQ(pixels.size(), expected.size());
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int d = std::max({std::abs(int(redOf(pixels[i])) - int(redOf(expected[i]))),
                                std::abs(int(greenOf(pixels[i])) - int(greenOf(expected[i]))),
                                std::abs(int(blueOf(pixels[i])) - int(blueOf(expected[i])))});
        if (d > 2 && wrong++ < 5)
            ADD_FAILURE() << "pixel " << i % width << ", " << i / width << " (from the top): " << std::hex << pixels[i]
                          << " instead of " << expected[i];
    }
    EXPECT_EQ(wrong, 0);
}

// A frame with the scene of the frame before starts from the lit picture that frame left: its
// new bubbles show, the old ones are gone, and the picture is what a fresh player draws.
TEST_F(GPUFrameTest, TheSameSceneAgainShowsOnlyTheNewOverlay) {
    auto gpu = makeGPU();
    FrameInput first = villageSquare();
    first.lines.push_back("/nt 85 -2 0");
    first.say(1, "one thing", BubbleType::speech);
    previous = first.step(previous, ++frameNumber);
    describe(*gpu, previous, std::nullopt);
    playGPU(*gpu);
    const auto before = glLayerOf(*gpu)->frame();
    gpu->resetBubbles();
    FrameInput second = villageSquare();
    second.lines.push_back("/nt 85 -2 0");
    second.say(2, "and another", BubbleType::yell);
    previous = second.step(previous, ++frameNumber);
    describe(*gpu, previous, std::nullopt);
    const auto after = glLayerOf(*gpu)->frame();
    ASSERT_TRUE(before && after);
    ASSERT_TRUE(before->scene == after->scene) << "the fixture must keep the scene";
    ASSERT_FALSE(before->overlay == after->overlay);
    const auto reused = playGPU(*gpu);
    GLFramePlayer fresh(gpu->width(), gpu->height());
    fresh.play(*after, 0, gpu->width(), gpu->height());
    EXPECT_TRUE(reused == fresh.readPicture());
}

TEST_F(GPUFrameTest, TexturesAreKeptWhileUsedAndLetGoWithTheirPictures) {
    auto gpu = makeGPU();
    FrameInput input = villageSquare();
    previous = input.step(previous, ++frameNumber);
    describe(*gpu, previous, std::nullopt);
    playGPU(*gpu);
    const std::size_t first = player->cachedTextureCount();
    EXPECT_GT(first, 0u);
    describe(*gpu, previous, std::nullopt);
    playGPU(*gpu);
    EXPECT_EQ(player->cachedTextureCount(), first) << "the same pictures are not uploaded again";

    // A picture whose pixels are gone is dropped, never drawn from a stale texture.
    auto bitmap = BitmapContext::create(3, 2);
    bitmap->row(0)[0] = makeArgb(255, 255, 0, 0);
    std::optional<PixelImage> temporary = std::move(*bitmap).makeImage();
    FrameDescription frame;
    frame.width = kWidth;
    frame.height = kHeight;
    DrawRecord record;
    record.image = *temporary;
    record.rect = {0, 0, 3, 2};
    frame.scene.push_back(record);
    player->play(frame, 0, kWidth, kHeight);
    const std::size_t withTemporary = player->cachedTextureCount();
    frame.scene.clear();
    record.image = PixelImage();
    temporary.reset();
    // The player keeps the last scene it drew (to start from its lit picture when it comes
    // again), and with it that scene's pictures: they go once a frame with another scene is drawn.
    player->play(frame, 0, kWidth, kHeight);
    player->play(frame, 0, kWidth, kHeight);
    EXPECT_LT(player->cachedTextureCount(), withTemporary);
}

// States handed over faster than a renderer draws (a batch of frames delivered at once): the GPU
// renderer draws each call's own state, one frame per call in call order, the bubble in the frame
// of the state that said it; the software renderer folds the states it has not drawn into the
// newest, and draws the early bubble with it.
TEST_F(GPUFrameTest, TheGPURendererDrawsEachCallAndTheSoftwareOneFoldsTheUndrawn) {
    // Ann walks east from state to state: where she landed tells the frames apart.
    FrameInput said = villageSquare();
    said.say(1, "hi", BubbleType::speech);
    const TWGameState early = said.step(previous, ++frameNumber);
    const TWGameState middle = villageSquare().place(1, 20, 0, 0x02, 0x00).step(early, ++frameNumber);
    const TWGameState late = villageSquare().place(1, 40, 0, 0x02, 0x00).step(middle, ++frameNumber);
    const auto bubbleRecords = [](const FrameDescription& frame) {
        return std::count_if(frame.overlay.begin(), frame.overlay.end(),
                             [](const DrawRecord& r) { return r.role == DrawRole::bubble; });
    };

    auto gpu = makeGPU();
    std::vector<std::shared_ptr<const FrameDescription>> frames;
    gpu->layer()->setDisplayRequestHandler([&] { frames.push_back(glLayerOf(*gpu)->frame()); });
    for (const TWGameState* state : {&early, &middle, &late}) gpu->render(*state, std::nullopt, labels);
    EXPECT_TRUE(frames.empty()) << "described on the main queue's turn, not in the call";
    mainLoop.loop().runPending();
    ASSERT_EQ(frames.size(), 3u);
    std::vector<std::int32_t> walked;
    for (const auto& frame : frames) {
        ASSERT_TRUE(frame && frame->mobileRects.contains(1));
        walked.push_back(frame->mobileRects.at(1).minX - frames[0]->mobileRects.at(1).minX);
    }
    EXPECT_EQ(walked, (std::vector<std::int32_t>{0, 20, 40}));
    EXPECT_GT(bubbleRecords(*frames[0]), 0);
    EXPECT_EQ(gpu->lastRenderedFrame(), late.frameNumber());

    for (const TWGameState* state : {&early, &middle, &late}) renderer->render(*state, std::nullopt, labels);
    Canvas target(renderer->width(), renderer->height(), CanvasFormat::rgba);
    renderer->draw(target);
    ASSERT_NE(probe(*renderer).bubbleRenderer(), nullptr);
    EXPECT_FALSE(probe(*renderer).bubbleRenderer()->visibleBubbles().empty());
}

// "AutomaticallyHideNameTags" is read when a frame is described: a change shows in the very next
// frame either renderer draws, with no notice or re-read in between.
TEST_F(GPUFrameTest, AChangeOfAutomaticallyHideNameTagsShowsInTheNextFrameOfEitherRenderer) {
    FrameInput input;
    input.groundEverywhere();
    input.define(1, MobileType::player, "Stranger", std::uint16_t(kWalker)).place(1, 0, 0);
    previous = input.step(previous, 1);
    // Past the tag's visible period and faded out: hidden under automatic hiding.
    FrameInput later = input;
    later.frame.mobileDefinitions.clear();
    for (std::uint32_t i = 0; i < 4; ++i) previous = later.step(previous, 1'000'000 + i);
    ASSERT_TRUE(previous.mobileDefinitions().at(1).nameTagVisibility.is<TWGameState::NameTagVisibility::Hidden>());
    const auto tags = [](const std::vector<VisibleCharacter>& characters) {
        return std::count_if(characters.begin(), characters.end(), [](const VisibleCharacter& c) { return c.isNametag; });
    };

    auto gpu = makeGPU();
    Canvas target(renderer->width(), renderer->height(), CanvasFormat::rgba);
    for (const bool hide : {false, true, false}) {
        SCOPED_TRACE(hide ? "hiding" : "showing");
        defaults.store().set(DefaultsKey::automaticallyHideNameTags, hide);
        renderer->render(previous, std::nullopt, labels);
        renderer->draw(target);
        EXPECT_EQ(tags(renderer->charactersFromTopDown()), hide ? 0 : 1);
        gpu->render(previous, std::nullopt, labels);
        mainLoop.loop().runPending();
        EXPECT_EQ(tags(gpu->charactersFromTopDown()), hide ? 0 : 1);
    }
}

TEST_F(GPUFrameTest, TheRendererReportsTheCharactersItDrewAndResetsItsBubbles) {
    auto gpu = makeGPU();
    FrameInput input = villageSquare();
    input.say(1, "hi", BubbleType::speech);
    previous = input.step(previous, ++frameNumber);
    EXPECT_EQ(gpu->lastRenderedFrame(), 0u);
    describe(*gpu, previous, std::nullopt);
    EXPECT_EQ(gpu->lastRenderedFrame(), previous.frameNumber());
    EXPECT_FALSE(gpu->charactersFromTopDown().empty());
    const auto& frame = glLayerOf(*gpu)->frame();
    ASSERT_TRUE(frame);
    const auto bubbles = std::count_if(frame->overlay.begin(), frame->overlay.end(),
                                       [](const DrawRecord& r) { return r.role == DrawRole::bubble; });
    EXPECT_GT(bubbles, 0);
    gpu->resetBubbles();
    FrameInput quiet = villageSquare();
    previous = quiet.step(previous, ++frameNumber);
    describe(*gpu, previous, std::nullopt);
    const auto& after = glLayerOf(*gpu)->frame();
    EXPECT_EQ(std::count_if(after->overlay.begin(), after->overlay.end(),
                            [](const DrawRecord& r) { return r.role == DrawRole::bubble; }),
              0);
}

// What reaches the output at a whole multiple of the picture's size is the finished picture with
// each pixel repeated, whichever way the player gets there: a new scene, the same scene with a
// new overlay (copied from the picture enlarged once, the overlay drawn at the output's scale),
// an overlay record off the whole pixels (drawn on the picture first), a new light, a scene
// that differs in a few places (painted again there only).
TEST_F(GPUFrameTest, TheOutputIsTheFinishedPictureEnlarged) {
    const auto night = [](const char* line) {
        FrameInput input = villageSquare();
        input.lines.push_back(line);
        return input;
    };
    for (const int scale : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        auto gpu = makeGPU();
        const int width = gpu->width(), height = gpu->height();
        GLFramePlayer shown(width, height);
        OutputFramebuffer output(width * scale, height * scale);
        const auto expectEnlarged = [&](const FrameDescription& frame, const char* what) {
            shown.play(frame, output.handle(), width * scale, height * scale);
            const auto got = output.read();
            GLFramePlayer fresh(width, height);
            fresh.play(frame, 0, width, height);
            const auto picture = fresh.readPicture();
            int wrong = 0;
            for (int y = 0; y < height * scale; ++y)
                for (int x = 0; x < width * scale; ++x) {
                    const std::uint32_t want = picture[std::size_t(y / scale) * width + x / scale];
                    const std::uint32_t have = got[std::size_t(y) * width * scale + x];
                    if (want != have && wrong++ < 3)
                        ADD_FAILURE() << what << ": output pixel " << x << ", " << y << " is " << std::hex << have
                                      << " instead of " << want;
                }
            EXPECT_EQ(wrong, 0) << what;
            // The player's own picture is the finished one too, however the output was drawn.
            EXPECT_TRUE(shown.readPicture() == picture) << what;
        };
        gpu->resetBubbles();
        previous = night("/nt 85 -2 0").say(1, "one thing").step(previous, ++frameNumber);
        describe(*gpu, previous, std::nullopt);
        expectEnlarged(*glLayerOf(*gpu)->frame(), "a new scene");
        previous = night("/nt 85 -2 0").say(2, "and another", BubbleType::yell).step(previous, ++frameNumber);
        describe(*gpu, previous, std::nullopt);
        FrameDescription frame = *glLayerOf(*gpu)->frame();
        ASSERT_FALSE(frame.overlay.empty());
        expectEnlarged(frame, "the same scene, a new overlay");
        expectEnlarged(frame, "the same frame again");
        DrawRecord offPixels = frame.overlay.back();
        offPixels.rect = {offPixels.rect.x + 0.5, offPixels.rect.y + 7.25, offPixels.rect.width * 1.5,
                          offPixels.rect.height};
        offPixels.smooth = true;
        frame.overlay.push_back(offPixels);
        expectEnlarged(frame, "an overlay record off the whole pixels");
        previous = night("/nt 40 -2 0").say(3, "darker").step(previous, ++frameNumber);
        describe(*gpu, previous, std::nullopt);
        expectEnlarged(*glLayerOf(*gpu)->frame(), "a new light");
        previous = night("/nt 40 -2 0").say(4, "seen again").step(previous, ++frameNumber);
        describe(*gpu, previous, std::nullopt);
        expectEnlarged(*glLayerOf(*gpu)->frame(), "the new light seen again");
        // People walk (the torch bearer's light with them) and one leaves: the pictures are
        // painted again around them only.
        const auto walk = [](int step, bool keeperStays) {
            FrameInput input;
            input.lines.push_back("/nt 40 -2 0");
            input.groundEverywhere();
            input.addStatic(kLamp, -120, -60).addStatic(kLamp, 140, 80).addStatic(kShadowPicture, -30, 90);
            input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker))
                .place(1, 0, std::int16_t(step), 0x02, 0x00);
            input.define(2, MobileType::player, "Bo", std::uint16_t(kTorchBearer))
                .place(2, std::int16_t(60 + 3 * step), -30, 0x05, 0x10);
            input.define(3, MobileType::player, "Cy", std::uint16_t(kTallWalker)).place(3, -80, 40, 0x0A, 0x40);
            input.define(4, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(4, 100, 120, 0x00, 0x30);
            if (keeperStays)
                input.define(5, MobileType::npc, "Keeper", std::uint16_t(kWalker)).place(5, -150, -150, 0x11, 0x50);
            return input;
        };
        for (const auto& [step, keeperStays, what] :
             {std::tuple{1, true, "someone walks"}, std::tuple{2, true, "and walks on"},
              std::tuple{2, false, "someone leaves"}}) {
            previous = walk(step, keeperStays).step(previous, ++frameNumber);
            describe(*gpu, previous, std::nullopt);
            expectEnlarged(*glLayerOf(*gpu)->frame(), what);
        }
    }
}

// By day the darkness is black but under the lights: the player composes the night only around
// them and takes the rest of the picture as drawn. The day scene matches the software renderer,
// and as people walk into and out of the lights' reach (the torch bearer's light with him), the
// picture painted again in places is what a fresh player draws whole.
TEST_F(GPUFrameTest, ByDayTheNightIsComposedOnlyUnderTheLights) {
    const auto day = [](int step) {
        FrameInput input;
        input.groundEverywhere();
        input.addStatic(kLamp, -120, -60).addStatic(kLamp, 140, 80).addStatic(kShadowPicture, -30, 90);
        input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker))
            .place(1, std::int16_t(-150 + 9 * step), -60, 0x02, 0x00);
        input.define(2, MobileType::player, "Bo", std::uint16_t(kTorchBearer))
            .place(2, std::int16_t(60 + 12 * step), 70, 0x05, 0x10);
        input.define(3, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(3, 100, -120, 0x00, 0x30);
        return input;
    };
    expectSamePicture(day(0), "by day");
    auto gpu = makeGPU();
    const auto& frame = [&]() -> const FrameDescription& { return *glLayerOf(*gpu)->frame(); };
    GLFramePlayer shown(gpu->width(), gpu->height());
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        previous = day(step).step(previous, ++frameNumber);
        describe(*gpu, previous, std::nullopt);
        if (step == 0) {
            // The fixture's darkness: black, with the lights painting it.
            ASSERT_EQ(frame().lighting.darknessClear.red * frame().lighting.darknessClear.alpha, 0.0);
            ASSERT_TRUE(std::any_of(frame().scene.begin(), frame().scene.end(), [](const DrawRecord& record) {
                return record.target == DrawTarget::darkness && record.color.red * record.color.alpha > 0;
            }));
        }
        shown.play(frame(), 0, gpu->width(), gpu->height());
        GLFramePlayer fresh(gpu->width(), gpu->height());
        fresh.play(frame(), 0, gpu->width(), gpu->height());
        EXPECT_TRUE(shown.readPicture() == fresh.readPicture());
    }
}

// Told that its framebuffer keeps the last output, the player draws there only the places that
// changed and says where: the output stays what a fresh player draws whole, at 1x and 2x; a frame
// painting the same changes nothing, and a framebuffer the player did not draw last gets it all.
TEST_F(GPUFrameTest, AKeptOutputIsDrawnAgainOnlyWhereItChanged) {
    const auto walk = [](int step) {
        FrameInput input;
        input.lines.push_back("/nt 40 -2 0");
        input.groundEverywhere();
        input.addStatic(kLamp, -120, -60).addStatic(kShadowPicture, -30, 90);
        input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, 0, std::int16_t(4 * step), 0x02, 0x00);
        input.define(2, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(2, 100, 120, 0x00, 0x30);
        return input;
    };
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        auto gpu = makeGPU();
        const int width = gpu->width() * scale, height = gpu->height() * scale;
        const PixelBox whole{0, 0, width, height};
        GLFramePlayer shown(gpu->width(), gpu->height());
        OutputFramebuffer output(width, height), other(width, height);
        const auto expectWhole = [&](const OutputFramebuffer& into, const char* what) {
            GLFramePlayer fresh(gpu->width(), gpu->height());
            OutputFramebuffer freshOutput(width, height);
            fresh.play(*glLayerOf(*gpu)->frame(), freshOutput.handle(), width, height);
            EXPECT_TRUE(into.read() == freshOutput.read()) << what;
        };
        for (int step = 0; step < 4; ++step) {
            previous = walk(step).step(previous, ++frameNumber);
            describe(*gpu, previous, std::nullopt);
            shown.play(*glLayerOf(*gpu)->frame(), output.handle(), width, height, std::nullopt, true);
            const PixelBox change = shown.lastOutputChange();
            if (step == 0) EXPECT_EQ(change, whole) << "the first output is drawn whole";
            if (step > 0) {
                EXPECT_FALSE(change.isEmpty()) << "step " << step;
                EXPECT_LT(change.area(), whole.area() / 2) << "step " << step;
            }
            expectWhole(output, "a step");
        }
        shown.play(*glLayerOf(*gpu)->frame(), output.handle(), width, height, std::nullopt, true);
        EXPECT_TRUE(shown.lastOutputChange().isEmpty()) << "the same frame again";
        expectWhole(output, "the same frame again");
        shown.play(*glLayerOf(*gpu)->frame(), other.handle(), width, height, std::nullopt, true);
        EXPECT_EQ(shown.lastOutputChange(), whole) << "another framebuffer";
        expectWhole(other, "another framebuffer");
    }
}

// Walkers far apart, each with its lights and shadows, at night and by day (the darkness then
// only under the lights, more places of it than the player keeps apart, so the nearest are joined):
// painted again where they walk, the picture and the output are what a fresh player draws whole,
// at 1x and 2x.
TEST_F(GPUFrameTest, WalkersFarApartArePaintedAgainAsAFreshPlayerDrawsThem) {
    const auto crowd = [](int step, bool night) {
        FrameInput input;
        input.lines.push_back(night ? "/nt 40 -2 0" : "/nt 0 -2 0");
        input.groundEverywhere();
        input.addStatic(kLamp, -120, -60).addStatic(kShadowPicture, -30, 90);
        // Six walk, a few pixels a step, far apart from each other.
        for (int i = 0; i < 6; ++i) {
            const auto id = std::uint8_t(i + 1);
            const bool monster = i % 2 != 0;
            input.define(id, monster ? MobileType::monster : MobileType::player, "M" + std::to_string(i),
                         std::uint16_t(monster ? kMonster : kWalker))
                .place(id, std::int16_t(-220 + (i % 3) * 200 + 3 * step), std::int16_t(-200 + (i / 3) * 300), 0x02,
                       0x00);
        }
        return input;
    };
    for (const bool night : {true, false})
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(std::string(night ? "night" : "day") + ", scale " + std::to_string(scale));
            auto gpu = makeGPU();
            const int width = gpu->width() * scale, height = gpu->height() * scale;
            GLFramePlayer shown(gpu->width(), gpu->height());
            OutputFramebuffer output(width, height);
            for (int step = 0; step < 3; ++step) {
                previous = crowd(step, night).step(previous, ++frameNumber);
                describe(*gpu, previous, std::nullopt);
                shown.play(*glLayerOf(*gpu)->frame(), output.handle(), width, height, std::nullopt, true);
                GLFramePlayer fresh(gpu->width(), gpu->height());
                OutputFramebuffer freshOutput(width, height);
                fresh.play(*glLayerOf(*gpu)->frame(), freshOutput.handle(), width, height);
                EXPECT_TRUE(output.read() == freshOutput.read()) << "step " << step;
                EXPECT_TRUE(shown.readPicture() == fresh.readPicture()) << "step " << step;
            }
        }
}

// A light disc paints its gradient (alpha 1 up to half the radius, then falling to 0 at the rim,
// squashed to three quarters of its height), whatever shape of quads carries it: every pixel
// is what sampling the 400-cell gradient at the pixel's centre gives.
TEST_F(GPUFrameTest, ALightDiscPaintsItsWholeGradient) {
    constexpr int width = 160, height = 120;
    struct Disc {
        double x, y, radius;
    };
    for (const Disc disc : {Disc{80, 60, 50}, Disc{40.3, 70.6, 17.2}, Disc{150, 10, 70}}) {
        SCOPED_TRACE("disc at " + std::to_string(disc.x) + ", " + std::to_string(disc.y));
        FrameDescription frame;
        frame.width = width;
        frame.height = height;
        frame.lighting.mode = LightingMode::disabled;
        frame.lighting.background = CanvasColor::black();
        DrawRecord record;
        record.paint = DrawPaint::lightDisc;
        record.center = {disc.x, disc.y};
        record.radius = disc.radius;
        record.color = CanvasColor::rgb(1, 1, 1);
        frame.scene.push_back(record);
        GLFramePlayer small(width, height);
        small.play(frame, 0, width, height);
        const auto pixels = small.readPicture();
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The gradient's cell under the pixel's centre (y up, the disc's lowest row first).
                const double cellX = (x + 0.5 - (disc.x - disc.radius)) / (2 * disc.radius) * 400;
                const double cellY = (y + 0.5 - (disc.y - 0.75 * disc.radius)) / (1.5 * disc.radius) * 400;
                double coverage = 0;
                if (cellX >= 0 && cellY >= 0 && cellX < 400 && cellY < 400) {
                    const double t = std::hypot(std::floor(cellX) + 0.5 - 200, std::floor(cellY) + 0.5 - 200) / 200;
                    coverage = t <= 0.5 ? 1.0 : (t >= 1.0 ? 0.0 : 1.0 - (t - 0.5) / 0.5);
                }
                const int want = int(std::floor(coverage * 255 + 0.5));
                const int have = int(redOf(pixels[std::size_t(height - 1 - y) * width + x]));
                // A cell boundary right under a pixel's centre may go either way.
                if (std::abs(want - have) > 6 && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " (from the bottom): " << have << " instead of "
                                  << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}
