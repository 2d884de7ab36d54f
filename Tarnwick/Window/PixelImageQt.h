#pragma once
// Finished pixels handed to Qt: a copy of a pixel image as a QImage (premultiplied ARGB32, the
// same layout), or a null image for a null or empty picture.

#include "Tarnwick/DataFiles/PixelImage.h"

#include <QImage>

#include <algorithm>
#include <cstdint>

inline QImage toQImage(const PixelImage& picture) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return {};
    QImage image(picture.width(), picture.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        std::copy_n(picture.row(y), picture.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}
