#pragma once
// What each helper program's interface is made of, defined once for the application's client and
// the helper: the service's name and the helper program's, its calls in the order they are
// numbered (its `Method`), and one struct per request and reply with its encoding. Decoding
// treats the arguments as outside input: a wrong count or type raises ServiceCodecError (the
// helper then closes that connection).
//
// An interface is a struct that derives from HelperInterface over its own `Method`, which has it
// carry the requests every helper has, and adds its own (SoundHelperProtocol.h,
// MusicHelperProtocol.h).

#include "HelperProtocols/HelperRequest.h"
#include "Platform/Services/ServiceMessage.h"

#include <cstdint>
#include <tuple>

// The requests both helpers carry alike, each numbered by its own interface.
namespace HelperRequests {
// Output on or off for the whole helper.
template <auto Method> struct SetEnabled {
    static constexpr auto method = Method;
    bool enabled = false;
    ServiceList encode() const { return {enabled}; }
    static SetEnabled decode(const ServiceArguments& arguments) {
        arguments.expectCount(1);
        return {arguments.boolean(0)};
    }
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};

// The output volume (0...1) for the whole helper.
template <auto Method> struct SetVolume {
    static constexpr auto method = Method;
    float volume = 0;
    ServiceList encode() const { return {volume}; }
    static SetVolume decode(const ServiceArguments& arguments) {
        arguments.expectCount(1);
        return {arguments.float32(0)};
    }
    friend bool operator==(const SetVolume&, const SetVolume&) = default;
};

// Stops what the application's game session started.
template <auto Method> struct EndSession {
    static constexpr auto method = Method;
    std::int64_t sessionId = 0;
    ServiceList encode() const { return {sessionId}; }
    static EndSession decode(const ServiceArguments& arguments) {
        arguments.expectCount(1);
        return {arguments.int64(0)};
    }
    friend bool operator==(const EndSession&, const EndSession&) = default;
};

// A request without arguments (its reply, where it has one, carries nothing).
template <auto Method> struct NoArguments {
    static constexpr auto method = Method;
    using Reply = EmptyReply;
    ServiceList encode() const { return {}; }
    static NoArguments decode(const ServiceArguments& arguments) {
        arguments.expectCount(0);
        return {};
    }
    friend bool operator==(const NoArguments&, const NoArguments&) = default;
};
}  // namespace HelperRequests

// The part of an interface every helper has: its numbers of calls, `MethodNumbers` (an enum that
// names setEnabled, setVolume, endSessionWithSessionId and priorityHackWithFinished among its
// own), and the requests for those calls.
template <class MethodNumbers> struct HelperInterface {
    using Method = MethodNumbers;

    using SetEnabled = HelperRequests::SetEnabled<Method::setEnabled>;
    using SetVolume = HelperRequests::SetVolume<Method::setVolume>;
    using EndSessionWithSessionId = HelperRequests::EndSession<Method::endSessionWithSessionId>;
    // Its reply is held by the helper for the life of the connection and never sent.
    using PriorityHackWithFinished = HelperRequests::NoArguments<Method::priorityHackWithFinished>;

    // Every request of an interface whose own requests are `Own`, each once (the helper serves
    // them with HelperRequest::serve).
    template <class... Own>
    using RequestsWith = std::tuple<Own..., SetEnabled, SetVolume, EndSessionWithSessionId, PriorityHackWithFinished>;
};
