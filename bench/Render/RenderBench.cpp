// Draws per second of the software renderer's drawables: a tall mobile with its long shadow and
// its coloured light, as a busy frame draws many of them.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Keeps image loading out of the measurement: the pictures are handed to the drawables directly,
// and a draw that asked this cache for an image or item definition would throw instead of quietly
// timing a lookup.
class NoCache final : public TWImageCache {
public:
    CachedImagePtr staticImage(std::uint32_t) override { throw std::runtime_error("none"); }
    CachedImagePtr mobileImage(const MobileCacheKey&) override { throw std::runtime_error("none"); }
    void preloadStaticImages(const std::vector<std::uint32_t>&) override {}
    void preloadMobiles(
        const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>&) override {}
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("none"); }
    // The same light for every id, so the argument passed doesn't matter.
    TWLightingInfo lightingInfo(std::uint32_t) override { return TWLightingInfo{255, 160, 40, 255, 60, 0}; }
};

// A 48-frame mobile picture of 40 × 60 with a rounded silhouette.
std::shared_ptr<CachedImage> mobilePicture() {
    auto image = std::make_shared<CachedImage>();
    image->width = 40;
    image->height = 60;
    image->castsLongShadow = true;
    image->flickersLighting = true;
    for (int i = 0; i < 48; ++i) {
        auto bitmap = BitmapContext::create(40, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 40; ++x) {
                const int dx = x - 20;
                const int dy = y - 30;
                // An ellipse with half-axes 20 and 30 around (20, 30). In row 30, x = 0 gives 400
                // × 9 = 3600 and stays transparent, while x = 1 gives 3249 and is filled. The
                // frame number changes the colour, up to 47 × 5 = 235, which still fits a byte.
                bitmap->row(y)[x] = dx * dx * 9 + dy * dy * 4 < 3600 ? makeArgb(255, 120, std::uint8_t(i * 5), 80) : 0;
            }
        image->frames.push_back(std::move(*bitmap).makeImage());
    }
    return image;
}

// One iteration draws the light, the shadow and the mobile, so an item in the result is that set
// of three. Pictures, drawables and configuration are built before the timed loop.
void MobileWithLongShadowAndLight(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "tw-render-bench";
    UserDefaults defaults(folder / "UserDefaults.json");
    auto cache = std::make_shared<NoCache>();
    RendererOptions options;
    options.imageCache = cache;
    // A plain pointer to a local: `defaults` is declared before the renderer and so outlives it.
    options.defaults = &defaults;
    auto renderer = CairoRenderContext::create(640, 480, DispatchQueue::create("RenderBench"), options);
    const auto image = mobilePicture();
    const LightingMode mode = state.range(0) ? LightingMode::intense : LightingMode::normal;
    DrawConfigState::Inputs inputs;
    inputs.globalNightLevel = 20;
    inputs.shadowAngle = 135;
    const DrawConfigState config(inputs, mode, ScalingMode::smooth);

    // The three drawables share one direction byte and position, so they belong to the same
    // mobile.
    MobileDrawable mobile(image, 0x05, 30, -12, "Bench", 1, MobileType::player, false);
    MobileShadowDrawable shadow(image, 0x05, 30, -12);
    MobileLightDrawable light(*image, cache->lightingInfo(0), 0x05, 30, -12);
    for (auto _ : state) {
        benchmark::DoNotOptimize(probe(*renderer).drawDrawable(light, config, *cache));
        benchmark::DoNotOptimize(probe(*renderer).drawDrawable(shadow, config, *cache));
        benchmark::DoNotOptimize(probe(*renderer).drawDrawable(mobile, config, *cache));
    }
    state.SetItemsProcessed(state.iterations());
    // With an error code, a failed removal of the temporary folder doesn't throw out of the
    // benchmark.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
// Registers two runs, 0 for normal lighting and 1 for intense.
BENCHMARK(MobileWithLongShadowAndLight)->Arg(0)->Arg(1)->ArgNames({"intense"});

}  // namespace
