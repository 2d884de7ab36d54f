// Name tags from a warm cache: a lookup plus a blit must cost about what the blit alone costs;
// and what the raster pictures cost to paint (a cold tag, the selection disc).

#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"

#include <benchmark/benchmark.h>

namespace {

// What the frame player does with a name-tag record: the picture over the field, its darkness cleared.
void drawNametag(Canvas& field, Canvas& darkness, const CachedImage& tag, CanvasRect rect) {
    blitPictureOver(field, tag.frames.front(), rect);
    darkness.setFillColor(CanvasColor::grey(0, 1.0));
    darkness.fillRect(rect);
}

TWNametagCache::Key sampleKey() {
    return {"Fenwick Tallowmere",
            NametagBackgroundColor::green,
            NametagBorderColor::black(),
            NametagTextColor::black,
            {},
            true};
}

// The baseline: drawing an already rendered tag into the play field.
void BM_NametagBlitOnly(benchmark::State& state) {
    const CachedImagePtr tag =
        TWNametagCache::makeNametag(sampleKey(), RXRasterTypeSetter::typeSetter(false, false, false));
    Canvas field(800, 600, CanvasFormat::rgba);
    Canvas darkness(800, 600, CanvasFormat::grey);
    const CanvasRect rect = nametagRect(800, 600, 12, 40, tag->width, tag->height);
    for (auto _ : state) drawNametag(field, darkness, *tag, rect);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NametagBlitOnly);

// A warm cache read followed by the same blit.
void BM_NametagWarmCacheDraw(benchmark::State& state) {
    TWNametagCache cache;
    const TWNametagCache::Key key = sampleKey();
    cache.nametag(key);
    cache.cache.barrier();
    Canvas field(800, 600, CanvasFormat::rgba);
    Canvas darkness(800, 600, CanvasFormat::grey);
    for (auto _ : state) {
        const CachedImagePtr tag = cache.nametag(key);
        drawNametag(field, darkness, *tag, nametagRect(800, 600, 12, 40, tag->width, tag->height));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NametagWarmCacheDraw);

// The cache lookup alone.
void BM_NametagWarmLookup(benchmark::State& state) {
    TWNametagCache cache;
    const TWNametagCache::Key key = sampleKey();
    cache.nametag(key);
    cache.cache.barrier();
    for (auto _ : state) benchmark::DoNotOptimize(cache.nametag(key));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NametagWarmLookup);

// What a cold tag costs, for comparison: rendering it from the font.
void BM_NametagRender(benchmark::State& state) {
    const RXRasterTypeSetter& typeSetter = RXRasterTypeSetter::typeSetter(false, false, false);
    for (auto _ : state) benchmark::DoNotOptimize(TWNametagCache::makeNametag(sampleKey(), typeSetter));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NametagRender);

// The selection disc is painted again for every frame that shows it, at the frame's phase.
void BM_SelectionDisc(benchmark::State& state) {
    SelectionSpinner spinner(100);
    double phase = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(spinner.image(phase));
        phase = phase >= 1 ? 0 : phase + 0.01;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectionDisc);

}  // namespace
