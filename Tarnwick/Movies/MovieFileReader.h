#pragma once
// MovieFileReader: the frames of one movie file, one at a time. The header is checked when the
// reader is made (errors are thrown then); afterwards reading never throws: a failure inside a
// frame comes back once as an error frame, and the reader then ends.
//
// Datagrams are decoded by a stream reader of the reader's own, set up with the recorder's
// protocol version, exactly as live play decodes them. A datagram frame ends where its length
// says; a next sentinel elsewhere is a conflict, unless the length lands on a later sentinel or
// the end of the file, so a datagram whose bytes happen to contain the sentinel does not break
// the movie. A snapshot frame ends at the next sentinel after its body; a body that runs past
// that sentinel is an error (unexpectedFrameBoundary). One thread at a time.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "TWProtocolLib/UDPStreamReader.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Movies/MovieFileData.h"
#include "Tarnwick/Movies/MovieFrame.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "datautils/RXDataReader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

// Reading was stopped from outside (stopWhen): the movie was closed or replaced meanwhile.
class MovieReadingStopped : public std::runtime_error {
public:
    MovieReadingStopped() : std::runtime_error("Reading the movie was stopped.") {}
};

class MovieFileReader {
public:
    // `data` is the whole file. Throws RXDataReaderError or MovieError for a bad header or a file
    // that asks for a newer client. Notices about the file go to `center` as GlobalSidebarError.
    // A file that shrinks while it is read ends where it now ends: the frame cut off there is a
    // damaged one.
    MovieFileReader(std::shared_ptr<const MovieFileData> data, bool ignoreFrameCount, NotificationCenter& center);
    MovieFileReader(std::shared_ptr<const std::vector<std::uint8_t>> data, bool ignoreFrameCount,
                    NotificationCenter& center);

    // A movie file, mapped (MovieFileData::map: regular files only). Throws NotAMovieFileError
    // and std::system_error ("Cannot open <path>", "Cannot read <path>").
    static std::shared_ptr<const MovieFileData> readFile(const std::filesystem::path& file);

    const MovieHeader& header() const { return header_; }

    // The next frame, an error frame, or nothing at the end (after an error frame, always nothing).
    std::optional<MovieFrame> readFrame();

    // The movie's first game state: the opening snapshot with the first datagram applied, the
    // opening's speech bubbles kept ahead of the datagram's own. Leaves
    // the reader after that datagram. Throws MovieError (blankFrameCount for a file whose count was
    // never written, "Failed to read movie." when no datagram follows the snapshot), the error of an
    // error frame, or what the game-state step throws. `imageCache` answers the step's item lookups.
    TWGameState readInitialGameState(ItemDefinitionSource& itemDefinitions,
                                     const TWGameState::RandomIndex& randomIndex = {});

    // The world a movie's opening records describe (frame 0, night level 100): definitions and
    // positions by slot, bubbles, and the player's name (a player at (0, 0), chosen by
    // `randomIndex` among several). Slot conflicts are announced on `center`; a record of an
    // unknown mobile type makes the movie unreadable (MovieError).
    static TWGameState openingWorld(const std::vector<MovieMobileDefinition>& mobiles,
                                    std::vector<StaticImage> staticImages, NotificationCenter& center,
                                    const TWGameState::RandomIndex& randomIndex = {});

    // Asked while the search for a frame's end runs on (it may have far to go in a damaged file):
    // once it returns true, the search ends and the frame read comes back as an error frame of
    // MovieReadingStopped (readInitialGameState throws it). Any thread may make it true.
    void stopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }

    // True when four bytes at `offset` are the sentinel.
    bool hasSentinel(std::int64_t offset) const;
    // The first offset at or after `start` where the sentinel stands. The pages the search passes
    // go from memory behind it; throws MovieReadingStopped when stopWhen's check says so.
    std::optional<std::int64_t> offsetOfNextSentinel(std::int64_t start) const;

private:
    std::optional<MovieFrame> readNextFrame();
    std::vector<StaticImage> readStaticImageBlock();
    std::optional<MovieFrame> inspectSnapshot(MovieFrame frame);

    // The file shrank: the bytes read from now on end where the file now ends.
    void followShrinkingFile();

    std::shared_ptr<const MovieFileData> data_;
    std::span<const std::uint8_t> bytes_;  // of data_, cut to the file's size when it shrinks
    RXDataReader reader_;
    MovieHeader header_;
    std::unique_ptr<UDPStreamReader> udpReader_;
    NotificationCenter& center_;
    std::function<bool()> stop_;
    std::uint32_t currentFrame_ = 0;
    std::optional<MovieFrame> queuedFrame_;
    const bool ignoreFrameCount_;
    bool finished_ = false;
    bool shrank_ = false;
};
