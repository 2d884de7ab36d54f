#pragma once
// Small fixtures for the software-renderer tests: flat-coloured pictures, a fake image cache,
// a private settings store and a renderer on a manual main loop.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace rendertest {

// A w × h picture of one colour; `transparentColumns` leftmost columns left transparent.
inline PixelImage flatPicture(int w, int h, std::uint32_t color, int transparentColumns = 0) {
    auto bitmap = BitmapContext::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bitmap->row(y)[x] = x < transparentColumns ? 0 : color;
    return std::move(*bitmap).makeImage();
}

// A colour that tells frame `i` apart.
constexpr std::uint32_t frameColor(int i) { return makeArgb(255, std::uint8_t(i * 5), 100, 200); }

// A picture of `frames` flat frames of w × h, frame i coloured frameColor(i).
// A picture with opaque, clear and partly covered pixels in a fixed scatter (`seed` picks it).
inline PixelImage scatteredPicture(int width, int height, std::uint32_t seed) {
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = (std::uint32_t(x) * 73 + std::uint32_t(y) * 151 + seed) * 2654435761u;
            const std::uint8_t a = (v >> 28) < 5 ? 0 : (v >> 28) < 10 ? 255 : std::uint8_t(v >> 8);
            const auto part = [a](std::uint32_t c) { return std::uint8_t((c & 0xFF) * a / 255); };
            bitmap->row(y)[x] = makeArgb(a, part(v >> 16), part(v >> 4), part(v));
        }
    return std::move(*bitmap).makeImage();
}

inline std::shared_ptr<CachedImage> flatImage(int w, int h, int frames = 48) {
    auto image = std::make_shared<CachedImage>();
    image->width = w;
    image->height = h;
    for (int i = 0; i < frames; ++i) image->frames.push_back(flatPicture(w, h, frameColor(i)));
    return image;
}

class FakeImageCache : public TWImageCache {
public:
    std::map<std::uint32_t, TWLightingInfo> lights;

    CachedImagePtr staticImage(std::uint32_t) override { throw std::runtime_error("no pictures"); }
    CachedImagePtr mobileImage(const MobileCacheKey&) override { throw std::runtime_error("no pictures"); }
    void preloadStaticImages(const std::vector<std::uint32_t>&) override {}
    void preloadMobiles(
        const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>&) override {}
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
    TWLightingInfo lightingInfo(std::uint32_t id) override {
        auto found = lights.find(id);
        if (found == lights.end()) throw std::runtime_error("no such light");
        return found->second;
    }
};

// A settings store on a file of its own, removed afterwards.
class TestDefaults {
public:
    TestDefaults() : path_(makePath()), store_(path_) {}
    ~TestDefaults() {
        std::error_code ignored;
        std::filesystem::remove_all(path_.parent_path(), ignored);
    }
    UserDefaults& store() { return store_; }

private:
    static std::filesystem::path makePath() {
        static std::atomic<int> counter{0};
        auto folder = std::filesystem::temp_directory_path() /
                      ("tw-render-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        return folder / "UserDefaults.json";
    }
    std::filesystem::path path_;
    UserDefaults store_;
};

inline DrawConfigState config(LightingMode mode, std::int64_t night = 0, std::int64_t shadowAngle = 90,
                              std::int64_t frameNumber = 0, LightSequence sequence = LightSequence::night(),
                              std::uint8_t lightingByte = 0) {
    DrawConfigState::Inputs inputs;
    inputs.frameNumber = frameNumber;
    inputs.globalNightLevel = night;
    inputs.shadowAngle = shadowAngle;
    inputs.lightSequence = sequence;
    inputs.lightingByte = lightingByte;
    return DrawConfigState(inputs, mode, ScalingMode::smooth);
}

// A renderer of W × H on the main queue of a manual run loop, with a fixed random source.
class RendererTest : public ::testing::Test {
protected:
    void makeRenderer(int width, int height) {
        RendererOptions options;
        options.imageCache = cache;
        options.defaults = &defaults.store();
        options.random = [this](std::uint32_t bound) { return randomValue % bound; };
        renderer = CairoRenderContext::create(width, height, DispatchQueue::main(), options);
    }
    void fillShadow(double grey) {
        Canvas& shadow = probe(*renderer).shadowContext();
        shadow.saveGState();
        shadow.setFillColor(CanvasColor::grey(grey));
        shadow.setBlendMode(BlendMode::copy);
        shadow.fill();
        shadow.restoreGState();
    }
    // Row from the top of a y-up coordinate.
    int row(int yUp) const { return renderer->height() - 1 - yUp; }

    ScopedManualMainLoop mainLoop;
    TestDefaults defaults;
    std::shared_ptr<FakeImageCache> cache = std::make_shared<FakeImageCache>();
    std::uint32_t randomValue = 0;
    std::shared_ptr<CairoRenderContext> renderer;
};

inline void expectNear(int actual, int expected, int tolerance, const std::string& what) {
    EXPECT_LE(std::abs(actual - expected), tolerance) << what << ": " << actual << " vs " << expected;
}

}  // namespace rendertest
