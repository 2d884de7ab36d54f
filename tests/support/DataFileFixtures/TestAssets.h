#pragma once
// Shared assets for tests that need a pair of loaded data files but none of their records: an
// image file and a sound file that each hold only their "Vers" record. Header-only, because the
// assets holder lives above this fixture library; the test programs that use it link it.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <cstdint>
#include <memory>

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

}  // namespace datafixtures
