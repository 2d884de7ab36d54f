#pragma once
// The client's answer to every server frame: pointer and buttons, the frame numbers reached, and
// the head of the command queue (ClientCommandQueue.h), which travels in every datagram until the
// server acknowledges it.

#include "TWProtocolLib/UdpFrame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The most command bytes one datagram carries; longer commands are cut.
inline constexpr std::size_t kMaxDatagramCommandBytes = 512;
// Datagram size without command bytes.
inline constexpr std::size_t kClientDatagramBaseSize = 23;

// UInt16 length (21 + n), UInt16 type 3, Int16 x, Int16 y, UInt16 buttons, UInt32 last server
// frame, UInt32 missing server frame, UInt32 command sequence, n command bytes, a 0 byte. At most
// kMaxDatagramCommandBytes of `command` are taken.
std::vector<std::uint8_t> buildClientDatagram(const UdpResponse& response, std::uint32_t lastServerFrame,
                                              std::uint32_t missingServerFrame, std::uint32_t commandSequence,
                                              std::span<const std::uint8_t> command);

// The command's Mac OS Roman bytes as a datagram carries them: characters outside the set become
// '?', and only the first kMaxDatagramCommandBytes bytes are kept.
std::vector<std::uint8_t> datagramCommandBytes(const std::string& command);
