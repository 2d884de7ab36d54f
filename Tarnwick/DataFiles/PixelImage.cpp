/*
 * Allocates checked pixel buffers and turns them into immutable pictures. A caller draws into a
 * context, then makeImage moves its buffer into shared ownership without copying pixels. Crops
 * keep that same buffer and change just the offset and size.
 */
#include "Tarnwick/DataFiles/PixelImage.h"

#include <algorithm>

std::uint32_t PixelImage::pixel(int x, int y) const noexcept {
    if (isNull() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

std::vector<std::uint32_t> PixelImage::packedPixels() const {
    std::vector<std::uint32_t> result;
    result.reserve(std::size_t(width_) * std::size_t(height_));
    for (int y = 0; y < height_; ++y) result.insert(result.end(), row(y), row(y) + width_);
    return result;
}

std::optional<PixelImage> PixelImage::cropped(int x, int y, int width, int height) const {
    if (isNull() || width <= 0 || height <= 0) return std::nullopt;
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    // Summed in 64 bits, since x + width can exceed an int. In a picture 10 wide, x = -3 and width
    // = 8 give left 0 and right 5, so 5 columns remain.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + width, width_);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + height, height_);
    if (right <= left || bottom <= top) return std::nullopt;
    PixelImage part = *this;
    // Added to this picture's own offset, so a crop of a crop still counts from the buffer's
    // start; the stride stays the buffer's.
    part.offset_ = offset_ + static_cast<std::size_t>(top) * stride_ + static_cast<std::size_t>(left);
    part.width_ = static_cast<int>(right - left);
    part.height_ = static_cast<int>(bottom - top);
    return part;
}

std::optional<BitmapContext> BitmapContext::create(int width, int height, std::size_t bytesPerRow) {
    return make(width, height, bytesPerRow, true);
}

std::optional<BitmapContext> BitmapContext::createForOverwrite(int width, int height, std::size_t bytesPerRow) {
    return make(width, height, bytesPerRow, false);
}

std::optional<BitmapContext> BitmapContext::make(int width, int height, std::size_t bytesPerRow, bool zeroed) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Dividing avoids an overflowing product: at height 4096, widths up to 4096 pass.
    if (w > maxPixelCount / h) return std::nullopt;
    if (bytesPerRow == 0) bytesPerRow = w * 4;
    // Row padding takes memory too, so the padded stride must meet the same pixel limit as the
    // width.
    if (bytesPerRow < w * 4 || bytesPerRow % 4 != 0 || bytesPerRow / 4 > maxPixelCount / h) return std::nullopt;
    BitmapContext context;
    context.width_ = width;
    context.height_ = height;
    context.stride_ = bytesPerRow / 4;
    if (zeroed)
        context.pixels_.assign(context.stride_ * h, 0);
    else
        context.pixels_.resize(context.stride_ * h);
    return context;
}

PixelImage BitmapContext::makeImage() && {
    PixelImage image;
    if (pixels_.empty()) return image;
    image.pixels_ = std::make_shared<const PixelBuffer>(std::move(pixels_));
    image.stride_ = stride_;
    image.width_ = width_;
    image.height_ = height_;
    // Resetting everything makes a second call return the null image through the empty check
    // above.
    pixels_.clear();
    width_ = height_ = 0;
    stride_ = 0;
    return image;
}
