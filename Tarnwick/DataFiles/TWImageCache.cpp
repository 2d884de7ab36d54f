/*
 * Turns the raw records of an image file into finished static and mobile images and keeps the
 * results in read-through caches. When an image is absent, its builder gets the definition,
 * fetches bitmap and colour map through `pixelsOf`, renders the picture, cuts it into frames and
 * adds the attributes taken from the definition. Bitmaps and colour maps are cached under their
 * own ids, so images that name the same one can share it. Item definitions and lighting records go
 * through their caches without a build step.
 */
#include "Tarnwick/DataFiles/TWImageCache.h"

#include <algorithm>

std::size_t std::hash<MobileCacheKey>::operator()(const MobileCacheKey& key) const noexcept {
    // Id first, then 0 for absent colours or 1 followed by the colour bytes (FNV-1a).
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](std::uint64_t value) {
        h ^= value;
        h *= 0x100000001b3ULL;
    };
    mix(key.imageId);
    if (!key.colors) {
        mix(0);
    } else {
        mix(1);
        for (std::uint8_t byte : *key.colors) mix(byte);
    }
    return static_cast<std::size_t>(h);
}

bool isImmuneToDark(std::uint32_t imageId) noexcept {
    struct Range {
        std::uint32_t first, last;
    };
    // 105 ids, ranges inclusive, in ascending order.
    static constexpr Range ranges[] = {
        {33, 33},     {395, 402},   {1842, 1851}, {2804, 2813}, {3767, 3767}, {3818, 3877},
        {4432, 4432}, {4491, 4492}, {4550, 4552}, {5480, 5480}, {5748, 5754}, {5951, 5951},
    };
    // Both ends count, so 395 and 402 match and 403 does not.
    for (const Range& r : ranges)
        if (imageId >= r.first && imageId <= r.last) return true;
    return false;
}

// `imageFile` must not be null, because the loaders dereference it without a test; the shared
// pointer keeps the file object alive as long as the cache.
TWImageCacheImpl::TWImageCacheImpl(std::shared_ptr<const TWImageFile> imageFile)
    : imageFile_(std::move(imageFile)),
      infoCache_(400),
      paletteCache_(100),
      bitmapCache_(400),
      staticCache_(200),
      mobileCache_(200),
      itemCache_(100),
      lightingCache_(200) {}

// ---- loaders ---------------------------------------------------------------------------------

TWImageInfo TWImageCacheImpl::loadImageInfo(std::uint32_t id) const {
    // Only this loader has a fallback; `loadColorMap`, `loadItemDefinition` and `loadLightingInfo`
    // let an exception through. A failure of image 0 itself also leaves this function, as the
    // second call runs inside the handler.
    try {
        return imageFile_->imageInfo(id);
    } catch (const std::exception&) {
        // The file always holds image 0; it stands in for any definition that cannot be read.
        return imageFile_->imageInfo(0);
    }
}

std::shared_ptr<const std::vector<std::uint8_t>> TWImageCacheImpl::loadColorMap(std::uint32_t id) const {
    return std::make_shared<const std::vector<std::uint8_t>>(imageFile_->colorMap(id));
}

ItemDefinition TWImageCacheImpl::loadItemDefinition(std::uint32_t id) const { return imageFile_->itemDefinition(id); }

TWLightingInfo TWImageCacheImpl::loadLightingInfo(std::uint32_t id) const { return imageFile_->lightingInfo(id); }

namespace {

// Leaves `width`, `height` and `frames` to the builders, which know them only after rendering.
CachedImage attributesOf(const TWImageInfo& info, std::uint32_t requestedId) {
    CachedImage image;
    const std::uint32_t flags = info.flags;
    image.layer = info.layer;
    // The masked bits, used without a shift, count steps of 64 out of 255: 0 gives 1.0, 1 gives
    // 191 / 255 or about 0.75, and 2 gives 127 / 255 or about 0.5.
    image.opacity = (255.0 - 64.0 * (flags & TWImageFlags::translucencyMask)) / 255.0;
    image.lightingId = info.lightingId;
    image.isDarkCaster = flags & TWImageFlags::castsDarkness;
    image.animatesRandomly = flags & TWImageFlags::animatesRandomly;
    image.flickersLighting = flags & TWImageFlags::flickersLight;
    image.isShadow = flags & TWImageFlags::isShadow;
    image.castsLongShadow = flags & TWImageFlags::castsLongShadow;
    image.animationFrames.assign(info.animationFrames.begin(), info.animationFrames.end());
    image.emitsLight = flags & TWImageFlags::emitsLight;
    image.usedAsSpecialEffect = flags & TWImageFlags::usedAsSpecialEffect;
    image.onlyLightsWhenAttacking = flags & TWImageFlags::lightsOnlyWhenAttacking;
    // From the id asked for, also when image 0 stood in for its definition.
    image.immuneToDark = isImmuneToDark(requestedId);
    image.allowsCustomColors = flags & TWImageFlags::acceptsCustomColors;
    return image;
}

PixelImage cutFrame(const PixelImage& picture, int x, int y, int width, int height) {
    // A frame must lie wholly inside the picture; an empty one means the picture is too small
    // for the frames its definition asks for.
    if (width <= 0 || height <= 0) throw TWImageCacheError::imageSplittingFailure();
    auto frame = picture.cropped(x, y, width, height);
    // A crop of another size is refused as well, so each frame in a finished image has the width
    // and height stored beside it.
    if (!frame || frame->width() != width || frame->height() != height)
        throw TWImageCacheError::imageSplittingFailure();
    return std::move(*frame);
}

}  // namespace

std::pair<TWImageCacheImpl::BitmapPtr, TWImageCacheImpl::ColorMapPtr> TWImageCacheImpl::pixelsOf(
    const TWImageInfo& info) {
    BitmapPtr bitmap = bitmapCache_.readThrough(info.bitmapId, [this](std::uint32_t bitmapId) {
        return std::make_shared<const TWImageFile::RawBitmapData>(imageFile_->bitmap(bitmapId));
    });
    ColorMapPtr colors = paletteCache_.readThrough(
        info.colorMapId, [this](std::uint32_t colorMapId) { return loadColorMap(colorMapId); });
    return {std::move(bitmap), std::move(colors)};
}

CachedImagePtr TWImageCacheImpl::buildStaticImage(std::uint32_t id) {
    // Relaxed order is enough for a counter that guards no other data. It rises before the work,
    // so builds that then throw are counted too.
    staticBuilds_.fetch_add(1, std::memory_order_relaxed);
    const TWImageInfo info = loadImageInfo(id);
    const auto [bitmap, colors] = pixelsOf(info);
    const bool transparent = info.flags & TWImageFlags::colorZeroIsTransparent;
    // Statics never take custom colours.
    const PixelImage picture =
        TWImageFile::renderBitmap(*bitmap, *colors, transparent ? transparentPalette() : opaquePalette(), nullptr);

    const int frameCount = info.frames;
    if (frameCount == 0) throw TWImageCacheError::imageSplittingFailure();
    // The division rounds down: a picture 100 rows high with 3 frames gives 33 rows each, starting
    // at 0, 33 and 66, and row 99 is unused. Fewer rows than frames gives height 0, which
    // `cutFrame` refuses.
    const int frameHeight = picture.height() / frameCount;
    CachedImage image = attributesOf(info, id);
    image.width = picture.width();
    image.height = frameHeight;
    image.frames.reserve(static_cast<std::size_t>(frameCount));
    // Rows left over at the bottom belong to no frame.
    for (int k = 0; k < frameCount; ++k)
        image.frames.push_back(cutFrame(picture, 0, k * frameHeight, picture.width(), frameHeight));
    return std::make_shared<const CachedImage>(std::move(image));
}

CachedImagePtr TWImageCacheImpl::buildMobileImage(const MobileCacheKey& key) {
    mobileBuilds_.fetch_add(1, std::memory_order_relaxed);
    const TWImageInfo info =
        infoCache_.readThrough(key.imageId, [this](std::uint32_t imageId) { return loadImageInfo(imageId); });
    const auto [bitmap, colors] = pixelsOf(info);
    // Colours given for an image that does not accept them are ignored and the picture is rendered
    // as if there were none, though the key still contains them.
    const bool custom = (info.flags & TWImageFlags::acceptsCustomColors) && key.colors.has_value();
    const PixelImage picture =
        TWImageFile::renderBitmap(*bitmap, *colors, transparentPalette(), custom ? &*key.colors : nullptr);

    constexpr int columns = 16;
    constexpr int rows = 3;
    const int frameWidth = picture.width() / columns;
    const int frameHeight = picture.height() / rows;
    // Leftover rows lie at the top, leftover columns at the right.
    const int top = picture.height() % rows;
    CachedImage image = attributesOf(info, key.imageId);
    image.width = frameWidth;
    image.height = frameHeight;
    image.frames.reserve(columns * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            image.frames.push_back(cutFrame(picture, c * frameWidth, r * frameHeight + top, frameWidth, frameHeight));
    return std::make_shared<const CachedImage>(std::move(image));
}

// ---- reads -----------------------------------------------------------------------------------

CachedImagePtr TWImageCacheImpl::staticImage(std::uint32_t id) {
    return staticCache_.readThrough(id, [this](std::uint32_t imageId) { return buildStaticImage(imageId); });
}

CachedImagePtr TWImageCacheImpl::mobileImage(const MobileCacheKey& key) {
    return mobileCache_.readThrough(key, [this](const MobileCacheKey& k) { return buildMobileImage(k); });
}

// Uses the same builder as `staticImage`, so a preloaded image is made just like one built on
// demand.
void TWImageCacheImpl::preloadStaticImages(const std::vector<std::uint32_t>& ids) {
    staticCache_.preload(ids, [this](std::uint32_t imageId) { return buildStaticImage(imageId); });
}

void TWImageCacheImpl::preloadMobiles(
    const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>& mobiles) {
    std::vector<MobileCacheKey> keys;
    keys.reserve(mobiles.size());
    for (const auto& [imageId, colors] : mobiles) keys.push_back(MobileCacheKey{imageId, colors});
    mobileCache_.preload(keys, [this](const MobileCacheKey& k) { return buildMobileImage(k); });
}

ItemDefinition TWImageCacheImpl::itemDefinition(std::uint32_t id) {
    return itemCache_.readThrough(id, [this](std::uint32_t itemId) { return loadItemDefinition(itemId); });
}

TWLightingInfo TWImageCacheImpl::lightingInfo(std::uint32_t id) {
    return lightingCache_.readThrough(id, [this](std::uint32_t lightingId) { return loadLightingInfo(lightingId); });
}

// Runs through the caches one after another, so it does not mark one common instant for them all.
// A cache added to the class needs its own line here.
void TWImageCacheImpl::barrier() {
    infoCache_.barrier();
    paletteCache_.barrier();
    bitmapCache_.barrier();
    staticCache_.barrier();
    mobileCache_.barrier();
    itemCache_.barrier();
    lightingCache_.barrier();
}
