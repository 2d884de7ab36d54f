#pragma once
// The pictures the data files decode into, and the mutable buffer they are drawn in.
//
// Pixel format: one native-endian 32-bit word per pixel, 0xAARRGGBB, premultiplied alpha, sRGB.
// This is cairo's CAIRO_FORMAT_ARGB32, QImage's Format_ARGB32_Premultiplied and, read as bytes on
// a little-endian machine, GL's BGRA: each renderer wraps these pictures in its own kind of image
// (a cairo surface, a texture) without converting them. This header knows no drawing library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Pixel helpers for the 0xAARRGGBB word.
constexpr std::uint32_t makeArgb(std::uint8_t alpha, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (std::uint32_t(alpha) << 24) | (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
}
constexpr std::uint8_t alphaOf(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel >> 24); }
constexpr std::uint8_t redOf(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel >> 16); }
constexpr std::uint8_t greenOf(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel >> 8); }
constexpr std::uint8_t blueOf(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel); }

// The storage of a picture's pixels. Resizing leaves new pixels unset rather than zeroing them,
// so a picture that is about to be written whole (a decoded bitmap, a copy) is not filled twice.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args> void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};
using PixelBuffer = std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>>;

// An immutable picture. Copies and cut-outs share the pixels (a frame of a sprite sheet is a view
// into the sheet), so they are cheap to keep and to hand between threads.
class PixelImage {
public:
    PixelImage() = default;  // the null image: no pixels

    bool isNull() const noexcept { return !pixels_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // Distance between the starts of two rows, in bytes (a multiple of 4, at least 4 × width).
    std::size_t bytesPerRow() const noexcept { return stride_ * 4; }
    // Row y, counted from the top; `width()` pixels long. y must be in 0 ..< height().
    const std::uint32_t* row(int y) const noexcept { return origin() + std::size_t(y) * stride_; }
    // The pixel at (x, y) from the top-left corner; 0 (transparent) outside the picture.
    std::uint32_t pixel(int x, int y) const noexcept;
    // The pixels row by row without padding.
    std::vector<std::uint32_t> packedPixels() const;

    // The part of this picture inside the rectangle (x, y, width, height) from the top-left
    // corner, clipped to the picture, sharing its pixels; nothing when the clipped part is empty.
    std::optional<PixelImage> cropped(int x, int y, int width, int height) const;

    // The first pixel (row 0, column 0); null for the null image. Rows are `bytesPerRow()` apart.
    const std::uint32_t* data() const noexcept { return pixels_ ? origin() : nullptr; }
    // The buffer the pixels live in, shared with every copy and cut-out: a wrapper that must keep
    // the pixels alive (a cairo surface over them) holds it. Null for the null image.
    std::shared_ptr<const void> pixelOwner() const noexcept { return pixels_; }
    // Same buffer, same first pixel, same size: the same picture (a renderer's texture cache key).
    bool sharesPixelsWith(const PixelImage& other) const noexcept {
        return pixels_ == other.pixels_ && offset_ == other.offset_ && width_ == other.width_ &&
               height_ == other.height_ && stride_ == other.stride_;
    }

private:
    friend class BitmapContext;
    const std::uint32_t* origin() const noexcept { return pixels_->data() + offset_; }

    std::shared_ptr<const PixelBuffer> pixels_;
    std::size_t offset_ = 0;  // first pixel, in pixels
    std::size_t stride_ = 0;  // in pixels
    int width_ = 0;
    int height_ = 0;
};

// A mutable picture to draw into (the bitmap context of the image builders): width × height
// pixels with `bytesPerRow()` bytes from one row start to the next, zero-filled when made.
class BitmapContext {
public:
    // Pictures larger than this are refused (64 MiB of pixels), whatever a file says.
    static constexpr std::size_t maxPixelCount = std::size_t(1) << 24;

    // Nothing when width or height is not positive, the picture is too large, or `bytesPerRow`
    // (0: the natural 4 × width) is below 4 × width or not a multiple of 4.
    static std::optional<BitmapContext> create(int width, int height, std::size_t bytesPerRow = 0);
    // The same with the pixels left unset, for a caller that writes every one of them before it
    // makes the image.
    static std::optional<BitmapContext> createForOverwrite(int width, int height, std::size_t bytesPerRow = 0);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::size_t bytesPerRow() const noexcept { return stride_ * 4; }
    std::size_t byteCount() const noexcept { return pixels_.size() * 4; }
    // The first byte of the buffer, as the pixel fill addresses it.
    std::uint8_t* data() noexcept { return reinterpret_cast<std::uint8_t*>(pixels_.data()); }
    std::uint32_t* row(int y) noexcept { return pixels_.data() + std::size_t(y) * stride_; }

    // The finished picture; the context gives up its pixels and is empty afterwards.
    PixelImage makeImage() &&;

private:
    BitmapContext() = default;
    static std::optional<BitmapContext> make(int width, int height, std::size_t bytesPerRow, bool zeroed);
    PixelBuffer pixels_;
    std::size_t stride_ = 0;
    int width_ = 0;
    int height_ = 0;
};
