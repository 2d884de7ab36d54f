/*
 * Lays out the client's datagram in its fixed field order and prepares the command bytes for it.
 * Both functions apply the same size limit, so a command passed straight to the builder is cut as
 * well.
 */
#include "Tarnwick/Network/ClientDatagram.h"

#include "TWProtocolLib/TcpPacketType.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataWriter.h"

#include <algorithm>

std::vector<std::uint8_t> buildClientDatagram(const UdpResponse& response, std::uint32_t lastServerFrame,
                                              std::uint32_t missingServerFrame, std::uint32_t commandSequence,
                                              std::span<const std::uint8_t> command) {
    const auto carried = command.first(std::min(command.size(), kMaxDatagramCommandBytes));
    RXDataWriter writer(kClientDatagramBaseSize + carried.size());
    // The length field does not count its own two bytes: a 5-byte command gives 23 - 2 + 5 = 26 in
    // a datagram of 28 bytes.
    writer.write(static_cast<std::uint16_t>(kClientDatagramBaseSize - 2 + carried.size()));
    writer.write(rawValue(TcpPacketType::clientCommands));
    writer.write(response.pointerX);
    writer.write(response.pointerY);
    writer.write(response.buttonState);
    writer.write(lastServerFrame);
    writer.write(missingServerFrame);
    writer.write(commandSequence);
    writer.write(carried);
    writer.write(std::uint8_t{0});
    return writer.takeData();
}

std::vector<std::uint8_t> datagramCommandBytes(const std::string& command) {
    auto bytes = encodeMacRomanLossy(command);
    // Cut after encoding, because the limit counts bytes of the encoded form and not of the
    // original string.
    if (bytes.size() > kMaxDatagramCommandBytes) bytes.resize(kMaxDatagramCommandBytes);
    return bytes;
}
