#pragma once
// MovieFileWriter: writes one movie file while a live session is recorded: the header, the
// opening snapshot (pending stream bytes, mobiles, static images), then every received datagram.
//
// Each frame is assembled whole and written in one piece; a write that fails is cut back off the
// file and not counted, so the file always ends with a whole frame and a recording that is killed
// stays readable up to its last frame. finish() writes the frame count into the header and closes
// the file; the owner calls it when recording stops (dropping an unfinished writer finishes it
// too, logging a failure). A movie starts playing at its first datagram, so a recording that got
// none is not kept: finishing it removes the file. Main queue only.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

class TWImageCache;

class MovieFileWriter final : public MovieWriterPort {
public:
    // Half the height of a mobile's picture (the mobile records carry it).
    using HalfHeight = std::function<std::int32_t(std::uint32_t imageId, const std::vector<std::uint8_t>& colors)>;

    // A new file in `folder` named after `now` ("2026.12.14_11.45.03.twmov", then
    // "2026.12.14_11.45.03 2.twmov" ... when that name is taken); never opens an existing file.
    // Throws std::system_error when no file can be made.
    static std::shared_ptr<MovieFileWriter> create(const std::filesystem::path& folder,
                                                   std::chrono::system_clock::time_point now);
    ~MovieFileWriter() override;
    MovieFileWriter(const MovieFileWriter&) = delete;
    MovieFileWriter& operator=(const MovieFileWriter&) = delete;

    const std::filesystem::path& fileUrl() const { return fileUrl_; }
    std::int32_t framesWritten() const { return framesWritten_; }

    // The opening of a recording, in this order. Each throws what fails.
    void writeHeader(const TWVersion& recorderVersion, std::chrono::system_clock::time_point now);
    void writeGameStateFrame(const std::vector<std::uint8_t>& pendingStreamBytes);
    void writeMobileListFrames(const TWGameState& state, const HalfHeight& halfHeight);
    void writeStaticImagesFrame(const std::vector<StaticImage>& images);

    // One received datagram, whole (with its two-byte length). A datagram that no movie frame can
    // hold (shorter than 3 bytes, or over 32769) is skipped and logged once per recording. Throws
    // when the write fails; the file keeps every earlier frame.
    void writePacketFrame(const std::vector<std::uint8_t>& datagram) override;

    // True until a received datagram has been written.
    bool recordedNothing() const override { return !wroteDatagram_; }
    // Writes the frame count and closes the file; throws when that fails. A recording that
    // recorded nothing is closed and removed instead (the opening frames alone are a file that no
    // reader plays and no repair mends); a failure to remove it is logged and thrown. Later calls
    // do nothing.
    void finish() override;
    // For a recording that never started: closes the file and removes it, without a count and
    // without the finished call, so no empty or half-opened movie is left to be listed. Later
    // calls, and finish(), do nothing.
    void discard() noexcept;
    // Called with the file once finish() has closed it (whether or not the count could be
    // written) or removed it: the movie library lists the new recording then, or drops a listing
    // of the unfinished one.
    void whenFinished(std::function<void(const std::filesystem::path&)> finished) { finished_ = std::move(finished); }

    // The half height of a mobile's picture from the image cache (which loads it when needed).
    static HalfHeight halfHeightFrom(std::shared_ptr<TWImageCache> imageCache);

private:
    MovieFileWriter(std::filesystem::path fileUrl, int fd);
    // Appends one whole frame (or the header): all of it, or nothing.
    void append(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> frameHeader(std::uint16_t length, std::uint16_t flags) const;
    void appendFrame(std::uint16_t length, std::uint16_t flags, const std::vector<std::uint8_t>& body);
    // Closes the file and removes it; a failure to remove it is logged as `why` and returned.
    std::error_code closeAndRemove(const char* why) noexcept;

    const Logger logger_{"movies.writer"};
    const std::filesystem::path fileUrl_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int32_t framesWritten_ = 0;
    bool reportedSkippedDatagram_ = false;
    bool wroteDatagram_ = false;
    std::function<void(const std::filesystem::path&)> finished_;
};
