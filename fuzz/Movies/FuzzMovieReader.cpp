// The movie reader on arbitrary bytes: opening, every frame, the opening world with its first
// datagram, and the frame count a repair would write. Nothing may crash, hang or read out of
// bounds; errors are expected.

#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieFileReader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NotificationCenter center;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    for (bool ignoreCount : {false, true}) {
        try {
            MovieFileReader reader(bytes, ignoreCount, center);
            for (int frames = 0; frames < 100000 && reader.readFrame(); ++frames) {}
        } catch (const std::exception&) {}
    }
    try {
        MovieFileReader reader(bytes, false, center);
        NoItems items;
        reader.readInitialGameState(items, [](std::size_t) { return 0; });
    } catch (const std::exception&) {}
    try {
        MovieFileManager::repairedFrameCount(MovieFileData::holding(bytes), center);
    } catch (const std::exception&) {}
    return 0;
}
