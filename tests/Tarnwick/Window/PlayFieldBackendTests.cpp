// The play field's renderer backends: the registry, the surface each backend brings, and the
// software renderer hosted for real, scaled into a larger output.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Render/RenderLayer.h"
#include "tests/Tarnwick/App/AppTestSupport.h"
#include "Tarnwick/Render/TWRenderContext.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/TWGameView.h"
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Window/PlayFieldSurface.h"
#include "Tarnwick/Window/RasterPlayFieldSurface.h"
#include "Tarnwick/Render/Software/RasterLayer.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A renderer whose layer is no raster layer: it draws its own picture into a surface of its own.
class SelfDrawnLayer final : public RenderLayer {};

// It records what the field hands it: "render" with the bubble texts of the state, or "reset".
class SelfDrawingRenderContext final : public TWRenderContext {
public:
    // Each call is flattened to one string, so a test can compare a whole run with a list of
    // literals: bubbles "a" and "b" are recorded as "render a b", a state without bubbles as plain
    // "render". The other two arguments are ignored.
    void render(const TWGameState& state, const std::optional<std::string>&,
                std::shared_ptr<const LabelConfigurationProtocol>) override {
        std::string call = "render";
        for (const auto& bubble : state.speechBubbles()) call += " " + bubble.message;
        calls.push_back(call);
    }
    // The same layer object comes back on each call. Its dynamic type is what a surface factory
    // tests to decide whether it can show this renderer.
    std::shared_ptr<RenderLayer> layer() const override { return layer_; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return {}; }
    std::uint32_t lastRenderedFrame() const override { return 0; }
    void resetBubbles() override { calls.push_back("reset"); }
    int width() const override { return 64; }
    int height() const override { return 48; }
    std::vector<std::string> calls;

private:
    std::shared_ptr<SelfDrawnLayer> layer_ = std::make_shared<SelfDrawnLayer>();
};

// Fills itself with one flat colour, so a single grabbed pixel tells whether this surface or the
// field's own black was painted.
class GreenSurface final : public PlayFieldSurface {
public:
    using PlayFieldSurface::PlayFieldSurface;
    // Scaling and output size are ignored here; the tests check this widget's geometry, which the
    // field sets, and not its output size.
    void setSmoothScaling(bool) override {}
    void setOutputSize(QSize) override {}
    QSize outputSize() const override { return {64, 48}; }

protected:
    // The temporary painter lives until the end of the statement, so painting has ended before the
    // handler returns, as Qt requires.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::green); }
};

// The environment keeps only the address of appSession, so the caller must declare it before the
// session and let it live longer. The character database callback yields a null pointer: these
// sessions have no character data.
std::shared_ptr<TWGameSession> makeSession(const std::shared_ptr<NotificationCenter>& center, TWAppSession& appSession) {
    GameSessionEnvironment env;
    env.updateManager = apptest::applicationUpdateManager(center, QtTestEnvironment::settings(), appSession);
    env.appSession = &appSession;
    env.defaults = &QtTestEnvironment::settings();
    env.characterDb = [] { return std::shared_ptr<CharacterDb>(); };
    env.notificationCenter = center;
    return TWGameSession::create(1, env);
}

// Builds an active state whose opening world holds one speech bubble per text, in the given order.
// An empty list gives a state without bubbles, which the recording renderer notes as "render". The
// texts are taken by value because they are moved into the bubbles.
TWGameSession::State playing(std::vector<std::string> bubbles) {
    TWGameState::OpeningWorld world;
    for (auto& text : bubbles) {
        FrameSpeechBubble bubble;
        bubble.message = std::move(text);
        world.speechBubbles.push_back(std::move(bubble));
    }
    return TWGameSession::State{
        TWGameSession::State::active{TWGameState(std::move(world)), nullptr, nullptr, nullptr, nullptr}};
}

// What the renderers draw with: no pictures, the test program's settings.
RenderBackendResources noPictures() { return RenderBackendResources{.defaults = &QtTestEnvironment::settings()}; }

}  // namespace

TEST(PlayFieldBackends, TheSoftwareRendererIsRegisteredAndUnknownNamesFindNothing) {
    const auto made = RenderBackendRegistry::makeBuiltIn();
    const RenderContextRegistry& registry = *made->contexts();
    const auto names = registry.names();
    // Stops the test here on an empty list, since calling front() on one is undefined.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), RenderContextRegistry::softwareName);
    EXPECT_TRUE(registry.find("software"));
    EXPECT_FALSE(registry.find("no such renderer"));
    EXPECT_FALSE(made->makeSurface(nullptr, nullptr));
}

// The same session and renderer are shown twice, before and after a matching surface factory is
// registered, so the factory alone accounts for the different picture.
TEST(PlayFieldBackends, AFieldHostsTheSurfaceOfTheBackendThatKnowsItsRenderer) {
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    auto session = makeSession(center, appSession);
    auto renderer = std::make_shared<SelfDrawingRenderContext>();
    const auto registry = RenderBackendRegistry::makeBuiltIn();
    {
        // No backend knows this renderer yet: the field stays black.
        TWGameView view(session, renderer, *registry, QSize(128, 96));
        EXPECT_EQ(view.surface(), nullptr);
        // The point (64, 48) is the centre of the 128 by 96 field.
        EXPECT_EQ(QColor(view.grab().toImage().pixel(64, 48)), QColor(Qt::black));
    }

    // A factory answers null for a layer it does not know. The surface it makes gets the parent
    // widget it was handed, so Qt's parent and child ownership deletes it along with the field.
    registry->addSurface([](const std::shared_ptr<TWRenderContext>& r, QWidget* parent) -> PlayFieldSurface* {
        if (!std::dynamic_pointer_cast<SelfDrawnLayer>(r->layer())) return nullptr;
        return new GreenSurface(parent);
    });
    {
        TWGameView view(session, renderer, *registry, QSize(128, 96));
        ASSERT_NE(view.surface(), nullptr);
        EXPECT_EQ(view.surface()->geometry(), QRect(0, 0, 128, 96));
        EXPECT_TRUE(view.surface()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the field takes the mouse";
        EXPECT_EQ(QColor(view.grab().toImage().pixel(64, 48)), QColor(Qt::green));
        // Qt holds back the resize event of a hidden widget until it is shown. Showing the view
        // first makes the resize take effect at once, so the surface's geometry can be checked on
        // the next line.
        view.show();
        view.resize(200, 150);
        EXPECT_EQ(view.surface()->geometry(), QRect(0, 0, 200, 150));
    }
}

TEST(PlayFieldBackends, EveryStateAnnouncedReachesTheRendererOnceAndInOrder) {
    // The notices of a batch of frames wait for the main thread together; each must hand the
    // renderer the state it announced, not the session's newest one.
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    auto session = makeSession(center, appSession);
    auto renderer = std::make_shared<SelfDrawingRenderContext>();
    const auto registry = RenderBackendRegistry::makeBuiltIn();
    TWGameView view(session, renderer, *registry, QSize(128, 96));
    struct Case {
        const char* name;
        std::vector<TWGameSession::State> posted;
        std::vector<std::string> calls;
    };
    // A loginSucceeded state draws nothing and is expected to arrive as "reset", so the bubbles of
    // the first movie do not carry over into the second.
    const std::vector<Case> cases = {
        {"a bubble in an early frame of a batch",
         {playing({"early"}), playing({}), playing({"late"})},
         {"render early", "render", "render late"}},
        {"a second movie in the same window",
         {playing({"first movie"}),
          TWGameSession::State{TWGameSession::State::loginSucceeded{"", nullptr, nullptr}}, playing({})},
         {"render first movie", "reset", "render"}},
    };
    for (const Case& c : cases) {
        // One view and one renderer serve all cases, so the calls of the case before must be
        // dropped first.
        renderer->calls.clear();
        // The whole batch is posted before events are processed. A field that read the session's
        // current state on delivery would record "render late" three times in the first case,
        // instead of "render early", "render", "render late".
        for (const auto& state : c.posted) {
            session->replaceState(state);
            session->postStatusChanged();
        }
        // Waiting for at least the expected number ends the wait even if too many calls arrive;
        // the exact comparison below then reports extra, wrong or misordered ones.
        EXPECT_TRUE(processEventsUntil([&] { return renderer->calls.size() >= c.calls.size(); })) << c.name;
        EXPECT_EQ(renderer->calls, c.calls) << c.name;
    }
}

TEST(PlayFieldBackends, TheSoftwareRendererDrawsAFrameIntoTheOutputSizeItIsGiven) {
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    auto session = makeSession(center, appSession);
    const auto registry = RenderBackendRegistry::makeBuiltIn();
    const auto backend = registry->contexts()->find(RenderContextRegistry::softwareName);
    ASSERT_TRUE(backend);
    // No image cache: the renderer clears to its background and draws nothing else.
    auto renderer = backend->makeRenderContext(40, 30, noPictures(), DispatchQueue::main());
    ASSERT_TRUE(renderer);
    TWGameView view(session, renderer, *registry, QSize(80, 60));
    // The cast also checks that the built-in registry pairs the software renderer's layer with the
    // raster surface. The view owns the surface, so the pointer is good only while the view lives.
    auto* surface = dynamic_cast<RasterPlayFieldSurface*>(view.surface());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->outputSize(), QSize(80, 60)) << "the field draws at its own size, not the render's";
    surface->setOutputSize(QSize(80, 60));
    EXPECT_EQ(surface->outputSize(), QSize(80, 60));
    // A default QSize is invalid and counts as empty, which drops the 80 by 60 output for the
    // renderer's own 40 by 30.
    surface->setOutputSize({});
    EXPECT_EQ(surface->outputSize(), QSize(40, 30)) << "empty: the render size again";
}

// The raster surface neither clears its canvas nor fills black before an opaque picture: a paint
// the layer need not draw for shows the picture drawn before, and a translucent layer still
// shows black beneath it.
TEST(PlayFieldBackends, TheRasterSurfaceShowsWhatItsLayerLastDrew) {
    // Counts its draws and paints only the left half: on a canvas 40 wide it fills x from 0 to 20.
    // So x = 5 shows the layer's colour and x = 35 shows what lies beneath.
    class Painter final : public RenderLayerDelegate {
    public:
        void drawLayer(RenderLayer&, Canvas& canvas) override {
            ++draws;
            canvas.clearAll();
            canvas.setFillColor(colour);
            canvas.fillRect({0, 0, double(canvas.width()) / 2, double(canvas.height())});  // the left half
        }
        int draws = 0;
        CanvasColor colour = CanvasColor::rgb(0, 1, 0);
    };
    for (bool opaque : {true, false}) {
        auto painter = std::make_shared<Painter>();
        auto layer = std::make_shared<RasterLayer>();
        layer->setOpaque(opaque);
        layer->setDelegate(painter);
        RasterPlayFieldSurface surface(layer, QSize(40, 30));
        surface.resize(40, 30);
        // Grabbing paints the widget synchronously, so the draw count can be read straight
        // afterwards without running the event loop.
        QImage shown = surface.grab().toImage();
        EXPECT_EQ(painter->draws, 1);
        EXPECT_EQ(QColor(shown.pixel(5, 15)), QColor(Qt::green));
        // Only the translucent layer promises black in the undrawn half; for an opaque one nothing
        // is filled beneath, so that pixel is left unchecked.
        if (!opaque) {
            EXPECT_EQ(QColor(shown.pixel(35, 15)), QColor(Qt::black)) << "black beneath";
        }
        shown = surface.grab().toImage();
        EXPECT_EQ(painter->draws, 1) << "nothing asked for a new picture";
        EXPECT_EQ(QColor(shown.pixel(5, 15)), QColor(Qt::green));
        painter->colour = CanvasColor::rgb(1, 0, 0);
        // Changing the colour does not itself ask for a new picture. This request does, and raises
        // the count from 1 to 2 at the next paint.
        layer->setNeedsDisplay();
        shown = surface.grab().toImage();
        EXPECT_EQ(painter->draws, 2);
        EXPECT_EQ(QColor(shown.pixel(5, 15)), QColor(Qt::red));
    }
}

TEST(PlayFieldBackends, ThePreferredRendererFallsBackToSoftwareWhenTheGPUCannotStart) {
    const auto registry = RenderBackendRegistry::makeBuiltIn();
    // Finding the name shows only that the renderer is registered, not that it can start on this
    // machine.
    EXPECT_TRUE(registry->contexts()->find(RenderContextRegistry::gpuName));
    const RendererChoice software = makePreferredRenderer(*registry->contexts(), 40, 30, noPictures(), false);
    ASSERT_TRUE(software.renderer);
    // Software that was asked for is no fallback, so no reason is given.
    EXPECT_FALSE(software.fallbackReason);
    EXPECT_TRUE(std::dynamic_pointer_cast<RasterLayer>(software.renderer->layer()));

    // Wherever it runs, asking for the GPU renderer gives a renderer: the GPU one, or the
    // software one with the reason it fell back.
    const RendererChoice gpu = makePreferredRenderer(*registry->contexts(), 40, 30, noPictures(), true);
    ASSERT_TRUE(gpu.renderer);
    const bool fellBack = bool(std::dynamic_pointer_cast<RasterLayer>(gpu.renderer->layer()));
    // Holds in both directions: a raster layer must come with a reason, and a GPU renderer must
    // come without one. The test therefore passes on machines with and without a usable GPU.
    EXPECT_EQ(fellBack, gpu.fallbackReason.has_value());
    if (gpu.fallbackReason) EXPECT_FALSE(gpu.fallbackReason->empty());
    EXPECT_EQ(gpu.renderer->width(), 40);
}
