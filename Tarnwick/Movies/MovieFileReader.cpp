#include "Tarnwick/Movies/MovieFileReader.h"

#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Movies/MovieStandIns.h"

#include <algorithm>
#include <random>
#include <set>

namespace {

// How far the search for a frame's end reads between two looks at whether it should stop, and
// the stretch of memory it keeps: a guard against a hostile or damaged file whose next sentinel
// lies gigabytes on, which would otherwise hold its reader, and its memory, for that long.
constexpr std::int64_t kSentinelSearchStretch = 1 << 20;

void post(NotificationCenter& center, std::string message) {
    center.postEvent(GlobalSidebarError{std::move(message), std::nullopt});
}

// The error as it was thrown, with its printed form.
MovieFrame errorFrame(std::exception_ptr error) {
    std::string description = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        description = thrown.what();
    } catch (...) {}
    return MovieFrame{MovieFrame::error{std::move(error), std::move(description)}};
}

}  // namespace

std::shared_ptr<const MovieFileData> MovieFileReader::readFile(const std::filesystem::path& file) {
    return MovieFileData::map(file);
}

MovieFileReader::MovieFileReader(std::shared_ptr<const std::vector<std::uint8_t>> data, bool ignoreFrameCount,
                                 NotificationCenter& center)
    : MovieFileReader(MovieFileData::holding(std::move(data)), ignoreFrameCount, center) {}

MovieFileReader::MovieFileReader(std::shared_ptr<const MovieFileData> data, bool ignoreFrameCount,
                                 NotificationCenter& center)
    : data_(data ? std::move(data) : MovieFileData::holding(nullptr)),
      bytes_(data_->bytes()),
      reader_(bytes_),
      center_(center),
      ignoreFrameCount_(ignoreFrameCount) {
    followShrinkingFile();
    header_ = MovieHeader::read(reader_);
    if (MovieFormat::kClientVersion < header_.minimumVersion) {
        throw MovieError(MovieError::unsupportedVersion{"This movie file is only playable by newer clients than " +
                                                        header_.minimumVersion.description()});
    }
    udpReader_ = std::make_unique<UDPStreamReader>(header_.recorderVersion);
}

void MovieFileReader::followShrinkingFile() {
    const std::size_t size = data_->sizeNow();
    if (size >= bytes_.size()) return;
    const std::ptrdiff_t offset = std::min<std::ptrdiff_t>(reader_.offset(), static_cast<std::ptrdiff_t>(size));
    bytes_ = bytes_.first(size);
    reader_ = RXDataReader(bytes_);
    reader_.setOffset(offset);
    shrank_ = true;
}

bool MovieFileReader::hasSentinel(std::int64_t offset) const {
    const auto& bytes = bytes_;
    if (offset < 0 || offset + 4 > static_cast<std::int64_t>(bytes.size())) return false;
    const auto at = static_cast<std::size_t>(offset);
    return bytes[at] == 0xDE && bytes[at + 1] == 0xAD && bytes[at + 2] == 0xBE && bytes[at + 3] == 0xEF;
}

std::optional<std::int64_t> MovieFileReader::offsetOfNextSentinel(std::int64_t start) const {
    const auto& bytes = bytes_;
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Looks at the pattern's last byte: every other byte value tells how far the pattern can move.
    std::int64_t position = std::max<std::int64_t>(start, 0);
    // The frame being read and the first stretch after it stay in memory; what the search passes
    // beyond that goes, so a file that runs for gigabytes without a sentinel (a sparse file of
    // zeros behind a valid header) costs no more memory than a stretch.
    std::int64_t keptUpTo = position + kSentinelSearchStretch;
    while (position + 3 < size) {
        const std::int64_t stretchEnd = std::min(size - 3, position + kSentinelSearchStretch);
        while (position < stretchEnd) {
            switch (bytes[static_cast<std::size_t>(position + 3)]) {
            case 0xDE: position += 3; break;
            case 0xAD: position += 2; break;
            case 0xBE: position += 1; break;
            case 0xEF:
                if (hasSentinel(position)) return position;
                position += 4;
                break;
            default: position += 4; break;
            }
        }
        if (position + 3 >= size) break;
        if (stop_ && stop_()) throw MovieReadingStopped();
        if (position > keptUpTo)
            keptUpTo = static_cast<std::int64_t>(
                data_->letPagesGo(static_cast<std::size_t>(keptUpTo), static_cast<std::size_t>(position)));
    }
    return std::nullopt;
}

std::vector<StaticImage> MovieFileReader::readStaticImageBlock() {
    const auto count = reader_.read<std::uint16_t>();
    std::vector<StaticImage> images;
    // Room for the images the data can hold, not for what the count promises.
    images.reserve(std::min<std::size_t>(count, static_cast<std::size_t>(reader_.remainingCount()) / 6));
    for (std::uint16_t i = 0; i < count; ++i) {
        StaticImage image;
        image.image = reader_.read<std::uint16_t>();
        image.x = reader_.read<std::int16_t>();
        image.y = reader_.read<std::int16_t>();
        images.push_back(image);
    }
    if (reader_.read<std::uint32_t>() != 0xFFFFFFFF) {
        throw MovieError(MovieError::unexpectedSituation{"Static image block did not end with expected sentinel."});
    }
    return images;
}

std::optional<MovieFrame> MovieFileReader::readFrame() {
    if (queuedFrame_) return std::exchange(queuedFrame_, std::nullopt);
    if (finished_) return std::nullopt;
    std::optional<MovieFrame> frame;
    try {
        frame = readNextFrame();
    } catch (...) {
        frame = errorFrame(std::current_exception());
        queuedFrame_.reset();
    }
    // A damaged frame is reported once; nothing after it can be trusted.
    if (!frame || frame->is<MovieFrame::error>()) finished_ = true;
    return frame;
}

std::optional<MovieFrame> MovieFileReader::readNextFrame() {
    // Reading ends once a frame numbered at or past the count has been read, so a file whose
    // frames are numbered 0 ... count - 1 is read to its end.
    if (currentFrame_ >= header_.frameCount && !ignoreFrameCount_) return std::nullopt;
    followShrinkingFile();
    if (reader_.remainingCount() == 0) {
        if (shrank_) throw MovieError(MovieError::general{"The movie file was cut short while it was read."});
        return std::nullopt;
    }
    const std::int64_t start = reader_.offset();
    if (!hasSentinel(start)) throw MovieError(MovieError::missingFrameBoundary{start});
    reader_.skip(4);
    const auto number = reader_.read<std::uint32_t>();
    const auto length = reader_.read<std::uint16_t>();
    const auto flags = reader_.read<std::uint16_t>();
    currentFrame_ = number;

    std::optional<MovieFrame> result;
    if (flags & MovieFormat::kMobileListFlag) {
        result = MovieFrame{
            MovieFrame::mobileList{number, MovieMobileDefinition::readList(reader_, header_.recorderVersion)}};
    } else if (flags & MovieFormat::kGameStateFlag) {
        result = MovieFrame{MovieFrame::gameState{number, MovieGameStateSnapshot::read(reader_)}};
    } else if (flags & MovieFormat::kStaticImagesFlag) {
        result = MovieFrame{MovieFrame::visibleImages{number, readStaticImageBlock()}};
    } else if (length == 0) {
        throw MovieError(MovieError::unsupportedFrame{number, start, 0, flags});
    }

    // A snapshot body ends before the next frame's sentinel: one that reads past it (a damaged
    // mobile list, say) has taken in the next frame, which must not vanish unreported.
    std::optional<std::int64_t> nextAfterBody;
    if (result) {
        const auto next = offsetOfNextSentinel(start + 4);
        if (next && *next < reader_.offset()) throw MovieError(MovieError::unexpectedFrameBoundary{*next});
        nextAfterBody = next;
    }

    const auto size = static_cast<std::int64_t>(bytes_.size());
    if (length > 0) {
        const std::int64_t end = reader_.offset() + length;
        // The length is trusted where it lands on the next frame or the end of the file, even
        // past a sentinel that the datagram's own bytes happen to hold. Only a length that lands
        // elsewhere needs the scan for the next sentinel, to tell the two failures apart.
        const bool landsOnBoundary = end == size || hasSentinel(end);
        if (!landsOnBoundary) {
            // A snapshot's search above already found the sentinel after its body: the next one
            // from here on is the same, and a search over a long run of bytes is not made twice.
            if (const auto next = result ? nextAfterBody : offsetOfNextSentinel(reader_.offset()))
                throw MovieError(MovieError::unexpectedSituation{"Conflicting frame ends " + std::to_string(*next) +
                                                                 " and " + std::to_string(end) + "."});
        }
        auto parsed = udpReader_->parse(reader_, length, end);
        // A datagram that runs past the data is short of bytes, whatever the stream reader made of it.
        if (end > size) throw RXDataReaderError(RXDataReaderError::insufficentData{end - size});
        if (reader_.offset() != end) reader_.setOffset(end);
        // The last frame must end with the data (no sentinel follows it).
        if (!landsOnBoundary) throw MovieError(MovieError::missingFrameBoundary{end});
        if (parsed) {
            const double progress =
                header_.frameCount == 0 ? 0.0 : static_cast<double>(currentFrame_) / header_.frameCount;
            MovieFrame game{
                MovieFrame::gameFrame{number, std::move(parsed->frame), std::move(parsed->segments), progress}};
            if (result) {
                queuedFrame_ = std::move(game);
            } else {
                result = std::move(game);
            }
        }
    } else {
        // A snapshot ends at the next sentinel after its body, or at the end of the file; bytes
        // left over in between are skipped.
        if (const auto& next = nextAfterBody) {
            reader_.setOffset(*next);
        } else if (reader_.offset() != size) {
            throw MovieError(MovieError::missingFrameBoundary{reader_.offset()});
        }
    }
    if (!result) throw MovieError(MovieError::unsupportedFrame{number, start, length, flags});
    if (result->is<MovieFrame::gameState>()) return inspectSnapshot(std::move(*result));
    return result;
}

std::optional<MovieFrame> MovieFileReader::inspectSnapshot(MovieFrame frame) {
    const auto& snapshot = frame.getIf<MovieFrame::gameState>()->state;
    switch (snapshot.dtStateMode) {
    case 0: break;
    case 1:
        post(center_,
             "This movie file contains a split state segment length tag.  Please share it with Hobbard "
             "for debugging purposes..");
        break;
    case 2:
        post(center_,
             "This movie file contains a prerolled state segment length tag.  Please share it with "
             "Hobbard for debugging purposes..");
        break;
    default:
        post(center_, "Unexpected dtStateMode " + std::to_string(snapshot.dtStateMode) + ".");
        queuedFrame_.reset();
        finished_ = true;
        return std::nullopt;
    }
    if (snapshot.dtStateMode != 0) {
        auto pending = snapshot.pendingStreamBytes();
        if (!pending || !udpReader_->stuffReliableStream(std::move(*pending))) {
            throw MovieError(MovieError::general{"The movie's opening stream state is damaged."});
        }
    }
    return frame;
}
