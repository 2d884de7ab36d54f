#pragma once
// The image cache: turns image ids into CachedImage pictures cut into the frames the renderers
// pick from, and serves light sources and item definitions, all through fixed-size
// least-recently-used caches over the image data file. One cache serves the whole process.
//
// Static pictures are keyed by image id; mobiles by image id plus the wearer's custom colours.
// Decoded bitmaps and colour maps are cached separately, so re-colouring a mobile for another
// wearer costs a fill and a cut, not a decode. Builders run on the calling thread; any thread
// may call any operation.

#include "RXCache/RXCache.h"
#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/DataFiles/TWImageFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct MobileCacheKey {
    std::uint32_t imageId = 0;
    // The wearer's custom colour bytes; absent and empty are different keys.
    std::optional<std::vector<std::uint8_t>> colors;
    friend bool operator==(const MobileCacheKey&, const MobileCacheKey&) = default;
};

template <> struct std::hash<MobileCacheKey> { std::size_t operator()(const MobileCacheKey& key) const noexcept; };

// One image ready to draw: its frames and the drawing attributes of its definition.
struct CachedImage {
    int width = 0;   // of one frame
    int height = 0;  // of one frame
    int layer = 0;
    std::vector<PixelImage> frames;
    double opacity = 1.0;  // (255 − 64 t) / 255 for the translucency level t
    std::uint32_t lightingId = 0;
    bool isDarkCaster = false;
    bool animatesRandomly = false;
    bool flickersLighting = false;
    bool isShadow = false;
    bool castsLongShadow = false;
    std::vector<int> animationFrames;
    bool emitsLight = false;
    bool usedAsSpecialEffect = false;
    bool onlyLightsWhenAttacking = false;
    bool immuneToDark = false;
    bool allowsCustomColors = false;
};
using CachedImagePtr = std::shared_ptr<const CachedImage>;

class TWImageCacheError : public std::runtime_error {
public:
    enum class Kind { imageSplittingFailure };
    // A frame could not be cut out of a rendered image.
    static TWImageCacheError imageSplittingFailure() { return TWImageCacheError(Kind::imageSplittingFailure); }
    Kind kind() const noexcept { return kind_; }

private:
    explicit TWImageCacheError(Kind kind) : std::runtime_error("imageSplittingFailure"), kind_(kind) {}
    Kind kind_;
};

// Images drawn at full brightness at night (lamps, fires and the like).
bool isImmuneToDark(std::uint32_t imageId) noexcept;

// The cache as the session and the renderers hold it.
class TWImageCache {
public:
    virtual ~TWImageCache() = default;
    // Throw what the readers and builders throw (TWResourceFileError, TWImageCacheError,
    // RXDataReaderError, RXBitReaderError); nothing is cached for a failed key.
    virtual CachedImagePtr staticImage(std::uint32_t id) = 0;
    virtual CachedImagePtr mobileImage(const MobileCacheKey& key) = 0;
    // Load ahead of drawing; failures are skipped silently.
    virtual void preloadStaticImages(const std::vector<std::uint32_t>& ids) = 0;
    virtual void preloadMobiles(
        const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>& mobiles) = 0;
    virtual ItemDefinition itemDefinition(std::uint32_t id) = 0;
    virtual TWLightingInfo lightingInfo(std::uint32_t id) = 0;
};

class TWImageCacheImpl : public TWImageCache {
public:
    explicit TWImageCacheImpl(std::shared_ptr<const TWImageFile> imageFile);

    CachedImagePtr staticImage(std::uint32_t id) override;
    CachedImagePtr mobileImage(const MobileCacheKey& key) override;
    void preloadStaticImages(const std::vector<std::uint32_t>& ids) override;
    void preloadMobiles(
        const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>& mobiles) override;
    ItemDefinition itemDefinition(std::uint32_t id) override;
    TWLightingInfo lightingInfo(std::uint32_t id) override;

    // ---- loaders (what the caches call on a miss) ----
    // The definition of `id`, or of image 0 when that fails for any reason.
    TWImageInfo loadImageInfo(std::uint32_t id) const;
    std::shared_ptr<const std::vector<std::uint8_t>> loadColorMap(std::uint32_t id) const;
    ItemDefinition loadItemDefinition(std::uint32_t id) const;
    TWLightingInfo loadLightingInfo(std::uint32_t id) const;
    // Frames stacked top to bottom, `frames` of them; opaque palette unless colour 0 is transparent.
    CachedImagePtr buildStaticImage(std::uint32_t id);
    // A grid of 16 columns and 3 rows (48 frames), always the transparent palette.
    CachedImagePtr buildMobileImage(const MobileCacheKey& key);

    const std::shared_ptr<const TWImageFile>& imageFile() const noexcept { return imageFile_; }
    // Waits until every queued cache update has been applied (for tests and diagnostics).
    void barrier();
    // How many static and mobile pictures were built so far (misses, preloads included).
    struct BuildCounts {
        std::size_t staticImages = 0;
        std::size_t mobileImages = 0;
    };
    BuildCounts buildCounts() const noexcept { return {staticBuilds_.load(), mobileBuilds_.load()}; }

private:
    using BitmapPtr = std::shared_ptr<const TWImageFile::RawBitmapData>;
    using ColorMapPtr = std::shared_ptr<const std::vector<std::uint8_t>>;

    // Bitmap and colour map of a definition, through their caches.
    std::pair<BitmapPtr, ColorMapPtr> pixelsOf(const TWImageInfo& info);

    std::shared_ptr<const TWImageFile> imageFile_;
    RXCache<std::uint32_t, TWImageInfo> infoCache_;
    RXCache<std::uint32_t, ColorMapPtr> paletteCache_;
    RXCache<std::uint32_t, BitmapPtr> bitmapCache_;
    RXCache<std::uint32_t, CachedImagePtr> staticCache_;
    RXCache<MobileCacheKey, CachedImagePtr> mobileCache_;
    RXCache<std::uint32_t, ItemDefinition> itemCache_;
    RXCache<std::uint32_t, TWLightingInfo> lightingCache_;
    std::atomic<std::size_t> staticBuilds_{0};
    std::atomic<std::size_t> mobileBuilds_{0};
};
