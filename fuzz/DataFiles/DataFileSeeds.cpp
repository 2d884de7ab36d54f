// Writes the seed corpora of the data-file targets into <corpus root>/<target>/, built with the
// test fixture builders: a small image data file (images of several field widths, a light, an
// item, a window layout), its records one by one, and bitmaps with their colour maps.

#include "fuzz/SeedCorpus.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using datafixtures::Bytes;

Bytes prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    using namespace datafixtures;

    std::vector<SyntheticImage> images;
    for (auto [valueBits, runBits] : {std::pair<std::uint8_t, std::uint8_t>{8, 4}, {4, 3}, {12, 0}, {17, 2}}) {
        SyntheticImage image = gradientImage(static_cast<std::uint32_t>(images.size() + 1), 6, 4, 8);
        image.valueBits = valueBits;
        image.runBits = runBits;
        images.push_back(image);
    }
    const LightRecord light{200, 180, 40, 128, 30, 2};
    WindowLayoutRecord layout;
    layout.width = 640;
    layout.height = 480;
    layout.playField = {10, 10, 400, 560};
    ItemRecord item;
    item.nameBytes = macRomanBytes("Purse");

    ImageFileBuilder file;
    file.setVersion(1223);
    for (const auto& image : images) file.addImage(image);
    file.addLight(1, light).addItem(1, item).addWindowLayout(1, layout);
    const Bytes whole = file.build();
    seedcorpus::write(root, "fuzz_resource_file", {whole});
    seedcorpus::write(root, "fuzz_image_cache", {whole});

    // The first byte picks the record kind: definition, light, window layout, item.
    seedcorpus::write(root, "fuzz_image_records",
                      {prefixed(0, encodeImageDefinition(images[0].definition)), prefixed(1, encodeLight(light)),
                       prefixed(2, encodeWindowLayout(layout)), prefixed(3, encodeItem(item))});

    // One byte n, n bytes of colour map, then the bitmap.
    std::vector<Bytes> bitmaps;
    for (const auto& image : images) {
        Bytes seed{static_cast<std::uint8_t>(image.colorMap.size())};
        seed.insert(seed.end(), image.colorMap.begin(), image.colorMap.end());
        const Bytes bitmap =
            encodeBitmap(bitmapFromIndices(image.width, image.height, image.indices, image.valueBits, image.runBits));
        seed.insert(seed.end(), bitmap.begin(), bitmap.end());
        bitmaps.push_back(seed);
    }
    // Sprite-like bitmaps large enough for the decoder's bulk loop: runs of 1 to 40 pixels, some
    // of them mixed colours, under several field widths (long runs, wide indices).
    for (auto [valueBits, runBits] : {std::pair<std::uint8_t, std::uint8_t>{8, 5}, {8, 7}, {17, 6}, {3, 2}}) {
        const std::uint16_t width = 48, height = 20;
        std::vector<std::uint32_t> indices;
        for (std::uint32_t run = 0; indices.size() < std::size_t(width) * height; ++run) {
            const std::uint32_t length = 1 + (run * 13) % 40;
            for (std::uint32_t k = 0; k < length && indices.size() < std::size_t(width) * height; ++k)
                indices.push_back((run % 4 == 0 ? run + k : run) % (1u << valueBits));
        }
        const Bytes bitmap = encodeBitmap(bitmapFromIndices(width, height, indices, valueBits, runBits));
        Bytes seed{40};
        for (std::uint8_t i = 0; i < 40; ++i) seed.push_back(static_cast<std::uint8_t>(i * 6));
        seed.insert(seed.end(), bitmap.begin(), bitmap.end());
        bitmaps.push_back(seed);
    }
    seedcorpus::write(root, "fuzz_bitmap_decoder", bitmaps);
    return 0;
}
