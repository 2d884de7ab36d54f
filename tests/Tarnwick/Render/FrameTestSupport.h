#pragma once
// A software renderer at the play field's size over the fixture world, drawing whole frames into
// off-screen targets, and golden-picture comparison.
//
// Goldens live in tests/Tarnwick/Render/golden/. A missing golden fails its test; run once with
// TW_WRITE_GOLDENS=1 to write it, then look at the picture before keeping it. A failing
// comparison writes the actual picture next to the test binary's temp folder for inspection.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/Scene/BubbleRenderer.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"
#include "tests/Tarnwick/Render/FrameFixtures.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace frametest {

using namespace framefixtures;

inline std::filesystem::path goldenDirectory() { return std::filesystem::path(TW_RENDER_GOLDEN_DIR); }

// Compares `canvas` with golden `<name>.png`, each channel within `tolerance`.
inline void expectMatchesGolden(Canvas& canvas, const std::string& name, int tolerance = 3) {
    const std::filesystem::path path = goldenDirectory() / (name + ".png");
    cairo_surface_flush(canvas.surface());
    if (std::getenv("TW_WRITE_GOLDENS")) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_EQ(cairo_surface_write_to_png(canvas.surface(), path.c_str()), CAIRO_STATUS_SUCCESS);
        GTEST_SKIP() << "wrote " << path << ": look at it before keeping it";
    }
    cairo_surface_t* golden = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(golden) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(golden);
        FAIL() << "no golden picture " << path << " (write it with TW_WRITE_GOLDENS=1 and look at it)";
    }
    const int w = cairo_image_surface_get_width(golden);
    const int h = cairo_image_surface_get_height(golden);
    EXPECT_EQ(w, canvas.width());
    EXPECT_EQ(h, canvas.height());
    int mismatches = 0;
    int worst = 0;
    if (w == canvas.width() && h == canvas.height()) {
        cairo_surface_flush(golden);
        const unsigned char* data = cairo_image_surface_get_data(golden);
        const int stride = cairo_image_surface_get_stride(golden);
        const bool hasAlpha = cairo_image_surface_get_format(golden) == CAIRO_FORMAT_ARGB32;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t expected;
                std::memcpy(&expected, data + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * 4, 4);
                if (!hasAlpha) expected |= 0xFF000000u;
                const std::uint32_t actual = canvas.pixel(x, y);
                int difference = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    difference =
                        std::max(difference, std::abs(int((expected >> shift) & 0xFF) - int((actual >> shift) & 0xFF)));
                worst = std::max(worst, difference);
                if (difference > tolerance) ++mismatches;
            }
    }
    cairo_surface_destroy(golden);
    if (mismatches > 0) {
        const auto actualPath = std::filesystem::temp_directory_path() / (name + ".actual.png");
        cairo_surface_write_to_png(canvas.surface(), actualPath.c_str());
        ADD_FAILURE() << name << ": " << mismatches << " pixels differ by more than " << tolerance << " (worst "
                      << worst << "); actual picture in " << actualPath;
    }
}

class FrameTest : public ::testing::Test {
protected:
    void makeRenderer(int width = kWidth, int height = kHeight) { renderer = newRenderer(width, height); }
    // A renderer over the fixture's cache, defaults and fixed random numbers.
    std::shared_ptr<CairoRenderContext> newRenderer(int width = kWidth, int height = kHeight) {
        RendererOptions options;
        options.imageCache = cache;
        options.defaults = &defaults.store();
        options.random = [](std::uint32_t) { return 0u; };
        options.nametagCache = nametagCache();
        options.bubbleFactory = bubbleFactory();
        return CairoRenderContext::create(width, height, DispatchQueue::main(), options);
    }
    void SetUp() override { makeRenderer(); }

    void setLighting(LightingMode mode) { AppDefaults(defaults.store()).setLightingMode(mode); }
    void setScaling(ScalingMode mode) { defaults.store().set(DefaultsKey::scalingMode, std::string(rawValue(mode))); }

    // Hands `state` in and draws it into a new target of the given size (the renderer's own by
    // default).
    std::unique_ptr<Canvas> drawFrame(const TWGameState& state, std::optional<std::string> selected = std::nullopt,
                                      int targetWidth = 0, int targetHeight = 0) {
        auto target = std::make_unique<Canvas>(targetWidth ? targetWidth : renderer->width(),
                                               targetHeight ? targetHeight : renderer->height(), CanvasFormat::rgba);
        renderer->render(state, selected, labels);
        renderer->draw(*target);
        return target;
    }
    std::unique_ptr<Canvas> drawFrame(FrameInput input, std::optional<std::string> selected = std::nullopt,
                                      int targetWidth = 0, int targetHeight = 0) {
        previous = input.step(previous, ++frameNumber);
        return drawFrame(previous, std::move(selected), targetWidth, targetHeight);
    }

    // The pixel at (x, y) in y-up coordinates of `canvas`.
    static std::uint32_t at(const Canvas& canvas, int x, int yUp) { return canvas.pixel(x, canvas.height() - 1 - yUp); }

    ScopedManualMainLoop mainLoop;
    rendertest::TestDefaults defaults;
    std::shared_ptr<TWImageCacheImpl> cache = std::make_shared<TWImageCacheImpl>(sceneImageFile());
    std::shared_ptr<TableLabels> labels = std::make_shared<TableLabels>();
    std::shared_ptr<CairoRenderContext> renderer;
    TWGameState previous = firstState();
    std::uint32_t frameNumber = 0;
};

// A village square: ground, two lamps, a shadow picture and five people, one carrying a light.
inline FrameInput villageSquare() {
    FrameInput input;
    input.groundEverywhere();
    input.addStatic(kLamp, -120, -60).addStatic(kLamp, 140, 80).addStatic(kShadowPicture, -30, 90);
    input.define(1, MobileType::player, "Ann", std::uint16_t(kWalker)).place(1, 0, 0, 0x02, 0x00);
    input.define(2, MobileType::player, "Bo", std::uint16_t(kTorchBearer)).place(2, 60, -30, 0x05, 0x10);
    input.define(3, MobileType::player, "Cy", std::uint16_t(kTallWalker)).place(3, -80, 40, 0x0A, 0x40);
    input.define(4, MobileType::monster, "Rat", std::uint16_t(kMonster)).place(4, 100, 120, 0x00, 0x30);
    input.define(5, MobileType::npc, "Keeper", std::uint16_t(kWalker)).place(5, -150, -150, 0x11, 0x50);
    return input;
}

// Tall walkers in several facings around a shadow picture, the sun low in the east.
inline FrameInput longShadows() {
    FrameInput input;
    input.groundEverywhere();
    input.addStatic(kShadowPicture, 0, 100);
    for (int i = 0; i < 6; ++i)
        input.define(std::uint8_t(10 + i), MobileType::player, "T" + std::to_string(i), std::uint16_t(kTallWalker))
            .place(std::uint8_t(10 + i), std::int16_t(-150 + 60 * i), std::int16_t(-40 + 15 * (i % 2)),
                   std::uint8_t(4 * i), 0x00);
    input.define(20, MobileType::player, "Short", std::uint16_t(kWalker)).place(20, 0, 150);
    input.lines.push_back("/nt 0 30 0");
    return input;
}

inline int sumOf(std::uint32_t pixel) { return redOf(pixel) + greenOf(pixel) + blueOf(pixel); }

}  // namespace frametest
