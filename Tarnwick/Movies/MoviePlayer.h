#pragma once
// MoviePlayer: plays one movie file in a game session, on a thread of its own. It builds the
// movie's first game state, then runs every recorded datagram through the per-frame pipeline
// that live play uses, so the game view, the logs and the sound helper see a movie just as they
// see a server. The session's states meanwhile hold the movie's stand-ins.
//
// Pacing: between two frames the player waits the current speed's time (from the end of the
// frame's work), or while paused until a speed key or cancellation wakes it; every wake lets
// exactly one frame through, so the slower key steps a paused movie one frame at a time.
//
// The session owns the player and holds it as its MoviePlayerPort. The player holds the session
// weakly and locks it for each step only; when that step's reference is the last one, the session
// (and with it the player) is destroyed on the main queue (TWGameSession::create), never under
// the playback thread's feet. Destroying the player cancels its thread and joins it.
//
// The file is opened once, off the main queue, by open(): mapped (MovieFileData), its opening
// frames decoded, which is also the check that it can be played at all.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/SessionInterfaces/MoviePlayerPort.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class MovieFileReader;
class TWGameSession;
class TWImageCache;

class MoviePlayer final : public MoviePlayerPort {
public:
    // Seconds per frame; -1 for paused.
    struct Speed {
        double value = 0;
        bool operator==(const Speed&) const = default;
    };
    static constexpr Speed paused{-1.0};
    static constexpr Speed normal{0.2127659574468085};  // 4.7 frames a second
    static constexpr Speed fast{0.05319148936170213};   // 4 x normal
    static constexpr Speed zoom{0.016666666666666666};  // 60 frames a second

    // The wait between frames and its wake-ups.
    class Pacer {
    public:
        virtual ~Pacer() = default;
        // Waits `seconds`, or until signalled (none: until signalled). Each signal ends one wait.
        virtual void wait(std::optional<double> seconds) = 0;
        virtual void signal() = 0;
    };

    struct Options {
        std::shared_ptr<TWImageCache> imageCache;  // answers the frames' item lookups; required
        std::shared_ptr<Pacer> pacer;              // none: a semaphore on the steady clock
    };

    // What playing a file needs of it: its name, the reader past the opening frames and the first
    // game state built from them.
    struct Opening {
        std::string fileName;
        std::unique_ptr<MovieFileReader> reader;
        TWGameState initial;
    };
    // Maps the file and builds the first game state from its opening frames; throws what fails
    // (not a regular file, the file's damage: unreadable, a header refused, opening frames
    // unusable), and MovieReadingStopped once `stop` (when given) answers true. Any thread.
    static Opening open(const std::filesystem::path& file, const std::shared_ptr<TWImageCache>& imageCache,
                        NotificationCenter& center, std::function<bool()> stop = {});

    // Plays an opened file; throws when the options lack the image cache. Cancelling the player
    // also stops the reader's search for a frame's end.
    MoviePlayer(Opening opening, std::weak_ptr<TWGameSession> session, Options options);
    ~MoviePlayer() override;
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    void start();
    // Ends the playback at its next step and wakes a waiting player. Any thread.
    void cancel() override;
    bool isCancelled() const { return cancelled_.load(); }
    // One speed step up or down (a line in the session log for each change), then one wake.
    // Main queue.
    void faster() override;
    void slower() override;
    Speed speed() const;
    // Waits for the playback thread to end (not from that thread).
    void join() override;

private:
    void runPlayback();
    void waitForNextFrame();
    void changeSpeed(bool up);
    void log(const std::string& text) const;

    Opening opening_;
    const std::weak_ptr<TWGameSession> session_;
    const Options options_;
    const std::shared_ptr<Pacer> pacer_;
    const std::shared_ptr<DispatchQueue> controlQueue_;
    Speed speed_ = normal;  // inside blocks of controlQueue_ only
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

std::string describe(const MoviePlayer::Speed& speed);
