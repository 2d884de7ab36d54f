// The registry every render context comes from: the play field's renderer falls back to the
// registry's own software renderer, and stills come from the backends that draw them.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/RenderBackends/RenderContextRegistry.h"
#include "tests/Tarnwick/Render/RenderTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A renderer that draws nothing; it tells the registry's entries apart.
class StandInRenderContext final : public TWRenderContext {
public:
    void render(const TWGameState&, const std::optional<std::string>&,
                std::shared_ptr<const LabelConfigurationProtocol>) override {}
    std::shared_ptr<RenderLayer> layer() const override { return nullptr; }
    std::vector<VisibleCharacter> charactersFromTopDown() const override { return {}; }
    std::uint32_t lastRenderedFrame() const override { return 0; }
    void resetBubbles() override {}
    int width() const override { return 1; }
    int height() const override { return 1; }
};

class RenderContextRegistryTest : public ::testing::Test {
protected:
    ScopedManualMainLoop mainLoop;
    rendertest::TestDefaults defaults;
    RenderBackendResources resources{.defaults = &defaults.store()};
};

}  // namespace

// Where the GPU renderer cannot start (here: no way to an OpenGL context), the play field gets the
// software renderer the registry holds, not one made past it.
TEST_F(RenderContextRegistryTest, TheFallbackIsTheRegistrysSoftwareRenderer) {
    const auto registry = RenderContextRegistry::makeBuiltIn({});
    auto standIn = std::make_shared<StandInRenderContext>();
    RenderBackend software;
    software.name = std::string(RenderContextRegistry::softwareName);
    software.makeRenderContext = [standIn](int, int, const RenderBackendResources&, std::shared_ptr<DispatchQueue>) {
        return standIn;
    };
    registry->add(software);
    const RendererChoice choice = makePreferredRenderer(*registry, 40, 30, resources, true);
    EXPECT_EQ(choice.renderer, standIn);
    EXPECT_EQ(choice.fallbackReason, std::optional<std::string>("no way to an OpenGL context"));
}

// A movie's preview is a still of the software renderer, at the size asked for; a backend that
// draws only on its surface, and a name nobody registered, give none.
TEST_F(RenderContextRegistryTest, StillsComeFromTheBackendsThatDrawThem) {
    const auto registry = RenderContextRegistry::makeBuiltIn({});
    const TWGameState state{TWGameState::OpeningWorld{}};
    const auto still = [&](std::string_view name) {
        return registry->drawStill(name, state, nullptr, 40, 30, resources, DispatchQueue::main());
    };
    const PixelImage software = still(RenderContextRegistry::softwareName);
    ASSERT_FALSE(software.isNull());
    EXPECT_EQ(software.width(), 40);
    EXPECT_EQ(software.height(), 30);
    EXPECT_TRUE(still(RenderContextRegistry::gpuName).isNull());
    EXPECT_TRUE(still("no such renderer").isNull());
}
