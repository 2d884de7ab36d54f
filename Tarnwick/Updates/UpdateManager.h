#pragma once
// UpdateManager: decides once per start of the application, and again whenever the game server
// says an update is required, whether the two data files and the client's protocol version are
// current. It opens "TW_Images.twdata" and "TW_Sounds.twdata" (or finds them missing), asks the
// game server over a short-lived connection, and acts on the answer: ready, an UpdateSession that
// downloads and installs the update, an impersonation question when the server is older, or a
// failure. The opened files become the shared TWAssets of TWAppSession.
//
// Progress is published as `UpdateManager::UpdateStatus`; `ready` and `failed` are terminal (the
// listeners are dropped; run the check again and subscribe again to follow a new one).
//
// Connection reports arrive on the main queue; every change of state is a transformation on the
// state's own queue. Reports from a connection that is no longer the check's own are ignored.
// An update session is ended as soon as the state no longer holds it (the update failed or is
// done, or a new check began), even while the update pane still shows it. So that no change can
// skip that end, only the manager changes its state: others follow it through `state()` and ask
// for a check (`runCheck`) or a return to the start (`reset`).

#include "Tarnwick/Core/SubscribableState.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "Tarnwick/Updates/UpdateSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class TWAppSession;
class TWAssets;
class TWImageFile;
class TWSoundFile;

class UpdateManager final : public NoOpTWConnectionDelegateBase, public std::enable_shared_from_this<UpdateManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The modal question asked when an older server is found while an alternate server is in use.
    struct ImpersonationQuestion {
        std::string message;
        std::string informativeText;
        std::string defaultButton;
        std::string cancelButton;
    };
    // Shows the question (called on the main queue) without waiting for it, and later calls
    // `answer` on the main queue, true for "OK"; frames keep flowing meanwhile.
    using ImpersonationPrompt =
        std::function<void(const ImpersonationQuestion&, std::function<void(bool accepted)> answer)>;

    struct Environment {
        UpdateEnvironment files;             // required: its settings store and notification centre
        TWAppSession* appSession = nullptr;  // required: where the assets it makes ready go
        // How the check's connection connects; empty: the settings (alternate server and so on).
        std::function<TWConnectionOptions()> connectionOptions;
        // Empty: every question is answered "Cancel" (nothing can be shown).
        ImpersonationPrompt askToImpersonate;
    };

    enum class Phase { checkingForFirstLoad, checkingForUpdate, updating, ready, failed, startup };

    struct State {
        struct checkingForFirstLoad {
            std::shared_ptr<TWConnection> connection;
        };
        struct checkingForUpdate {
            std::shared_ptr<TWAssets> current;
            TWVersion imageVersion;
            TWVersion soundVersion;
            std::shared_ptr<TWConnection> connection;
        };
        struct updating {
            std::shared_ptr<UpdateSession> updateSession;
        };
        struct ready {
            std::shared_ptr<TWAssets> assets;
        };
        struct failed {
            std::string message;
        };
        struct startup {};
        std::variant<checkingForFirstLoad, checkingForUpdate, updating, ready, failed, startup> value = startup{};

        // The check's connection, in the two checking states.
        std::shared_ptr<TWConnection> connection() const;
    };

    struct UpdateStatus {
        struct updating {
            std::shared_ptr<UpdateSession> updateSession;
            bool operator==(const updating&) const = default;  // the same session object
        };
        struct ready {
            std::shared_ptr<TWAssets> assets;
            bool operator==(const ready&) const = default;  // the same assets object
        };
        struct failed {
            std::string message;
            bool operator==(const failed&) const = default;
        };
        struct checkingForFirstLoad {
            bool operator==(const checkingForFirstLoad&) const = default;
        };
        struct checkingForUpdate {
            bool operator==(const checkingForUpdate&) const = default;
        };
        std::variant<updating, ready, failed, checkingForFirstLoad, checkingForUpdate> value;
        bool operator==(const UpdateStatus&) const = default;

        template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
        template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    };

    using StateHolder = SubscribableState<State, UpdateStatus>;

    // The application makes its one manager where it is put together, on the standard
    // environment (UpdateEnvironment::standard); tests make their own.
    static std::shared_ptr<UpdateManager> create(Environment environment);
    UpdateManager(Passkey, Environment environment);

    // To follow the state (subscribe, or wait for the changes asked so far); never to change it.
    StateHolder::View state() { return state_.view(); }

    // Starts a check, whatever the state (an update under way is given up).
    void runCheck();
    // Back to `startup`, which publishes nothing, whatever the state (an update under way is given
    // up): a listener subscribed after this hears the next check from its start instead of the
    // last one's end.
    void reset();
    // At quit: back to `startup` as `reset` is, and the update under way, if any, ends as a reset
    // ends it; then waits, at most `patience`, until nothing of it runs any more and what it
    // downloaded is gone, so that the exit that follows leaves no files behind. False when that
    // took longer or the files could not be removed (the next start removes what is left).
    bool endForQuit(std::chrono::milliseconds patience = std::chrono::seconds(3));
    // At start-up: removes, on a background queue, the staging folders that updates of earlier
    // runs left in the data folder (a crash, a kill, a quit that outran its patience, a removal
    // that failed), so that their gigabytes do not wait for the next update. The folders of
    // sessions running now are spared. `done`, when given, runs on that queue afterwards.
    void removeLeftoverFiles(std::function<void()> done = {});
    // How the question is asked from now on (the application installs its dialog at start-up).
    void setImpersonationPrompt(ImpersonationPrompt prompt);

    // The protocol version the client was last updated to ("SupportedProtocolVersion"); 1223
    // when the setting is absent or no version.
    TWVersion supportedProtocolVersion() const;

    // ---- TWConnectionDelegate ----
    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionUpdateRequired(const ConnectionPtr& connection, const TWVersion& serverVersion,
                                  const TWVersion& imageVersion, const TWVersion& soundVersion,
                                  const std::string& downloadUrl) override;
    void connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) override;
    std::string name() const override { return "UpdateCheck"; }

    // The listener subscribed to the update session's state.
    void sessionStatusChanged(const std::shared_ptr<UpdateSession>& session, const ::UpdateStatus& status);

    static Phase phase(const State& state) { return static_cast<Phase>(state.value.index()); }

    static constexpr TWVersion defaultProtocolVersion = TWVersion::specific(1223, 0);

private:
    // Tests and benchmarks put a manager in a state of their choosing through this door
    // (tests/support/UpdateManagerTesting.h); it changes the state through `mutateState` too.
    friend struct UpdateManagerTesting;

    TWAppSession& appSession() const;
    // Every change of the manager's state: `state_.mutate(transform)`, ending the update session
    // that the change leaves behind.
    void mutateState(StateHolder::Transformation transform);
    // The transformation that starts a check, whatever the state it is given.
    State start(State ignored);
    std::shared_ptr<TWConnection> openConnection(const TWVersion& protocol, const TWVersion& image,
                                                 const TWVersion& sound);
    // Both data files opened from the data folder, or nothing when one is missing or unusable
    // (why the first unusable one is, into `problem` when given).
    struct OpenedFiles {
        std::shared_ptr<TWImageFile> image;
        std::shared_ptr<TWSoundFile> sound;
    };
    std::optional<OpenedFiles> openDataFiles(std::string* problem = nullptr) const;

    const Logger logger_{"update.manager"};
    const Environment environment_;
    mutable std::mutex promptMutex_;
    ImpersonationPrompt askToImpersonate_;
    StateHolder state_;
};
