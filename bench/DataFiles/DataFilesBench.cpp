// Decoding speed of large bitmaps against the memory-bandwidth floor, and the cost of image-cache
// hits.

#include "bench/support/BenchLimit.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

using namespace datafixtures;

namespace {

// A mobile sheet of 16 × 3 frames of 64 × 128 pixels (1024 × 384): sprite-like rows of runs of
// 1 to 24 pixels, a third of them transparent background, the rest random colours.
SyntheticImage sheet(std::uint32_t id) {
    SyntheticImage image;
    image.id = id;
    image.width = 1024;
    image.height = 384;
    image.valueBits = 8;
    image.runBits = 5;
    image.definition.flags = 0x2000 | 0x8000;
    std::mt19937 random(7);
    image.indices.reserve(std::size_t(image.width) * image.height);
    while (image.indices.size() < std::size_t(image.width) * image.height) {
        const std::uint32_t length = 1 + random() % 24;
        const bool background = random() % 3 == 0;
        for (std::uint32_t k = 0; k < length && image.indices.size() < std::size_t(image.width) * image.height; ++k)
            image.indices.push_back(background ? 0 : (length < 4 ? random() % 64 : 1 + length));
    }
    for (int i = 0; i < 64; ++i) image.colorMap.push_back(static_cast<std::uint8_t>(i * 3));
    return image;
}

struct Fixture {
    std::shared_ptr<TWImageFile> file;
    std::span<const std::uint8_t> bitmapBytes;
    std::size_t pixels = 0;

    Fixture() {
        ImageFileBuilder builder;
        builder.setVersion(1223);
        builder.addImage(sheet(0));
        for (std::uint32_t id = 1; id < 8; ++id) {
            SyntheticImage small = gradientImage(id, 64, 32, 8);
            small.definition.frames = 2;
            builder.addImage(small);
        }
        file = std::make_shared<TWImageFile>(std::make_shared<const TWFileCore>(builder.build()));
        bitmapBytes = *file->file().bytes(fourCharCode("Bit2"), 0);
        pixels = 1024 * 384;
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Seconds per plain fill of a buffer of `pixels` 32-bit pixels: the floor any decoder writing
// that buffer must pay.
double plainFillSeconds(std::size_t pixels) {
    std::vector<std::uint32_t> buffer(pixels);
    constexpr int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0xFF000000u + static_cast<std::uint32_t>(i));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void reportRate(benchmark::State& state, std::size_t pixels) {
    state.counters["Mpx/s"] = benchmark::Counter(
        static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Indices only: the run-length stream through FastRXBitReader.
void BM_DecodeBitmap(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(TWImageFile::decodeBitmap(0, f.bitmapBytes));
    reportRate(state, f.pixels);
}
BENCHMARK(BM_DecodeBitmap)->Unit(benchmark::kMicrosecond);

// Colour indices to pixels, with custom colours.
void BM_FillPixels(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto bitmap = f.file->bitmap(0);
    const auto colors = f.file->colorMap(0);
    const std::vector<std::uint8_t> custom{10, 20, 30, 40};
    for (auto _ : state)
        benchmark::DoNotOptimize(TWImageFile::renderBitmap(bitmap, colors, transparentPalette(), &custom));
    reportRate(state, f.pixels);
}
BENCHMARK(BM_FillPixels)->Unit(benchmark::kMicrosecond);

// The whole path from the file's bytes to a picture, compared with a plain fill of the same
// buffer ("vsPlainFill": how many plain fills one decode costs).
void BM_DecodeImage(benchmark::State& state) {
    const Fixture& f = fixture();
    const double floor = plainFillSeconds(f.pixels);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(f.file->image(0, std::vector<std::uint8_t>{10, 20, 30}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reportRate(state, f.pixels);
    state.counters["vsPlainFill"] = seconds / static_cast<double>(state.iterations()) / floor;
    state.counters["plainFillMpx/s"] = static_cast<double>(f.pixels) / floor / 1e6;
    benchlimit::report(state, static_cast<double>(f.pixels) * static_cast<double>(state.iterations()) / seconds,
                       static_cast<double>(f.pixels) / floor, ">= 1/3 of a plain fill (ratio >= 0.33)",
                       "plain fill of the same pixels");
}
BENCHMARK(BM_DecodeImage)->Unit(benchmark::kMicrosecond);

// A mobile built from cached bitmap and colour map: the cost of re-colouring for a new wearer.
void BM_CacheMobileRecolor(benchmark::State& state) {
    const Fixture& f = fixture();
    TWImageCacheImpl cache(f.file);
    cache.mobileImage({0, std::nullopt});
    std::uint8_t wearer = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cache.buildMobileImage({0, std::vector<std::uint8_t>{++wearer}}));
    reportRate(state, f.pixels);
}
BENCHMARK(BM_CacheMobileRecolor)->Unit(benchmark::kMicrosecond);

void BM_CacheStaticHit(benchmark::State& state) {
    TWImageCacheImpl cache(fixture().file);
    for (std::uint32_t id = 1; id < 8; ++id) cache.staticImage(id);
    cache.barrier();
    std::uint32_t id = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cache.staticImage(1 + (id++ % 7)));
}
BENCHMARK(BM_CacheStaticHit);

void BM_CacheMobileHit(benchmark::State& state) {
    TWImageCacheImpl cache(fixture().file);
    const MobileCacheKey key{0, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    cache.mobileImage(key);
    cache.barrier();
    for (auto _ : state) benchmark::DoNotOptimize(cache.mobileImage(key));
}
BENCHMARK(BM_CacheMobileHit);

}  // namespace
