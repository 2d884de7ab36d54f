#pragma once
// The software renderer's presentation: keeps a canvas of the output's size and has its
// RasterLayer's delegate (the render context) draw the layer's picture into it. Whether the
// picture needs drawing anew, and the canvas it is drawn into, are decided here; the host (the
// play field's raster surface) turns the layer's display requests into repaints and shows the
// picture.
//
// Main queue only (the layer's).

#include <cstddef>
#include <cstdint>
#include <memory>

class Canvas;
class RasterLayer;

class SoftwareFramePresenter final {
public:
    // The picture: premultiplied 0xAARRGGBB words, rows from the top, `bytesPerRow` bytes apart,
    // valid until the next call; no pixels when there is nothing to show.
    struct Picture {
        const std::uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        std::size_t bytesPerRow = 0;
    };

    explicit SoftwareFramePresenter(std::shared_ptr<RasterLayer> layer);
    ~SoftwareFramePresenter();
    SoftwareFramePresenter(const SoftwareFramePresenter&) = delete;
    SoftwareFramePresenter& operator=(const SoftwareFramePresenter&) = delete;

    // The layer's picture at `outputWidth` × `outputHeight`: drawn anew when the layer asked for
    // display or no picture of that size was drawn yet, else the one drawn before, as it is. The
    // delegate covers the whole canvas each time it draws, and leaves it as it was when the
    // picture did not change: nothing is cleared first. Nothing to show until a delegate has drawn
    // at that size, or when a canvas of that size cannot be made.
    Picture present(int outputWidth, int outputHeight);

private:
    std::shared_ptr<RasterLayer> layer_;
    std::unique_ptr<Canvas> canvas_;
    bool haveFrame_ = false;
};
