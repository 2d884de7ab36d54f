#pragma once
// Sending a helper interface's request structs over a service connection, and answering them in
// the helper. A request struct names its `method`, its `Reply` struct, and encodes itself to
// arguments and back; each interface lists its requests once, as `Requests` (HelperInterface.h).

#include "Platform/Core/Overloaded.h"
#include "Platform/Services/ServiceConnection.h"
#include "Platform/Services/ServiceListener.h"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace HelperRequest {

template <class Request> std::uint16_t methodNumber() { return static_cast<std::uint16_t>(Request::method); }

// A one-way request.
template <class Request> void send(ServiceConnection& connection, const Request& request) {
    connection.send(methodNumber<Request>(), request.encode());
}

// A request answered by one reply, decoded before `answered` runs (on the connection's queue). A
// reply that does not decode closes the connection as a bad message would.
template <class Request>
void call(ServiceConnection& connection, const Request& request,
          std::function<void(typename Request::Reply)> answered) {
    connection.call(methodNumber<Request>(), request.encode(), [answered = std::move(answered)](const ServiceList& values) {
        auto reply = Request::Reply::decode(ServiceArguments(values));
        if (answered) answered(std::move(reply));
    });
}

// A request whose reply the helper keeps and never sends.
template <class Request> void callHeld(ServiceConnection& connection, const Request& request) {
    connection.callHeld(methodNumber<Request>(), request.encode());
}

// The helper's answer to a request.
template <class Reply> void answer(const ServiceReply& reply, const Reply& value) { reply.send(value.encode()); }

template <class Request>
concept Answered = requires { typename Request::Reply; };

// Whether `handler` takes `Request`: the decoded request, and the reply channel when it has a reply.
template <class Request, class Handler>
inline constexpr bool handles = Answered<Request> ? std::is_invocable_v<Handler&, const Request&, ServiceReply>
                                                  : std::is_invocable_v<Handler&, const Request&>;

template <class Request, class Handler>
void serveRequest(const ServiceArguments& arguments, ServiceReply& reply, Handler& handler) {
    static_assert(handles<Request, Handler>,
                  "a request of the interface has no handler (one with a reply also takes the ServiceReply)");
    if constexpr (handles<Request, Handler>) {
        const auto request = Request::decode(arguments);
        if constexpr (Answered<Request>)
            handler(request, std::move(reply));
        else
            handler(request);
    }
}

// The helper's side of an interface: decodes the call numbered `method` as the request of
// `Requests` (a std::tuple of the interface's request structs) with that number and hands it to
// the one of `handlers` that takes it. Every listed request must have a handler, or this does not
// compile. Throws ServiceCodecError for a number no request has and for arguments that do not
// decode.
template <class Requests, class... Handlers>
void serve(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply, Handlers&&... handlers) {
    Overloaded handler{std::forward<Handlers>(handlers)...};
    const bool known = [&]<class... Request>(std::type_identity<std::tuple<Request...>>) {
        return ((methodNumber<Request>() == method && (serveRequest<Request>(arguments, reply, handler), true)) || ...);
    }(std::type_identity<Requests>{});
    if (!known) throw ServiceCodecError("unknown method " + std::to_string(method));
}

}  // namespace HelperRequest

// A reply that carries nothing.
struct EmptyReply {
    ServiceList encode() const { return {}; }
    static EmptyReply decode(const ServiceArguments& arguments) {
        arguments.expectCount(0);
        return {};
    }
    friend bool operator==(const EmptyReply&, const EmptyReply&) = default;
};
