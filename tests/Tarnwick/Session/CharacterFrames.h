#pragma once
// Frames that tell the character database something, built into game states the way a live
// session builds them: the mobiles a frame defines and the lines of its text segment.

#include "Tarnwick/GameState/TWGameState.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace characterframes {

class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { return {}; }
};

struct Frame {
    std::vector<FrameMobileDefinition> mobiles;
    std::vector<std::string> lines;
};

inline FrameMobileDefinition player(std::uint8_t id, std::string name, std::uint16_t image,
                                    std::vector<std::uint8_t> colors = {}, MobileType type = MobileType::player) {
    return FrameMobileDefinition{id, type, image, std::move(name), std::move(colors)};
}

// The backend information line (race, sex, clan field, tattoo).
inline std::string full(const std::string& name, const std::string& sex, const std::string& clan = "(0)",
                        const std::string& race = "Human", const std::string& tattoo = "Rose") {
    return "¬be¬in¬pn" + name + "¬pn\t" + race + "\t" + sex + "\tFighter\t" + clan + "\t3\tx\t" + tattoo + "\ty";
}

// The information line the player sees (name and, maybe, clan).
inline std::string partial(const std::string& name, const std::optional<std::string>& clan) {
    if (!clan) return "¬in¬pn" + name + "¬pn is not in a clan.";
    return "¬in¬pn" + name + "¬pn is in the clan ¬cn" + *clan + "¬cn.";
}

// The state after `frame`, the next frame after `previous`.
inline TWGameState after(const TWGameState& previous, const Frame& frame,
                         const std::shared_ptr<const LabelConfigurationProtocol>& labels = nullptr) {
    NoItems items;
    UdpFrame udp;
    udp.frameNumber = previous.frameNumber() + 1;
    udp.mobileDefinitions = frame.mobiles;
    TextSegment segment;
    segment.messages = frame.lines;
    return TWGameState(previous, udp, {segment}, {}, labels, {}, items);
}

// A frame of `count` full records under the names `prefix` + `first`, `prefix` + `first` + 1, ...
inline Frame newNames(const std::string& prefix, std::size_t first, std::size_t count) {
    Frame frame;
    for (std::size_t i = first; i < first + count; ++i) frame.lines.push_back(full(prefix + std::to_string(i), "male"));
    return frame;
}

}  // namespace characterframes
