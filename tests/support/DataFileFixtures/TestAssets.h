#pragma once
// Shared assets for tests that need a pair of loaded data files but none of their records: an
// image file and a sound file that each hold only their "Vers" record; or, for tests that draw,
// an image file holding the given pictures too. Header-only, because the
// assets holder lives above this fixture library; the test programs that use it link it.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace datafixtures {

inline std::shared_ptr<TWAssets> makeTestAssets(TWVersion version) {
    auto file = [](std::uint32_t fileVersion) {
        Bytes bytes;
        appendU32(bytes, fileVersion);
        return std::make_shared<TWFileCore>(ResourceFileWriter().add("Vers", 0, bytes).build(), "TW_Test.twdata");
    };
    return std::make_shared<TWAssets>(version, std::make_shared<TWImageFile>(file(0x0403)),
                                      std::make_shared<TWSoundFile>(file(0x0C00)));
}

inline std::shared_ptr<TWAssets> makeTestAssets(TWVersion version, const std::vector<SyntheticImage>& images) {
    ImageFileBuilder builder;
    builder.setVersion(4, 3);
    for (const auto& image : images) builder.addImage(image);
    Bytes sounds;
    appendU32(sounds, 0x0C00);
    return std::make_shared<TWAssets>(
        version, std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(builder.build(), "TW_Images.twdata")),
        std::make_shared<TWSoundFile>(
            std::make_shared<TWFileCore>(ResourceFileWriter().add("Vers", 0, sounds).build(), "TW_Sounds.twdata")));
}

}  // namespace datafixtures
