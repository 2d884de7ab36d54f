// The GPU renderer's texture atlas on an off-screen Mesa context: what it keeps, what it lets go
// and what it reads back at the edges of a picture.

#include "Tarnwick/Render/GPU/GLTextureAtlas.h"
#include "Tarnwick/Render/GPU/OffscreenGLContext.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <gtest/gtest.h>

namespace {

PixelImage solid(int width, int height, std::uint32_t pixel) {
    auto bitmap = BitmapContext::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->row(y)[x] = pixel;
    return std::move(*bitmap).makeImage();
}

class GLTextureAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        gl = OffscreenGLContext::create(&why);
        if (!gl) GTEST_SKIP() << "no off-screen OpenGL here: " << why;
    }

    // The page's texels over the placement's rectangle grown by `border`, rows from the top.
    std::vector<std::uint32_t> texels(const GLTextureAtlas::Placement& at, int width, int height, int border) {
        GLint pageWidth = 0, pageHeight = 0;
        glBindTexture(GL_TEXTURE_2D, at.texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &pageWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &pageHeight);
        std::vector<std::uint32_t> page(std::size_t(pageWidth) * std::size_t(pageHeight));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, page.data());
        const int x0 = int(at.u0 * float(pageWidth) + 0.5f) - border;
        const int y0 = int(at.v0 * float(pageHeight) + 0.5f) - border;
        std::vector<std::uint32_t> result;
        for (int y = y0; y < y0 + height + 2 * border; ++y)
            for (int x = x0; x < x0 + width + 2 * border; ++x) result.push_back(page[std::size_t(y) * pageWidth + x]);
        return result;
    }

    std::unique_ptr<OffscreenGLContext> gl;
};

}  // namespace

TEST_F(GLTextureAtlasTest, APictureIsUploadedOnceWithABorderThatRepeatsItsEdges) {
    GLTextureAtlas atlas(256);
    auto bitmap = BitmapContext::create(2, 2);
    bitmap->row(0)[0] = makeArgb(255, 1, 0, 0);
    bitmap->row(0)[1] = makeArgb(255, 2, 0, 0);
    bitmap->row(1)[0] = makeArgb(255, 3, 0, 0);
    bitmap->row(1)[1] = makeArgb(255, 4, 0, 0);
    const PixelImage picture = std::move(*bitmap).makeImage();
    atlas.beginFrame(1);
    const auto first = atlas.place(picture);
    ASSERT_TRUE(first);
    const auto again = atlas.place(picture);
    ASSERT_TRUE(again);
    EXPECT_EQ(atlas.uploadCount(), 1u);
    EXPECT_EQ(again->u0, first->u0);
    const auto red = [](std::uint32_t p) { return int(redOf(p)); };
    const auto around = texels(*first, 2, 2, 1);
    const std::vector<int> expected = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    ASSERT_EQ(around.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(red(around[i]), expected[i]) << "texel " << i;

    // Another view of the same pixels (a smaller cut-out at the same corner) is another picture.
    const auto corner = picture.cropped(0, 0, 1, 1);
    ASSERT_TRUE(corner);
    ASSERT_TRUE(atlas.place(*corner));
    EXPECT_EQ(atlas.entryCount(), 2u);
}

TEST_F(GLTextureAtlasTest, PagesStartAfreshWhenTheyOverflowAndLargePicturesComeAndGoAlone) {
    GLTextureAtlas atlas(64);
    std::vector<PixelImage> pictures;
    atlas.beginFrame(1);
    // 30 × 30 with their borders fill a 64-pixel page four at a time.
    for (int i = 0; i < 4 * int(GLTextureAtlas::maxSharedPages + 1); ++i) {
        pictures.push_back(solid(30, 30, makeArgb(255, std::uint8_t(i), 0, 0)));
        const auto at = atlas.place(pictures.back());
        ASSERT_TRUE(at);
        EXPECT_EQ(redOf(texels(*at, 30, 30, 0)[31 * 15]), std::uint8_t(i));
    }
    EXPECT_EQ(atlas.pageCount(), GLTextureAtlas::maxSharedPages + 1);
    atlas.beginFrame(2);
    EXPECT_EQ(atlas.pageCount(), 0u) << "too many pages: all start afresh";
    EXPECT_EQ(atlas.entryCount(), 0u);
    const auto placedAgain = atlas.place(pictures.front());
    ASSERT_TRUE(placedAgain);
    EXPECT_EQ(redOf(texels(*placedAgain, 30, 30, 0)[0]), 0);

    // Larger than a page: a page of its own, let go with the picture.
    std::optional<PixelImage> large = solid(100, 10, makeArgb(255, 7, 7, 7));
    ASSERT_TRUE(atlas.place(*large));
    EXPECT_EQ(atlas.pageCount(), 2u);
    large.reset();
    atlas.beginFrame(3);
    EXPECT_EQ(atlas.pageCount(), 1u);
    // Nothing to place, and nothing larger than the context allows.
    EXPECT_FALSE(atlas.place(PixelImage()));
}

// Pages are sized to need: the first is small, a picture that does not fit it gets a page large
// enough, and each further page is twice the one before, up to the page size.
TEST_F(GLTextureAtlasTest, PagesGrowFromSmallToThePageSize) {
    GLTextureAtlas atlas(2048);
    const auto sideOf = [](const GLTextureAtlas::Placement& at) {
        GLint side = 0;
        glBindTexture(GL_TEXTURE_2D, at.texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &side);
        return int(side);
    };
    atlas.beginFrame(1);
    const PixelImage small = solid(30, 30, makeArgb(255, 1, 0, 0));
    const PixelImage wide = solid(600, 20, makeArgb(255, 2, 0, 0));
    const PixelImage big = solid(1500, 1500, makeArgb(255, 3, 0, 0));
    const PixelImage next = solid(1500, 600, makeArgb(255, 4, 0, 0));
    const std::pair<const PixelImage*, int> steps[] = {
        {&small, GLTextureAtlas::firstPageSize}, {&wide, 1024}, {&big, 2048}, {&next, 2048}};
    for (const auto& [picture, side] : steps) {
        const auto at = atlas.place(*picture);
        ASSERT_TRUE(at);
        EXPECT_EQ(sideOf(*at), side) << picture->width() << " x " << picture->height();
        EXPECT_EQ(redOf(texels(*at, picture->width(), picture->height(), 0)[0]), redOf(picture->row(0)[0]));
    }
    EXPECT_EQ(atlas.pageCount(), 4u);
}
