#pragma once
// The pointer report as the GUI thread last saw it, for the connection's reading thread: the GUI
// publishes a new report whenever the pointer, its buttons or the movement they ask for may have
// changed, and every frame's answer reads the latest one without waiting for the GUI thread.
// Lock-free: the three fields travel as one 64-bit word.

#include "TWProtocolLib/UdpFrame.h"

#include <atomic>
#include <cstdint>

class PublishedPointerReport {
public:
    // Any thread.
    void publish(UdpResponse report) noexcept { bits_.store(pack(report), std::memory_order_release); }
    // Any thread; blank before the first report.
    UdpResponse current() const noexcept { return unpack(bits_.load(std::memory_order_acquire)); }

private:
    static std::uint64_t pack(UdpResponse report) noexcept {
        return std::uint64_t(std::uint16_t(report.pointerX)) | std::uint64_t(std::uint16_t(report.pointerY)) << 16 |
               std::uint64_t(report.buttonState) << 32;
    }
    static UdpResponse unpack(std::uint64_t bits) noexcept {
        return UdpResponse{std::int16_t(std::uint16_t(bits)), std::int16_t(std::uint16_t(bits >> 16)),
                           std::uint16_t(bits >> 32)};
    }

    std::atomic<std::uint64_t> bits_{0};
};
