// The movie reader on arbitrary bytes: opening, every frame, and the opening world with its first
// datagram. Nothing may crash, hang or read out of bounds; errors are expected.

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
    return 0;
}
