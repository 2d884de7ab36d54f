#include "TWProtocolLib/UDPStreamReader.h"

#include "datautils/RXDataReader.h"

#include <string>

namespace {

// The origin every record of the parse names, whichever helper writes it.
constexpr const char* kParseFunction = "parse(reader:packetLength:terminalOffset:)";

std::string text(std::uint64_t value) { return std::to_string(value); }

}  // namespace

UDPStreamReader::UDPStreamReader(TWVersion version, DiagnosticRateLimiter::Clock diagnosticsClock)
    : version_(version), diagnostics_(std::move(diagnosticsClock)) {}

std::optional<UDPStreamReader::Result> UDPStreamReader::parse(std::span<const std::uint8_t> packet) {
    RXDataReader reader(packet);
    const auto packetLength = reader.read<std::uint16_t>();
    return parse(reader, packetLength, std::nullopt);
}

void UDPStreamReader::note(LogLevel level, const char* message, LogMetadata metadata) {
    if (!logger_.isEnabled(level)) return;
    const auto suppressed = diagnostics_.admit(message);
    if (!suppressed) return;
    if (*suppressed > 0) metadata.emplace("suppressed", text(*suppressed));
    logger_.log(level, message, metadata, __builtin_FILE(), kParseFunction);
}

UDPStreamReader::Sequencing UDPStreamReader::sequence(const UdpFrame& frame) {
    const std::uint32_t number = frame.frameNumber;
    const std::uint32_t last = lastServerFrame();
    const std::uint32_t missing = missingServerFrame();
    if (missing != 0) {
        if (frame.replayFrameNumber == missing) {
            note(LogLevel::info, "Got catchup packet",
                 {{"frame", text(number)}, {"replayedFrom", text(frame.replayFrameNumber)}});
            missingServerFrame_.store(0, std::memory_order_relaxed);
            return Sequencing::accept;
        }
        if (frame.replayFrameNumber == 0) {
            note(LogLevel::info, "Got non-catchup packet; needed catchup",
                 {{"frame", text(number)}, {"last", text(last)}, {"replayFrom", text(missing)}});
        } else {
            note(LogLevel::info, "Got catchup packet, wrong replay start",
                 {{"frame", text(number)},
                  {"replayedFrom", text(frame.replayFrameNumber)},
                  {"last", text(last)},
                  {"expectedReplayFrom", text(missing)}});
        }
        return Sequencing::ignore;
    }
    if (last == 0) {
        note(LogLevel::info, "Got first frame", {{"frame", text(number)}});
        return Sequencing::accept;
    }
    // Unsigned arithmetic: `last` is below `number` here, so last + 1 cannot wrap.
    const std::uint32_t expected = last + 1u;
    if (number != expected) {
        missingServerFrame_.store(expected, std::memory_order_relaxed);
        note(LogLevel::info, "Missed server frame", {{"got", text(number)}, {"wanted", text(expected)}});
        return Sequencing::ignore;
    }
    return Sequencing::accept;
}

UDPStreamReader::Jump UDPStreamReader::classifyJump(std::uint32_t number) {
    const std::uint32_t last = lastServerFrame();
    const std::uint32_t distance = number > last ? number - last : last - number;
    // Frame 0 is never taken (it is out of order from the start), so it starts no run either.
    if (last == 0 || number == 0 || distance <= kMaxFrameJump) {
        jumpRun_ = 0;
        return Jump::none;
    }
    const bool carriesOn = jumpRun_ > 0 && number > jumpLast_ && number - jumpLast_ <= kJumpRunGap;
    jumpRun_ = carriesOn ? jumpRun_ + 1 : 1;
    if (!carriesOn) jumpFirst_ = number;
    jumpLast_ = number;
    if (jumpRun_ < kFramesToFollowAJump) return Jump::stray;
    jumpRun_ = 0;
    return number > last ? Jump::followAhead : Jump::followBack;
}

std::optional<UDPStreamReader::Result> UDPStreamReader::parse(RXDataReader& reader, std::uint16_t packetLength,
                                                              std::optional<std::ptrdiff_t> terminalOffset) {
    const std::ptrdiff_t start = reader.offset();
    RXDataReader in = reader;
    UdpFrame frame = readUdpFrame(in, version_);
    const std::ptrdiff_t afterFixedPart = in.offset();

    switch (classifyJump(frame.frameNumber)) {
    case Jump::none: break;
    case Jump::stray:
        note(LogLevel::info, "Discarding UDP packet with an implausible frame number",
             {{"frame", text(frame.frameNumber)}, {"last", text(lastServerFrame())}});
        reader = in;
        return std::nullopt;
    case Jump::followAhead:
        // Sequenced as a gap below: the text waits for the server's catch-up frame.
        note(LogLevel::notice, "Following the server's frames ahead",
             {{"frame", text(frame.frameNumber)}, {"last", text(lastServerFrame())}});
        break;
    case Jump::followBack:
        // The newest frame was a stray (one that came before any real frame): the stream starts
        // again just before the run, without the stray's text bytes, and waits for the server
        // to replay the run's text.
        note(LogLevel::notice, "Following the server's frames back",
             {{"frame", text(frame.frameNumber)}, {"last", text(lastServerFrame())}});
        lastServerFrame_.store(jumpFirst_ - 1, std::memory_order_relaxed);
        missingServerFrame_.store(jumpFirst_, std::memory_order_relaxed);
        reliableUdpStream_.clear();
        break;
    }

    if (frame.frameNumber <= lastServerFrame()) {
        note(LogLevel::info, "Discarding out-of-order UDP packet", {{"frame", text(frame.frameNumber)}});
        reader = in;
        return std::nullopt;
    }

    const Sequencing decision = sequence(frame);
    lastServerFrame_.store(frame.frameNumber, std::memory_order_relaxed);
    if (decision == Sequencing::ignore) {
        note(LogLevel::info, "Ignoring reliable stream; segment isn't in sequence",
             {{"frame", text(frame.frameNumber)}});
        reader = in;
        return Result{std::move(frame), {}};
    }

    // A recorded datagram's end comes from its movie frame, which a damaged file may place inside
    // the fixed part or past the recorded bytes. Only the stream read below needs it, so such a
    // frame is sequenced like any other and fails there, with the counters already moved on.
    const std::ptrdiff_t end = terminalOffset.value_or(static_cast<std::ptrdiff_t>(in.data().size()));
    const std::ptrdiff_t padding = end - start - static_cast<std::ptrdiff_t>(packetLength);
    if (padding != 0)
        note(LogLevel::info, "UDP datagram contained padding bytes", {{"padding", std::to_string(padding)}});

    const std::size_t retained = reliableUdpStream_.size();
    const std::span<const std::uint8_t> added = in.readSpan(end - afterFixedPart);
    reader = in;

    TextSegmentReadReport report;
    std::vector<TextSegment> segments;
    if (retained == 0) {
        // Nothing carried over (the usual case): read the segments straight from the datagram
        // and keep only what is left of it.
        RXDataReader streamReader{added};
        segments = readAllTextSegments(streamReader, static_cast<std::ptrdiff_t>(added.size()), report);
        reliableUdpStream_.assign(added.begin() + streamReader.offset(), added.end());
    } else {
        reliableUdpStream_.insert(reliableUdpStream_.end(), added.begin(), added.end());
        RXDataReader streamReader{std::span<const std::uint8_t>(reliableUdpStream_)};
        segments = readAllTextSegments(streamReader, static_cast<std::ptrdiff_t>(reliableUdpStream_.size()), report);
        reliableUdpStream_.erase(reliableUdpStream_.begin(), reliableUdpStream_.begin() + streamReader.offset());
    }
    if (report.incomplete && diagnostics_.admit("Aborting tryReadTextSegment"))
        printIncompleteSegment(*report.incomplete);
    if (report.skippedCount > 0)
        note(LogLevel::warning, "Skipping undecodable text segment", skippedSegmentMetadata(report));
    // What is left is the start of one segment still in transit (complete but undecodable ones
    // are skipped), so it is always shorter than a length field plus the largest body.
    if (reliableUdpStream_.size() > kMaxPendingStreamBytes) {
        note(LogLevel::error, "Reliable stream overflow; dropping pending bytes",
             {{"leftover", text(reliableUdpStream_.size())}});
        reliableUdpStream_.clear();
    }

    if (!(retained == 0 && reliableUdpStream_.empty() && segments.size() == 1)) {
        logger_.debug(
            [&] {
                return LogEntry{"Read reliable stream",
                                {{"retained", text(retained)},
                                 {"added", text(added.size())},
                                 {"leftover", text(reliableUdpStream_.size())},
                                 {"frames", text(segments.size())}}};
            },
            __builtin_FILE(), kParseFunction);
    }
    return Result{std::move(frame), std::move(segments)};
}

bool UDPStreamReader::stuffReliableStream(std::vector<std::uint8_t> data) {
    if (data.size() > kMaxPendingStreamBytes) {
        logger_.warning("Refusing oversized initial reliable stream", {{"size", text(data.size())}});
        reliableUdpStream_.clear();
        return false;
    }
    reliableUdpStream_ = std::move(data);
    return true;
}
