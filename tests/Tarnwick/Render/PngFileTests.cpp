// The font sheets are read without cairo; they must come out as the software canvas reads a PNG.
#include "Tarnwick/Render/Raster/PngFile.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

TEST(PngFile, ReadsPremultipliedPixelsAsTheCanvasDoes) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tw-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Every alpha level with colours that round differently when premultiplied.
    Canvas canvas(256, 3, CanvasFormat::rgba);
    for (int x = 0; x < 256; ++x) {
        // Row 0 holds the colour and varies alpha; row 1 holds alpha at 0.6 and varies the colour.
        canvas.setFillColor(CanvasColor::rgb(1, 0.5, 0.2, x / 255.0));
        canvas.fillRect({double(x), 0, 1, 1});
        canvas.setFillColor(CanvasColor::rgb(x / 255.0, 1 - x / 255.0, 0.7, 0.6));
        canvas.fillRect({double(x), 1, 1, 1});
    }
    const auto file = dir / "levels.png";
    ASSERT_EQ(cairo_surface_write_to_png(canvas.surface(), file.c_str()), CAIRO_STATUS_SUCCESS);

    const std::optional<PixelImage> read = readPng(file);
    cairo_surface_t* expected = cairo_image_surface_create_from_png(file.c_str());
    // Must pass before read is dereferenced, as using an empty optional that way is undefined
    // behaviour.
    ASSERT_TRUE(read);
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_format(expected), CAIRO_FORMAT_ARGB32);
    const CanvasImage reference = CanvasImage::fromSurface(expected, CanvasFormat::rgba);
    cairo_surface_destroy(expected);
    ASSERT_EQ(read->width(), 256);
    ASSERT_EQ(read->height(), 3);
    // Counting mismatches gives a broken reader one failure with a total instead of up to 768
    // messages.
    int wrong = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x)
            if (read->pixel(x, y) != reference.pixel(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before readPng opens it.
    std::ofstream(dir / "not.png") << "not a picture";
    EXPECT_FALSE(readPng(dir / "not.png"));
    EXPECT_FALSE(readPng(dir / "missing.png"));
    std::filesystem::remove_all(dir);
}
