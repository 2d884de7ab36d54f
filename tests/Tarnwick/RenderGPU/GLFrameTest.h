#pragma once
// The fixture of the GPU renderer's frame tests: the frame tests' scenes, cache and defaults, with
// an EGL off-screen context (Mesa; llvmpipe where there is no GPU) to play frames on. Skipped where
// there is none.

#include "tests/Tarnwick/Render/FrameTestSupport.h"
#include "tests/Tarnwick/RenderGPU/GPUTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gputest {

class GLFrameTest : public frametest::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        std::string why;
        gl = OffscreenGLContext::create(&why);
        if (!gl) GTEST_SKIP() << "no off-screen OpenGL here: " << why;
    }

    std::unique_ptr<OffscreenGLContext> gl;
};

}  // namespace gputest
