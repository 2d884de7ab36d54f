#pragma once
// What the client commands need of their game session. The session implements this; the command
// processor holds it weakly and asks it afresh for every command, so a command never acts on a
// session that is gone.
//
// Every call comes on the main queue.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the commands read of a session that is playing (its state is `active`).
struct LocalCommandActiveState {
    TWGameState gameState;
    std::shared_ptr<LabelConfigurationProtocol> labels;
};

// The outcome of an action that another subsystem carries out for a command. A command reports
// success only when the action succeeded; otherwise it shows `failureMessage`.
struct LocalCommandActionResult {
    bool succeeded = false;
    std::string failureMessage;

    static LocalCommandActionResult success() { return {true, {}}; }
    static LocalCommandActionResult failure(std::string message) { return {false, std::move(message)}; }
};

class LocalCommandProcessorHost {
public:
    virtual ~LocalCommandProcessorHost() = default;

    // The game state and label configuration while the session's state is `active`; nothing in
    // any other state. Read synchronously on the session's queue.
    virtual std::optional<LocalCommandActiveState> activeState() const = 0;

    // Appends a client notice or reply to the session log.
    virtual void appendClientMessage(const std::string& text) = 0;

    // Queues a command for the server on the session's connection (normal or opportunistic). Sends
    // nothing unless the state is loginSucceeded or active.
    virtual void send(const std::string& command, bool opportunistic) = 0;

    // Makes the item (or no item) the session's selected inventory item.
    virtual void selectItem(const std::optional<TWGameState::Inventory::Item>& item) = 0;

    // Makes the name (or no name) the session's selected player; unless `fromPlayersWindow`, the
    // players window is told of the change.
    virtual void selectPlayer(const std::optional<std::string>& name, bool fromPlayersWindow) = 0;

    // Selects the player's row in the session's players window; nothing when it has none.
    virtual void showPlayerInPlayersWindow(const std::string& name) = 0;
    // Shows the name's changed label in the session's players window; nothing when it has none.
    virtual void refreshLabelInPlayersWindow(const std::string& name) = 0;

    // The sender the session's notifications carry: the session itself.
    virtual std::shared_ptr<LocalCommandProcessorHost> notificationObject() = 0;
    virtual NotificationCenter& notificationCenter() = 0;

    // Movie recording. Until movie recording is built, nothing records and starting answers that
    // recording is not available.
    virtual bool isRecordingMovie() const { return false; }
    virtual bool isPlayingMovie() const { return false; }
    virtual LocalCommandActionResult startMovieRecording() { return movieRecordingNotAvailable(); }
    // Finishes the movie being recorded and drops the writer.
    virtual LocalCommandActionResult stopMovieRecording() { return movieRecordingNotAvailable(); }

    // Debug sound commands. Without a sound helper client they do nothing.
    virtual void playSound(std::uint16_t /*soundId*/) {}
    virtual void crashSoundHelper() {}

    static LocalCommandActionResult movieRecordingNotAvailable() {
        return LocalCommandActionResult::failure("* Movie recording is not available.");
    }
};
