#pragma once
// UDPStreamReader turns the server's game datagrams, one after the other, into frames plus the
// text segments each datagram completes.
//
// It keeps the two counters every client datagram reports back (the newest frame seen and the
// first frame whose text is missing), notices lost frames, waits for the server's catch-up frame
// that replays the lost text, and carries the reliable text stream across datagrams so that a
// segment cut at a datagram boundary is decoded once its last byte has arrived.
//
// One reader per live connection (fed whole datagrams with parse(packet)) and one per movie
// playback (fed recorded datagrams in place with parse(reader, packetLength, terminalOffset)).
// Not thread-safe, except that the two counters may be read from any thread while a parse runs.

#include "Platform/Logging/Logging.h"
#include "Platform/Logging/DiagnosticRateLimiter.h"
#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class RXDataReader;

class UDPStreamReader final {
public:
    // How the reader is fed; the reader itself stores no mode (a terminal offset means movie use).
    enum class Mode { network, movie };

    struct Result {
        UdpFrame frame;
        std::vector<TextSegment> segments;  // the segments this datagram completed, in stream order
    };

    // The most the reader ever keeps waiting for the rest of a segment: one length field and the
    // largest body it can announce. A longer leftover is impossible from parsing; stuffing more is
    // refused.
    static constexpr std::size_t kMaxPendingStreamBytes = 2 + 65535;

    // Anything sent from the server's address that happens to parse as a frame (stray or hostile
    // datagrams) carries a random frame number. A frame further than this from the newest one
    // (about a quarter of an hour of frames) moves nothing and is dropped, unless the frames that
    // follow it carry on from it (kFramesToFollowAJump in a row, each at most kJumpRunGap after
    // the one before): then the server's stream itself has moved, and the reader follows it.
    //
    // A run is followed behind the newest frame as well as ahead of it, because the newest frame
    // may itself be a stray: the first datagram of a connection is taken whatever its number, and
    // a run of strays far ahead is followed like any other. Without following back, every real
    // frame after such a stray would lie far behind and be dropped for the rest of the connection;
    // with it, the server's next kFramesToFollowAJump frames bring the stream back to them (the
    // text in between is lost and asked for with a catch-up). A server restart does not need it:
    // it ends the connection, and the next one has a new reader.
    // Against a hostile sender that can send from the server's address this is sound, in that it
    // gives that sender nothing new: three forged frames behind move the stream back, three ahead
    // move it forward, and one forged frame just within kMaxFrameJump ahead already holds back
    // every real frame until the server's numbers pass it. No rule on frame numbers alone can tell
    // such datagrams from the server's; the rules above only keep random strays from moving the
    // stream, and make sure the real frames always win it back.
    static constexpr std::uint32_t kMaxFrameJump = 4096;
    static constexpr int kFramesToFollowAJump = 3;
    static constexpr std::uint32_t kJumpRunGap = 64;

    // `diagnosticsClock` paces the reader's repeated diagnostics (a test passes a fake clock).
    explicit UDPStreamReader(TWVersion version,
                             DiagnosticRateLimiter::Clock diagnosticsClock = &std::chrono::steady_clock::now);
    UDPStreamReader(const UDPStreamReader&) = delete;
    UDPStreamReader& operator=(const UDPStreamReader&) = delete;

    // One whole datagram: UInt16 packet length, the frame's fixed part, then reliable-stream bytes.
    // Nothing for an old or repeated frame. Throws RXDataReaderError for a truncated datagram
    // (fewer than 2 bytes, or a fixed part cut short) and then changes nothing.
    std::optional<Result> parse(std::span<const std::uint8_t> packet);

    // One datagram inside a larger buffer, the reader positioned just after its length field. The
    // datagram ends at `terminalOffset` when given (movie use), else at the end of the reader's
    // data. The frame is sequenced before its end is used: an old frame is still discarded and one
    // out of sequence still returned without text when the terminal offset is bad; only an
    // accepted frame whose terminal offset lies before the end of its fixed part or past the end
    // of the data throws RXDataReaderError, with the counters already moved to it and the stream
    // unchanged. The reader stands at the datagram's end after an accepted frame and just after
    // the fixed part otherwise (where it was on an error).
    std::optional<Result> parse(RXDataReader& reader, std::uint16_t packetLength,
                                std::optional<std::ptrdiff_t> terminalOffset = std::nullopt);

    const TWVersion& version() const noexcept { return version_; }
    // 0 when nothing is missing; else the first frame a catch-up frame has to replay from.
    std::uint32_t missingServerFrame() const noexcept { return missingServerFrame_.load(std::memory_order_relaxed); }
    // The newest frame number seen (0: none yet).
    std::uint32_t lastServerFrame() const noexcept { return lastServerFrame_.load(std::memory_order_relaxed); }

    // Stream bytes received in sequence that do not yet form a whole segment (a movie recording
    // starts with them).
    const std::vector<std::uint8_t>& reliableUdpStream() const noexcept { return reliableUdpStream_; }
    // Replaces (does not append to) the pending stream bytes, e.g. with a recording's initial
    // bytes before its first datagram. More than kMaxPendingStreamBytes cannot come from a
    // recording made by this reader: such bytes are refused (false), leaving the stream empty.
    bool stuffReliableStream(std::vector<std::uint8_t> data);

private:
    enum class Sequencing { accept, ignore };
    Sequencing sequence(const UdpFrame& frame);
    // How a frame number stands to the newest frame: near it (or the first frame), a stray far
    // from it, or the last of a run far ahead or far behind that the reader now follows.
    enum class Jump { none, stray, followAhead, followBack };
    Jump classifyJump(std::uint32_t frameNumber);
    // Writes one of the parse's records unless that kind has been repeating too fast.
    void note(LogLevel level, const char* message, LogMetadata metadata);

    TWVersion version_;
    Logger logger_{"network.udp"};
    std::atomic<std::uint32_t> missingServerFrame_{0};
    std::atomic<std::uint32_t> lastServerFrame_{0};
    std::vector<std::uint8_t> reliableUdpStream_;
    // The run of far frames that carry on from one another: its length, first and newest number.
    int jumpRun_ = 0;
    std::uint32_t jumpFirst_ = 0;
    std::uint32_t jumpLast_ = 0;
    DiagnosticRateLimiter diagnostics_;
};
