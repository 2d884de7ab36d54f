// Every byte of a TCP reply comes from the server: parsing must never crash,
// read out of bounds or allocate beyond the input's size.
#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpReply.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto packet = ReceivedTcpPacket::parse(bytes)) {
        // Printing the status must hold for every code.
        (void)describe(packet->status);
    }
    // The account record and log-in parsers, with whatever status the first
    // two bytes name, including the unscrambling path of a fine reply.
    if (size >= 2) {
        const auto status = TcpStatusValue::parse(static_cast<std::int16_t>((data[0] << 8) | data[1]));
        (void)AccountResponse::parse(status, bytes.subspan(2));
        (void)AccountResponse::parse(TcpStatusValue::Case::fine, bytes.subspan(2));
        (void)LoginResponse::parse(status, bytes.subspan(2));
    }
    // The same bytes as a stored version text.
    (void)TWVersion::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
