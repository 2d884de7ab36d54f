/*
 * Tests the service wire format in both directions, and the typed reading of decoded arguments. A
 * frame is a four-byte length followed by a body: kind, id, method, argument count and tagged
 * values. Valid messages must come back equal after encoding and decoding, while malformed or
 * oversized ones must throw ServiceCodecError. ServiceArguments then applies its own checks of
 * index, type and count to values that are already decoded.
 */
#include "Platform/Services/ServiceMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Bytes = std::vector<std::uint8_t>;

// decodeBody takes the body alone, so the length header is cut off here.
Bytes bodyOf(const ServiceMessage& message) {
    auto frame = ServiceCodec::encode(message);
    return Bytes(frame.begin() + ServiceCodec::frameHeaderSize, frame.end());
}

TEST(ServiceCodecTest, EveryValueKindRoundTrips) {
    ServiceMessage call{ServiceMessage::Kind::call,
                        7,
                        4,
                        {ServiceNil{}, true, false, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(), 0.5f,
                         -2.25, std::string("Grüße"), std::string(), ServiceData{0, 255, 7}, ServiceData{},
                         ServiceList{std::int64_t{58}, ServiceList{std::string("x")}, ServiceList{}}}};
    auto frame = ServiceCodec::encode(call);
    // The header's length covers only the body, so it is four less than the size of the frame.
    std::span<const std::uint8_t, 4> header(frame.data(), 4);
    EXPECT_EQ(ServiceCodec::bodyLength(header), frame.size() - 4);
    EXPECT_EQ(ServiceCodec::decodeBody(bodyOf(call)), call);

    ServiceMessage reply{ServiceMessage::Kind::reply, 9, 0, {}};
    EXPECT_EQ(ServiceCodec::decodeBody(bodyOf(reply)), reply);
    // A float's NaN keeps its bits (equality cannot say so).
    auto nan = ServiceCodec::decodeBody(bodyOf({ServiceMessage::Kind::call, 0, 1, {std::nanf("")}}));
    // NaN compares unequal even to itself, so the whole-message comparison used above would fail
    // here.
    EXPECT_TRUE(std::isnan(std::get<float>(nan.arguments[0].value)));
}

TEST(ServiceCodecTest, MalformedBodiesAreRefused) {
    // kind 1, id 0, method 1, then the argument count and values.
    const Bytes callHead{1, 0, 0, 0, 0, 0, 1};
    auto call = [&](Bytes tail) {
        Bytes b = callHead;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // One argument, made of nine lists inside each other: each round adds a list tag and a
    // four-byte count of 1. The counts are consistent with the bytes, so the depth is what gets
    // refused.
    Bytes deep = call({0, 1});
    for (int i = 0; i < 9; ++i) deep.insert(deep.end(), {7, 0, 0, 0, 1});
    deep.push_back(0);
    // Most cases break one rule and keep the rest valid, so that each reaches its own check. The
    // counts and lengths that promise too much, such as a list of 0x7FFFFFFF elements with one
    // byte left, must be refused against the bytes that remain. The UTF-8 cases cover a lead byte
    // without its continuation, an overlong zero, the surrogate U+D800 and a sequence cut short.
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"unknown kind", {3, 0, 0, 0, 0, 0, 0}},
        {"reply without id", {2, 0, 0, 0, 0, 0, 0}},
        {"truncated header", {1, 0, 0}},
        {"missing argument count", {1, 0, 0, 0, 0, 0, 1}},
        {"argument count beyond the bytes", call({0xFF, 0xFF, 0})},
        {"unknown tag", call({0, 1, 9})},
        {"bool out of range", call({0, 1, 1, 2})},
        {"int64 truncated", call({0, 1, 2, 0, 0, 0})},
        {"string longer than the bytes", call({0, 1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"data longer than the bytes", call({0, 1, 6, 0, 0, 0, 2, 1})},
        {"invalid UTF-8", call({0, 1, 5, 0, 0, 0, 2, 0xC3, 0x28})},
        {"overlong UTF-8", call({0, 1, 5, 0, 0, 0, 2, 0xC0, 0x80})},
        {"surrogate in UTF-8", call({0, 1, 5, 0, 0, 0, 3, 0xED, 0xA0, 0x80})},
        {"UTF-8 cut at the end", call({0, 1, 5, 0, 0, 0, 2, 'a', 0xE2})},
        {"list count beyond the bytes", call({0, 1, 7, 0x7F, 0xFF, 0xFF, 0xFF, 0})},
        {"lists nested too deeply", deep},
        {"trailing bytes", call({0, 0, 0})},
    };
    for (const auto& c : cases) EXPECT_THROW(ServiceCodec::decodeBody(c.body), ServiceCodecError) << c.name;
}

TEST(ServiceCodecTest, SizeLimitsHoldBothWays) {
    const std::uint8_t tooLong[4] = {0, 0x10, 0, 1};  // 1 MiB + 1
    EXPECT_THROW(ServiceCodec::bodyLength(std::span<const std::uint8_t, 4>(tooLong, 4)), ServiceCodecError);
    // The length is big-endian, so these bytes are 0x00100000 = 1048576. The limit itself is still
    // allowed; one byte more is not.
    const std::uint8_t limit[4] = {0, 0x10, 0, 0};
    EXPECT_EQ(ServiceCodec::bodyLength(std::span<const std::uint8_t, 4>(limit, 4)), ServiceCodec::maximumBodySize);
    // The data alone fills the maximum. The seven bytes of kind, id and method, the two-byte
    // argument count and the value's tag and four-byte length take the body 14 bytes over.
    ServiceMessage huge{ServiceMessage::Kind::call, 0, 1, {ServiceData(ServiceCodec::maximumBodySize, 0)}};
    EXPECT_THROW(ServiceCodec::encode(huge), ServiceCodecError);
    // A reply has to name the call it answers, so id 0 is refused when encoding just as it is when
    // decoding.
    EXPECT_THROW(ServiceCodec::encode({ServiceMessage::Kind::reply, 0, 0, {}}), ServiceCodecError);
}

TEST(ServiceArgumentsTest, TypedReadsRefuseWrongShapes) {
    ServiceList values{std::int64_t{5}, ServiceList{std::int64_t{1}, std::int64_t{70000}, std::int64_t{-1}},
                       ServiceList{std::string("a"), std::int64_t{2}}};
    ServiceArguments arguments(values);
    EXPECT_EQ(arguments.int64(0), 5);
    EXPECT_THROW(arguments.float32(0), ServiceCodecError);
    // The three values have indexes 0 to 2, so 3 is past the end and throws.
    EXPECT_THROW(arguments.int64(3), ServiceCodecError);
    EXPECT_THROW(arguments.expectCount(2), ServiceCodecError);
    // Integers outside the given range are left out and do not cause an error: 70000 and -1 are
    // dropped and 1 remains.
    EXPECT_EQ(arguments.int64List(1, 0, 65535), (std::vector<std::int64_t>{1}));
    // An element of the wrong type, unlike one out of range, refuses the whole list. The mixed
    // list at index 2 therefore fails both as strings and as integers.
    EXPECT_THROW(arguments.stringList(2), ServiceCodecError);
    EXPECT_THROW(arguments.int64List(2, 0, 10), ServiceCodecError);
}

}  // namespace
