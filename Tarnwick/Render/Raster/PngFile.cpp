/*
 * Decodes a PNG with libpng's simplified API straight into a bitmap context, multiplies the
 * colours by alpha in place and turns the context into the returned picture. Once reading has
 * begun, a failure frees libpng's state before returning nothing.
 */
#include "Tarnwick/Render/Raster/PngFile.h"

#include <png.h>

#include <cstdint>
#include <vector>

std::optional<PixelImage> readPng(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words, straight alpha
    auto context = BitmapContext::createForOverwrite(int(image.width), int(image.height));
    if (!context) {
        png_image_free(&image);
        return std::nullopt;
    }
    const auto stride = static_cast<png_int_32>(context->bytesPerRow());
    if (!png_image_finish_read(&image, nullptr, context->data(), stride, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Premultiplied, each channel times alpha / 255 rounded to the nearest.
    const auto premultiply = [](std::uint32_t colour, std::uint32_t alpha) {
        // Divides by 255 with shifts alone: colour 200 at alpha 128 gives t = 25728, and (25728 +
        // 100) >> 8 = 100, just as 25600 / 255 = 100.4 rounds to 100.
        const std::uint32_t t = alpha * colour + 0x80;
        return (t + (t >> 8)) >> 8;
    };
    for (int y = 0; y < context->height(); ++y) {
        std::uint32_t* row = context->row(y);
        for (int x = 0; x < context->width(); ++x) {
            const std::uint32_t p = row[x], alpha = p >> 24;
            // Opaque pixels equal their premultiplied form.
            if (alpha == 255) continue;
            if (alpha == 0) {
                row[x] = 0;
                continue;
            }
            row[x] = alpha << 24 | premultiply((p >> 16) & 0xFF, alpha) << 16 |
                     premultiply((p >> 8) & 0xFF, alpha) << 8 | premultiply(p & 0xFF, alpha);
        }
    }
    return std::move(*context).makeImage();
}
