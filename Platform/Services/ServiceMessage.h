#pragma once
// The wire format between the application and its helper programs.
//
// Every message is one frame: a 4-byte big-endian body length, then the body. A body is
//   kind (1 byte: 1 call, 2 reply), id (4 bytes), method (2 bytes, calls only),
//   argument count (2 bytes), then the arguments as tagged values.
// A call with id 0 wants no reply; any other id is answered by at most one reply with that id.
//
// Values are tagged: nil, bool, int64, float32, float64, string (UTF-8), data, list. Decoding
// treats the bytes as hostile: every length and count is checked against the bytes present
// before anything is allocated, list nesting is bounded, strings must be valid UTF-8, a bool is 0
// or 1, and a body must be used up exactly. Any fault raises ServiceCodecError, never more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class ServiceCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServiceValue;
using ServiceList = std::vector<ServiceValue>;

struct ServiceNil {
    friend bool operator==(const ServiceNil&, const ServiceNil&) = default;
};
using ServiceData = std::vector<std::uint8_t>;

struct ServiceValue {
    using Storage = std::variant<ServiceNil, bool, std::int64_t, float, double, std::string, ServiceData, ServiceList>;
    Storage value;

    ServiceValue() = default;
    ServiceValue(ServiceNil v) : value(v) {}
    ServiceValue(bool v) : value(v) {}
    ServiceValue(std::int64_t v) : value(v) {}
    ServiceValue(float v) : value(v) {}
    ServiceValue(double v) : value(v) {}
    ServiceValue(std::string v) : value(std::move(v)) {}
    ServiceValue(const char* v) : value(std::string(v)) {}
    ServiceValue(ServiceData v) : value(std::move(v)) {}
    ServiceValue(ServiceList v) : value(std::move(v)) {}

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    friend bool operator==(const ServiceValue&, const ServiceValue&) = default;
};

struct ServiceMessage {
    enum class Kind : std::uint8_t { call = 1, reply = 2 };
    Kind kind = Kind::call;
    std::uint32_t id = 0;      // 0: a call that wants no reply
    std::uint16_t method = 0;  // calls only
    ServiceList arguments;
    friend bool operator==(const ServiceMessage&, const ServiceMessage&) = default;
};

namespace ServiceCodec {
// Largest body accepted or sent; a frame announcing more closes the connection.
inline constexpr std::size_t maximumBodySize = 1u << 20;
inline constexpr std::size_t maximumListDepth = 8;
inline constexpr std::size_t frameHeaderSize = 4;
// The liveness call: answered at once (with no values) by the listener's socket thread itself,
// never by the connection's object, so that a helper busy with slow work still answers it and
// one that answers nothing at all can be told apart. No service may use this method number.
inline constexpr std::uint16_t livenessMethod = 0xFFFF;

// The whole frame (length prefix included). Throws ServiceCodecError when the body would be
// larger than maximumBodySize or the message is malformed (a reply with id 0).
std::vector<std::uint8_t> encode(const ServiceMessage& message);
// The body length announced by a frame header; throws when it exceeds maximumBodySize.
std::size_t bodyLength(std::span<const std::uint8_t, frameHeaderSize> header);
// One body (without the length prefix).
ServiceMessage decodeBody(std::span<const std::uint8_t> body);
}  // namespace ServiceCodec

// Typed access to a call's or reply's arguments; a missing argument or one of another type
// raises ServiceCodecError (the connection that sent it is closed).
class ServiceArguments {
public:
    explicit ServiceArguments(const ServiceList& values) : values_(values) {}
    std::size_t count() const { return values_.size(); }
    const ServiceList& values() const { return values_; }
    // Throws unless there are exactly `n` arguments.
    void expectCount(std::size_t n) const;
    bool boolean(std::size_t i) const { return get<bool>(i); }
    std::int64_t int64(std::size_t i) const { return get<std::int64_t>(i); }
    float float32(std::size_t i) const { return get<float>(i); }
    double float64(std::size_t i) const { return get<double>(i); }
    const std::string& string(std::size_t i) const { return get<std::string>(i); }
    const ServiceData& data(std::size_t i) const { return get<ServiceData>(i); }
    const ServiceList& list(std::size_t i) const { return get<ServiceList>(i); }
    bool isNil(std::size_t i) const;
    // A list whose every element is a string.
    std::vector<std::string> stringList(std::size_t i) const;
    // A list whose every element is an int64; elements outside [low, high] are skipped.
    std::vector<std::int64_t> int64List(std::size_t i, std::int64_t low, std::int64_t high) const;

private:
    template <class T> const T& get(std::size_t i) const {
        if (i >= values_.size()) throw ServiceCodecError("missing argument " + std::to_string(i));
        const T* value = std::get_if<T>(&values_[i].value);
        if (!value) throw ServiceCodecError("argument " + std::to_string(i) + " has the wrong type");
        return *value;
    }
    const ServiceList& values_;
};
