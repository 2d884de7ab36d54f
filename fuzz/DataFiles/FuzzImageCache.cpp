// A whole image data file through the image cache: every image id as a static and as a mobile,
// and the light and item records, the way the renderers and the session ask for them.

#include "Tarnwick/DataFiles/TWImageCache.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto core = std::make_shared<const TWFileCore>(std::vector<std::uint8_t>(data, data + size));
    // Large pictures are legal (and bounded by the decoder); skipping them keeps the fuzzer fast.
    for (const auto& [key, range] : core->index()) {
        if (key.type != fourCharCode("Bit2") || range.count() < 4) continue;
        const auto bytes = *core->bytes(key.type, key.id);
        if (std::size_t((bytes[0] << 8) | bytes[1]) * std::size_t((bytes[2] << 8) | bytes[3]) > (1u << 16)) return 0;
    }
    auto file = std::make_shared<const TWImageFile>(core);
    TWImageCacheImpl cache(file);
    const auto ids = core->idRange(fourCharCode("PDf5"));
    std::vector<std::uint32_t> statics;
    for (std::uint64_t id = ids.lowerBound; id < ids.upperBound && statics.size() < 8; ++id)
        statics.push_back(static_cast<std::uint32_t>(id));
    cache.preloadStaticImages(statics);
    for (std::uint32_t id : statics) {
        try {
            (void)cache.staticImage(id);
        } catch (const std::exception&) {}
        try {
            (void)cache.mobileImage({id, std::vector<std::uint8_t>{1, 2, 3}});
        } catch (const std::exception&) {}
        try {
            (void)file->image(id, std::nullopt, true);
        } catch (const std::exception&) {}
    }
    for (std::uint32_t id = 0; id < 4; ++id) {
        try {
            (void)cache.lightingInfo(id);
        } catch (const std::exception&) {}
        try {
            (void)cache.itemDefinition(id);
        } catch (const std::exception&) {}
        try {
            (void)file->windowDef(id);
        } catch (const std::exception&) {}
    }
    return 0;
}
