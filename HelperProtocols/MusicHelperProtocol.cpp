/*
 * Turns the music helper's messages into positional argument lists and back. A value is known only
 * by its index, so each encode and its decode must agree on order, count and type; changing one
 * side alone makes the other reject the message or fill the wrong field.
 */
#include "HelperProtocols/MusicHelperProtocol.h"

namespace {
// The whole list becomes one argument, so its length does not affect the counts that the decoders
// expect.
ServiceList texts(const std::vector<std::string>& strings) {
    ServiceList list;
    list.reserve(strings.size());
    for (const auto& s : strings) list.emplace_back(s);
    return list;
}
}  // namespace

ServiceList MusicHelperProtocol::LoadWithVolume::encode() const { return {volume, enabled}; }

MusicHelperProtocol::LoadWithVolume MusicHelperProtocol::LoadWithVolume::decode(const ServiceArguments& a) {
    a.expectCount(2);
    return {a.float32(0), a.boolean(1)};
}

ServiceList MusicHelperProtocol::StopReply::encode() const { return {stopped}; }

MusicHelperProtocol::StopReply MusicHelperProtocol::StopReply::decode(const ServiceArguments& a) {
    a.expectCount(1);
    return {a.boolean(0)};
}

ServiceList MusicHelperProtocol::StopWithSessionId::encode() const { return {sessionId, who}; }

MusicHelperProtocol::StopWithSessionId MusicHelperProtocol::StopWithSessionId::decode(const ServiceArguments& a) {
    a.expectCount(2);
    return {a.int64(0), a.string(1)};
}

ServiceList MusicHelperProtocol::PlayReply::encode() const {
    // Slot 0 is filled even without a length, which keeps the count at 2 and tells "no length"
    // apart from 0 seconds.
    return {length ? ServiceValue(*length) : ServiceValue(ServiceNil{}), texts(messages)};
}

MusicHelperProtocol::PlayReply MusicHelperProtocol::PlayReply::decode(const ServiceArguments& a) {
    a.expectCount(2);
    PlayReply reply;
    if (!a.isNil(0)) reply.length = a.float64(0);
    reply.messages = a.stringList(1);
    return reply;
}

ServiceList MusicHelperProtocol::PlayWithSessionId::encode() const {
    return {sessionId, who, texts(with), instrument, tempo, volume, partial, notes};
}

MusicHelperProtocol::PlayWithSessionId MusicHelperProtocol::PlayWithSessionId::decode(const ServiceArguments& a) {
    a.expectCount(8);
    // Filled in the struct's declaration order. Indexes 3, 4 and 5 are all 64-bit integers, so
    // swapping instrument, tempo and volume would still compile and decode.
    return {a.int64(0), a.string(1), a.stringList(2), a.int64(3), a.int64(4), a.int64(5), a.boolean(6), a.string(7)};
}
