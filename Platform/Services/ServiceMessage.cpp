/*
 * Turns a service message into the bytes of one frame and back. A frame is a big-endian body
 * length followed by the body: kind, id, the method for a call, then a counted list of tagged
 * values. The writer builds a whole frame at once, while the receiving side works in two steps,
 * first the length from the header and then, once that many bytes have arrived, the body. Input
 * that breaks the format throws ServiceCodecError, which the listener answers by closing the
 * connection. The argument helpers at the end throw the same error for values that decoded well
 * but are not what a method expects.
 */
#include "Platform/Services/ServiceMessage.h"

#include <bit>
#include <cstring>
#include <limits>

namespace {

// These numbers go over the wire, so both ends must agree on them. A new tag needs a branch in
// both Writer::value and Reader::value.
enum Tag : std::uint8_t {
    tagNil = 0,
    tagBool = 1,
    tagInt64 = 2,
    tagFloat32 = 3,
    tagFloat64 = 4,
    tagString = 5,
    tagData = 6,
    tagList = 7,
};

// Appends to one growing buffer. A throw midway leaves a partial frame there, which encode
// discards along with the writer.
class Writer {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { be(v, 2); }
    void u32(std::uint32_t v) { be(v, 4); }
    void u64(std::uint64_t v) { be(v, 8); }
    void raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    // Sizes travel as 32 bits. A larger one would be cut to its low bits and the reader would lose
    // its place, so it is refused.
    void count(std::size_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max()) throw ServiceCodecError("value too large to send");
        u32(static_cast<std::uint32_t>(n));
    }
    // `depth` is the number of lists around this value: 0 for an argument, 1 for an element of a
    // list argument. The limit bounds the recursion.
    void value(const ServiceValue& v, std::size_t depth) {
        if (depth > ServiceCodec::maximumListDepth) throw ServiceCodecError("lists nested too deeply to send");
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, ServiceNil>) {
                    u8(tagNil);
                } else if constexpr (std::is_same_v<T, bool>) {
                    u8(tagBool);
                    u8(x ? 1 : 0);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    u8(tagInt64);
                    u64(static_cast<std::uint64_t>(x));
                } else if constexpr (std::is_same_v<T, float>) {
                    u8(tagFloat32);
                    // The bit pattern travels, not a converted number, so -0.0 and infinities
                    // arrive unchanged.
                    u32(std::bit_cast<std::uint32_t>(x));
                } else if constexpr (std::is_same_v<T, double>) {
                    u8(tagFloat64);
                    u64(std::bit_cast<std::uint64_t>(x));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    u8(tagString);
                    count(x.size());
                    raw(x.data(), x.size());
                } else if constexpr (std::is_same_v<T, ServiceData>) {
                    u8(tagData);
                    count(x.size());
                    raw(x.data(), x.size());
                } else {
                    // Whatever the branches above did not match is taken for a list, so a new
                    // alternative of the value type needs its own branch before this one.
                    u8(tagList);
                    count(x.size());
                    for (const auto& element : x) value(element, depth + 1);
                }
            },
            v.value);
    }
    std::vector<std::uint8_t> bytes;

private:
    // Most significant byte first: 0x1234 with width 2 appends 0x12 (shifted by 8), then 0x34.
    // Bits above the width are dropped.
    void be(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// A cursor over bytes it does not own; they must outlive it. The offset moves only in `take`,
// after its check, so it never passes the end and `remaining` cannot wrap.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::span<const std::uint8_t> take(std::size_t n) {
        // Compared with what is left rather than by adding to the offset, so a huge `n` cannot
        // overflow the sum.
        if (n > remaining()) throw ServiceCodecError("message truncated");
        auto part = bytes_.subspan(offset_, n);
        offset_ += n;
        return part;
    }
    std::uint64_t be(std::size_t width) {
        std::uint64_t v = 0;
        for (std::uint8_t b : take(width)) v = (v << 8) | b;
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(be(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(be(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }

    ServiceValue value(std::size_t depth) {
        switch (u8()) {
        case tagNil: return ServiceNil{};
        case tagBool: {
            const auto b = u8();
            if (b > 1) throw ServiceCodecError("bool out of range");
            return b == 1;
        }
        case tagInt64: return static_cast<std::int64_t>(be(8));
        case tagFloat32: return std::bit_cast<float>(u32());
        case tagFloat64: return std::bit_cast<double>(be(8));
        case tagString: {
            const auto n = u32();
            // The announced length is checked here before the text is copied, so a false length in
            // a short message allocates nothing.
            auto part = take(n);
            std::string text(part.begin(), part.end());
            if (!validUtf8(text)) throw ServiceCodecError("string is not UTF-8");
            return text;
        }
        case tagData: {
            const auto n = u32();
            auto part = take(n);
            return ServiceData(part.begin(), part.end());
        }
        case tagList: {
            // Elements are read at depth + 1, so no value lies deeper than the limit and a message
            // cannot exhaust the stack by nesting.
            if (depth >= ServiceCodec::maximumListDepth) throw ServiceCodecError("lists nested too deeply");
            const auto n = u32();
            // Every element takes at least one byte: a count beyond the bytes left is a lie.
            if (n > remaining()) throw ServiceCodecError("list count beyond the message");
            ServiceList list;
            list.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
            return list;
        }
        default: throw ServiceCodecError("unknown value tag");
        }
    }

    // `n` is the number of continuation bytes and `cp` collects the code point. For C3 A9, n is 1
    // and cp starts as 3, then becomes (3 << 6) | 0x29 = 0xE9. Empty text is valid.
    static bool validUtf8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<std::uint8_t>(s[i]);
            std::size_t n;
            std::uint32_t cp;
            if (c < 0x80) {
                ++i;
                continue;
            } else if ((c & 0xE0) == 0xC0) {
                n = 1;
                cp = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                n = 2;
                cp = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                n = 3;
                cp = c & 0x07;
            } else {
                // A continuation byte without a lead, or a byte from 0xF8 up.
                return false;
            }
            // i + n is the index of the sequence's last byte; this check keeps the loop below
            // inside the string.
            if (i + n >= s.size()) return false;  // sequence runs past the end
            for (std::size_t k = 1; k <= n; ++k) {
                const auto cc = static_cast<std::uint8_t>(s[i + k]);
                if ((cc & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are refused.
            if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += n + 1;
        }
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

namespace ServiceCodec {

// Returns the complete frame, header included. An id of 0 marks a call that wants no reply, so a
// reply can never carry it.
std::vector<std::uint8_t> encode(const ServiceMessage& message) {
    if (message.kind == ServiceMessage::Kind::reply && message.id == 0) throw ServiceCodecError("a reply needs an id");
    if (message.arguments.size() > std::numeric_limits<std::uint16_t>::max())
        throw ServiceCodecError("too many arguments to send");
    Writer w;
    w.u32(0);  // length, filled in below
    w.u8(static_cast<std::uint8_t>(message.kind));
    w.u32(message.id);
    // Only a call carries a method: without arguments, a call's body is 1 + 4 + 2 + 2 = 9 bytes
    // and a reply's is 7.
    if (message.kind == ServiceMessage::Kind::call) w.u16(message.method);
    w.u16(static_cast<std::uint16_t>(message.arguments.size()));
    for (const auto& argument : message.arguments) w.value(argument, 0);
    const std::size_t body = w.bytes.size() - frameHeaderSize;
    if (body > maximumBodySize) throw ServiceCodecError("message too large to send");
    // The length excludes the header itself. A body of 258 bytes gives 00 00 01 02.
    for (int i = 0; i < 4; ++i) w.bytes[i] = static_cast<std::uint8_t>(body >> (8 * (3 - i)));
    // The move is needed because a member of a local object is not moved implicitly; without it
    // the frame would be copied.
    return std::move(w.bytes);
}

// Runs before any of the body is read, so an oversized message is refused early. A length of 0
// passes here and fails in decodeBody as truncated.
std::size_t bodyLength(std::span<const std::uint8_t, frameHeaderSize> header) {
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | header[3];
    if (n > maximumBodySize) throw ServiceCodecError("message too large");
    return n;
}

ServiceMessage decodeBody(std::span<const std::uint8_t> body) {
    if (body.size() > maximumBodySize) throw ServiceCodecError("message too large");
    Reader r(body);
    ServiceMessage message;
    const auto kind = r.u8();
    // Checked before the cast, so that `kind` never holds a value without a meaning.
    if (kind != 1 && kind != 2) throw ServiceCodecError("unknown message kind");
    message.kind = static_cast<ServiceMessage::Kind>(kind);
    message.id = r.u32();
    if (message.kind == ServiceMessage::Kind::call)
        message.method = r.u16();
    else if (message.id == 0)
        throw ServiceCodecError("reply without an id");
    const auto count = r.u16();
    // An argument takes at least its tag byte, so a larger count cannot be true; this also bounds
    // the reserve.
    if (count > r.remaining()) throw ServiceCodecError("argument count beyond the message");
    message.arguments.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) message.arguments.push_back(r.value(0));
    // Leftover bytes mean the two ends disagree about the layout, so the message is refused rather
    // than partly believed.
    if (r.remaining() != 0) throw ServiceCodecError("trailing bytes after the arguments");
    return message;
}

}  // namespace ServiceCodec

void ServiceArguments::expectCount(std::size_t n) const {
    if (values_.size() != n)
        throw ServiceCodecError("expected " + std::to_string(n) + " arguments, got " + std::to_string(values_.size()));
}

// A missing argument is an error, not nil.
bool ServiceArguments::isNil(std::size_t i) const {
    if (i >= values_.size()) throw ServiceCodecError("missing argument " + std::to_string(i));
    return values_[i].is<ServiceNil>();
}

// One element of another type refuses the whole list.
std::vector<std::string> ServiceArguments::stringList(std::size_t i) const {
    std::vector<std::string> result;
    for (const auto& element : list(i)) {
        const auto* text = std::get_if<std::string>(&element.value);
        if (!text) throw ServiceCodecError("list element is not a string");
        result.push_back(*text);
    }
    return result;
}

// Integers outside low to high, both inclusive, are skipped without an error, while another type
// throws. With 0 to 10, the list 3, 11, 7 gives 3, 7, so positions in the result need not match
// those sent.
std::vector<std::int64_t> ServiceArguments::int64List(std::size_t i, std::int64_t low, std::int64_t high) const {
    std::vector<std::int64_t> result;
    for (const auto& element : list(i)) {
        const auto* number = std::get_if<std::int64_t>(&element.value);
        if (!number) throw ServiceCodecError("list element is not an integer");
        if (*number >= low && *number <= high) result.push_back(*number);
    }
    return result;
}
