#include "HelperProtocols/MusicHelperProtocol.h"

namespace MusicHelperProtocol {

namespace {
ServiceList texts(const std::vector<std::string>& strings) {
    ServiceList list;
    list.reserve(strings.size());
    for (const auto& s : strings) list.emplace_back(s);
    return list;
}
}  // namespace

ServiceList LoadWithVolume::encode() const { return {volume, enabled}; }

LoadWithVolume LoadWithVolume::decode(const ServiceArguments& a) {
    a.expectCount(2);
    return {a.float32(0), a.boolean(1)};
}

ServiceList StopReply::encode() const { return {stopped}; }

StopReply StopReply::decode(const ServiceArguments& a) {
    a.expectCount(1);
    return {a.boolean(0)};
}

ServiceList StopWithSessionId::encode() const { return {sessionId, who}; }

StopWithSessionId StopWithSessionId::decode(const ServiceArguments& a) {
    a.expectCount(2);
    return {a.int64(0), a.string(1)};
}

ServiceList PlayReply::encode() const {
    return {length ? ServiceValue(*length) : ServiceValue(ServiceNil{}), texts(messages)};
}

PlayReply PlayReply::decode(const ServiceArguments& a) {
    a.expectCount(2);
    PlayReply reply;
    if (!a.isNil(0)) reply.length = a.float64(0);
    reply.messages = a.stringList(1);
    return reply;
}

ServiceList PlayWithSessionId::encode() const {
    return {sessionId, who, texts(with), instrument, tempo, volume, partial, notes};
}

PlayWithSessionId PlayWithSessionId::decode(const ServiceArguments& a) {
    a.expectCount(8);
    return {a.int64(0), a.string(1), a.stringList(2), a.int64(3), a.int64(4), a.int64(5), a.boolean(6), a.string(7)};
}

}  // namespace MusicHelperProtocol
