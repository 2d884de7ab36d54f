/*
 * Lays out the sound helper's own requests as positional arguments; each decode reads the indexes
 * that its encode filled.
 */
#include "HelperProtocols/SoundHelperProtocol.h"

ServiceList SoundHelperProtocol::LoadWithFileBookmark::encode() const {
    return {ServiceData(bookmark), volume, enabled};
}

SoundHelperProtocol::LoadWithFileBookmark SoundHelperProtocol::LoadWithFileBookmark::decode(const ServiceArguments& a) {
    a.expectCount(3);
    return {a.data(0), a.float32(1), a.boolean(2)};
}

ServiceList SoundHelperProtocol::PlayWithSessionId::encode() const {
    ServiceList numbers;
    numbers.reserve(ids.size());
    // Widened to the 64-bit integers that decode reads back.
    for (auto id : ids) numbers.emplace_back(std::int64_t{id});
    return {sessionId, std::move(numbers)};
}

SoundHelperProtocol::PlayWithSessionId SoundHelperProtocol::PlayWithSessionId::decode(const ServiceArguments& a) {
    a.expectCount(2);
    PlayWithSessionId request;
    request.sessionId = a.int64(0);
    // The bounds must match the 16-bit type: without them the cast would wrap, and 65537 would
    // play as sound 1.
    for (auto id : a.int64List(1, 0, 0xFFFF)) request.ids.push_back(static_cast<std::uint16_t>(id));
    return request;
}
