/*
 * Records a movie into a newly made file: a header, then numbered frames that hold either a
 * snapshot or a datagram, laid out as MovieFileReader reads them. Header and frames go through
 * append, which writes at size_ and advances it only after a whole piece is written, so
 * writeHeader must come before the first frame. framesWritten_ numbers the next frame and finally
 * becomes the count that finish puts into the header. finish keeps the file only if a datagram was
 * written; discard removes it. Both leave fd_ at -1, after which append throws and another finish
 * or discard does nothing.
 */
#include "Tarnwick/Movies/MovieFileWriter.h"

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Movies/MovieGameStateSnapshot.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "Tarnwick/Movies/MovieMobileDefinition.h"
#include "datautils/RXDataWriter.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <system_error>
#include <unistd.h>

namespace {

// A mobile-list frame is closed before a record that would bring it to this many bytes.
constexpr std::size_t kMobileListBudget = 32763;
// Two more than the body limit, because writePacketFrame leaves a datagram's first two bytes out
// of the frame.
constexpr std::size_t kMaxDatagramSize = MovieFormat::kMaxDatagramBody + 2;

// Local time to the second, so two recordings begun within the same second get the same base;
// create tells them apart by number. The text has no slash or colon.
std::string baseName(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y.%m.%d_%H.%M.%S", &local);
    return text;
}

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Big-endian: the shifts 24, 16, 8, 0 put the high byte first, so -1 becomes four 0xFF bytes.
void appendInt32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(raw >> shift));
}

}  // namespace

std::shared_ptr<MovieFileWriter> MovieFileWriter::create(const std::filesystem::path& folder,
                                                         std::chrono::system_clock::time_point now) {
    // The error is dropped because a folder that could not be made shows up at once as a failed
    // open below, which reports the path.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string base = baseName(now);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name =
            base + (attempt == 1 ? "" : " " + std::to_string(attempt)) + "." + MovieFormat::kFileExtension;
        const std::filesystem::path path = folder / name;
        // O_EXCL makes the check and the creation one step, so an existing movie is never opened
        // or overwritten. Only EEXIST leads to the next name ("<base> 2", then "<base> 3"); other
        // errors end the search.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return std::shared_ptr<MovieFileWriter>(new MovieFileWriter(path, fd));
        if (errno != EEXIST) throwErrno("Cannot create " + path.string());
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "No free movie file name for " + base);
}

MovieFileWriter::MovieFileWriter(std::filesystem::path fileUrl, int fd) : fileUrl_(std::move(fileUrl)), fd_(fd) {}

MovieFileWriter::~MovieFileWriter() {
    // An exception must not leave a destructor, so a failed finish is only logged here. Callers
    // that need to know about the failure call finish themselves first.
    try {
        finish();
    } catch (const std::exception& error) {
        logger_.error("Could not finish the movie file", {{"file", fileUrl_.string()}, {"error", error.what()}});
    }
    // Reached with an open descriptor only when finish threw before it took fd_ over.
    if (fd_ >= 0) ::close(fd_);
}

void MovieFileWriter::append(const std::vector<std::uint8_t>& bytes) {
    if (fd_ < 0) throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor), "The movie is closed");
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take only part of the bytes, so the loop goes on from done. The offset is
        // explicit and size_ stays put until the end, which gives the failure path below the
        // length to cut back to.
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before ftruncate, which may change errno.
            const int saved = errno ? errno : EIO;
            // Never leave part of a frame behind: the file stays readable up to the last whole one.
            (void)::ftruncate(fd_, static_cast<off_t>(size_));
            throw std::system_error(saved, std::generic_category(), "Cannot write " + fileUrl_.string());
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += bytes.size();
}

// Twelve bytes: sentinel (4), frame number (4), length (2), flags (2), in the order readNextFrame
// takes them.
std::vector<std::uint8_t> MovieFileWriter::frameHeader(std::uint16_t length, std::uint16_t flags) const {
    RXDataWriter writer(MovieFormat::kFrameHeaderLength);
    writer.write(MovieFormat::kSentinel);
    writer.write(framesWritten_);
    writer.write(length);
    writer.write(flags);
    return writer.takeData();
}

// `length` counts datagram bytes only. Snapshot frames pass 0 whatever the size of their body, and
// the reader finds their end by the next sentinel or the end of the file.
void MovieFileWriter::appendFrame(std::uint16_t length, std::uint16_t flags, const std::vector<std::uint8_t>& body) {
    if (framesWritten_ == std::numeric_limits<std::int32_t>::max()) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large), "Too many movie frames");
    }
    std::vector<std::uint8_t> frame = frameHeader(length, flags);
    frame.insert(frame.end(), body.begin(), body.end());
    append(frame);
    // Counted only after append succeeded: a frame that failed leaves no gap, and its number goes
    // to the next one.
    ++framesWritten_;
}

void MovieFileWriter::writeHeader(const TWVersion& recorderVersion, std::chrono::system_clock::time_point now) {
    append(MovieHeader::encode(recorderVersion, now));
}

void MovieFileWriter::writeGameStateFrame(const std::vector<std::uint8_t>& pendingStreamBytes) {
    appendFrame(0, MovieFormat::kGameStateFlag, MovieGameStateSnapshot::encode(pendingStreamBytes));
}

// Writes the mobiles with a position first, then those without, in separate frames; a group with
// no records writes no frame. Mobiles without a position are marked by kUnpositionedOffset added
// to their slot. If a speaker has several bubbles, the last one in the list is recorded.
void MovieFileWriter::writeMobileListFrames(const TWGameState& state, const HalfHeight& halfHeight) {
    std::map<std::uint8_t, const FrameSpeechBubble*> bubbles;
    for (const auto& bubble : state.speechBubbles()) bubbles[bubble.speaker] = &bubble;
    std::vector<std::vector<std::uint8_t>> positioned;
    std::vector<std::vector<std::uint8_t>> unpositioned;
    for (const auto& [slot, definition] : state.mobileDefinitions()) {
        // A picture id the record cannot hold cannot be drawn from the movie either.
        if (definition.imageId > 0xFFFF) continue;
        MovieMobileDefinition record;
        if (auto found = state.positionedMobiles().find(slot); found != state.positionedMobiles().end()) {
            record.position = found->second;
        }
        if (auto found = bubbles.find(slot); found != bubbles.end()) record.bubble = *found->second;
        record.slot = record.position ? slot : slot + MovieMobileDefinition::kUnpositionedOffset;
        record.imageId = static_cast<std::uint16_t>(definition.imageId);
        record.name = definition.name;
        record.customColors = definition.imageColors;
        record.descType = static_cast<std::int32_t>(definition.charType);
        (record.position ? positioned : unpositioned)
            .push_back(record.encode(halfHeight(definition.imageId, definition.imageColors)));
    }
    for (const auto* records : {&positioned, &unpositioned}) {
        if (records->empty()) continue;
        std::vector<std::uint8_t> body;
        // With 32000 bytes in the body, a record of 762 still fits, while one of 763 reaches the
        // budget and starts a new frame. The 4-byte end mark is not part of this sum.
        for (const auto& record : *records) {
            // A record that does not fit what is left closes the frame, even an empty one (a
            // first record that alone fills a frame follows an empty list).
            if (body.size() + record.size() >= kMobileListBudget) {
                appendInt32(body, MovieMobileDefinition::kEndOfList);
                appendFrame(0, MovieFormat::kMobileListFlag, body);
                body.clear();
            }
            body.insert(body.end(), record.begin(), record.end());
        }
        appendInt32(body, MovieMobileDefinition::kEndOfList);
        appendFrame(0, MovieFormat::kMobileListFlag, body);
    }
}

void MovieFileWriter::writeStaticImagesFrame(const std::vector<StaticImage>& images) {
    // Pictures the block cannot hold are left out rather than written wrong.
    std::vector<const StaticImage*> kept;
    for (const auto& image : images) {
        // The id and coordinates are written as 16-bit signed values below, so anything wider
        // would be silently cut to another number.
        const bool fits = image.image <= 0x7FFF && image.x >= INT16_MIN && image.x <= INT16_MAX &&
                          image.y >= INT16_MIN && image.y <= INT16_MAX;
        // The block's count is a uint16_t, so pictures after the first 65535 are dropped.
        if (fits && kept.size() < 0xFFFF) kept.push_back(&image);
    }
    RXDataWriter writer(2 + 6 * kept.size() + 4);
    writer.write(static_cast<std::uint16_t>(kept.size()));
    for (const auto* image : kept) {
        writer.write(static_cast<std::int16_t>(image->image));
        writer.write(static_cast<std::int16_t>(image->x));
        writer.write(static_cast<std::int16_t>(image->y));
    }
    // The reader takes these four 0xFF bytes as the block's required end mark and rejects the
    // block without them.
    writer.write(std::int32_t{-1});
    appendFrame(0, MovieFormat::kStaticImagesFlag, writer.takeData());
}

void MovieFileWriter::writePacketFrame(const std::vector<std::uint8_t>& datagram) {
    // Two bytes or fewer would leave a body of length 0, which the reader takes for a frame
    // without a datagram. Skipped datagrams use no frame number, and only the first is logged.
    if (datagram.size() <= 2 || datagram.size() > kMaxDatagramSize) {
        if (!reportedSkippedDatagram_) {
            reportedSkippedDatagram_ = true;
            logger_.warning("Datagram left out of the movie: no movie frame can hold it",
                            {{"size", std::to_string(datagram.size())}, {"file", fileUrl_.string()}});
        }
        return;
    }
    // A datagram of 100 bytes is stored as 98, with 98 as its length.
    appendFrame(static_cast<std::uint16_t>(datagram.size() - 2), 0,
                std::vector<std::uint8_t>(datagram.begin() + 2, datagram.end()));
    // Set only once a datagram is in the file; finish removes a movie that holds nothing but
    // snapshots.
    wroteDatagram_ = true;
}

void MovieFileWriter::finish() {
    if (fd_ < 0) return;
    if (!wroteDatagram_) {
        const std::error_code error = closeAndRemove("Could not remove the movie file of an empty recording");
        // The callback runs even though the file is gone, and before a failed removal is thrown.
        // It is taken out of finished_ first, so it cannot run twice.
        if (auto finished = std::exchange(finished_, nullptr)) finished(fileUrl_);
        if (error) throw std::system_error(error, "Cannot remove the empty movie " + fileUrl_.string());
        return;
    }
    RXDataWriter count(4);
    count.write(framesWritten_);
    const auto bytes = count.takeData();
    // Given up before the writes, so a finish that fails is not tried again by the destructor and
    // the descriptor is closed once.
    const int fd = std::exchange(fd_, -1);
    // Offset 8 is the header's frame count. With frames 0 to 41 written the count is 42, the last
    // number + 1, just as repairMovieFrameCount would write it.
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 8) == static_cast<ssize_t>(bytes.size());
    const int writeError = errno;
    const bool synced = written && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (auto finished = std::exchange(finished_, nullptr)) finished(fileUrl_);
    if (!written || !synced || !closed) {
        throw std::system_error(written ? errno : writeError, std::generic_category(),
                                "Cannot finish " + fileUrl_.string());
    }
}

// The callback is dropped without being called. As fd_ is then -1, the destructor's finish returns
// at once.
void MovieFileWriter::discard() noexcept {
    if (fd_ < 0) return;
    finished_ = nullptr;
    (void)closeAndRemove("Could not remove the unstarted movie file");
}

std::error_code MovieFileWriter::closeAndRemove(const char* why) noexcept {
    ::close(std::exchange(fd_, -1));
    std::error_code error;
    // remove also returns false, without an error, when the file is already gone; that counts as
    // success.
    if (!std::filesystem::remove(fileUrl_, error) && error) {
        logger_.error(why, {{"file", fileUrl_.string()}, {"error", error.message()}});
        return error;
    }
    return {};
}

// The returned function shares ownership of the cache and so keeps it alive. A missing image gives
// 0, a height of 45 gives 22, and the result is held to the 16-bit signed range.
MovieFileWriter::HalfHeight MovieFileWriter::halfHeightFrom(std::shared_ptr<TWImageCache> imageCache) {
    return [imageCache = std::move(imageCache)](std::uint32_t imageId, const std::vector<std::uint8_t>& colors) {
        const auto image = imageCache->mobileImage(MobileCacheKey{imageId, colors});
        return static_cast<std::int32_t>(std::clamp(image ? image->height / 2 : 0, INT16_MIN, INT16_MAX));
    };
}
