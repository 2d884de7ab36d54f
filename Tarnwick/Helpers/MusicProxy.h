#pragma once
// The application's client of the music helper: loads the service with the music volume and
// on/off setting (and again after the helper was interrupted), raises its priority, keeps the
// setting current as the user changes it, and turns each music command of a frame into one stop
// or play request.
//
// Nothing here waits on the main queue: commands go, in order, to a serial queue of their own,
// which waits up to 4 seconds for each play answer and then posts the helper's messages about
// the player's own performances to the sidebar, from the main queue.

#include "Tarnwick/Helpers/HelperClients.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/ServiceConnection.h"
#include "Platform/UserDefaults/UserDefaults.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NotificationCenter;

// One play request of the music helper, as the game's music commands and the composer make them.
struct MusicPlayRequest {
    std::int64_t sessionId = 0;
    std::string who;
    std::vector<std::string> with;  // the group, performer included, each name once
    std::int64_t instrument = 0;
    std::int64_t tempo = 120;
    std::int64_t volume = 100;
    bool partial = false;
    std::string notes;
};

// The helper's answer: the song's length in seconds when it started, and its messages.
struct MusicPlayAnswer {
    std::optional<double> length;
    std::vector<std::string> messages;
};

class MusicProxy final : public MusicClient, public std::enable_shared_from_this<MusicProxy> {
public:
    struct Options {
        ServiceEndpoint endpoint;
        // Started when nothing serves the endpoint.
        std::optional<std::filesystem::path> helperProgram;
        UserDefaults* defaults = nullptr;                        // required
        std::shared_ptr<NotificationCenter> notificationCenter;  // required
        DispatchDuration loadTimeout = std::chrono::seconds(5);
        DispatchDuration replyTimeout = std::chrono::seconds(4);
        // Set from another thread to give up waiting for the load answer.
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // The application's usual client: the service's endpoint, the helper beside the program, its
    // settings in `defaults`, posting on `notificationCenter`.
    static Options standardOptions(UserDefaults& defaults, std::shared_ptr<NotificationCenter> notificationCenter);

    // Blocks up to `loadTimeout` for the load answer (never call it on the main queue); none
    // when no answer came.
    static std::shared_ptr<MusicProxy> make(Options options);
    ~MusicProxy() override;

    // Never waits.
    void handle(std::int64_t sessionId, const SongCommand& command) override;
    void endSession(std::int64_t sessionId) override;
    // Waits up to `replyTimeout` for the answer; false without one. Not on the main queue.
    bool stop(std::int64_t sessionId, const std::string& who);
    // Waits up to `replyTimeout` for the answer; none without one (a malformed one closes the
    // connection as a bad message would, and counts as none). Not on the main queue.
    std::optional<MusicPlayAnswer> play(const MusicPlayRequest& request);
    // What is shown for a play request the helper did not answer in time.
    static constexpr const char* crashedText = "It looks like the Music Helper crashed.";
    void setVolume(float volume);
    void setEnabled(bool enabled);

    // Waits until every command handed over so far has been answered or timed out (tests).
    void drain();

private:
    explicit MusicProxy(Options options);
    void load();
    // Loads again after an interruption, without waiting.
    void reload();
    void handleNow(std::int64_t sessionId, const SongCommand& command);
    UserDefaults& defaults() const;

    Logger logger_{"musicproxy"};
    Options options_;
    std::unique_ptr<ServiceConnection> service_;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<DefaultsObservation> observations_;
    std::shared_ptr<std::atomic<bool>> loaded_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DispatchSemaphore> firstLoad_ = std::make_shared<DispatchSemaphore>();
};

// Makes the application's music client on a global queue (it waits for the helper's first
// answer) and files it in `helpers` once the helper has answered; without an answer the
// application runs without music. Releasing the starter gives up a wait still going on and
// returns once the worker has let go of its connection, so that nothing of it outlives the
// application's shutdown; a worker block that has not started by then never does anything.
class MusicClientStarter {
public:
    // Starts making the music client; `helpers` keeps the starter (HelperClients::keepMusicStarter)
    // and ends it at quit. Main queue.
    MusicClientStarter(std::shared_ptr<HelperClients> helpers, std::function<MusicProxy::Options()> options);
    ~MusicClientStarter();
    MusicClientStarter(const MusicClientStarter&) = delete;
    MusicClientStarter& operator=(const MusicClientStarter&) = delete;

private:
    // Where the worker block stands: not started yet, running (it signals `finished_` at its
    // end), or given up by the starter's release before it started.
    static constexpr int kWaiting = 0;
    static constexpr int kRunning = 1;
    static constexpr int kAbandoned = 2;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> phase_ = std::make_shared<std::atomic<int>>(kWaiting);
    std::shared_ptr<DispatchSemaphore> finished_ = std::make_shared<DispatchSemaphore>();
};
