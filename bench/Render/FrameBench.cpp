// Whole frames of the software and the GPU renderer side by side, at the play field's size
// (547 × 540), at 1x and 2x output scale: a night scene of 50 mobiles, 200 static pictures (ten
// of them lamps) and 10 speech bubbles, one new bubble per frame. Reports frames per second, the
// share of a 60 Hz frame budget (1/60 s) that one frame takes, and (software) the time of each
// pass. The GPU renderer's frames are timed with a new scene every frame (somebody walks, or the
// lamps flicker) and, beside them, with the same scene every frame. The GPU renderer runs off
// screen (EGL surfaceless; llvmpipe where there is no GPU) and each frame is waited for
// (glFinish), so its time is the whole frame's. No machine here has a GPU, so the GPU renderer is
// judged by what a GPU pays for, per steady frame: draw calls, state changes, uniform sets, bytes
// uploaded, read-backs, blits and the pixels shaded (an occlusion query of the fragments that
// reach the pictures).

#include "bench/Render/GLCallCounter.h"
#include "bench/support/BenchLimit.h"
#include "tests/Tarnwick/Render/CairoRenderContextProbe.h"
#include "tests/Tarnwick/Render/FrameFixtures.h"
#include "tests/Tarnwick/RenderGPU/GPUTestSupport.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Render/GPU/GLFramePlayer.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <unistd.h>

using namespace framefixtures;

namespace {

// A lamp whose light flickers, as a torch's or a fire's does: each frame the light stands a pixel
// off at random, so a scene lit by such lamps is new every frame.
constexpr std::uint32_t kFlickeringLamp = 13;

// The scene's pictures with the flickering lamp among them (the lamp's own pixels and light).
std::shared_ptr<const TWImageFile> imageFile() {
    static const std::shared_ptr<const TWImageFile> file = [] {
        datafixtures::ImageFileBuilder builder = sceneImageFileBuilder();
        datafixtures::SyntheticImage lamp;
        lamp.id = kFlickeringLamp;
        lamp.bitmapId = kLamp;
        lamp.colorMapId = kLamp;
        lamp.definition.flags =
            TWImageFlags::emitsLight | TWImageFlags::colorZeroIsTransparent | TWImageFlags::flickersLight;
        lamp.definition.lightingId = kLight;
        lamp.definition.layer = 1;
        builder.addImage(lamp);
        return std::make_shared<const TWImageFile>(
            std::make_shared<const TWFileCore>(builder.build(), "/tmp/frame-bench.twdata"));
    }();
    return file;
}

// A random source that goes on from draw to draw, as the system's does, but the same in every
// run.
RandomSource advancingRandom() {
    return [seed = std::uint32_t(1)](std::uint32_t bound) mutable {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;  // the low bits of this generator repeat soon
    };
}

// What changes from one frame's scene to the next besides the bubbles, which lie over it.
enum class Scene {
    still,       // nothing: every frame's scene is the last one's
    walking,     // the first mobile walks, a pixel a frame
    flickering,  // everybody stands, but the lamps flicker: their lights move every frame
};

// The scene of frame `k`: everything fixed but which speaker says something new and what `scene`
// changes.
FrameInput crowdedNight(int k, Scene scene = Scene::still) {
    FrameInput input;
    input.lines.push_back("/nt 80 -2 0");
    input.groundEverywhere();  // 36 tiles
    const std::uint32_t lamp = scene == Scene::flickering ? kFlickeringLamp : kLamp;
    for (int i = 0; i < 10; ++i) input.addStatic(lamp, -250 + 50 * i, (i % 2) ? -120 : 130);
    for (int i = 0; i < 100; ++i) input.addStatic(kShadowPicture, -260 + (i % 10) * 55, -250 + (i / 10) * 50);
    for (int i = 0; i < 54; ++i) input.addStatic(kGround, -200 + (i % 9) * 50, -200 + (i / 9) * 70);
    static const std::uint32_t kinds[] = {kWalker, kTallWalker, kTorchBearer, kMonster, kWalker};
    for (int i = 0; i < 50; ++i) {
        const auto id = std::uint8_t(i + 1);
        const std::uint32_t image = kinds[i % 5] == kTorchBearer && i >= 25 ? kWalker : kinds[i % 5];
        const MobileType type = image == kMonster ? MobileType::monster : MobileType::player;
        const int step = scene == Scene::walking && i == 0 ? k : 0;
        input.define(id, type, "Mobile" + std::to_string(i), std::uint16_t(image))
            .place(id, std::int16_t(-250 + (i % 10) * 52 + step), std::int16_t(-220 + (i / 10) * 95),
                   std::uint8_t(i % 16), std::uint8_t((i % 8) << 4));
    }
    const int speaker = 1 + (k % 10) * 5;  // ten players in turn
    input.say(std::uint8_t(speaker), "Frame " + std::to_string(k) + ": shall we go to the market today?");
    return input;
}

class Fixture {
public:
    explicit Fixture(Scene scene = Scene::still) : defaultsPath_(makeDefaultsPath()), defaults_(defaultsPath_) {
        RendererOptions options;
        options.imageCache = std::make_shared<TWImageCacheImpl>(imageFile());
        options.defaults = &defaults_;
        options.random = advancingRandom();
        options.nametagCache = nametagCache();
        options.bubbleFactory = bubbleFactory();
        renderer = CairoRenderContext::create(kWidth, kHeight, DispatchQueue::main(), options);
        TWGameState state = firstState();
        for (int k = 0; k < 10; ++k) {
            state = crowdedNight(k, scene).step(state, std::uint32_t(k + 1));
            states.push_back(state);
        }
        // Warm the caches and fill the bubble slots.
        Canvas target(kWidth, kHeight, CanvasFormat::rgba);
        for (const auto& s : states) drawOne(s, target, nullptr);
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(defaultsPath_.parent_path(), ignored);
    }

    void drawOne(const TWGameState& state, Canvas& target, FramePassTimes* times) {
        renderer->render(state, std::nullopt, labels);
        probe(*renderer).draw(target, times);
    }

    // The settings both renderers read (the lighting mode among them).
    UserDefaults& defaults() { return defaults_; }

    ScopedManualMainLoop mainLoop;
    std::shared_ptr<TableLabels> labels = std::make_shared<TableLabels>();
    std::shared_ptr<CairoRenderContext> renderer;
    std::vector<TWGameState> states;

private:
    static std::filesystem::path makeDefaultsPath() {
        return std::filesystem::temp_directory_path() / ("tw-frame-bench-" + std::to_string(::getpid())) /
               "UserDefaults.json";
    }
    std::filesystem::path defaultsPath_;
    UserDefaults defaults_;
};

double cairoBlitsPerSecond(const Fixture& fixture, int scale);

// Software frames of the crowd at `scale`, reported beside the cairo blit of the same sprites with
// the time of each pass. `paintWhole` drops the picture kept from the frame before each time.
void runSoftwareFrames(benchmark::State& state, int scale, bool walking, bool paintWhole, const char* goal) {
    Fixture fixture(walking ? Scene::walking : Scene::still);
    Canvas target(kWidth * scale, kHeight * scale, CanvasFormat::rgba);
    FramePassTimes times;
    std::size_t k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (paintWhole) probe(*fixture.renderer).context();  // handing the picture out drops the kept one
        fixture.drawOne(fixture.states[k++ % fixture.states.size()], target, &times);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchlimit::report(state, double(state.iterations()) / seconds, cairoBlitsPerSecond(fixture, scale), goal,
                       "cairo blit of the same sprites");
    const double frames = double(state.iterations());
    const auto ms = [frames](std::chrono::nanoseconds t) { return double(t.count()) / 1e6 / frames; };
    const double frameMs = ms(times.scene + times.drawables + times.lighting + times.overlay + times.output);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["budget60Hz"] = frameMs / (1000.0 / 60.0);  // 1 = the whole 1/60 s
    state.counters["sceneMs"] = ms(times.scene);
    state.counters["drawablesMs"] = ms(times.drawables);
    state.counters["lightingMs"] = ms(times.lighting);
    state.counters["overlayMs"] = ms(times.overlay);
    state.counters["outputMs"] = ms(times.output);
}

// Second argument 1: somebody walks, so no frame's scene is the last one's.
void BM_FullFrame(benchmark::State& state) {
    runSoftwareFrames(state, int(state.range(0)), state.range(1) != 0, false, "<= 1 ms a frame at 2x on one core");
}
// The same walking scene with every frame painted whole (as when lights flicker or the crowd
// moves everywhere): the picture kept from the frame before is dropped each time.
void BM_FullFramePaintedWhole(benchmark::State& state) {
    runSoftwareFrames(state, int(state.range(0)), true, true,
                      "none of its own (every frame painted whole, as when everything moves)");
}
BENCHMARK(BM_FullFramePaintedWhole)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both renderers' whole frames: at 1x and 2x, standing and walking, in milliseconds of wall-clock
// time (the GPU's work runs on the driver's threads, llvmpipe's rasteriser threads, so the calling
// thread's processor time would leave it out).
void frameCases(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FullFrame)->Apply(frameCases);

// The limit beside the software frame: cairo blitting the same frame's pictures (every image
// record of the scene: statics, mobiles, tags) into a picture of the output size, nothing else.
class CairoBlitOfTheSprites {
public:
    CairoBlitOfTheSprites(const Fixture& fixture, int scale);
    void operator()() {
        for (const auto& [image, rect] : sprites_) target_.drawImage(image, rect);
        benchmark::ClobberMemory();
    }
    std::size_t sprites() const { return sprites_.size(); }

private:
    std::vector<std::pair<CanvasImage, CanvasRect>> sprites_;
    Canvas target_;
};

CairoBlitOfTheSprites::CairoBlitOfTheSprites(const Fixture& fixture, int scale)
    : target_(kWidth * scale, kHeight * scale, CanvasFormat::rgba) {
    const TWGameState& first = fixture.states.front();
    const DrawConfigState config(DrawConfigState::inputsOf(first), LightingMode::normal, ScalingMode::jagged);
    const std::optional<std::string> noSelection;
    const FrameDescriptionInputs inputs{first, *fixture.labels, noSelection, false, false, kWidth, kHeight};
    TWImageCacheImpl cache(imageFile());
    const FrameDescription frame = describeScene(
        inputs, config, cache, *nametagCache(), [](std::uint32_t bound) { return bound / 2; }, Logger("bench.frame"));
    for (const DrawRecord& record : frame.scene)
        if (record.paint == DrawPaint::image && !record.image.isNull())
            sprites_.emplace_back(CanvasImage(record.image),
                                  CanvasRect{record.rect.x * scale, record.rect.y * scale, record.rect.width * scale,
                                             record.rect.height * scale});
}

double cairoBlitsPerSecond(const Fixture& fixture, int scale) {
    CairoBlitOfTheSprites blit(fixture, scale);
    return benchlimit::itemsPerSecond(blit);
}

void BM_CairoBlitOfTheSprites(benchmark::State& state) {
    const int scale = int(state.range(0));
    Fixture fixture;
    CairoBlitOfTheSprites blit(fixture, scale);
    for (auto _ : state) blit();
    state.counters["sprites"] = double(blit.sprites());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CairoBlitOfTheSprites)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The GPU renderer's frames of `scene` at `scale`, under intense lighting (shadows take their
// colour from what lies under them) when `intense`, beside the software renderer's.
void runGPUFrames(benchmark::State& state, int scale, Scene scene, bool intense, const std::string& goal) {
    std::string why;
    auto gl = OffscreenGLContext::create(&why);
    if (!gl) {
        state.SkipWithError(("no off-screen OpenGL: " + why).c_str());
        return;
    }
    Fixture fixture(scene);  // its states, and its software renderer for the comparison
    if (intense) AppDefaults(fixture.defaults()).setLightingMode(LightingMode::intense);
    RendererOptions options;
    options.defaults = &fixture.defaults();
    options.imageCache = std::make_shared<TWImageCacheImpl>(imageFile());
    options.random = advancingRandom();
    options.nametagCache = nametagCache();
    options.bubbleFactory = bubbleFactory();
    auto gpu = GLRenderContext::create(kWidth, kHeight, DispatchQueue::main(), options);
    const auto layer = gputest::glLayerOf(*gpu);
    // The frame of `s`, described on the main queue's turn as the play field has it.
    const auto describe = [&](const TWGameState& s) {
        gputest::describeNow(*gpu, s, std::nullopt, fixture.labels,
                             [&](auto done) { return fixture.mainLoop.runUntil(done); });
    };
    GLFramePlayer player(kWidth, kHeight);
    // The output: a framebuffer of the scaled size.
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth * scale, kHeight * scale, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The output keeps the last frame, as the play field's framebuffer does: only what changed is
    // drawn into it (and read back there).
    const auto drawOne = [&](const TWGameState& s) {
        describe(s);
        player.play(*layer->frame(), framebuffer, kWidth * scale, kHeight * scale, std::nullopt, true);
        glFinish();
    };
    for (const auto& s : fixture.states) drawOne(s);  // warm the texture cache and the bubbles
    std::size_t k = 0;
    const auto processTime = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double processStart = processTime();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) drawOne(fixture.states[k++ % fixture.states.size()]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // The processor time of all threads (the driver's included) per frame: on llvmpipe the
    // GPU's work, which the wall-clock time shows only as well as the machine is idle.
    state.counters["processMs"] = (processTime() - processStart) * 1000 / frames;
    // What the GPU is asked for, per steady frame: one more round of the frames, counted, going on
    // from the last one timed (starting the round over could repeat that frame's scene).
    GLuint query = 0;
    glGenQueries(1, &query);
    const GLCallCounts before = glCallCounts();
    std::uint64_t shaded = 0;
    std::int64_t outputChanged = 0;
    int newScenes = 0;
    std::shared_ptr<const FrameDescription> last = layer->frame();
    for (std::size_t n = 0; n < fixture.states.size(); ++n) {
        glBeginQuery(GL_SAMPLES_PASSED, query);
        describe(fixture.states[k++ % fixture.states.size()]);
        const std::shared_ptr<const FrameDescription>& frame = layer->frame();
        if (frame->scene != last->scene || !(frame->lighting == last->lighting)) ++newScenes;
        last = frame;
        player.play(*frame, framebuffer, kWidth * scale, kHeight * scale, std::nullopt, true);
        outputChanged += player.lastOutputChange().area();
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint64 samples = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &samples);
        shaded += samples;
    }
    const GLCallCounts after = glCallCounts();
    glDeleteQueries(1, &query);
    const double counted = double(fixture.states.size());
    const auto perFrame = [counted](std::uint64_t from, std::uint64_t to) { return double(to - from) / counted; };
    state.counters["drawCalls"] = perFrame(before.drawCalls, after.drawCalls);
    state.counters["stateChanges"] = perFrame(before.stateChanges, after.stateChanges);
    state.counters["uniformSets"] = perFrame(before.uniformSets, after.uniformSets);
    state.counters["uploadKB"] = perFrame(before.uploadedBytes, after.uploadedBytes) / 1024;
    state.counters["readbacks"] = perFrame(before.readbacks, after.readbacks);
    state.counters["blits"] = perFrame(before.blits, after.blits);
    state.counters["blitPixels"] = perFrame(before.blitPixels, after.blitPixels);
    state.counters["shadedPixels"] = double(shaded) / counted;
    // The share of frames whose scene is not the last one's, so the player draws it (1: every
    // frame; 0: only the bubbles over the kept picture).
    state.counters["newScenes"] = double(newScenes) / counted;
    // The output pixels drawn again (and what the play field reads back).
    state.counters["outputPixels"] = double(outputChanged) / counted;
    // Beside it in the same run: the software renderer's whole frame at the same scale.
    Canvas target(kWidth * scale, kHeight * scale, CanvasFormat::rgba);
    std::size_t j = 0;
    const double software = benchlimit::itemsPerSecond(
        [&] { fixture.drawOne(fixture.states[j++ % fixture.states.size()], target, nullptr); });
    benchlimit::report(state, frames / seconds, software, goal,
                       "the software renderer's frame at the same scale; GPU: " + gl->renderer());
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}

// Frames whose scene changes, so that each one is drawn: second argument 0, a player standing
// among flickering lamps; 1, somebody walking. Third argument 1: intense lighting.
void BM_GPUFrame(benchmark::State& state) {
    runGPUFrames(state, int(state.range(0)), state.range(1) != 0 ? Scene::walking : Scene::flickering,
                 state.range(2) != 0,
                 "<= 16 draw calls and <= 64 KB uploaded per steady frame, >= 1/3 of the software renderer's rate");
}
BENCHMARK(BM_GPUFrame)
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Frames whose scene is the last one's (only the bubbles change over it): what the player keeps
// saves. Second argument 1: intense lighting.
void BM_GPUFrameStillScene(benchmark::State& state) {
    runGPUFrames(state, int(state.range(0)), Scene::still, state.range(1) != 0,
                 "<= 16 draw calls and <= 64 KB uploaded per steady frame");
}
BENCHMARK(BM_GPUFrameStillScene)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
