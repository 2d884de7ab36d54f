/*
 * Builds the record with which the client introduces itself to the server. The overload taking a
 * delegate gathers the connection's name, the system description and the client version, and hands
 * them to the one that writes the bytes. The system facts come from uname and from files of the
 * Linux kernel; whatever cannot be read turns into a placeholder, so a missing fact does not stop
 * the record.
 */
#include "Tarnwick/Network/ClientIdentification.h"

#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "datautils/RXDataWriter.h"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <fstream>

namespace {

constexpr std::size_t kRecordCapacity = 1500;
constexpr std::size_t kMarkerLength = 14;

// The size is 14 marker bytes, 7 + 8 + 8 for the words with their terminators, and a final 0: 38
// in all. The marker is zeros here, where a regular record has 0xFF.
std::vector<std::uint8_t> fallbackRecord() {
    std::vector<std::uint8_t> record(kMarkerLength, 0x00);
    for (std::string_view word : {"Nobody", "Quorrel", "Nowhere"}) {
        record.insert(record.end(), word.begin(), word.end());
        record.push_back(0);
    }
    record.push_back(0);
    return record;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string firstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    // Device-tree strings end in a NUL byte, which getline keeps as part of the line.
    if (const auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    return trimmed(line);
}

// Up to three leading decimal numbers of a kernel release such as "6.1.0-18-amd64".
std::array<unsigned, 3> versionNumbers(std::string_view release) {
    std::array<unsigned, 3> numbers{0, 0, 0};
    const char* at = release.data();
    const char* end = at + release.size();
    for (unsigned& number : numbers) {
        // "6.1.0-18-amd64" gives 6, 1, 0, and "6.1-rc2" stops at the dash and leaves the third
        // number 0. A number too large for the type also counts as 0 and ends the parsing.
        const auto [next, ec] = std::from_chars(at, end, number);
        if (ec != std::errc()) {
            number = 0;
            break;
        }
        at = next;
        if (at == end || *at != '.') break;
        ++at;
    }
    return numbers;
}

}  // namespace

std::vector<std::uint8_t> clientIdentificationRecord(std::string_view purpose, std::string_view systemDescription,
                                                     std::string_view clientVersion) {
    try {
        RXDataWriter writer(kRecordCapacity);
        const std::array<std::uint8_t, kMarkerLength> marker = [] {
            std::array<std::uint8_t, kMarkerLength> bytes{};
            bytes.fill(0xFF);
            return bytes;
        }();
        writer.write(std::span<const std::uint8_t>(marker));
        writer.writeString(purpose);
        writer.writeString(systemDescription);
        writer.writeString("Quorrel " + std::string(clientVersion));
        writer.write(std::uint8_t{0});
        const std::size_t length = writer.offset();
        auto record = writer.takeData();
        // Trims the data to the bytes actually written, so no unused capacity travels with the
        // record.
        record.resize(length);
        return record;
    } catch (const RXDataWriterError&) {
        return fallbackRecord();
    }
}

std::vector<std::uint8_t> clientIdentificationRecord(const std::weak_ptr<TWConnectionDelegate>& delegate) {
    // The fallback name is set first and replaced only if the delegate can still be locked. The
    // strong reference ends with the if statement.
    std::string purpose = NoOpTWConnectionDelegateBase::kSandboxedUserName;
    if (auto strong = delegate.lock()) purpose = strong->name();
    return clientIdentificationRecord(purpose, systemDescription(), clientShortVersion());
}

std::string systemSettingString(std::string_view name) {
    if (name == "hw.machine") {
        utsname info{};
        if (uname(&info) != 0) return {};
        return info.machine;
    }
    if (name == "hw.model") {
        // The first path is filled from the firmware's DMI tables; machines described by a device
        // tree have the second one instead.
        std::string model = firstLineOf("/sys/devices/virtual/dmi/id/product_name");
        if (model.empty()) model = firstLineOf("/proc/device-tree/model");
        return model;
    }
    return {};
}

std::string systemDescription() {
    auto orUnknown = [](std::string text) { return text.empty() ? std::string("unknown") : text; };
    utsname info{};
    // If uname fails, the version reads 0.0.0 and the description is still complete.
    const auto numbers = uname(&info) == 0 ? versionNumbers(info.release) : std::array<unsigned, 3>{0, 0, 0};
    return orUnknown(systemSettingString("hw.machine")) + "/" + std::to_string(numbers[0]) + "." +
           std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + ": " +
           orUnknown(systemSettingString("hw.model"));
}

std::string clientShortVersion() {
#ifdef TW_CLIENT_SHORT_VERSION
    const std::string_view version = TW_CLIENT_SHORT_VERSION;
    // A version defined as an empty text is treated like none at all.
    if (!version.empty()) return std::string(version);
#endif
    return "??";
}
