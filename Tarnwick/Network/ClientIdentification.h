#pragma once
// The client identification record sent once per connection, right after the duplex
// acknowledgement: the connection's purpose, the machine and system, the client's name and
// version. The connection scrambles it and sends it as a survey request.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TWConnectionDelegate;

// Fourteen 0xFF bytes, three zero-terminated texts (Mac OS Roman, or UTF-8 when a text has no
// Mac OS Roman form) and one 0 byte. When the texts do not fit in 1500 bytes the fixed 38-byte
// fallback record is returned instead. Never fails.
std::vector<std::uint8_t> clientIdentificationRecord(std::string_view purpose, std::string_view systemDescription,
                                                     std::string_view clientVersion);

// The record for a connection: the delegate's name ("SandboxedUser" once the delegate is gone),
// this machine's description and this client's version.
std::vector<std::uint8_t> clientIdentificationRecord(const std::weak_ptr<TWConnectionDelegate>& delegate);

// "<machine>/<major>.<minor>.<patch>: <model>", e.g. "x86_64/6.1.0: ThinkPad T14": the processor
// architecture, the kernel's version numbers and the hardware model. Parts the system does not
// tell read "unknown" (and missing version numbers 0).
std::string systemDescription();

// A system setting by its well-known name: "hw.machine" (processor architecture) and "hw.model"
// (hardware model); empty when unknown.
std::string systemSettingString(std::string_view name);

// This client's short version ("0.1.0"), or "??" when the build does not say.
std::string clientShortVersion();
