#pragma once
// The movies of one game session: the playback that drives it and the recording it writes.
//
// The player and the writer are read from any thread (the update listener asks whether a movie
// plays from the update state's queue); playback is stopped and recording started, stopped and
// fed on the main queue.

#include "Tarnwick/Session/LocalCommandProcessorHost.h"
#include "Tarnwick/Session/SessionInterfaces/MoviePlayerPort.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"
#include "Tarnwick/Session/SessionViews/MoviesSessionView.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DispatchQueue;

class SessionMovies {
public:
    // The session owns its movies and outlives them.
    explicit SessionMovies(MoviesSessionView& session) : session_(session) {}
    SessionMovies(const SessionMovies&) = delete;
    SessionMovies& operator=(const SessionMovies&) = delete;

    // ---- playback ----
    bool isPlayingMovieNow() const;
    // Plays a movie, or its movie has been stopped and the session is not yet back to ready (that
    // comes on a later turn of the main queue): either way, the session to take for the next movie.
    bool playsOrStopsMovie() const;
    std::shared_ptr<MoviePlayerPort> moviePlayer() const;
    void setMoviePlayer(std::shared_ptr<MoviePlayerPort> player);
    // Cancels the player, waits for its thread and drops it; the session then goes back to ready
    // on a later turn of the main queue. Nothing without a player, nor when `onlyIfPlaying` is
    // given and another player has taken its place (a movie that ended as the next one started).
    void stopMoviePlayback(const MoviePlayerPort* onlyIfPlaying = nullptr);

    // ---- opening ----
    // Where the session's movies are opened, one at a time in the order asked: the queue the
    // environment hands down for every session, else one of the session's own.
    std::shared_ptr<DispatchQueue> openingQueue();
    // Main queue. The stop flag of a new opening of a movie; the opening it replaces is told to
    // stop.
    std::shared_ptr<std::atomic<bool>> beginOpening();
    // Main queue. The session's window closed: the opening under way (its search for a frame's
    // end, or its repair) stops, as when another movie is asked for.
    void endOpening();

    // ---- recording ----
    bool isRecordingMovie() const;
    void setMovieWriter(std::shared_ptr<MovieWriterPort> writer);
    // Main queue. Only an active live session records; otherwise a beep and a failure.
    LocalCommandActionResult startMovieRecording();
    // Main queue. Finishes the movie file and drops the writer.
    LocalCommandActionResult stopMovieRecording();
    // Main queue. The record control and the menu's record item: \RECORD OFF while recording,
    // else \RECORD ON, so that both report in the session log as the typed command does.
    void toggleMovieRecording();
    // Any queue: appended, in arrival order on the main queue, to the movie being recorded.
    void recordReceivedPacket(std::vector<std::uint8_t> datagram);

    // The session became ready: what played or recorded then is dropped on a later turn of the
    // main queue if the session is still ready, the recording finished. A movie started after
    // that has a session of its own to drive.
    void sessionBecameReady();

private:
    // Finishes a writer the session let go of. A recording that recorded nothing leaves no file,
    // which the session log is told; a failure is returned as its session-log line.
    std::optional<std::string> finishMovieFile(const std::shared_ptr<MovieWriterPort>& writer);

    MoviesSessionView& session_;
    mutable std::mutex mutex_;
    std::shared_ptr<MoviePlayerPort> moviePlayer_;
    // Stopped playbacks whose return to ready is still queued.
    int stopsUnderWay_ = 0;
    std::shared_ptr<MovieWriterPort> movieWriter_;
    std::shared_ptr<DispatchQueue> ownOpeningQueue_;
    std::shared_ptr<std::atomic<bool>> openingStop_;
};
